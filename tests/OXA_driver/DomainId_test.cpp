// The LON domain id value: its text forms and equality.

#include "OXA_driver/DomainId.h"

#include <gtest/gtest.h>

#include <string>

using kest::lon_driver::DomainId;

namespace {

TEST(DomainId, FromText)
{
    const struct {
        const char* text;
        uint32_t length;
        const char* shown;
    } cases[] = {
        {"", 0, ""},
        {"1234", 2, "12 34"},
        {"12 34", 2, "12 34"},
        {"ab:cd:ef", 3, "AB CD EF"},
        {"ABCDEF", 3, "AB CD EF"},
        {"2A", 1, "2A"},
        // Only six bytes fit; a lone last digit is dropped.
        {"0102030405060708", 6, "01 02 03 04 05 06"},
        {"123", 1, "12"},
        {"not hex", 0, ""},
    };
    for (const auto& c : cases) {
        const DomainId id{std::string(c.text)};
        EXPECT_EQ(c.length, id.getLength()) << c.text;
        EXPECT_EQ(c.length == 0, id.isEmpty()) << c.text;
        EXPECT_EQ(c.shown, id.toString()) << c.text;
        EXPECT_EQ(id, DomainId(id.toString())) << c.text;
    }
}

TEST(DomainId, FromBytes)
{
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ("01 02 03 04 05 06", DomainId(bytes, 8).toString());
    EXPECT_EQ("01", DomainId(bytes, 1).toString());
    EXPECT_TRUE(DomainId(bytes, 0).isEmpty());
    EXPECT_TRUE(DomainId(nullptr, 3).isEmpty());
    EXPECT_TRUE(DomainId().isEmpty());
    // The bytes beyond the length stay zero.
    const DomainId two(bytes, 2);
    for (uint32_t i = 2; i < DomainId::MAX_LENGTH; ++i) EXPECT_EQ(0, two.getData()[i]) << i;
}

TEST(DomainId, EqualityTakesLengthAndBytes)
{
    const uint8_t zeros[6] = {};
    // The zero-length domain is not the one-byte domain 00.
    EXPECT_NE(DomainId(), DomainId(zeros, 1));
    EXPECT_EQ(DomainId(), DomainId(zeros, 0));
    EXPECT_NE(DomainId(std::string("12")), DomainId(std::string("1200")));
    EXPECT_EQ(DomainId(std::string("12 34")), DomainId(std::string("1234")));
    EXPECT_NE(DomainId(std::string("1234")), DomainId(std::string("1235")));
}

} // namespace
