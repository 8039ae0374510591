#pragma once

// What must hold for any input of the parsers of outside input. The seeded fuzz tests of
// the suite and the libFuzzer entries check the same properties: each function returns
// an empty text when the property holds, else what went wrong.

#include "kest/base/LogText.h"
#include "kest/json/Parser.h"
#include "kest/json/Value.h"

#include <string>
#include <string_view>

namespace kest {
namespace fuzz {

inline json::Parser::State parseText(std::string_view text, json::Value& into)
{
    json::Parser parser(&into);
    return parser.parse(text.data(), text.size());
}

// `value` with the value of every secret member, at any depth, replaced by "***".
inline json::Value withSecretsMasked(const json::Value& value)
{
    json::Value out(value);
    if (out.getType() == json::JT_Object) {
        for (auto& member : out.getPropertyMap()) {
            if (base::LogText::isSecretKey(member.first))
                member.second = json::Value(std::string("***"));
            else
                member.second = withSecretsMasked(member.second);
        }
    } else if (out.getType() == json::JT_Array) {
        for (json::Value*& item : out.getArray())
            if (item != nullptr) *item = withSecretsMasked(*item);
    }
    return out;
}

// A text the parser accepts keeps its shape when masked, and every secret value in it
// comes out as "***".
inline std::string maskingFault(std::string_view text)
{
    json::Value original;
    if (parseText(text, original) != json::Parser::Done) return std::string();
    const std::string masked = base::LogText::masked(text);
    json::Value seen;
    if (parseText(masked, seen) != json::Parser::Done) return "masked text does not parse: " + masked;
    if (!(seen == withSecretsMasked(original))) return "a secret is not masked or the text changed: " + masked;
    return std::string();
}

} // namespace fuzz
} // namespace kest
