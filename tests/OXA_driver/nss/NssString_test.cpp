// The object server's UTF-16 texts as narrow ones: unpaired surrogates are left out and
// nothing else, where the conversion below would drop the unit after one as well.
#include "OXA_driver/NssString.h"

#include <gtest/gtest.h>

using kest::lon_driver::NssString;

namespace {

std::u16string units(std::initializer_list<char16_t> list) { return std::u16string(list); }

TEST(NssString, UnpairedSurrogatesAreLeftOut)
{
    struct Case {
        std::u16string text;
        std::string narrow;
    };
    const Case cases[] = {
        {u"", ""},
        {u"Office", "Office"},
        {u"B\u00fcro \u20ac", "B\u00fcro \u20ac"},
        {units({0xD83D, 0xDE00}), "\U0001F600"},
        {units({'a', 0xD800, 'b', 'c'}), "abc"},
        {units({'x', 0xDC00, 'y'}), "xy"},
        {units({'x', 0xD800}), "x"},
        {units({0xDC00}), ""},
        {units({0xD800, 0xD800, 0xDC00, 'q'}), "\U00010000q"},
        {units({0xDBFF, 0xDFFF, 0xDC00}), "\U0010FFFF"},
        {units({'a', 0, 'b'}), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.narrow, NssString::toNarrow(c.text));
}

TEST(NssString, WideAndBack)
{
    for (const char* text : {"", "C:\\LonWorks\\types", "B\u00fcro \U0001F600"})
        EXPECT_EQ(text, NssString::toNarrow(NssString::toWide(text)));
    // Invalid UTF-8 is left out on the way in.
    EXPECT_EQ(u"ab", NssString::toWide("a\xff" "b"));
}

} // namespace
