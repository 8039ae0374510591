/*
 * Converts numbers, flags and pointers to text and back, and adds small text tools such as
 * trimming, replacing and Base64 encoding. The integer overloads of toString share one template
 * over to_chars, while integer parsing runs through toInt64, whose result the 32-bit forms clamp
 * or truncate. The strict overloads store the lenient result first and then print it again, so the
 * exact output of toString decides which inputs they accept. The one object kept between calls is
 * a C locale, created on first use for reading doubles.
 */
#include "kest/util/StringUtils.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <stdlib.h>

namespace kest {
namespace util {

namespace {

// White space of the POSIX locale; bytes from 0x80 on never count.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// The word must already be in lower case, since only text is folded. The final length test rejects
// longer input, so "only" does not match "on".
bool equalsNoCase(const std::string& text, const char* word)
{
    size_t i = 0;
    for (; word[i] != '\0'; ++i) {
        if (i >= text.size() || lowerAscii(text[i]) != word[i]) return false;
    }
    return i == text.size();
}

template <typename T>
std::string integerText(T value)
{
    // A 64-bit value needs at most 20 characters, either 20 digits or a sign and 19 digits, so
    // to_chars has room enough. It writes no terminating zero, hence the length is taken from
    // result.ptr.
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof(digits), value);
    return std::string(digits, result.ptr);
}

locale_t cLocale()
{
    // Created once, on the first call, and kept for the life of the process, so parsing a double
    // does not build a locale each time.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

} // namespace

std::string StringUtils::toString(int value) { return integerText(value); }
std::string StringUtils::toString(unsigned int value) { return integerText(value); }
std::string StringUtils::toString(int64_t value) { return integerText(value); }
std::string StringUtils::toString(uint64_t value) { return integerText(value); }
std::string StringUtils::toString(long long value) { return integerText(value); }
std::string StringUtils::toString(unsigned long long value) { return integerText(value); }
std::string StringUtils::toString(bool value) { return value ? "true" : "false"; }

std::string StringUtils::toString(double value)
{
    // NaN and the infinities must leave here: to_chars would give "nan" or "inf", and the check
    // for "." and "e" below would then append ".0".
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    // to_chars with a precision prints as "%.14g" would in the "C" locale.
    char text[64];
    auto result = std::to_chars(text, text + sizeof(text) - 2, value, std::chars_format::general, 14);
    std::string out(text, result.ptr);
    // Marks the text as a floating-point number: 1.0 prints as "1" and becomes "1.0", while 1e20
    // prints as "1e+20" and stays as it is.
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

std::string StringUtils::toString(const void* pointer)
{
    char text[32];
    int n = std::snprintf(text, sizeof(text), "%p", pointer);
    return std::string(text, n > 0 ? size_t(n) : 0);
}

std::string StringUtils::toString(const std::string& text) { return text; }
std::string StringUtils::toString(const char* text) { return text ? std::string(text) : std::string(); }

int64_t StringUtils::toInt64(const std::string& text)
{
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && isSpace(text[i])) ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        // Exactly one sign is consumed; in "+-5" the digit loop stops at the "-" and the result is
        // 0.
        ++i;
    }
    // Accumulate the magnitude, saturating at the limit of the sign.
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int64_t>::max());
    uint64_t magnitude = 0;
    bool saturated = false;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        unsigned digit = unsigned(text[i] - '0');
        if (saturated) continue;
        // Tests magnitude * 10 + digit > limit without computing it, as that could overflow. For
        // the positive limit 9223372036854775807 and magnitude 922337203685477580, a digit 7 still
        // fits, while a digit 8 gives the bound 922337203685477579 and saturates.
        if (magnitude > (limit - digit) / 10) {
            magnitude = limit;
            saturated = true;
        } else {
            magnitude = magnitude * 10 + digit;
        }
    }
    if (!negative) return int64_t(magnitude);
    // The magnitude 2^63 has no positive int64_t counterpart, so it cannot be converted and
    // negated like the others.
    if (magnitude == uint64_t(std::numeric_limits<int64_t>::max()) + 1) return std::numeric_limits<int64_t>::min();
    return -int64_t(magnitude);
}

int32_t StringUtils::toInt32(const std::string& text)
{
    // Going through 64 bits lets out-of-range input clamp instead of wrap: "3000000000" gives
    // 2147483647.
    int64_t value = toInt64(text);
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(value);
}

uint32_t StringUtils::toUInt32(const std::string& text)
{
    // Truncates where toInt32 clamps: "4294967296" gives 0.
    return uint32_t(uint64_t(toInt64(text)) & 0xFFFFFFFFu);
}

double StringUtils::toDouble(const std::string& text)
{
    // The explicit locale keeps "." as the decimal point whatever setlocale has chosen. With no
    // end pointer, trailing text is ignored and input without a number gives 0.
    return strtod_l(text.c_str(), nullptr, cLocale());
}

bool StringUtils::toBool(const std::string& text) { return text == "true"; }

bool StringUtils::toBool(const std::string& text, bool& result)
{
    result = toBool(text);
    // Accepts "true" and "false" alone; other text stores false and fails.
    return toString(result) == text;
}

bool StringUtils::toInt32(const std::string& text, int32_t& result)
{
    result = toInt32(text);
    // "+7", "007" and "7x" all store 7 but fail, because 7 prints as "7". Clamped input fails in
    // the same way.
    return toString(result) == text;
}

bool StringUtils::toInt64(const std::string& text, int64_t& result)
{
    result = toInt64(text);
    return toString(result) == text;
}

bool StringUtils::toUInt32(const std::string& text, uint32_t& result)
{
    result = toUInt32(text);
    // "-1" stores 4294967295 and fails, since that value does not print as "-1".
    return toString(result) == text;
}

bool StringUtils::toDouble(const std::string& text, double& result)
{
    result = toDouble(text);
    // Stricter than a check for a valid number: "1.0" succeeds, but "1" and "1.50" fail because
    // they print back as "1.0" and "1.5". Text with more than 14 significant digits fails too.
    return toString(result) == text;
}

// The type of target picks the conversion, so generic code can call one name. The result says
// nothing about whether text was well formed.
bool StringUtils::assignValue(const std::string& text, int& target)
{
    target = toInt32(text);
    return true;
}

bool StringUtils::assignValue(const std::string& text, unsigned int& target)
{
    target = toUInt32(text);
    return true;
}

bool StringUtils::assignValue(const std::string& text, double& target)
{
    target = toDouble(text);
    return true;
}

bool StringUtils::assignValue(const std::string& text, std::string& target)
{
    if (&text != &target) target = text;
    return true;
}

bool StringUtils::assignValue(const std::string& text, int64_t& target)
{
    target = toInt64(text);
    return true;
}

bool StringUtils::assignValue(const std::string& text, bool& target)
{
    target = toBool(text);
    return true;
}

// Not the opposite of isNegative: for "2" or an empty text both are false. White space is not
// trimmed.
bool StringUtils::isPositive(const std::string& text)
{
    return text == "1" || equalsNoCase(text, "on") || equalsNoCase(text, "true") || equalsNoCase(text, "yes");
}

bool StringUtils::isNegative(const std::string& text)
{
    return text == "0" || equalsNoCase(text, "off") || equalsNoCase(text, "false") || equalsNoCase(text, "no");
}

bool StringUtils::isNegNumber(const std::string& text)
{
    return toInt64(text) < 0;
}

bool StringUtils::startsWith(const std::string& text, const std::string& prefix, size_t offset)
{
    // Must come before the subtraction below, which is unsigned and would wrap for an offset past
    // the end.
    if (offset >= text.size()) return false;
    if (prefix.size() > text.size() - offset) return false;
    return text.compare(offset, prefix.size(), prefix) == 0;
}

bool StringUtils::isEscaped(const std::string& text, size_t pos, size_t lowerBound, char escape)
{
    // A position past the end has no characters before it that can be read safely.
    if (pos <= lowerBound || pos > text.size()) return false;
    // Pairs of escapes cancel out, so only an odd run escapes the character at pos. With a
    // backslash as escape, one before a quote escapes it, and two before it are one escaped
    // backslash and leave the quote plain.
    size_t count = 0;
    for (size_t i = pos; i > lowerBound;) {
        --i;
        if (text[i] != escape) break;
        ++count;
    }
    return (count % 2) == 1;
}

std::string StringUtils::trim(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::string& StringUtils::replace(std::string& text, const std::string& search, const std::string& replacement)
{
    // An empty search text would be found again at the same position without advancing, and the
    // loop would not end.
    if (search.empty() || text.empty()) return text;
    size_t hit = text.find(search);
    if (hit == std::string::npos) return text;
    // Built in one pass: replacing in place moves the whole tail at every hit, which makes a
    // text made of hits (a URI of escapes) quadratic.
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (hit != std::string::npos) {
        out.append(text, pos, hit - pos);
        out += replacement;
        // The search resumes behind the hit in the source text, so hits do not overlap: replacing
        // "aa" by "b" in "aaa" gives "ba".
        pos = hit + search.size();
        hit = pos < text.size() ? text.find(search, pos) : std::string::npos;
    }
    out.append(text, pos, std::string::npos);
    text.swap(out);
    return text;
}

std::string StringUtils::encodeBase64(const std::string& text)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes give 6 / 3 * 4 = 8.
    out.reserve((text.size() + 2) / 3 * 4);
    size_t i = 0;
    const size_t n = text.size();
    for (; i + 3 <= n; i += 3) {
        // The cast to uint8_t matters where char is signed: a byte from 0x80 on would otherwise
        // sign-extend and spoil the bits of its neighbours.
        uint32_t v = uint32_t(uint8_t(text[i])) << 16 | uint32_t(uint8_t(text[i + 1])) << 8 | uint8_t(text[i + 2]);
        out += alphabet[(v >> 18) & 0x3F];
        out += alphabet[(v >> 12) & 0x3F];
        out += alphabet[(v >> 6) & 0x3F];
        out += alphabet[v & 0x3F];
    }
    // One byte left over fills two characters and two bytes fill three; "=" pads to four. "M"
    // gives "TQ==" and "Ma" gives "TWE=".
    if (n - i == 1) {
        uint32_t v = uint32_t(uint8_t(text[i])) << 16;
        out += alphabet[(v >> 18) & 0x3F];
        out += alphabet[(v >> 12) & 0x3F];
        out += "==";
    } else if (n - i == 2) {
        uint32_t v = uint32_t(uint8_t(text[i])) << 16 | uint32_t(uint8_t(text[i + 1])) << 8;
        out += alphabet[(v >> 18) & 0x3F];
        out += alphabet[(v >> 12) & 0x3F];
        out += alphabet[(v >> 6) & 0x3F];
        out += '=';
    }
    return out;
}

} // namespace util
} // namespace kest
