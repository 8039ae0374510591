/*
 * Turns bytes into hexadecimal text and back. The text-producing overloads all end in the one
 * taking a pointer, a length and a separator, which gets each digit pair through getHexChars; the
 * way back reads digits with hexValue in two passes. No state is kept between calls.
 */
#include "kest/util/BinaryUtils.h"

#include <cstring>

namespace kest {
namespace util {

void BinaryUtils::getHexChars(uint8_t b, char& high, char& low)
{
    // Both halves are below 16, so the '.' of toHexChar cannot appear here: 0x3C gives '3' and
    // 'C'.
    high = toHexChar(uint8_t(b >> 4));
    low = toHexChar(uint8_t(b & 0x0F));
}

char BinaryUtils::toHexChar(uint8_t v)
{
    if (v < 10) return char('0' + v);
    if (v < 16) return char('A' + v - 10);
    return '.';
}

void BinaryUtils::bufferToString(std::string& out, const uint8_t* p, uint32_t n, const std::string& separator)
{
    if (!p || n == 0) return;
    // n is at least 1 here, so n - 1 cannot wrap; three bytes with a one-character separator
    // reserve 3 * 2 + 2 = 8 more characters.
    out.reserve(out.size() + size_t(n) * 2 + size_t(n - 1) * separator.size());
    for (uint32_t i = 0; i < n; ++i) {
        if (i) out += separator;
        char high, low;
        getHexChars(p[i], high, low);
        out += high;
        out += low;
    }
}

void BinaryUtils::bufferToString(std::string& out, const uint8_t* p, uint32_t n)
{
    bufferToString(out, p, n, " ");
}

void BinaryUtils::bufferToString(std::string& out, const base::Buffer& buffer, const std::string& separator)
{
    bufferToString(out, buffer.getData(), buffer.getSize(), separator);
}

void BinaryUtils::bufferToString(std::string& out, const base::Buffer& buffer)
{
    bufferToString(out, buffer.getData(), buffer.getSize(), " ");
}

std::string BinaryUtils::toString(const base::Buffer& buffer)
{
    return toString(buffer, " ");
}

std::string BinaryUtils::toString(const base::Buffer& buffer, const std::string& separator)
{
    std::string out;
    bufferToString(out, buffer, separator);
    return out;
}

uint32_t BinaryUtils::stringToBuffer(base::Buffer& out, const std::string& text, uint32_t offset)
{
    // First pass counts, so that the buffer grows once and is untouched without a byte.
    uint64_t digits = 0;
    for (char c : text)
        if (hexValue(c) >= 0) ++digits;
    const uint64_t count = digits / 2;
    if (count == 0) return 0;
    // Summed in 64 bits so that an offset near the 32-bit limit shows up as too large in the next
    // test.
    const uint64_t end = uint64_t(offset) + count;
    // A buffer cannot reach past 32-bit sizes; write nothing rather than wrap.
    if (end > 0xFFFFFFFFu) return 0;
    if (end > out.getSize()) out.setSize(uint32_t(end));

    uint8_t* dest = out.getData() + offset;
    // Holds the first digit of a pair, or -1 between pairs. Skipped characters do not reset it, so
    // "1 A" still gives 0x1A, and a lone last digit stays here unwritten.
    int high = -1;
    for (char c : text) {
        int v = hexValue(c);
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            *dest++ = uint8_t(high << 4 | v);
            high = -1;
        }
    }
    return uint32_t(count);
}

} // namespace util
} // namespace kest
