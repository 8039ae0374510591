#pragma once

#include "kest/base/KestApi.h"

#include "kest/base/Buffer.h"

#include <cstdint>
#include <string>

namespace kest {
namespace util {

// Bytes to upper-case hexadecimal digit pairs and back.
class KEST_API BinaryUtils {
public:
    static void getHexChars(uint8_t b, char& high, char& low);
    // '0'-'9', 'A'-'F' for 0..15, '.' for anything larger
    static char toHexChar(uint8_t v);

    // Append to out (not emptied first) two digits per byte, the separator
    // between pairs; nothing for a null p or n = 0.
    static void bufferToString(std::string& out, const uint8_t* p, uint32_t n, const std::string& separator);
    static void bufferToString(std::string& out, const uint8_t* p, uint32_t n);
    static void bufferToString(std::string& out, const base::Buffer& buffer, const std::string& separator);
    static void bufferToString(std::string& out, const base::Buffer& buffer);
    static std::string toString(const base::Buffer& buffer);
    static std::string toString(const base::Buffer& buffer, const std::string& separator);

    // Reads digit pairs from text, skipping every non-digit and dropping a lone
    // last digit, into out from byte offset on, growing out as needed. Returns
    // the number of bytes written; 0 leaves out untouched.
    static uint32_t stringToBuffer(base::Buffer& out, const std::string& text, uint32_t offset);

    // Value of a hexadecimal digit, -1 for any other character (a char or a byte read as int).
    static int hexValue(int c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    }
};

} // namespace util
} // namespace kest
