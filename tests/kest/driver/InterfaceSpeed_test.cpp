// Serial interface speeds: which baud rates count, and their text forms.

#include "kest/driver/InterfaceSpeed.h"

#include <gtest/gtest.h>

#include <string>

using namespace kest::driver;

// Checks the conversions between baud rates, InterfaceSpeed values and their texts, from tables of
// listed and unlisted rates. The first test takes each number through validation, text and back;
// the second feeds in texts that are not plain rates.
TEST(InterfaceSpeed, ListedRatesAreValidAndTheirTextsRoundTrip)
{
    struct Case {
        int32_t speed;
        bool valid;
    };
    const Case cases[] = {
        {0, true},        {50, true},       {134, true},      {19200, true},     {115200, true},
        {3500000, true},  {4000000, true},  {2500000, false}, {-1, false},       {1, false},
        {19201, false},   {4000001, false}, {14400, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        EXPECT_EQ(c.valid, isValidInterfaceSpeed(c.speed));
        const std::string text = toString(static_cast<InterfaceSpeed>(c.speed));
        if (c.speed == 0)
            EXPECT_EQ("auto", text);
        else if (c.valid)
            EXPECT_EQ(std::to_string(c.speed), text);
        else
            EXPECT_EQ("default", text);
        // An unlisted rate falls back differently by source: the number 19201 gives 0, while the
        // text "19201" gives -1.
        EXPECT_EQ(c.valid && c.speed != 0 ? c.speed : 0, toInterfaceSpeed(c.speed)) << "from a number";
        EXPECT_EQ(c.valid ? c.speed : -1, toInterfaceSpeed(std::to_string(c.speed))) << "from its decimal text";
    }
}

TEST(InterfaceSpeed, TextsOtherThanRatesAndTheTwoNames)
{
    struct Case {
        const char* text;
        int32_t speed;
    };
    // The whole text must match, case included, so "Auto", "19200x" and " 9600" all give -1. So
    // does 99999999999, which does not fit into int32_t.
    const Case cases[] = {
        {"default", -1}, {"auto", 0}, {"19200", 19200}, {"2500000", -1}, {"", -1},
        {"fast", -1},    {"Auto", -1}, {"19200x", -1},  {" 9600", -1},   {"99999999999", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.speed, toInterfaceSpeed(std::string(c.text))) << '"' << c.text << '"';
}
