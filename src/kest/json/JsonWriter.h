#pragma once

#include "kest/base/KestApi.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace kest {
namespace json {

class Value;

// The one JSON text writer behind Value::stringify and Value::stream.
class KEST_API JsonWriter {
public:
    // Appends the JSON text of the value to out (not cleared first).
    static void write(std::string& out, const Value& value, uint16_t indentation);
    // Writes the text to the stream in one pass, in chunks.
    static std::ostream& write(std::ostream& out, const Value& value, uint16_t indentation);

    // Appends the escaped input to out. Stops at the first invalid UTF-8
    // sequence and returns false; what came before it stays in out.
    static bool escapeToJson(std::string& out, std::string_view input);
    // Like escapeToJson, but writes \uFFFD for every invalid sequence and goes
    // on; returns false when it had to replace something.
    static bool escapeReplacing(std::string& out, std::string_view input);

    // Offset of the first byte that is no valid UTF-8, npos when there is none: what
    // a log line tells of a text it must not show.
    static size_t firstEncodingError(std::string_view text);

    // "%.14g" in the "C" locale, with ".0" appended when the text has neither
    // "." nor "e"; null for NaN and infinities.
    static void appendNumber(std::string& out, double value);
    static void appendInteger(std::string& out, int64_t value);
};

} // namespace json
} // namespace kest
