#pragma once

#include "kest/base/KestApi.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kest {
namespace util {

// Text conversions that do not depend on the process locale. The strict
// conversions (with a result reference) write the unchecked result and succeed
// only when toString of that result gives the input back byte for byte.
class KEST_API StringUtils {
public:
    static std::string toString(int value);
    static std::string toString(unsigned int value);
    static std::string toString(int64_t value);
    static std::string toString(uint64_t value);
    // int64_t is long here; long long arguments would otherwise be ambiguous.
    static std::string toString(long long value);
    static std::string toString(unsigned long long value);
    static std::string toString(bool value);
    // "NaN", "+Inf", "-Inf", or 14 significant digits with ".0" appended when
    // the text has neither "." nor "e"
    static std::string toString(double value);
    static std::string toString(const void* pointer);
    static std::string toString(const std::string& text);
    // Keeps string literals from being printed as pointers.
    static std::string toString(const char* text);

    // Unchecked: leading white space and a sign allowed, stop at the first
    // non-digit, 0 when nothing converts, clamped to the type's range.
    static int32_t toInt32(const std::string& text);
    static int64_t toInt64(const std::string& text);
    // Low 32 bits of toInt64, so "-1" gives 4294967295.
    static uint32_t toUInt32(const std::string& text);
    static double toDouble(const std::string& text);
    // True exactly for "true".
    static bool toBool(const std::string& text);

    static bool toBool(const std::string& text, bool& result);
    static bool toInt32(const std::string& text, int32_t& result);
    static bool toInt64(const std::string& text, int64_t& result);
    static bool toUInt32(const std::string& text, uint32_t& result);
    static bool toDouble(const std::string& text, double& result);

    // Write the unchecked conversion; always true.
    static bool assignValue(const std::string& text, int& target);
    static bool assignValue(const std::string& text, unsigned int& target);
    static bool assignValue(const std::string& text, double& target);
    static bool assignValue(const std::string& text, std::string& target);
    static bool assignValue(const std::string& text, int64_t& target);
    static bool assignValue(const std::string& text, bool& target);

    // "on", "true", "yes" in any case, or exactly "1"
    static bool isPositive(const std::string& text);
    // "off", "false", "no" in any case, or exactly "0"
    static bool isNegative(const std::string& text);
    static bool isNegNumber(const std::string& text);
    // False when offset is at or past the end of text, even for an empty prefix.
    static bool startsWith(const std::string& text, const std::string& prefix, size_t offset = 0);
    // Whether text[pos] is preceded by an odd number of escape characters,
    // counting down to lowerBound inclusive.
    static bool isEscaped(const std::string& text, size_t pos, size_t lowerBound, char escape);

    static std::string trim(const std::string& text);
    // Replaces every occurrence in place; inserted text is not searched again.
    static std::string& replace(std::string& text, const std::string& search, const std::string& replacement);
    static std::string encodeBase64(const std::string& text);
};

} // namespace util
} // namespace kest
