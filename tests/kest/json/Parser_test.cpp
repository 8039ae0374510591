#include "kest/json/Parser.h"

#include "kest/json/JsonFileReader.h"
#include "kest/json/Value.h"

#include "kest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>

using kest::json::JsonFileReader;
using kest::json::Parser;
using kest::json::Value;
using namespace kest::json;
using kest::testing::LogCapture;

namespace {

struct Result {
    Parser::State state;
    Value value;
    std::string log;
};

Result parseText(const std::string& text)
{
    Result r;
    LogCapture log(kest::base::Logger::DEBUG);
    Parser parser(&r.value);
    r.state = parser.parse(text);
    r.log = log.text();
    return r;
}

// A stream buffer with a get area of one byte, so every window change is exercised.
class TrickleBuf : public std::streambuf {
public:
    explicit TrickleBuf(std::string text) : _text(std::move(text)) {}

protected:
    int_type underflow() override
    {
        if (_at >= _text.size()) return traits_type::eof();
        _c = _text[_at++];
        setg(&_c, &_c, &_c + 1);
        return traits_type::to_int_type(_c);
    }

private:
    std::string _text;
    size_t _at = 0;
    char _c = 0;
};

} // namespace

TEST(Parser, ValuesAndLeniencies)
{
    struct Case { const char* name; std::string text; const char* json; JsonType root; } cases[] = {
        {"integer", "42", "42", JT_Integer},
        {"negative zero", "-0", "0", JT_Integer},
        {"leading zeros", "007", "7", JT_Integer},
        {"lone minus", "-", "0", JT_Integer},
        {"clamped high", "9223372036854775808", "9223372036854775807", JT_Integer},
        {"clamped low", "-99999999999999999999", "-9223372036854775808", JT_Integer},
        {"fraction", "4.0", "4.0", JT_Number},
        {"exponent", "1e2", "100.0", JT_Number},
        {"exponent sign", "2.5E-3", "0.0025", JT_Number},
        {"dot without digits", "1.", "1.0", JT_Number},
        {"no integer digits", "-.5", "-0.5", JT_Number},
        {"huge", "1e999", "null", JT_Number},
        {"literals", "[true,false,null]", "[true,false,null]", JT_Array},
        {"trailing comma in array", "[1,2,]", "[1,2]", JT_Array},
        {"trailing comma in object", R"({"a":1,})", R"({"a":1})", JT_Object},
        {"missing comma in array", "[1 2]", "[1,2]", JT_Array},
        {"missing comma in object", R"({"a":1 "b":2})", R"({"a":1,"b":2})", JT_Object},
        {"trailing text", R"({"a":1}xyz)", R"({"a":1})", JT_Object},
        {"literal then stray byte", "truex", "true", JT_Boolean},
        {"whitespace and line ends", "\r\n [\t1,\r\n\x0b 2 ]\n", "[1,2]", JT_Array},
        {"raw line break in string", "\"a\r\nb\"", "\"a\\r\\nb\"", JT_String},
        {"empty containers", R"({"a":[],"b":{}})", R"({"a":[],"b":{}})", JT_Object},
        {"repeated key keeps first position, last value", R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})",
         JT_Object},
        {"escapes", R"("\"\\\/\b\f\n\r\t\x\'")", R"("\"\\/\b\f\n\r\u0009x'")", JT_String},
        {"two-byte escape", R"("\u00e9")", "\"\xC3\xA9\"", JT_String},
        {"upper-case hex", R"("\u00E9")", "\"\xC3\xA9\"", JT_String},
        {"surrogate pair", R"("\ud83d\ude00")", R"("\uD83D\uDE00")", JT_String},
        {"lone low surrogate dropped", R"("x\udc00y")", R"("xy")", JT_String},
        {"high followed by non-low dropped with it", R"("a\ud83d\u0041b")", R"("ab")", JT_String},
        {"NUL escape", R"("a\u0000b")", R"("a\u0000b")", JT_String},
        {"nested", R"({"a":{"b":[1,{"c":null}]}})", R"({"a":{"b":[1,{"c":null}]}})", JT_Object},
    };
    for (const auto& c : cases) {
        Result r = parseText(c.text);
        EXPECT_EQ(r.state, Parser::Done) << c.name;
        EXPECT_EQ(r.value.getType(), c.root) << c.name;
        EXPECT_EQ(r.value.stringify(), c.json) << c.name;
    }
    Result twice = parseText("[1 2]");
    EXPECT_EQ(LogCapture::count(twice.log, "[ParserImpl::parseArrayItems] '2' 0x32"), 1u) << twice.log;
    Result nul = parseText(std::string("\"a\\u0000b\"", 10));
    EXPECT_EQ(nul.value.asString(), std::string("a\0b", 3));
}

// Short numbers take a quicker conversion than long ones; both give the
// correctly rounded double.
TEST(Parser, NumbersReadAsTheNearestDouble)
{
    const char* texts[] = {
        "0.1", "-0.0", "20.125", "123456.789e-3", "0.3e1", "1e22", "1e23", "9007199254740992.0",
        "9007199254740993.0", "12345678901234567890.5", "0.000000000000000000001", "1.7976931348623157e308",
        "4.9406564584124654e-324", "2.2250738585072011e-308", "-8.5E+2", "1.00000000000000011102230246251565",
    };
    for (const char* text : texts) {
        Result r = parseText(text);
        ASSERT_EQ(r.state, Parser::Done) << text;
        ASSERT_TRUE(r.value.isNumber()) << text;
        const double expected = std::strtod(text, nullptr);
        EXPECT_EQ(r.value.asDouble(), expected) << text;
        EXPECT_EQ(std::signbit(r.value.asDouble()), std::signbit(expected)) << text;
    }
}

TEST(Parser, RefusalsKeepThePartialTree)
{
    // A malformed text read to its end reports no position.
    const char* const kAtEnd = "DEBUG - [ParserImpl::parse] error line -1, column -1\n";
    struct Case {
        const char* name;
        std::string text;
        Parser::State state;
        const char* partial;
        const char* log; // nullptr: no line at all
    } cases[] = {
        {"empty", "", Parser::Malformed, "null", "[ParserImpl::parseJson] '"},
        {"only whitespace", " \n ", Parser::Malformed, "null", "[ParserImpl::parseJson] '"},
        {"cut string", "\"abc", Parser::Incomplete, "null", nullptr},
        {"cut string in object", R"({"a":"abc)", Parser::Incomplete, R"({"a":null})", nullptr},
        {"object without closing brace", R"({"a":1)", Parser::Malformed, R"({"a":1})", "[ParserImpl::parse] error line"},
        // The slot for the next item exists before the item is read.
        {"array cut after items", "[1,2", Parser::Malformed, "[1,2,null]", kAtEnd},
        {"NUL after bracket", std::string("[\0]", 3), Parser::Incomplete, "null", nullptr},
        {"NUL inside number", std::string("[12\0", 4), Parser::Incomplete, "[null]", nullptr},
        {"NUL inside string", std::string("\"a\0b\"", 5), Parser::Incomplete, "null", nullptr},
        {"tru", "tru", Parser::Malformed, "null", "[ParserImpl::parseTrue]"},
        {"fals", "[fals]", Parser::Malformed, "[null]", "[ParserImpl::parseFalse]"},
        {"nul", "nul", Parser::Malformed, "null", "[ParserImpl::parseNull]"},
        {"leading comma", "[,1]", Parser::Malformed, "[null]", "[ParserImpl::parseJson] ',' (0x2c)"},
        {"missing colon", R"({"a" 1})", Parser::Malformed, "{}", "DEBUG - [ParserImpl::parse] error line -1, column 0\n"},
        {"unquoted name", "{a:1}", Parser::Malformed, "{}",
         "[ParserImpl::parseString] expected '\"' for member name begin, got 'a' instead"},
        {"exponent without digits", "1e+", Parser::Malformed, "null", kAtEnd},
        {"lone high surrogate", R"(["ok","\ud83d"])", Parser::Malformed, R"(["ok",null])", kAtEnd},
        {"high surrogate then other escape", R"("\ud83d\n")", Parser::Malformed, "null", kAtEnd},
        {"short unicode escape", R"("\u12")", Parser::Malformed, "null", kAtEnd},
        {"bad escape in cut string", R"("\uZZ)", Parser::Incomplete, "null", nullptr},
        {"escaped quote after high surrogate does not end the string", R"("\ud83d\"x)", Parser::Incomplete,
         "null", nullptr},
        {"bare word", "xyz", Parser::Malformed, "null", "[ParserImpl::parseJson] 'x' (0x78)"},
    };
    for (const auto& c : cases) {
        Result r = parseText(c.text);
        EXPECT_EQ(r.state, c.state) << c.name;
        EXPECT_EQ(r.value.stringify(), c.partial) << c.name;
        if (c.log == nullptr)
            EXPECT_EQ(r.log, "") << c.name;
        else
            EXPECT_NE(r.log.find(c.log), std::string::npos) << c.name << "\n" << r.log;
    }
}

TEST(Parser, DeepNestingIsRefusedWithoutCrash)
{
    const int limit = Parser::kMaxDepth;
    struct Case { std::string open, close; } shapes[] = {{"[", "]"}, {"{\"a\":", "}"}};
    for (const auto& s : shapes) {
        std::string ok, tooDeep;
        for (int i = 0; i < limit; ++i) ok += s.open;
        ok += "0";
        for (int i = 0; i < limit; ++i) ok += s.close;
        EXPECT_EQ(parseText(ok).state, Parser::Done) << s.open;
        for (int i = 0; i <= limit; ++i) tooDeep += s.open;
        tooDeep += "0";
        for (int i = 0; i <= limit; ++i) tooDeep += s.close;
        Result r = parseText(tooDeep);
        EXPECT_EQ(r.state, Parser::Malformed) << s.open;
        EXPECT_NE(r.log.find("[ParserImpl::parseJson] nesting deeper than 512 levels"), std::string::npos);
    }
    std::string million(1000000, '[');
    Value v;
    Parser parser(&v);
    EXPECT_EQ(parser.parse(million), Parser::Malformed);
}

TEST(Parser, StreamsAndRootOwnership)
{
    const std::string text = R"({"name":"caf\u00e9 long enough to span windows","list":[1,2.5,"x\"y"],"t":true}  rest)";
    const std::string expected = R"({"name":"caf)" "\xC3\xA9" R"( long enough to span windows","list":[1,2.5,"x\"y"],"t":true})";

    // A normal stream and one whose buffer gives one byte per window.
    std::istringstream normal(text);
    TrickleBuf trickle(text);
    std::istream trickled(&trickle);
    for (std::istream* in : {static_cast<std::istream*>(&normal), &trickled}) {
        Parser parser;
        EXPECT_EQ(parser.getRoot(), nullptr);
        EXPECT_EQ(parser.parse(*in), Parser::Done);
        ASSERT_NE(parser.getRoot(), nullptr);
        EXPECT_EQ(parser.getRoot()->stringify(), expected);
        // The stream is left right after the byte that followed the value.
        std::string rest;
        std::getline(*in, rest);
        EXPECT_EQ(rest, " rest");
    }

    // Cut string through a stream: Incomplete, like the text form.
    std::istringstream cut("[\"abc");
    Value target;
    Parser onTarget(&target);
    EXPECT_EQ(onTarget.parse(cut), Parser::Incomplete);
    std::istringstream bad("[1]");
    bad.setstate(std::ios::failbit);
    EXPECT_EQ(onTarget.parse(bad), Parser::Incomplete);

    // The parser reuses an owned root and hands it over on release.
    Parser owner;
    EXPECT_EQ(owner.parse("[1]"), Parser::Done);
    Value* first = owner.releaseRoot();
    EXPECT_EQ(owner.getRoot(), nullptr);
    EXPECT_EQ(owner.parse("2"), Parser::Done);
    EXPECT_NE(owner.getRoot(), first);
    EXPECT_EQ(first->stringify(), "[1]");
    EXPECT_EQ(owner.getRoot()->asInt32(), 2);
    delete first;
}

TEST(JsonFileReader, LoadsFilesAndReportsFailures)
{
    const std::string dir = testing::TempDir();
    // log nullptr: no line at all
    struct Case { const char* name; const char* content; bool ok; const char* json; const char* log; } cases[] = {
        {"good.json", "{\r\n  \"a\": [1, 2]\r\n}\r\n", true, R"({"a":[1,2]})", nullptr},
        {"cut.json", "{\"a\": [1,", false, R"({"a":[1,null]})", "[JsonFileReader::load] failed to parse file"},
        {"missing.json", nullptr, false, "null", "[JsonFileReader::load] missing file '"},
    };
    for (const auto& c : cases) {
        const std::string path = dir + "/kest_json_reader_" + c.name;
        std::remove(path.c_str());
        if (c.content != nullptr) std::ofstream(path, std::ios::binary) << c.content;
        Value target("old content");
        LogCapture log(kest::base::Logger::DEBUG);
        EXPECT_EQ(JsonFileReader().load(path.c_str(), target), c.ok) << c.name;
        const std::string out = log.text();
        EXPECT_EQ(target.stringify(), c.json) << c.name;
        if (c.log == nullptr)
            EXPECT_EQ(out, "") << c.name;
        else
            EXPECT_NE(out.find(c.log), std::string::npos) << c.name << out;
        std::remove(path.c_str());
    }
}
