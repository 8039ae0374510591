// The Neuron ID value: its text forms, validity, stepping and order.

#include "OXA_driver/NeuronId.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using kest::lon_driver::NeuronId;

namespace {

const std::string kFe = "FE 12 34 56 78 00";

// Hex digits are collected in pairs and other characters skipped, so "xy" in the middle does no
// harm. Six whole pairs are needed: 12 or 13 digits pass, 14 make a seventh byte and are refused.
// "no digits here" still holds the hex letters d, e and e, which is one pair and too few.
TEST(NeuronId, TextForms)
{
    const struct {
        const char* text;
        bool taken;
        const char* id; // what a fresh id holds afterwards
    } cases[] = {
        {"FE:12:34:56:78:00", true, "FE 12 34 56 78 00"},
        {"fe 12 34 56 78 00", true, "FE 12 34 56 78 00"},
        {"FE1234567800", true, "FE 12 34 56 78 00"},
        {"FE 12 34 56 78 00", true, "FE 12 34 56 78 00"},
        {"fe-12-xy34-56-78-00", true, "FE 12 34 56 78 00"},
        // A thirteenth digit has no partner and is dropped.
        {"FE12345678001", true, "FE 12 34 56 78 00"},
        {"05001a2b3c4d", true, "05 00 1A 2B 3C 4D"},
        {"FE1234567800FF", false, "00 00 00 00 00 00"},
        {"FE12345678", false, "00 00 00 00 00 00"},
        {"", false, "00 00 00 00 00 00"},
        {"no digits here", false, "00 00 00 00 00 00"},
    };
    for (const auto& c : cases) {
        NeuronId fresh;
        EXPECT_EQ(c.taken, fresh.fromString(c.text)) << c.text;
        EXPECT_EQ(c.id, fresh.toString()) << c.text;
        // The constructor cannot report a refused text; it leaves the all-zero id, which isValid()
        // then tells apart.
        EXPECT_EQ(c.id, NeuronId(std::string(c.text)).toString()) << c.text;
        // A text that is not taken leaves an id that was set as it was.
        NeuronId existing(std::string("01 02 03 04 05 06"));
        EXPECT_EQ(c.taken, existing.fromString(c.text)) << c.text;
        EXPECT_EQ(c.taken ? c.id : "01 02 03 04 05 06", existing.toString()) << c.text;
    }
}

TEST(NeuronId, TextReadsBackToTheSameId)
{
    const NeuronId id(std::string("fe:12:34:56:78:00"));
    // Twelve digits and five spaces between the pairs.
    EXPECT_EQ(17u, id.toString().size());
    EXPECT_EQ(id, NeuronId(id.toString()));
    EXPECT_EQ(id, NeuronId(id.toLtUniqueId()));
}

TEST(NeuronId, OnlyTheAllZeroIdIsInvalid)
{
    EXPECT_FALSE(NeuronId().isValid());
    for (int byte = 0; byte < 6; ++byte) {
        std::string text = "000000000000";
        // Sets the low digit of one byte at a time, for byte 5 the character at index 11, so a
        // validity check that skipped a byte would fail here.
        text[static_cast<size_t>(byte * 2 + 1)] = '1';
        EXPECT_TRUE(NeuronId(text).isValid()) << text;
    }
    NeuronId id(kFe);
    id.clear();
    EXPECT_FALSE(id.isValid());
    EXPECT_EQ(NeuronId(), id);
}

// The position counts from the last byte: 0 is the sixth byte, 3 the third, 5 the first. At
// position 3, FE 12 FF becomes FE 13 00 while the three bytes behind stay as they are. A carry out
// of the first byte is lost, so all FF wraps to zero, and a position of 6 or more changes nothing.
TEST(NeuronId, IncrementCarriesTowardsTheFirstByte)
{
    const struct {
        const char* from;
        unsigned position;
        const char* to;
    } cases[] = {
        {"00 00 FF 00 00 00", 3, "00 01 00 00 00 00"},
        {"FE 12 34 56 78 00", 3, "FE 12 35 56 78 00"},
        {"FE 12 FF 56 78 00", 3, "FE 13 00 56 78 00"},
        {"FF FF FF FF FF FF", 0, "00 00 00 00 00 00"},
        {"00 00 00 00 00 FF", 0, "00 00 00 00 01 00"},
        {"01 00 00 00 00 00", 5, "02 00 00 00 00 00"},
        {"FF 00 00 00 00 00", 5, "00 00 00 00 00 00"},
        {"01 02 03 04 05 06", 6, "01 02 03 04 05 06"},
        {"01 02 03 04 05 06", 100, "01 02 03 04 05 06"},
    };
    for (const auto& c : cases) {
        NeuronId id{std::string(c.from)};
        id.increment(c.position);
        EXPECT_EQ(c.to, id.toString()) << c.from << " + at " << c.position;
    }
}

TEST(NeuronId, OrderIsByUnsignedBytesFirstByteFirst)
{
    // The ids differ in their last two bytes, in opposite directions: the fifth byte decides,
    // although the last one is larger in the lower id.
    const NeuronId low(std::string("00 00 00 00 00 FF"));
    const NeuronId high(std::string("00 00 00 00 01 00"));
    EXPECT_TRUE(low < high);
    EXPECT_FALSE(high < low);
    // An id is not less than itself, which std::map needs to recognise equal keys.
    EXPECT_FALSE(low < low);
    // Bytes compare unsigned: 0x80 comes after 0x7F.
    EXPECT_TRUE(NeuronId(std::string("7F 00 00 00 00 00")) < NeuronId(std::string("80 00 00 00 00 00")));
    // Entered out of order, the entries come back as 1, 2, 3. FE sorts last only because bytes
    // compare unsigned.
    std::map<NeuronId, int> table{{high, 2}, {low, 1}, {NeuronId(kFe), 3}};
    std::string order;
    for (const auto& entry : table) order += std::to_string(entry.second);
    EXPECT_EQ("123", order);
    EXPECT_NE(low, high);
}

} // namespace
