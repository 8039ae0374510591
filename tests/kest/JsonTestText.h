#pragma once

// Helpers shared by the tests that read and write JSON: values from text, reads with a
// fresh stack, and a look at one written member.

#include "kest/base/JsonSchema.h"
#include "kest/json/Parser.h"
#include "kest/json/Value.h"

#include <gtest/gtest.h>

#include <string>

namespace kest {
namespace testing {

// The value of `text`, which must be one complete JSON value.
inline json::Value parse(const std::string& text)
{
    json::Value v;
    json::Parser parser(&v);
    EXPECT_EQ(json::Parser::Done, parser.parse(text)) << text;
    return v;
}

// The read's result and the stack's report (kClean when no fault was set).
struct ReadResult {
    bool ok;
    std::string report;
};

inline const std::string kClean = " : (no explicit fault message)";

inline ReadResult read(base::JsonSchema& object, const json::Value& v)
{
    base::JsonParsingStack s;
    const bool ok = object.fromJson(v, s);
    return {ok, s.toString()};
}

inline ReadResult read(base::JsonSchema& object, const std::string& text) { return read(object, parse(text)); }

inline ReadResult read(base::JsonSchema& object, const char* text) { return read(object, parse(text)); }

// The written text of one member, or "<absent>".
inline std::string writtenMember(const base::JsonSchema& object, const std::string& key)
{
    json::Value v;
    object.toJson(v);
    const json::Value* m = v.findProperty(key);
    return m ? m->stringify() : std::string("<absent>");
}

inline json::Value without(const json::Value& v, const std::string& key)
{
    json::Value copy(v);
    copy.removeProperty(key);
    return copy;
}

} // namespace testing
} // namespace kest
