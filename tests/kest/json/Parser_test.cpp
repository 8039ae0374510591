/*
 * Checks what the parser accepts, what it refuses and which tree it leaves in either case. Texts
 * go in whole through parseText, or as streams through TrickleBuf and ChunkBuf, whose small
 * windows split names and numbers across refills; both ways must end in the same state with the
 * same tree. Trees are mostly compared by their written form, so member order and number type
 * count too. Expected numbers come from the runtime library's own conversions. The last test reads
 * files that it writes itself.
 */
#include "kest/json/Parser.h"

#include "kest/json/JsonFileReader.h"
#include "kest/json/Value.h"

#include "kest/LogCapture.h"
#include "kest/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>

using kest::json::JsonFileReader;
using kest::json::Parser;
using kest::json::Value;
using namespace kest::json;
using kest::testing::LogCapture;

namespace {

// After a refusal, value still holds the part of the tree that was built before the parser
// stopped.
struct Result {
    Parser::State state;
    Value value;
    std::string log;
};

// The parser builds straight into r.value, which is how a partial tree survives a failure. The
// capture starts before the parse and ends with text(), so log holds this parse's lines alone.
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
    // The stream calls this once its single byte is used up. The byte lives in a member because
    // setg() keeps pointers to it after the return. At the end _at no longer moves, so further
    // calls give eof again.
    int_type underflow() override
    {
        if (_at >= _text.size()) return traits_type::eof();
        _c = _text[_at++];
        setg(&_c, &_c, &_c + 1);
        // to_int_type keeps a byte such as 0xFF distinct from eof, which a plain char conversion
        // could not where char is signed.
        return traits_type::to_int_type(_c);
    }

private:
    std::string _text;
    size_t _at = 0;
    char _c = 0;
};

// Windows of a given size in one buffer that each refill overwrites, as a
// file's buffer does: text kept from an old window would read garbage.
class ChunkBuf : public std::streambuf {
public:
    // The window must be at least 1, since underflow() hands back its first byte. The buffer never
    // changes size, so the pointers given to setg() stay valid.
    ChunkBuf(std::string text, size_t window) : _text(std::move(text)), _window(window, '\0') {}

protected:
    int_type underflow() override
    {
        if (_at >= _text.size()) return traits_type::eof();
        const size_t n = std::min(_window.size(), _text.size() - _at);
        // The whole buffer is overwritten before the copy, so a pointer kept into the old window
        // reads '#' or new text. The last window may be short: ten bytes with a window of four
        // come as 4, 4 and 2.
        std::fill(_window.begin(), _window.end(), '#');
        _text.copy(&_window[0], n, _at);
        _at += n;
        setg(&_window[0], &_window[0], &_window[0] + n);
        return traits_type::to_int_type(_window[0]);
    }

private:
    std::string _text;
    std::string _window;
    size_t _at = 0;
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
        // The text alone cannot tell the type: 1e999 overflows and is written as null, but its
        // root is still a number.
        EXPECT_EQ(r.value.getType(), c.root) << c.name;
        EXPECT_EQ(r.value.stringify(), c.json) << c.name;
    }
    Result twice = parseText("[1 2]");
    // The missing comma is forgiven but leaves exactly one line, naming the byte found in its
    // place.
    EXPECT_EQ(LogCapture::count(twice.log, "[ParserImpl::parseArrayItems] '2' 0x32"), 1u) << twice.log;
    Result nul = parseText(std::string("\"a\\u0000b\"", 10));
    EXPECT_EQ(nul.value.asString(), std::string("a\0b", 3));
}

// Short numbers take a quicker conversion than long ones; both give the
// correctly rounded double.
TEST(Parser, NumbersReadAsTheNearestDouble)
{
    // The list aims at rounding limits. 1e22 is the largest power of ten that a double holds
    // exactly, so 1e23 already needs rounding. 9007199254740993 lies midway between two doubles
    // and goes to the even one, 9007199254740992. The last text is just short of the midpoint
    // above 1.0 and must fall back to 1.0. Others sit at the largest double and at the smallest
    // ones.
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
        // 0.0 and -0.0 compare equal, so the sign needs its own check.
        EXPECT_EQ(std::signbit(r.value.asDouble()), std::signbit(expected)) << text;
    }
}

// Numbers read from a text take a shortcut that a stream read byte by byte
// does not; both must give the value of the runtime library's conversion.
TEST(Parser, NumberShortcutsAgreeWithTheFullConversion)
{
    std::mt19937 random(31);
    // Gives 1 to most digits, and leading zeros may occur.
    auto digits = [&random](int most) {
        std::string d;
        const int n = 1 + static_cast<int>(random() % static_cast<unsigned>(most));
        for (int i = 0; i < n; ++i) d += static_cast<char>('0' + random() % 10);
        return d;
    };
    for (int i = 0; i < 4000; ++i) {
        std::string text = random() % 2 ? "-" : "";
        // Up to 22 digits in every fourth round exceed the 19 of a 64-bit integer, so clamping is
        // tested along with short numbers.
        text += digits(i % 4 == 0 ? 22 : 9);
        const bool integral = random() % 3 == 0;
        // Both parts below are optional, so a text may still come out as an integer here. That is
        // why the checks further down go by the type read and not by this flag.
        if (!integral) {
            if (random() % 4 != 0) text += "." + digits(i % 5 == 0 ? 20 : 6);
            if (random() % 3 == 0) {
                text += random() % 2 ? "e" : "E";
                if (random() % 2) text += random() % 2 ? "+" : "-";
                // Six exponent digits reach far past the range of a double, so infinity and zero
                // turn up as results too.
                text += digits(random() % 8 == 0 ? 6 : 2);
            }
        }
        // The brackets put a byte after the number, so it ends at a delimiter and not at the end
        // of the input.
        const std::string document = "[" + text + "]";
        Value fromText;
        Parser textParser(&fromText);
        ASSERT_EQ(textParser.parse(document), Parser::Done) << document;
        TrickleBuf trickle(document);
        std::istream in(&trickle);
        Value fromStream;
        Parser streamParser(&fromStream);
        ASSERT_EQ(streamParser.parse(in), Parser::Done) << document;
        const Value& a = fromText[size_t(0)];
        const Value& b = fromStream[size_t(0)];
        ASSERT_EQ(a.getType(), b.getType()) << document;
        if (a.isNumber()) {
            const double expected = std::strtod(text.c_str(), nullptr);
            EXPECT_EQ(a.asDouble(), expected) << document;
            EXPECT_EQ(std::signbit(a.asDouble()), std::signbit(expected)) << document;
            EXPECT_EQ(b.asDouble(), expected) << document;
        } else {
            ASSERT_TRUE(a.isInteger()) << document;
            // strtoll stops at the ends of the 64-bit range when a text lies outside it, which is
            // the clamping expected of the parser.
            EXPECT_EQ(a.asInt64(), std::strtoll(text.c_str(), nullptr, 10)) << document;
            EXPECT_EQ(b.asInt64(), a.asInt64()) << document;
        }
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
        // These Incomplete cases must stay silent, so the whole log has to be empty and not merely
        // lack one message.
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
        // Exactly limit containers with a plain 0 in the innermost one must still be read; the
        // loops with <= below add one more level, which is refused.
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
    // None of these brackets is ever closed, so the parser has to give up at the limit and not
    // descend for each one.
    std::string million(1000000, '[');
    Value v;
    Parser parser(&v);
    EXPECT_EQ(parser.parse(million), Parser::Malformed);
}

// Member names come from the network. Names that all look alike (one length,
// one start) must not make a large object quadratic to build or to search:
// beyond a few members the keyed index takes over. Unprotected, this object
// would take some five billion key comparisons.
TEST(Parser, AFloodOfLookAlikeMemberNamesStaysFast)
{
    const int kMembers = 100000;
    std::string text = "{";
    for (int i = 0; i < kMembers; ++i) {
        if (i > 0) text += ',';
        // Counting from 10000000 keeps all numbers at eight digits, so every name has 15
        // characters and differs only near its end.
        text += "\"member_" + std::to_string(10000000 + i) + "\":" + std::to_string(i);
    }
    text += '}';
    const auto begin = std::chrono::steady_clock::now();
    Value v;
    Parser parser(&v);
    ASSERT_EQ(parser.parse(text), Parser::Done);
    ASSERT_EQ(v.getSize(), static_cast<size_t>(kMembers));
    // Steps of 97 make 1031 lookups spread over the whole object, each by a freshly built name.
    for (int i = 0; i < kMembers; i += 97) {
        const Value* member = v.findProperty("member_" + std::to_string(10000000 + i));
        ASSERT_NE(member, nullptr) << i;
        EXPECT_EQ(member->asInt64(), i);
    }
    // The limit covers building and searching together. It is wide so that a slow machine passes,
    // while quadratic work should still exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
}

// Names and numbers that end inside a window, at its last byte or in the
// next one read the same from a stream as from a text, whatever the window.
TEST(Parser, StreamWindowsOfAnySizeReadLikeText)
{
    // The last three texts are refused, so the partial trees are compared as well as the complete
    // ones.
    const std::string texts[] = {
        R"({"a":1,"bb" : -2.5e3,"ccc":[10,-0,3.25E-2,1e+2],"dddd":{"e":123456789012,"ffffffffff":"x"},"g":true})",
        R"({ "name" :"value", "n":42 , "m" : 7.0 } tail)",
        R"([1,22,333,4444,55555,666666,7777777,-88888888,0.5,12.75e1])",
        R"({"cut":12)",
        R"({"bad":1e})",
        R"({"missing" 5})",
    };
    for (const std::string& text : texts) {
        Value expected;
        Parser textParser(&expected);
        const Parser::State state = textParser.parse(text);
        // A window of 3 cuts the first text into {"a then ":1 then ,"b, so the number 1 ends at
        // the last byte of a window and its end shows only after a refill. A window of 200 holds
        // each text whole.
        for (size_t window : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 11u, 13u, 16u, 31u, 200u}) {
            ChunkBuf buffer(text, window);
            std::istream in(&buffer);
            Value v;
            Parser parser(&v);
            EXPECT_EQ(parser.parse(in), state) << text << " window " << window;
            EXPECT_EQ(v.stringify(), expected.stringify()) << text << " window " << window;
        }
    }
}

// Mutated documents read through windows of random sizes give what the text
// gives: the same state and the same partial tree.
TEST(Parser, MutatedDocumentsReadAlikeFromStreamAndText)
{
    const std::string seeds[] = {
        R"({"meta":{"type":"/~/type/dp","rev":12,"x":-1.5e-3},"flags":[true,false,null],"s":"a\"b\u00e9"})",
        R"([1, 2.25 ,{"k" : "v"} , [], {}, -0, 1E5, "\ud83d\ude00"])",
    };
    // The pick below leaves out the array's closing NUL, so no edit inserts a NUL byte.
    const char alphabet[] = "{}[]:,\"\\ -+.eE0123456789tfnulrsa\x01\x7f";
    std::mt19937 random(1131);
    for (int i = 0; i < 3000; ++i) {
        std::string text = seeds[i % 2];
        const int edits = 1 + static_cast<int>(random() % 4);
        // The cut in the default branch can leave the text empty, and the next position would then
        // be a remainder by zero.
        for (int k = 0; k < edits && !text.empty(); ++k) {
            const size_t at = random() % text.size();
            const char c = alphabet[random() % (sizeof alphabet - 1)];
            switch (random() % 4) {
            case 0: text[at] = c; break;
            case 1: text.insert(at, 1, c); break;
            case 2: text.erase(at, 1); break;
            default: text.resize(at); break;
            }
        }
        Value expected;
        Parser textParser(&expected);
        // The outcome for a mutated text is not known beforehand, so the parse from memory sets
        // what the stream must match.
        const Parser::State state = textParser.parse(text);
        ChunkBuf buffer(text, 1 + random() % 12);
        std::istream in(&buffer);
        Value v;
        Parser parser(&v);
        ASSERT_EQ(parser.parse(in), state) << text;
        ASSERT_EQ(v.stringify(), expected.stringify()) << text;
    }
}

TEST(Parser, StreamsAndRootOwnership)
{
    const std::string text = R"({"name":"caf\u00e9 long enough to span windows","list":[1,2.5,"x\"y"],"t":true}  rest)";
    // Raw literals do not read escapes, so the two bytes of the accented letter come from an
    // ordinary literal placed between them.
    const std::string expected = R"({"name":"caf)" "\xC3\xA9" R"( long enough to span windows","list":[1,2.5,"x\"y"],"t":true})";

    // A normal stream and one whose buffer gives one byte per window.
    std::istringstream normal(text);
    TrickleBuf trickle(text);
    std::istream trickled(&trickle);
    // The cast gives both list entries the same pointer type, without which the list's type could
    // not be deduced.
    for (std::istream* in : {static_cast<std::istream*>(&normal), &trickled}) {
        // Without a target the parser makes its own root, and there is none until the first parse.
        Parser parser;
        EXPECT_EQ(parser.getRoot(), nullptr);
        EXPECT_EQ(parser.parse(*in), Parser::Done);
        ASSERT_NE(parser.getRoot(), nullptr);
        EXPECT_EQ(parser.getRoot()->stringify(), expected);
        // The stream is left right after the byte that followed the value.
        std::string rest;
        std::getline(*in, rest);
        // Two spaces follow the closing brace; the parser takes the first along with the value, so
        // one is left before "rest".
        EXPECT_EQ(rest, " rest");
    }

    // Cut string through a stream: Incomplete, like the text form.
    std::istringstream cut("[\"abc");
    Value target;
    Parser onTarget(&target);
    EXPECT_EQ(onTarget.parse(cut), Parser::Incomplete);
    std::istringstream bad("[1]");
    // A stream that has already failed yields nothing and gives Incomplete, whereas an empty text
    // is Malformed.
    bad.setstate(std::ios::failbit);
    EXPECT_EQ(onTarget.parse(bad), Parser::Incomplete);

    // The parser reuses an owned root and hands it over on release.
    Parser owner;
    EXPECT_EQ(owner.parse("[1]"), Parser::Done);
    // From here the caller owns the first tree and must delete it. The next parse has to build a
    // new root, or "2" would overwrite the released [1].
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
    // A folder of its own: other runs of the suite may read the same names at the same time.
    const kest::testing::TempDir tmp("kest_json_reader");
    const std::string dir = tmp.path();
    // log nullptr: no line at all
    struct Case { const char* name; const char* content; bool ok; const char* json; const char* log; } cases[] = {
        {"good.json", "{\r\n  \"a\": [1, 2]\r\n}\r\n", true, R"({"a":[1,2]})", nullptr},
        {"cut.json", "{\"a\": [1,", false, R"({"a":[1,null]})", "[JsonFileReader::load] failed to parse file"},
        {"missing.json", nullptr, false, "null", "[JsonFileReader::load] missing file '"},
    };
    for (const auto& c : cases) {
        const std::string path = dir + "/kest_json_reader_" + c.name;
        // A file left under this name would make the missing-file case load it.
        std::remove(path.c_str());
        // The temporary stream closes at the end of the statement, so the content is on file
        // before load() opens it. Binary mode keeps the \r\n pairs as written.
        if (c.content != nullptr) std::ofstream(path, std::ios::binary) << c.content;
        // Old content must be gone in all three cases: a missing file leaves null, and a cut one
        // leaves what was read up to the cut.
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
