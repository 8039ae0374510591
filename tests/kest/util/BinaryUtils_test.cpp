/*
 * Checks the conversion between bytes and hex text in both directions. Writing gives upper-case
 * digit pairs with a chosen separator, while reading takes either case and skips whatever is no
 * hex digit. Reading can start at an offset, which may lie past the end of the buffer.
 */
#include "kest/util/BinaryUtils.h"

#include <gtest/gtest.h>

#include <vector>

using kest::base::Buffer;
using kest::util::BinaryUtils;

namespace {

std::vector<uint8_t> bytesOf(const Buffer& b)
{
    return std::vector<uint8_t>(b.getData(), b.getData() + b.getSize());
}

TEST(BinaryUtils, HexDigits)
{
    // Values above 15 are no single digit and give '.'.
    struct Case {
        uint8_t v;
        char c;
    } cases[] = {{0, '0'}, {9, '9'}, {10, 'A'}, {15, 'F'}, {16, '.'}, {255, '.'}};
    for (const auto& c : cases) EXPECT_EQ(BinaryUtils::toHexChar(c.v), c.c) << int(c.v);
    char high = 0, low = 0;
    BinaryUtils::getHexChars(0xA7, high, low);
    EXPECT_EQ(high, 'A');
    EXPECT_EQ(low, '7');
}

TEST(BinaryUtils, BytesToText)
{
    const uint8_t bytes[] = {0x0A, 0xFF, 0x3c};
    Buffer b(bytes, 3);
    EXPECT_EQ(BinaryUtils::toString(b), "0A FF 3C");
    EXPECT_EQ(BinaryUtils::toString(b, ""), "0AFF3C");
    EXPECT_EQ(BinaryUtils::toString(b, ":"), "0A:FF:3C");
    EXPECT_EQ(BinaryUtils::toString(b, ", "), "0A, FF, 3C");
    EXPECT_EQ(BinaryUtils::toString(Buffer()), "");

    // bufferToString appends to the text and puts no separator before its first byte; null data or
    // size 0 adds nothing.
    std::string out = "raw=";
    BinaryUtils::bufferToString(out, bytes, 2);
    EXPECT_EQ(out, "raw=0A FF");
    BinaryUtils::bufferToString(out, b, "-");
    EXPECT_EQ(out, "raw=0A FF0A-FF-3C");
    BinaryUtils::bufferToString(out, nullptr, 3);
    BinaryUtils::bufferToString(out, bytes, 0, ":");
    EXPECT_EQ(out, "raw=0A FF0A-FF-3C");
}

TEST(BinaryUtils, TextToBytes)
{
    // The count covers only bytes read from the text, not the zeros that fill a gap: "FF" at
    // offset 4 of two bytes counts 1 but grows the buffer to five. A digit left without a partner
    // is dropped, and without a full pair the buffer does not grow.
    struct Case {
        const char* text;
        std::vector<uint8_t> before;
        uint32_t offset;
        uint32_t count;
        std::vector<uint8_t> after;
    } cases[] = {
        {"a b c", {}, 0, 1, {0xAB}},
        {"0aFf", {}, 0, 2, {0x0A, 0xFF}},
        {"80:00-01 x02", {}, 0, 4, {0x80, 0x00, 0x01, 0x02}},
        {"FF", {1, 2}, 4, 1, {1, 2, 0, 0, 0xFF}},
        {"FFEE", {1, 2, 3, 4}, 1, 2, {1, 0xFF, 0xEE, 4}},
        {"F", {1, 2}, 9, 0, {1, 2}},
        {"", {}, 0, 0, {}},
        {"xyz", {}, 3, 0, {}},
    };
    for (const auto& c : cases) {
        Buffer b(c.before.data(), uint32_t(c.before.size()));
        EXPECT_EQ(BinaryUtils::stringToBuffer(b, c.text, c.offset), c.count) << c.text;
        EXPECT_EQ(bytesOf(b), c.after) << c.text;
    }
}

TEST(BinaryUtils, TextToBytesRefusesAnOffsetThatWouldWrap)
{
    // Three bytes at 0xFFFFFFFE would end at 1 in 32 bits, so nothing may be written.
    const uint8_t bytes[] = {1, 2};
    for (uint32_t offset : {0xFFFFFFFFu, 0xFFFFFFFEu}) {
        Buffer b(bytes, 2);
        EXPECT_EQ(BinaryUtils::stringToBuffer(b, "AABBCC", offset), 0u) << offset;
        EXPECT_EQ(bytesOf(b), (std::vector<uint8_t>{1, 2})) << offset;
    }
}

} // namespace
