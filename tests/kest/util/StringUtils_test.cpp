/*
 * Checks the conversions between text and numbers or booleans, and the helpers for prefixes,
 * escapes, trimming, replacing and Base64. Reading comes in two forms: the one-argument calls take
 * what they can from the start of the text, while the two-argument calls store that same result
 * and return whether the text is exactly how the value would be written. assignValue chooses the
 * conversion by the type of its target and stores the lenient result.
 */
#include "kest/util/StringUtils.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

using kest::util::StringUtils;

namespace {

TEST(StringUtils, IntegersAndBooleansToText)
{
    EXPECT_EQ(StringUtils::toString(0), "0");
    EXPECT_EQ(StringUtils::toString(-42), "-42");
    EXPECT_EQ(StringUtils::toString(std::numeric_limits<int>::min()), "-2147483648");
    EXPECT_EQ(StringUtils::toString(4294967295u), "4294967295");
    EXPECT_EQ(StringUtils::toString(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(StringUtils::toString(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
    // long long and int64_t may be different types, depending on the platform, so this call also
    // has to find its overload without ambiguity.
    EXPECT_EQ(StringUtils::toString(-5LL), "-5");
    EXPECT_EQ(StringUtils::toString(true), "true");
    EXPECT_EQ(StringUtils::toString(false), "false");
    // A character pointer converts to bool more readily than to std::string, so without a fitting
    // overload this would give true.
    EXPECT_EQ(StringUtils::toString("text"), "text");
    EXPECT_EQ(StringUtils::toString(std::string("abc")), "abc");
}

TEST(StringUtils, DoubleToText)
{
    // Whole values keep a decimal part, so 100 becomes 100.0. Fourteen significant digits are
    // written: 0.1 + 0.2 loses its tiny excess and gives 0.3, and the 15-digit 123456789012345 is
    // an exact tie that rounds to the even 4.
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {1.5, "1.5"},
        {100, "100.0"},
        {-0.0, "-0.0"},
        {1e20, "1e+20"},
        {0.1 + 0.2, "0.3"},
        {1e-5, "1e-05"},
        {123456789012345.0, "1.2345678901234e+14"},
        {std::nan(""), "NaN"},
        {std::numeric_limits<double>::infinity(), "+Inf"},
        {-std::numeric_limits<double>::infinity(), "-Inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(StringUtils::toString(c.value), c.text) << c.text;
}

TEST(StringUtils, UncheckedConversions)
{
    // The signed results stop at their limits, but the unsigned one keeps the low 32 bits of the
    // 64-bit result: -12 gives 4294967296 - 12 = 4294967284, and 4294967296 gives 0. Text beyond
    // the 64-bit range is limited first, so its low bits are all ones at the top end and zero at
    // the bottom.
    struct Case {
        const char* text;
        int32_t i32;
        int64_t i64;
        uint32_t u32;
    } cases[] = {
        {"12", 12, 12, 12},
        {"  -12abc", -12, -12, 4294967284u},
        {"\t+7", 7, 7, 7},
        {"", 0, 0, 0},
        {"abc", 0, 0, 0},
        {"- 5", 0, 0, 0},
        {"-1", -1, -1, 4294967295u},
        {"2147483648", 2147483647, 2147483648LL, 2147483648u},
        {"-2147483649", std::numeric_limits<int32_t>::min(), -2147483649LL, 2147483647u},
        {"4294967296", 2147483647, 4294967296LL, 0},
        {"9223372036854775808", 2147483647, std::numeric_limits<int64_t>::max(), 0xFFFFFFFFu},
        {"-9223372036854775809", std::numeric_limits<int32_t>::min(), std::numeric_limits<int64_t>::min(), 0},
        {"99999999999999999999999", 2147483647, std::numeric_limits<int64_t>::max(), 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringUtils::toInt32(c.text), c.i32) << c.text;
        EXPECT_EQ(StringUtils::toInt64(c.text), c.i64) << c.text;
        EXPECT_EQ(StringUtils::toUInt32(c.text), c.u32) << c.text;
        // The sign is that of the number read, not of the first character: "- 5" reads as 0 and so
        // is not negative.
        EXPECT_EQ(StringUtils::isNegNumber(c.text), c.i64 < 0) << c.text;
    }
    EXPECT_EQ(StringUtils::toDouble(" 2.5x"), 2.5);
    EXPECT_EQ(StringUtils::toDouble("-1e3"), -1000.0);
    EXPECT_EQ(StringUtils::toDouble("x"), 0.0);
    EXPECT_TRUE(StringUtils::toBool("true"));
    // Only the lowercase word true counts; isPositive is the check that accepts other spellings.
    EXPECT_FALSE(StringUtils::toBool("TRUE"));
    EXPECT_FALSE(StringUtils::toBool("1"));
}

TEST(StringUtils, StrictConversionsPassOnlyCanonicalText)
{
    struct IntCase {
        const char* text;
        bool ok;
        int64_t written;
    };
    // A row passes only if writing the value gives the same text back. 012 reads as 12 and is
    // refused, -0 would be written as 0, and 2147483648 is limited to 2147483647, which is
    // different text.
    const IntCase int32Cases[] = {
        {"12", true, 12},         {"012", false, 12}, {"+12", false, 12},
        {" 12", false, 12},       {"12abc", false, 12}, {"-0", false, 0},
        {"2147483648", false, 2147483647}, {"-2147483648", true, -2147483648LL},
        {"", false, 0},
    };
    for (const auto& c : int32Cases) {
        // The start value matches no row, so the check on v shows that the result is stored even
        // when the call returns false.
        int32_t v = -99;
        EXPECT_EQ(StringUtils::toInt32(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.written) << c.text;
    }
    const IntCase int64Cases[] = {
        {"9223372036854775807", true, std::numeric_limits<int64_t>::max()},
        {"9223372036854775808", false, std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", true, std::numeric_limits<int64_t>::min()},
        {"1 ", false, 1},
    };
    for (const auto& c : int64Cases) {
        int64_t v = -99;
        EXPECT_EQ(StringUtils::toInt64(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.written) << c.text;
    }
    const IntCase uint32Cases[] = {
        {"4294967295", true, 4294967295LL}, {"-1", false, 4294967295LL}, {"4294967296", false, 0},
    };
    for (const auto& c : uint32Cases) {
        uint32_t v = 99;
        EXPECT_EQ(StringUtils::toUInt32(c.text, v), c.ok) << c.text;
        // The table holds signed 64-bit numbers for all integer types, so the expected value is
        // cast back before comparing.
        EXPECT_EQ(v, uint32_t(c.written)) << c.text;
    }
    // The written form decides here too: 1 is refused because it would be written as 1.0, and 1e20
    // because it would be written as 1e+20.
    struct DoubleCase {
        const char* text;
        bool ok;
        double written;
    } doubleCases[] = {
        {"1.5", true, 1.5}, {"1.0", true, 1.0}, {"1", false, 1.0}, {"1e20", false, 1e20},
        {"1e+20", true, 1e20}, {"abc", false, 0.0},
    };
    for (const auto& c : doubleCases) {
        double v = -99;
        EXPECT_EQ(StringUtils::toDouble(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.written) << c.text;
    }
    struct BoolCase {
        const char* text;
        bool ok;
        bool written;
    } boolCases[] = {
        {"true", true, true}, {"false", true, false}, {"True", false, false}, {"1", false, false},
    };
    for (const auto& c : boolCases) {
        // Starts as the opposite of the expected value, so a call that stores nothing fails the
        // row.
        bool v = !c.written;
        EXPECT_EQ(StringUtils::toBool(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.written) << c.text;
    }
}

TEST(StringUtils, AssignValueWritesUncheckedResult)
{
    int i = 0;
    unsigned int u = 0;
    double d = 0;
    int64_t l = 0;
    bool b = true;
    std::string s = "old";
    // The result is true although abc is left over, where the two-argument toInt32 returns false;
    // it says nothing about the quality of the text.
    EXPECT_TRUE(StringUtils::assignValue("12abc", i));
    EXPECT_TRUE(StringUtils::assignValue("-1", u));
    EXPECT_TRUE(StringUtils::assignValue("2.5", d));
    EXPECT_TRUE(StringUtils::assignValue("-9223372036854775809", l));
    EXPECT_TRUE(StringUtils::assignValue("yes", b));
    EXPECT_TRUE(StringUtils::assignValue("new", s));
    EXPECT_EQ(i, 12);
    EXPECT_EQ(u, 4294967295u);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(l, std::numeric_limits<int64_t>::min());
    // The text was yes, but this conversion follows toBool, so b changes from true to false.
    EXPECT_FALSE(b);
    EXPECT_EQ(s, "new");
    // Source and target may be the same string, and its content must survive.
    EXPECT_TRUE(StringUtils::assignValue(s, s));
    EXPECT_EQ(s, "new");
}

TEST(StringUtils, PositiveAndNegativeWords)
{
    // Case is ignored, but the whole text has to match: "1 " with a trailing space is neither
    // positive nor negative. The two checks are not opposites, so a false from one does not imply
    // a true from the other.
    struct Case {
        const char* text;
        bool positive, negative;
    } cases[] = {
        {"on", true, false},   {"On", true, false},  {"YES", true, false},   {"True", true, false},
        {"1", true, false},    {"1 ", false, false}, {"off", false, true},   {"FALSE", false, true},
        {"No", false, true},   {"0", false, true},   {"2", false, false},    {"", false, false},
        {"yess", false, false}, {"o", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringUtils::isPositive(c.text), c.positive) << c.text;
        EXPECT_EQ(StringUtils::isNegative(c.text), c.negative) << c.text;
    }
}

TEST(StringUtils, StartsWith)
{
    // The offset must lie inside the text. At or past its end the answer is false even for an
    // empty prefix, which matches at offset 1 of abc but not at 3.
    struct Case {
        const char* text;
        const char* prefix;
        size_t offset;
        bool result;
    } cases[] = {
        {"abc", "ab", 0, true},  {"abc", "bc", 1, true}, {"abc", "c", 3, false}, {"abc", "", 1, true},
        {"abc", "", 3, false},   {"", "", 0, false},     {"abc", "abcd", 0, false}, {"abc", "bd", 1, false},
        {"abc", "c", 99, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StringUtils::startsWith(c.text, c.prefix, c.offset), c.result)
            << c.text << " / " << c.prefix << " @" << c.offset;
}

TEST(StringUtils, IsEscaped)
{
    // An odd number of escape characters directly before the position means escaped. With two of
    // them, the first escapes the second and the quote stands free. Characters below the lower
    // bound are not counted, so the same text can give a different answer.
    struct Case {
        const char* text;
        size_t pos, lower;
        bool result;
    } cases[] = {
        {R"(a\")", 2, 0, true},
        {R"(a\\")", 3, 0, false},
        {R"(\\\")", 3, 0, true},  // the escape at the lower bound counts
        {R"(\\\")", 3, 1, false}, // only two escapes above the bound
        {R"(ab")", 2, 0, false},
        {R"(\")", 0, 0, false},
        {R"(\")", 1, 1, false},
        {R"(\")", 9, 0, false}, // past the end
    };
    for (const auto& c : cases)
        EXPECT_EQ(StringUtils::isEscaped(c.text, c.pos, c.lower, '\\'), c.result)
            << c.text << " @" << c.pos << " from " << c.lower;
}

TEST(StringUtils, Trim)
{
    // Vertical tab and form feed are trimmed as well, but the byte A0 stays, so the ends of
    // multi-byte characters are not cut. Inner spaces are kept.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"  a b \t\r\n", "a b"}, {"\t \t ", ""}, {"", ""}, {"x", "x"},
        {"\v\fx\f\v", "x"}, {"\xA0x\xA0", "\xA0x\xA0"},
    };
    for (const auto& c : cases) EXPECT_EQ(StringUtils::trim(c.in), c.out) << c.in;
}

TEST(StringUtils, Replace)
{
    // The scan goes on after the inserted text and does not read it again: aaa with a replaced by
    // aa ends at six letters, and %252F becomes %2F, not a slash. Matches do not overlap, so aaa
    // with aa replaced by b gives ba. An empty search text changes nothing.
    struct Case {
        std::string text, search, replacement, result;
    } cases[] = {
        {"aaa", "a", "aa", "aaaaaa"},
        {"a-b-c", "-", "", "abc"},
        {"abcabc", "bc", "X", "aXaX"},
        {"abc", "", "X", "abc"},
        {"", "a", "X", ""},
        {"abc", "abcd", "X", "abc"},
        {"xyx", "x", "xyx", "xyxyxyx"},
        {"%2F%2Fa%2F", "%2F", "/", "//a/"},
        {"%252F", "%25", "%", "%2F"},
        {"aaaa", "aa", "b", "bb"},
        {"aaa", "aa", "b", "ba"},
    };
    // Copies each row, because replace changes its first argument in place.
    for (auto c : cases) {
        std::string& same = StringUtils::replace(c.text, c.search, c.replacement);
        // The returned reference is the argument itself, so calls can be chained without a copy.
        EXPECT_EQ(&same, &c.text);
        EXPECT_EQ(c.text, c.result) << c.search << " -> " << c.replacement;
    }
    // The search text may be the subject itself.
    std::string self = "abc";
    // The search text changes while the subject is being rewritten, so replace must not depend on
    // it after the first change.
    StringUtils::replace(self, self, "x");
    EXPECT_EQ(self, "x");
}

TEST(StringUtils, EncodeBase64)
{
    // One byte left over gives two padding signs and two bytes give one. Bytes above 7F must be
    // treated as unsigned, and the NUL row passes its length because a plain literal would end at
    // the first NUL.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},       {"f", "Zg=="},     {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"}, {"\xFF\xFE\xFD", "//79"}, {"\x80", "gA=="},
        {std::string("\0\0", 2), "AAA="},
    };
    for (const auto& c : cases) EXPECT_EQ(StringUtils::encodeBase64(c.in), c.out) << c.out;
}

} // namespace
