/*
 * Pins down the exact text that values are written as, and that this text parses back. The number
 * tests compare fixed cases and then random ones against snprintf; the escaping tests cover valid
 * UTF-8, broken UTF-8 and what the log may tell about it. The layout tests hold stringify() and
 * stream() to the same output. The last test runs the Converter over both directions, including a
 * failed parse that leaves part of a tree.
 */
#include "kest/json/JsonWriter.h"

#include "kest/json/Converter.h"
#include "kest/json/Parser.h"
#include "kest/json/Value.h"
#include "kest/util/JsonUtils.h"

#include "kest/JsonTestText.h"
#include "kest/LogCapture.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>
#include <string>

using kest::json::Converter;
using kest::json::JsonWriter;
using kest::json::Parser;
using kest::json::Value;
using namespace kest::json;
using namespace kest::testing;

TEST(JsonWriter, NumberTexts)
{
    // Numbers carry 14 significant digits, and a whole one keeps ".0" so that it reads back as a
    // number and not as an integer. 1e13 still fits in 14 digits and is written out, while 1e14
    // needs 15 and turns to exponent form. For the same reason 123456789012345.0 loses its last
    // digit, and 0.1 + 0.2 comes out as 0.3.
    struct Case { double value; const char* text; } cases[] = {
        {1.5, "1.5"},
        {100.0, "100.0"},
        {1e20, "1e+20"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.33333333333333"},
        {1e-5, "1e-05"},
        {-0.0, "-0.0"},
        {0.1 + 0.2, "0.3"},
        {1e13, "10000000000000.0"},
        {1e14, "1e+14"},
        {0.0001, "0.0001"},
        {123456789012345.0, "1.2345678901234e+14"},
        // Short decimals, written without the general conversion.
        {20.125, "20.125"},
        {-40.0, "-40.0"},
        {0.00015, "0.00015"},
        {-0.00012345678, "-0.00012345678"},
        {99999999999999.0, "99999999999999.0"},
        {12345.678901234, "12345.678901234"},
        {0.1 + 0.7, "0.8"},
        {std::nan(""), "null"},
        {HUGE_VAL, "null"},
        {-HUGE_VAL, "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(Value(c.value).stringify(), c.text) << c.text;
    EXPECT_EQ(Value(100).stringify(), "100");
    EXPECT_EQ(Value(INT64_MIN).stringify(), "-9223372036854775808");
    // Non-finite numbers come back as null.
    EXPECT_TRUE(parse(Value(std::nan("")).stringify()).isNull());
}

// The short-decimal shortcut must write what the general "%.14g" conversion would.
TEST(JsonWriter, NumberTextsMatchGeneralConversion)
{
    auto reference = [](double v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.14g", v);
        std::string out(text);
        // "%.14g" gives "100" for 100.0, so ".0" is added; "1e+20" has an exponent and stays as it
        // is.
        if (out.find_first_of(".e") == std::string::npos) out += ".0";
        return out;
    };
    std::mt19937_64 random(7);
    const double scales[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};
    for (int i = 0; i < 20000; ++i) {
        // The shift by 0 to 47 bits spreads the values over all lengths from 14 digits down to
        // zero, where a plain random number would nearly always have 13 or 14. A zero with the
        // minus sign below also tests "-0.0".
        const int64_t digits = static_cast<int64_t>(random() % 100000000000000ULL) >> (random() % 48);
        const double scale = scales[random() % (sizeof scales / sizeof scales[0])];
        const double v = (random() % 2 ? -1.0 : 1.0) * static_cast<double>(digits) / scale;
        std::string out;
        JsonWriter::appendNumber(out, v);
        ASSERT_EQ(out, reference(v)) << digits << " / " << scale;
    }
    // Next to the shortcut's bounds.
    for (double v : {1e-4, std::nextafter(1e-4, 0.0), std::nextafter(1e14, 0.0), 99999999999999.5, 0.000099999999,
                     0.00012345678901, 1.00000000000001, 0.1 + 0.2}) {
        std::string out;
        JsonWriter::appendNumber(out, v);
        // Rounding can carry a value over the upper bound: 99999999999999.5 lies below 1e14, yet
        // its 14-digit text is "1e+14".
        EXPECT_EQ(out, reference(v)) << v;
    }
}

TEST(JsonWriter, Escaping)
{
    struct Case { const char* name; std::string in; const char* out; bool ok; } cases[] = {
        {"plain", "a/b !#~\x7f", "a/b !#~\x7f", true},
        {"quote and backslash", "\"\\", "\\\"\\\\", true},
        {"short escapes", "\b\f\n\r", "\\b\\f\\n\\r", true},
        {"tab", "\t", "\\u0009", true},
        {"other control", std::string("\x01\x1f\0", 3), "\\u0001\\u001F\\u0000", true},
        {"euro sign", "\xE2\x82\xAC", "\xE2\x82\xAC", true},
        {"two bytes", "\xC3\xA9", "\xC3\xA9", true},
        {"four bytes", "\xF0\x9F\x98\x80", "\\uD83D\\uDE00", true},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\\uDBFF\\uDFFF", true},
        {"bad lead then text", "ok\xE9x", "ok", false},
        {"lone continuation", "a\x80", "a", false},
        {"overlong two bytes", "\xC1\x81", "", false},
        {"overlong three bytes", "\xE0\x80\x80", "", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "", false},
        {"above F4", "\xF5\x80", "", false},
        {"cut sequence", "z\xE2\x82", "z", false},
    };
    for (const auto& c : cases) {
        // The prefix proves that escapeToJson appends and leaves earlier output alone, even when
        // it fails.
        std::string out = "pre:";
        EXPECT_EQ(JsonWriter::escapeToJson(out, c.in), c.ok) << c.name;
        EXPECT_EQ(out, std::string("pre:") + c.out) << c.name;
    }

    // The writer goes on past a bad sequence, one \uFFFD for each.
    struct Repair { std::string in; const char* json; } repairs[] = {
        {"ok\xE9x", "\"ok\\uFFFDx\""},
        {"z\xE2\x82!", "\"z\\uFFFD!\""},
        {"\x80\x80", "\"\\uFFFD\\uFFFD\""},
        {"a\xF0\x9F\x98", "\"a\\uFFFD\""},
    };
    for (const auto& r : repairs) {
        LogCapture log(kest::base::Logger::DEBUG);
        EXPECT_EQ(Value(r.in).stringify(), r.json);
        EXPECT_NE(log.text().find("[JsonUtils::escapeToJson] encoding errors when escaping"), std::string::npos);
    }
    // A value that is no valid UTF-8 may be a secret with no member name to mask it by:
    // the line tells its length and the offset of the bad byte, never the text.
    struct Bad {
        std::string in;
        size_t offset;
    } bad[] = {{"caf\xE9-hunter2", 3}, {"\xFFhunter2", 0}, {"hunter2\xE2\x82", 7}, {"h\xC3\xA9unter2\xC3", 9}};
    for (const auto& b : bad) {
        EXPECT_EQ(JsonWriter::firstEncodingError(b.in), b.offset) << b.in;
        Value doc;
        doc["password"] = b.in;
        // The same line must come from both routes, the direct utility call and the writing of a
        // whole document.
        for (const bool viaUtils : {false, true}) {
            LogCapture log(kest::base::Logger::TRACE2);
            if (viaUtils)
                kest::util::JsonUtils::escapeToJson(b.in);
            else
                doc.stringify();
            const std::string text = log.text();
            // The line break is part of the searched text, so nothing may follow the offset. The
            // first case has 12 bytes and must report byte 3.
            EXPECT_NE(text.find("encoding errors when escaping " + std::to_string(b.in.size()) +
                                " bytes, the first at byte " + std::to_string(b.offset) + "\n"),
                      std::string::npos)
                << text;
            EXPECT_EQ(text.find("hunter"), std::string::npos) << text;
        }
    }
    EXPECT_EQ(JsonWriter::firstEncodingError("caf\xC3\xA9 \xF0\x9F\x98\x80"), std::string::npos);

    // Names that differ only after a bad byte stay distinct keys.
    Value v;
    // The literals are split because "a" and "b" are hex digits and would otherwise be read as
    // part of the \xFF escape.
    v["k\xFF" "a"] = 1;
    v["k\xFF" "b"] = 2;
    LogCapture quiet(kest::base::Logger::WARN);
    const std::string text = v.stringify();
    EXPECT_EQ(text, "{\"k\\uFFFDa\":1,\"k\\uFFFDb\":2}");
    // Were the text after the bad byte dropped, both names would be the same and one member would
    // be lost here.
    EXPECT_EQ(parse(text).getSize(), 2u);

    // Names with quotes and backslashes parse back.
    Value names;
    names["a\"b\\c"] = true;
    EXPECT_EQ(names.stringify(), R"({"a\"b\\c":true})");
    EXPECT_TRUE(parse(names.stringify()) == names);
}

TEST(JsonWriter, CompactAndIndentedLayouts)
{
    const Value v = parse(R"({"a":1,"b":[true,null],"c":{}})");
    // Indent 0 writes no spaces at all. Any other indent puts each item on its own line, that many
    // spaces deeper per level, with " : " after names; empty containers stay on one line.
    struct Case { uint16_t indent; const char* text; } cases[] = {
        {0, R"({"a":1,"b":[true,null],"c":{}})"},
        {3, "{\n   \"a\" : 1,\n   \"b\" : [\n      true,\n      null\n   ],\n   \"c\" : {}\n}"},
        {1, "{\n \"a\" : 1,\n \"b\" : [\n  true,\n  null\n ],\n \"c\" : {}\n}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(v.stringify(c.indent), c.text) << c.indent;
        std::ostringstream out;
        EXPECT_EQ(&v.stream(out, c.indent), &out);
        EXPECT_EQ(out.str(), c.text) << c.indent;
    }
    EXPECT_EQ(parse("[[],{}]").stringify(2), "[\n  [],\n  {}\n]");
    EXPECT_EQ(Value(JT_Array).stringify(4), "[]");

    Value buffer(JT_Buffer);
    EXPECT_EQ(buffer.stringify(), "\"\"");
    buffer.asBuffer().append(0x01).append(0xA0);
    // A buffer is written as a string of upper-case hex pairs with a space between them.
    EXPECT_EQ(buffer.stringify(), "\"01 A0\"");

    Value holes;
    holes.resize(2);
    // Index 2 is one past the resized array, so the assignment grows it; the two slots from
    // resize() stay null.
    holes[2u] = 1;
    EXPECT_EQ(holes.stringify(), "[null,null,1]");

    // A document large enough to be written in several chunks.
    Value big;
    for (int i = 0; i < 20000; ++i) big["k" + std::to_string(i)] = "value " + std::to_string(i);
    std::ostringstream out;
    // The text runs to more than 400,000 characters, and a chunk lost, doubled or out of order
    // would make it differ from stringify().
    big.stream(out, 0);
    EXPECT_EQ(out.str(), big.stringify(0));
}

TEST(JsonWriter, RestMessagesRoundTripByteForByte)
{
    const char* corpus[] = {
        R"({"method":"GET","url":"/~/dev/lon/net/1/dev/17","msgID":0,"reqID":-1,"Status":0,"query":{},"queryString":"","headers":{}})",
        R"({"method":"PUT","url":"/~/dev/lon/net/1/dev/17/fb/3/dp/nvoTemp","msgID":42,"reqID":41,"Status":200,"query":{"depth":"1"},"queryString":"depth=1","headers":{"X-discriminator":"d-7","X-kest":"a,b"},"body":{"meta":{"type":"/~/type/dp","id":"17.3.5"},"value":21.5,"unit":"°C","cfg":{"min":-40.0,"max":1e+20,"step":0.001,"flags":[true,false,null]}}})",
        R"({"method":"POST","url":"/~/cmd/5/service/scan","msgID":9223372036854775807,"reqID":-9223372036854775808,"Status":400,"result":{"error":"bad \"input\" at\\ path \u0009tab","list":[[],{},[1,[2,[3]]]],"empty":""}})",
        R"({"method":"DELETE","url":"/~/dev/x","body":{"name":"Ünïcödé € is \uD834\uDD1E","bytes":"01 A0 FF","n":[0.5,1.0,100.0,1e-05,-0.0,0.33333333333333]}})",
    };
    for (const char* text : corpus) {
        const Value v = parse(text);
        EXPECT_EQ(v.stringify(0), text);
    }
}

TEST(Converter, TextToValueAndBack)
{
    Converter converter;
    Value target("old");
    EXPECT_TRUE(converter.convertToJson(R"({"a":[1,2]})", target));
    EXPECT_EQ(target.stringify(), R"({"a":[1,2]})");

    std::string text = "old";
    EXPECT_TRUE(converter.convertToString(target, text));
    EXPECT_EQ(text, "{\n   \"a\" : [\n      1,\n      2\n   ]\n}");
    // Scalars are written compactly, whereas the object above got an indent of three. The same
    // string is reused, so each call must replace its old content.
    for (const Value& scalar : {Value(42), Value("x"), Value(1.5), Value()}) {
        EXPECT_TRUE(converter.convertToString(scalar, text));
        EXPECT_EQ(text, scalar.stringify(0));
    }

    // A failure keeps the partial result; the log shows a bounded, masked excerpt.
    const std::string bad = R"({"password":"topsecret","a":1,"pad":")" + std::string(2000, 'x') + "\",";
    // The text has 2039 bytes and its object is never closed, so the parse fails only after all
    // three members were read.
    LogCapture log(kest::base::Logger::WARN);
    EXPECT_FALSE(converter.convertToJson(bad, target));
    const std::string out = log.text();
    EXPECT_NE(out.find("[Converter::convertToJsonValue] cannot parse string: "), std::string::npos) << out;
    EXPECT_EQ(out.find("topsecret"), std::string::npos) << out;
    EXPECT_NE(out.find("(" + std::to_string(bad.size()) + " bytes)"), std::string::npos) << out;
    // Far below the 2000 filler characters, this bound proves that the excerpt is cut, while the
    // line still gives the full size.
    EXPECT_LT(out.size(), 600u);
    EXPECT_EQ(target["a"].asInt32(), 1);
    EXPECT_TRUE(target.hasProperty("pad"));
}
