#pragma once

#include "kest/base/KestApi.h"

#include <cstdint>
#include <string>

namespace kest {
namespace rest {
class RestRequest;
}
namespace util {

// Per-request options the host attaches under "headers"/"X-kest", and
// percent-decoding of URL text. Never fails: missing levels give -1 or "".
class KEST_API RestUtils {
public:
    RestUtils() = delete;

    static const std::string sKestExtraHeader; // "X-kest"
    static const std::string sMaxAge;          // "maxAge", seconds
    static const std::string sValueType;       // "valueType"
    static constexpr int32_t invalidMaxAge = -1;

    // The option's text (a string's own text, else its JSON) read as a 32-bit
    // integer (0 when nothing converts); -1 when it is missing.
    static int32_t getMaxAge(const rest::RestRequest& request);
    // getMaxAge in milliseconds, saturated at INT32_MAX; -1 when negative.
    static int32_t getMaxAge_ms(const rest::RestRequest& request);
    static std::string getValueType(const rest::RestRequest& request);

    // "%XY" becomes the byte 0xXY (only X when Y is no hexadecimal digit); "+"
    // stays. Two characters that begin with no hexadecimal digit give "?" and
    // are skipped. An escape that would give a NUL byte is copied unchanged, so
    // the result never holds a NUL that the input did not.
    static std::string decodeUrl(const std::string& text);
};

} // namespace util
} // namespace kest
