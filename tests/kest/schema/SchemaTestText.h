#pragma once

// Helpers shared by the document tests: the meta every document writes by default and
// documents built from meta members.

#include "kest/JsonTestText.h"

#include <string>

namespace kest {
namespace testing {

// The members a default meta writes, in order.
inline const std::string baseMeta = R"("id":-1,"type":"","tag":{},"status":{},"link":{},"lastUpdate":"")";
// A default meta's text up to the members a document class adds.
inline const std::string metaStart = "{" + baseMeta;
inline const std::string defaultMeta = "{" + baseMeta + "}";

// A document whose meta holds `members`.
inline std::string meta(const std::string& members) { return "{\"meta\":{" + members + "}}"; }

// Reads a document whose meta is the JSON object `metaText`, on the caller's stack.
inline bool readMeta(base::JsonSchema& document, const std::string& metaText, base::JsonParsingStack& s)
{
    return document.fromJson(parse("{\"meta\":" + metaText + "}"), s);
}

} // namespace testing
} // namespace kest
