#pragma once

// Small helpers shared by the fragment tests: JSON from text, reads with a
// fresh stack, and a look at one written member.

#include "kest/base/JsonSchema.h"
#include "kest/json/Converter.h"
#include "kest/json/Value.h"

#include <gtest/gtest.h>

#include <string>

namespace fragmenttest {

inline kest::json::Value parse(const std::string& text)
{
    kest::json::Value v;
    EXPECT_TRUE(kest::json::Converter().convertToJson(text, v)) << text;
    return v;
}

// The read's result and the stack's report (" : (no explicit fault message)" when clean).
struct ReadResult {
    bool ok;
    std::string report;
};

inline ReadResult read(kest::base::JsonSchema& object, const kest::json::Value& v)
{
    kest::base::JsonParsingStack s;
    const bool ok = object.fromJson(v, s);
    return {ok, s.toString()};
}

inline ReadResult read(kest::base::JsonSchema& object, const std::string& text)
{
    return read(object, parse(text));
}

inline ReadResult read(kest::base::JsonSchema& object, const char* text) { return read(object, parse(text)); }

const std::string kClean = " : (no explicit fault message)";

// The written text of one member, or "<absent>".
inline std::string writtenMember(const kest::base::JsonSchema& object, const std::string& key)
{
    kest::json::Value v;
    object.toJson(v);
    const kest::json::Value* m = v.findProperty(key);
    return m ? m->stringify() : std::string("<absent>");
}

inline kest::json::Value without(const kest::json::Value& v, const std::string& key)
{
    kest::json::Value copy(v);
    copy.removeProperty(key);
    return copy;
}

} // namespace fragmenttest
