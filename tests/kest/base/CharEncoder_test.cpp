/*
 * Checks the counting and validation of UTF-8 and the conversion between UTF-8 and other
 * encodings. The length tests run the string and the stream form over the same texts, so both have
 * to agree on each row. Conversions by encoding value come in two forms, one that fills a result
 * and reports success and one that returns the text. The UTF-16 functions work on u16string and
 * wstring and are tested mainly for what they drop and what they keep around it.
 */
#include "kest/base/CharEncoder.h"

#include "kest/base/Logger.h"

#include "kest/LogCapture.h"

#include <gtest/gtest.h>


#include <sstream>

using kest::base::CharEncoder;
using kest::base::CharEncoding;
using kest::base::isValidUtf8;
using kest::base::kInvalidUtf8Length;
using kest::base::utf8strlen;
using kest::testing::LogCapture;

TEST(Utf8Length, CountsCharactersOrReportsInvalid)
{
    // Some literals are split, as in "\xAC" "b", because a hex escape takes in every hex digit
    // that follows and would swallow the b. The text with a NUL gives its length, as it would
    // otherwise end at the NUL.
    struct Case { std::string text; uint32_t length; } cases[] = {
        {"", 0},
        {"abc", 3},
        {"\xC3\xA9", 1},                       // é
        {"a\xE2\x82\xAC" "b", 3},              // a€b
        {"\xF0\x9F\x98\x80", 1},               // 4-byte sequence
        {"\xC0\x80", 1},                       // overlong forms are not checked
        {std::string("a\0b", 3), 3},           // NUL is a character
        {"\xC3", kInvalidUtf8Length},          // too short
        {"ab\xE2\x82", kInvalidUtf8Length},    // too short at the end
        {"\x80", kInvalidUtf8Length},          // continuation byte as lead
        {"a\xF8\x80\x80\x80\x80", kInvalidUtf8Length},
        {"\xFF", kInvalidUtf8Length},
        {"\xE2\x28\xA1", kInvalidUtf8Length},  // expected continuation byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8strlen(c.text), c.length) << testing::PrintToString(c.text);
        EXPECT_EQ(isValidUtf8(c.text), c.length != kInvalidUtf8Length);

        std::istringstream in(c.text);
        EXPECT_EQ(utf8strlen(in), c.length) << "stream " << testing::PrintToString(c.text);
        // The count has already read from the first stream, so the validity check needs a new one.
        std::istringstream again(c.text);
        EXPECT_EQ(isValidUtf8(again), c.length != kInvalidUtf8Length);
    }
}

// The text form reports at DEBUG, the stream form at TRACE with its position.
TEST(Utf8Length, InvalidInputIsLogged)
{
    using kest::base::Logger;
    // The utf8-offset counts characters, not bytes: in the last row é takes two bytes, yet the
    // broken sequence after it is at offset 1. The fraction is the bytes found out of those the
    // lead byte announces, so 0xF0 0x9F gives 2/4.
    struct Case {
        std::string text;
        const char* textLine;
        const char* streamLine;
    } cases[] = {
        {"a\x80", "DEBUG - [utf8strlen] invalid utf8 string: a\x80\n", "TRACE - [utf8strlen] invalid utf8 stream\n"},
        {"ab\xE2\x82", "DEBUG - [utf8strlen] invalid utf8 string (too short): ab\xE2\x82\n",
         "TRACE - [utf8strlen] invalid utf8 stream (EOS, utf8-offset=2 - 2/3)\n"},
        {"\xC3\xA9\xF0\x9F(!", "DEBUG - [utf8strlen] invalid utf8 string (expected continuation byte): \xC3\xA9\xF0\x9F(!\n",
         "TRACE - [utf8strlen] invalid utf8 stream (expected continuation byte, utf8-offset=1 - 2/4)\n"},
    };
    for (const auto& c : cases) {
        {
            // At DEBUG the string form writes its line and the stream form must stay silent, hence
            // the search for "stream" below. The block ends this capture before the one at TRACE
            // starts.
            LogCapture debug(Logger::DEBUG);
            EXPECT_EQ(utf8strlen(c.text), kInvalidUtf8Length);
            std::istringstream quiet(c.text);
            EXPECT_EQ(utf8strlen(quiet), kInvalidUtf8Length);  // below TRACE: nothing
            const std::string out = debug.text();
            EXPECT_NE(out.find(c.textLine), std::string::npos) << out;
            EXPECT_EQ(out.find("stream"), std::string::npos) << out;
        }

        LogCapture trace(Logger::TRACE);
        std::istringstream in(c.text);
        EXPECT_EQ(utf8strlen(in), kInvalidUtf8Length);
        const std::string out = trace.text();
        EXPECT_NE(out.find(c.streamLine), std::string::npos) << out;
    }
}

TEST(Utf8Length, StreamIsConsumedToItsEnd)
{
    std::istringstream in("h\xC3\xA9llo");
    EXPECT_TRUE(isValidUtf8(in));
    EXPECT_TRUE(in.eof());
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());

    std::istringstream failed("abc");
    failed.setstate(std::ios::failbit);
    // A stream that has failed beforehand yields no characters, which counts as empty text and not
    // as invalid.
    EXPECT_EQ(utf8strlen(failed), 0u);
}

TEST(CharEncoder, NamedConversions)
{
    struct Case {
        const char* what;
        CharEncoding encoding;
        std::string utf8;
        std::string encoded;
    } cases[] = {
        {"latin-1", kest::base::CE_ISO8859_1, "caf\xC3\xA9", "caf\xE9"},
        {"latin-9 euro", kest::base::CE_ISO8859_15, "\xE2\x82\xAC" "5", "\xA4" "5"},
        {"cyrillic", kest::base::CE_ISO8859_5, "\xD0\x96", "\xB6"},
        {"ascii drops what it cannot hold", kest::base::CE_ASCII, "caf\xC3\xA9!", "caf!"},
        {"latin-1 drops the euro", kest::base::CE_ISO8859_1, "a\xE2\x82\xAC" "b", "ab"},
        {"utf8 to itself", kest::base::CE_UTF8, "\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC"},
        {"gb18030", kest::base::CE_GB18030, "\xE4\xB8\xAD", "\xD6\xD0"},  // 中
    };
    for (const auto& c : cases) {
        // The old content shows that the result is replaced, not appended to.
        std::string out = "previous";
        // Dropping a character the target cannot hold still counts as success: é to ASCII gives
        // true and "caf!". Callers cannot learn of the loss from the return value.
        EXPECT_TRUE(CharEncoder::convertToEncoding(out, c.utf8, c.encoding)) << c.what;
        EXPECT_EQ(out, c.encoded) << c.what;
        EXPECT_EQ(CharEncoder::convertToEncoding(c.utf8, c.encoding), c.encoded) << c.what;
    }
    // Back to UTF-8 for the lossless rows.
    EXPECT_EQ(CharEncoder::convertToUtf8("\xE9", kest::base::CE_ISO8859_1), "\xC3\xA9");
    EXPECT_EQ(CharEncoder::convertToUtf8("\xA4", kest::base::CE_ISO8859_15), "\xE2\x82\xAC");
    EXPECT_EQ(CharEncoder::convertToUtf8("\xD6\xD0", kest::base::CE_GB18030), "\xE4\xB8\xAD");
    std::string out;
    // Only the lead byte goes. The b stands where a continuation byte was due, but is kept.
    EXPECT_TRUE(CharEncoder::convertToUtf8(out, "a\xC3" "b", kest::base::CE_UTF8));
    EXPECT_EQ(out, "ab");  // invalid UTF-8 input is skipped
}

TEST(CharEncoder, Utf16AndUtf32RoundTripThroughTheirNames)
{
    const std::string text = "A\xC3\xA9\xF0\x9F\x98\x80";
    for (CharEncoding e : {kest::base::CE_UTF16, kest::base::CE_UTF32}) {
        std::string encoded;
        ASSERT_TRUE(CharEncoder::convertToEncoding(encoded, text, e));
        // The text is 7 bytes long. It makes four UTF-16 units (8 bytes) or three UTF-32 units (12
        // bytes), so the result is larger even without a byte order mark.
        EXPECT_GT(encoded.size(), text.size());
        EXPECT_EQ(CharEncoder::convertToUtf8(encoded, e), text);
    }
}

TEST(CharEncoder, UnknownEncodingFailsAndEmptiesTheResult)
{
    const CharEncoding unknown[] = {kest::base::CE_Invalid, static_cast<CharEncoding>(25),
                                    static_cast<CharEncoding>(-2), static_cast<CharEncoding>(20),
                                    kest::base::CE_ISO8859_12};  // the C library has no 8859-12
    for (CharEncoding e : unknown) {
        std::string out = "previous";
        EXPECT_FALSE(CharEncoder::convertToEncoding(out, "abc", e)) << e;
        // Failure must not leave the old text behind, where a caller who ignores the return value
        // would take it for the result.
        EXPECT_EQ(out, "");
        out = "previous";
        EXPECT_FALSE(CharEncoder::convertToUtf8(out, "abc", e)) << e;
        EXPECT_EQ(out, "");
        // The returning form has only the empty string to show for a failure, which looks the same
        // as converting empty text.
        EXPECT_EQ(CharEncoder::convertToEncoding("abc", e), "");
        EXPECT_EQ(CharEncoder::convertToUtf8("abc", e), "");
    }
}

TEST(CharEncoder, UnicodeFormsSkipMalformedUnits)
{
    // A lead unit (0xD800 to 0xDBFF) needs a trail unit (0xDC00 to 0xDFFF) right after it. A lone
    // one is dropped by itself and the next unit is judged afresh: 0xD800, 0xD83D, 0xDE00 loses
    // only the first, and the rest gives 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600.
    struct Case { const char* what; std::u16string in; std::string out; } from16[] = {
        {"plain", u"A\u00E9", "A\xC3\xA9"},
        {"pair", std::u16string{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {"lone trail", std::u16string{0xDC00, u'A'}, "A"},
        {"lead without trail keeps the next unit", std::u16string{0xD800, u'A', u'B'}, "AB"},
        {"lead before a lead", std::u16string{0xD800, 0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {"two lone leads and a trail alone", std::u16string{0xD800, 0xDBFF, u'x', 0xDFFF}, "x"},
        {"three-byte form", u"\u20AC", "\xE2\x82\xAC"},
        {"lead at the end", std::u16string{u'A', 0xD800}, "A"},
        {"empty", std::u16string(), ""},
    };
    for (const auto& c : from16) EXPECT_EQ(CharEncoder::convertUtf16toUtf8(c.in), c.out) << c.what;

    EXPECT_EQ(CharEncoder::convertUtf8toUtf16_16("A\xF0\x9F\x98\x80"), (std::u16string{u'A', 0xD83D, 0xDE00}));
    // Here one wchar_t holds the whole code point instead of a surrogate pair, which needs a
    // 32-bit wchar_t as on Linux.
    EXPECT_EQ(CharEncoder::convertUtf8toUtf16_32("A\xF0\x9F\x98\x80"), (std::wstring{L'A', wchar_t(0x1F600)}));
    EXPECT_EQ(CharEncoder::convertUtf16toUtf8(std::wstring{L'A', wchar_t(0x1F600)}), "A\xF0\x9F\x98\x80");

    // an encoded surrogate, a code point above U+10FFFF and a stray continuation byte
    const std::string bad = "x\xED\xA0\x80y\xF4\x90\x80\x80z\x80!";
    // ED A0 80 decodes to U+D800 and F4 90 80 80 to U+110000, one past the highest code point.
    // Both have the right lead and continuation bytes, so it takes a check of the decoded value to
    // drop them.
    EXPECT_EQ(CharEncoder::convertUtf8toUtf16_16(bad), u"xyz!");
    EXPECT_EQ(CharEncoder::convertUtf8toUtf16_32(bad), L"xyz!");
    EXPECT_EQ(CharEncoder::convertUtf16toUtf8(std::wstring{L'a', wchar_t(0xD800), wchar_t(0x110000), L'b'}), "ab");
}
