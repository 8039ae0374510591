/*
 * Checks how an eight-byte ProgId is filled from bytes or text, printed, ordered and classified.
 * Most ids are built from text and many are read back through toString(), so the round trip tested
 * first carries the later tests.
 */
#include "kest/base/ProgId.h"

#include <gtest/gtest.h>

using kest::base::ProgId;

namespace {

TEST(ProgId, TextRoundTrip)
{
    const uint8_t bytes[] = {0x80, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    ProgId id;
    id.set(bytes);
    EXPECT_EQ(id.toString(), "8000010203040506");
    EXPECT_EQ(id.toString(":"), "80:00:01:02:03:04:05:06");
    EXPECT_EQ(id.getSize(), 8u);
    // The channel id is byte 6, counted from 0, which holds 0x05 here.
    EXPECT_EQ(id.getChannelId(), 0x05);
    EXPECT_EQ(ProgId(id.toString(":")), id);
}

TEST(ProgId, SetFromText)
{
    struct Case {
        const char* text;
        bool ok;
        const char* id; // after set on 0102030405060708
    } cases[] = {
        {"80:00:01:02:03:04:05:06", true, "8000010203040506"},
        {"80 00 01 02 03 04 05 06", true, "8000010203040506"},
        {"9fffff0500000000", true, "9FFFFF0500000000"},
        {"8000010203040506-5", true, "8000010203040506"}, // 17th digit stays unpaired
        {"800001020304050", false, "0102030405060708"},   // 15 digits
        {"800001020304050607", false, "0102030405060708"}, // 18 digits
        {"", false, "0102030405060708"},
        {"no id at all", false, "0102030405060708"},
    };
    for (const auto& c : cases) {
        ProgId id("0102030405060708");
        EXPECT_EQ(id.set(c.text), c.ok) << c.text;
        // A refused text must leave the id as it was, so the failing cases still show
        // 0102030405060708.
        EXPECT_EQ(id.toString(), c.id) << c.text;
    }
    // The constructor has no earlier id to keep, so a text that is too short gives all zeros.
    EXPECT_EQ(ProgId("12345").toString(), "0000000000000000");
}

TEST(ProgId, Prefix)
{
    struct Case {
        const char* id;
        const char* prefix;
    } cases[] = {
        {"9FFFFF0500000000", "8FFFFF0500000000"},
        {"9000000000000001", "8000000000000001"},
        {"8FFFFF0500000000", "8FFFFF0500000000"},
        {"A000000000000000", "A000000000000000"},
        {"0900000000000000", "0900000000000000"},
    };
    // Only a first hex digit of 9 is changed, to 8. A leading A stays, and so does a 9 in the
    // second digit.
    for (const auto& c : cases) EXPECT_EQ(ProgId(c.id).getPrefix(), c.prefix) << c.id;
}

TEST(ProgId, CompareAndClassify)
{
    ProgId a("8000010203040506");
    ProgId channel("8000010203047706"); // byte 6 differs
    ProgId last("8000010203040507");    // byte 7 differs
    // Compatibility ignores byte 6 but not byte 7, while equality compares both.
    EXPECT_TRUE(a.isCompatibleWith(channel));
    EXPECT_FALSE(a == channel);
    EXPECT_FALSE(a.isCompatibleWith(last));

    EXPECT_TRUE(a < last);
    EXPECT_FALSE(last < a);
    EXPECT_FALSE(a < a);
    // Holds only for unsigned bytes: as a signed value 0x80 would be negative and sort before
    // 0x7F.
    EXPECT_TRUE(ProgId("7F00000000000000") < ProgId("8000000000000000"));
    EXPECT_TRUE(ProgId("0000000000000001") < ProgId("FF00000000000000")); // byte 0 decides, unsigned

    ProgId empty;
    EXPECT_FALSE(empty.isValid());
    // An id of zeros is standard but not valid, and a single set bit in the last byte turns both
    // answers round.
    EXPECT_TRUE(empty.isStandardProgId());
    ProgId one("0000000000000001");
    EXPECT_TRUE(one.isValid());
    EXPECT_FALSE(one.isStandardProgId());

    ProgId copy;
    copy = a;
    EXPECT_EQ(copy, a);
}

} // namespace
