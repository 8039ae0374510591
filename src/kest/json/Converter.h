#pragma once

#include "kest/base/KestApi.h"

#include <string>

namespace kest {
namespace json {

class Value;

// Text to value through the parser, value to text with indentation 3.
class KEST_API Converter {
public:
    // Clears target and parses text into it; false (target keeps the partial
    // result) unless the text is one complete value.
    bool convertToJson(const std::string& text, Value& target);
    // Always true.
    bool convertToString(const Value& value, std::string& target);
};

} // namespace json
} // namespace kest
