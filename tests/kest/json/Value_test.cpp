/*
 * Pins down how a JSON value behaves as seen from outside: its kinds and payloads, numeric reads,
 * container edits, comparison, and trees of great depth. Several tests loop over a table of cases
 * and print the case's name or text when a check fails. Containers usually come from parse and
 * results are read back through stringify, so a failure here can also come from the parser or the
 * writer. Constness selects the path: access through a non-const Value may convert its kind or
 * fill a slot, while const access leaves it as it is and answers a mismatch with a shared empty.
 * Log messages and their number are part of the expected behaviour, so a LogCapture is opened just
 * before the operations it judges.
 */
#include "kest/json/Value.h"

#include "kest/json/Parser.h"

#include "kest/JsonTestText.h"
#include "kest/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

using kest::base::Buffer;
using kest::json::JsonType;
using kest::json::Parser;
using kest::json::Value;
using namespace kest::json;
using namespace kest::testing;

namespace {

// Lets a case table spell out a buffer inline, both as input and as the expected content.
Buffer bytes(std::initializer_list<uint8_t> list)
{
    Buffer b;
    for (uint8_t x : list) b.append(x);
    return b;
}

} // namespace

// Checks each constructor twice, by the stored kind and by the JSON text, since either alone could
// hide a wrong overload: 250 taken as signed char would still be an integer but print as -6.
TEST(Value, ConstructorsSetKindAndPayload)
{
    // The casts pick the constructor overload. UINT64_MAX stays as 64 set bits and so reads as the
    // signed -1. A float is widened unchanged: 0.1f is really 0.100000001490116..., which is
    // written as 0.10000000149012. A null char pointer becomes an empty string, not JT_Null.
    struct Case { const char* name; Value value; JsonType type; const char* json; } cases[] = {
        {"none", Value(), JT_Null, "null"},
        {"bool", Value(true), JT_Boolean, "true"},
        {"signed char", Value(static_cast<signed char>(-5)), JT_Integer, "-5"},
        {"unsigned char", Value(static_cast<unsigned char>(250)), JT_Integer, "250"},
        {"short", Value(static_cast<short>(-300)), JT_Integer, "-300"},
        {"unsigned short", Value(static_cast<unsigned short>(65535)), JT_Integer, "65535"},
        {"int", Value(-7), JT_Integer, "-7"},
        {"unsigned", Value(4294967295u), JT_Integer, "4294967295"},
        {"int64", Value(INT64_MIN), JT_Integer, "-9223372036854775808"},
        {"uint64 keeps its bits", Value(UINT64_MAX), JT_Integer, "-1"},
        {"float is exact", Value(0.1f), JT_Number, "0.10000000149012"},
        {"double", Value(2.5), JT_Number, "2.5"},
        {"text", Value("a\"b"), JT_String, "\"a\\\"b\""},
        {"null text", Value(static_cast<const char*>(nullptr)), JT_String, "\"\""},
        {"std::string", Value(std::string("x")), JT_String, "\"x\""},
        {"buffer", Value(bytes({0x01, 0xA0})), JT_Buffer, "\"01 A0\""},
        {"kind array", Value(JT_Array), JT_Array, "[]"},
        {"kind object", Value(JT_Object), JT_Object, "{}"},
        {"kind number", Value(JT_Number), JT_Number, "0.0"},
        {"kind string", Value(JT_String), JT_String, "\"\""},
        {"kind buffer", Value(JT_Buffer), JT_Buffer, "\"\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.getType(), c.type) << c.name;
        EXPECT_EQ(c.value.stringify(), c.json) << c.name;
    }
    EXPECT_STREQ(toString(JT_Buffer), "JT_Buffer");
    // A number without a matching kind still yields printable text, so it can be used in a
    // message.
    EXPECT_STREQ(toString(static_cast<JsonType>(42)), "(undefined)");
}

TEST(Value, SettersStoreAndOnlyBigUnsignedWarns)
{
    Value v;
    // Unlike the float constructor, which keeps the widened 0.10000000149..., this setter ends up
    // with the double 0.1. The exact comparison below would fail on a merely widened float.
    v.setValue(0.1f);
    EXPECT_EQ(v.asDouble(), 0.1);
    EXPECT_EQ(v.stringify(), "0.1");

    LogCapture log(kest::base::Logger::WARN);
    // This is 2^63, one more than INT64_MAX. The bits are kept, so the signed read gives
    // INT64_MIN, and the warning is the only sign of the change.
    v.setValue(static_cast<uint64_t>(9223372036854775808ull));
    EXPECT_EQ(v.asInt64(), INT64_MIN);
    // 2^63 - 1 is the largest value that fits, so this call must add no warning to the count
    // below.
    v.setValue(static_cast<uint64_t>(9223372036854775807ull));
    v.setValue("text");
    EXPECT_TRUE(v.isString());
    v.setValue(std::string("other"));
    EXPECT_EQ(v.asString(), "other");
    v.setValue(bytes({1, 2}));
    EXPECT_TRUE(v.isBuffer());
    v.setValue(static_cast<short>(3));
    EXPECT_TRUE(v.isInteger());
    const std::string out = log.text();
    EXPECT_EQ(LogCapture::count(out, "[json] value too big: 9223372036854775808 (limit 9223372036854775807)"), 1u)
        << out;
    // A single warning for the whole sequence also proves that setValue changes the kind silently,
    // from integer to string to buffer and back, whereas indexing a value of another kind warns.
    EXPECT_EQ(LogCapture::count(out, "WARN"), 1u) << out;
}

// Integers that do not fit keep their low bits: 300 as int8 is 300 - 256 = 44, 128 becomes 128 -
// 256 = -128, and -129 becomes -129 + 256 = 127. A negative integer read as unsigned gives two
// warnings, one for the range and one for the sign. Fractional numbers take another path: they are
// cut towards zero, so -2.9 reads as -2, and they clamp at the limits instead of wrapping.
TEST(Value, IntegralReadsWarnAndWrap)
{
    struct Case {
        const char* name;
        Value value;
        // One signature serves all widths by widening to int64_t. Only uint64 does not fit, so
        // those rows cast, and UINT64_MAX shows up as -1: for Value(-1) by wrapping, for 1e30 by
        // clamping.
        std::function<int64_t(const Value&)> read;
        int64_t expected;
        // Texts expected after the "[json] " prefix. Their number must equal the number of WARN
        // entries, so an empty list states that the read is silent, as for null, true and 255 as
        // uint8.
        std::vector<std::string> warnings;
    } cases[] = {
        {"300 as int8", Value(300), [](const Value& v) { return v.asInt8(); }, 44, {"numeric overflow: 300"}},
        {"128 as int8", Value(128), [](const Value& v) { return v.asInt8(); }, -128, {"numeric overflow: 128"}},
        {"-129 as int8", Value(-129), [](const Value& v) { return v.asInt8(); }, 127,
         {"numeric negative overflow: -129"}},
        {"255 as uint8", Value(255), [](const Value& v) { return v.asUint8(); }, 255, {}},
        {"-1 as uint16", Value(-1), [](const Value& v) { return v.asUint16(); }, 65535,
         {"numeric negative overflow: -1", "accessing negative value as unsigned: -1"}},
        {"-1 as uint32", Value(-1), [](const Value& v) { return v.asUint32(); }, 4294967295ll,
         {"numeric negative overflow: -1", "accessing negative value as unsigned: -1"}},
        {"32768 as int16", Value(32768), [](const Value& v) { return v.asInt16(); }, -32768,
         {"numeric overflow: 32768"}},
        {"2^31 as int32", Value(2147483648ll), [](const Value& v) { return v.asInt32(); }, INT32_MIN,
         {"numeric overflow: 2147483648"}},
        {"min as int64", Value(INT64_MIN), [](const Value& v) { return v.asInt64(); }, INT64_MIN, {}},
        {"-1 as uint64", Value(-1), [](const Value& v) { return static_cast<int64_t>(v.asUint64()); }, -1,
         {"numeric negative overflow: -1", "accessing negative value as unsigned: -1"}},
        {"null", Value(), [](const Value& v) { return v.asInt32(); }, 0, {}},
        {"true", Value(true), [](const Value& v) { return v.asUint8(); }, 1, {}},
        {"2.9 as int32", Value(2.9), [](const Value& v) { return v.asInt32(); }, 2,
         {"accessing number as integral: 2.900000"}},
        {"-2.9 as int32", Value(-2.9), [](const Value& v) { return v.asInt32(); }, -2,
         {"accessing number as integral: -2.900000"}},
        // Numbers outside the target range saturate; NaN gives 0.
        {"300.5 as int8", Value(300.5), [](const Value& v) { return v.asInt8(); }, 127,
         {"accessing number as integral"}},
        {"-1e20 as int64", Value(-1e20), [](const Value& v) { return v.asInt64(); }, INT64_MIN,
         {"accessing number as integral"}},
        {"1e20 as int64", Value(1e20), [](const Value& v) { return v.asInt64(); }, INT64_MAX,
         {"accessing number as integral"}},
        {"-5.5 as uint32", Value(-5.5), [](const Value& v) { return v.asUint32(); }, 0,
         {"accessing number as integral"}},
        {"1e30 as uint64", Value(1e30),
         [](const Value& v) { return static_cast<int64_t>(v.asUint64()); }, -1, {"accessing number as integral"}},
        {"nan as int32", Value(std::nan("")), [](const Value& v) { return v.asInt32(); }, 0,
         {"accessing number as integral"}},
        {"inf as uint16", Value(HUGE_VAL), [](const Value& v) { return v.asUint16(); }, 65535,
         {"accessing number as integral"}},
        {"text", Value("12"), [](const Value& v) { return v.asInt32(); }, 0, {"accessing JT_String as integral"}},
    };
    for (const auto& c : cases) {
        // A new capture for each case keeps the warnings of one read out of the count of the next.
        LogCapture log(kest::base::Logger::WARN);
        EXPECT_EQ(c.read(c.value), c.expected) << c.name;
        const std::string out = log.text();
        EXPECT_EQ(LogCapture::count(out, "WARN"), c.warnings.size()) << c.name << "\n" << out;
        // Searches for a part of the log, so a row may leave off the end of a message, such as the
        // printed number for 1e20.
        for (const auto& w : c.warnings) EXPECT_NE(out.find("[json] " + w), std::string::npos) << c.name << out;
    }
}

TEST(Value, FloatingAndBooleanReads)
{
    EXPECT_EQ(Value(true).asDouble(), 1.0);
    EXPECT_EQ(Value(-3).asDouble(), -3.0);
    EXPECT_EQ(Value().asFloat(), 0.0f);
    // NaN is true because only a number equal to zero is false.
    EXPECT_TRUE(Value(std::nan("")).asBool());
    EXPECT_FALSE(Value(0.0).asBool());
    // For text and arrays the content does not matter: an empty string and an empty array are both
    // true.
    EXPECT_TRUE(Value("").asBool());
    EXPECT_TRUE(Value(JT_Array).asBool());
    EXPECT_FALSE(Value(0).asBool());

    LogCapture log(kest::base::Logger::WARN);
    // Text is not parsed as a number: "1.5" gives 0.0 and a warning, just as "12" gives 0 in the
    // integral reads.
    EXPECT_EQ(Value("1.5").asDouble(), 0.0);
    EXPECT_NE(log.text().find("[json] accessing JT_String as number"), std::string::npos);
}

TEST(Value, NonConstAccessSwitchesKindAndWarnsUnlessNull)
{
    {
        LogCapture log(kest::base::Logger::WARN);
        Value v;
        // Null turns into an object without a warning, and so does the new member "a", which
        // starts as null. This is what makes building a tree by chained indexing quiet.
        v["a"]["b"] = 1;
        EXPECT_EQ(v.stringify(), R"({"a":{"b":1}})");
        EXPECT_EQ(log.text(), "");
    }
    struct Case {
        const char* name;
        // Each access starts from a text value, whose content is lost in the switch. The json
        // column shows what is left: only what the access itself put there, or an empty container
        // or buffer.
        std::function<void(Value&)> access;
        const char* warning;
        const char* json;
    } cases[] = {
        {"key", [](Value& v) { v["k"] = true; }, "[json] switching type JT_String -> JT_Object", R"({"k":true})"},
        {"index", [](Value& v) { v[0u] = 1; }, "[json] switching type JT_String -> JT_Array", "[1]"},
        {"append", [](Value& v) { v.append(Value(2)); }, "[json] [append] switching type JT_String -> JT_Array",
         "[2]"},
        {"resize", [](Value& v) { v.resize(1); }, "[json] [resize] switching type JT_String -> JT_Array", "[null]"},
        {"getArray", [](Value& v) { v.getArray(); }, "[json] switching type JT_String -> JT_Array", "[]"},
        {"map", [](Value& v) { v.getPropertyMap(); },
         "[json] [getPropertyMap] switching type JT_String -> JT_Object", "{}"},
        {"buffer", [](Value& v) { v.asBuffer(); }, "[json] switching type JT_String -> JT_Buffer", "\"\""},
    };
    for (const auto& c : cases) {
        Value v("discarded");
        LogCapture log(kest::base::Logger::WARN);
        c.access(v);
        const std::string out = log.text();
        EXPECT_NE(out.find(c.warning), std::string::npos) << c.name << out;
        EXPECT_EQ(LogCapture::count(out, "WARN"), 1u) << c.name << out;
        EXPECT_EQ(v.stringify(), c.json) << c.name;
    }
    {
        Value v(7);
        LogCapture log(kest::base::Logger::WARN);
        // The non-const asString hands out a reference for writing, so it has to make the value a
        // string first. The 7 is dropped with a warning before "s" is assigned.
        v.asString() = "s";
        EXPECT_NE(log.text().find("[json] switching type JT_Integer -> JT_String"), std::string::npos);
    }
    // switchType always re-creates, also for the current kind.
    Value array = parse("[1,2,3]");
    // The three elements are gone although the kind stays JT_Array, so switchType is no harmless
    // way to make sure of a kind.
    array.switchType(JT_Array);
    EXPECT_EQ(array.getSize(), 0u);
}

TEST(Value, ConstAccessNeverChangesAndAnswersMismatchWithSharedEmpty)
{
    // These must be const: on a non-const Value the same expressions would pick the overloads that
    // convert the value, and the checks at the end would fail.
    const Value null;
    const Value text("abc");
    const Value object = parse(R"({"a":1})");
    const Value array = parse("[1]");
    // The checks compare addresses with Value::nullValue, so returning some other null value would
    // not pass. The lambdas hold references to the four values above, which must outlive the
    // table.
    struct Case { const char* name; std::function<bool()> check; const char* log; } cases[] = {
        {"null as object", [&] { return &null["x"] == &Value::nullValue; }, "WARN  - [json] using JT_Null (null) like a JT_Object"},
        {"text as array", [&] { return &text[0u] == &Value::nullValue; }, "[json] using JT_String (\"abc\") like a JT_Array"},
        {"missing member", [&] { return &object["b"] == &Value::nullValue; }, "DEBUG - [json] no property b found in JT_Object"},
        {"past the end", [&] { return &array[1u] == &Value::nullValue; }, "[json] index 1 is out of bounds (array-size: 1)"},
        {"string of null", [&] { return null.asString().empty(); }, "[json] accessing JT_Null as string"},
        {"buffer of text", [&] { return text.asBuffer().getSize() == 0; }, "[json] accessing JT_String as buffer"},
        {"array of object", [&] { return array.getSize() == 1 && object.getArray().empty(); }, "[json] accessing array of JT_Object"},
        {"map of array", [&] { return array.getPropertyMap().empty(); }, "[json] accessing properties of JT_Array"},
    };
    for (const auto& c : cases) {
        // DEBUG is needed here because a missing member is reported only at that level; a capture
        // at WARN would leave that row without its message.
        LogCapture log(kest::base::Logger::DEBUG);
        EXPECT_TRUE(c.check()) << c.name;
        const std::string out = log.text();
        EXPECT_NE(out.find(c.log), std::string::npos) << c.name << "\n" << out;
    }
    // Repeats the state after all the mismatched reads, to show that none of them converted a
    // value or added the missing member "b".
    EXPECT_TRUE(null.isNull());
    EXPECT_EQ(text.asString(), "abc");
    EXPECT_EQ(object.stringify(), R"({"a":1})");
    EXPECT_EQ(object["a"].asInt32(), 1);
}

TEST(Value, MismatchLogsShowOnlyABoundedMaskedExcerpt)
{
    Value big;
    big["password"] = "topsecret";
    // Two hundred strings of ten characters make the text well over 2000 bytes, so the limit of
    // 400 below can hold only if the log entry is cut.
    for (int i = 0; i < 200; ++i) big["data"].append(Value("xxxxxxxxxx"));
    // Taken before the access, since the log entry must report the size of the complete text and
    // not that of the excerpt.
    const std::string whole = big.stringify();
    LogCapture log(kest::base::Logger::WARN);
    // Indexing through the const reference logs the mismatch and keeps the object. On big itself
    // it would switch the kind to an array and discard the data.
    const Value& ref = big;
    (void)ref[0u];
    const std::string out = log.text();
    EXPECT_EQ(out.find("topsecret"), std::string::npos) << out;
    EXPECT_LT(out.size(), 400u) << out;
    EXPECT_NE(out.find("(" + std::to_string(whole.size()) + " bytes)"), std::string::npos) << out;
}

TEST(Value, EmptySlotsStayEmptyAndDifferFromNull)
{
    Value v;
    // Writing slot 3 grows the array to four slots and creates a value only there. Slots 0 to 2
    // hold null pointers, which anyone walking getArray() has to expect.
    v[3u] = true;
    EXPECT_EQ(v.getSize(), 4u);
    EXPECT_EQ(v.stringify(), "[null,null,null,true]");
    EXPECT_EQ(v.getArray()[0], nullptr);
    const Value& cv = v;
    EXPECT_EQ(&cv[1u], &Value::nullValue);
    EXPECT_EQ(v.getArray()[1], nullptr);  // const access does not fill

    // The text is the same as that of v, but parsing creates a real null value in each slot.
    // Equality tells the two apart, in both directions, though stringify does not.
    const Value text = parse("[null,null,null,true]");
    EXPECT_FALSE(v == text);
    EXPECT_FALSE(text == v);

    // Copying must carry empty slots over as empty, otherwise a copy would not equal its source.
    Value copy(v);
    EXPECT_EQ(copy.getArray()[2], nullptr);
    EXPECT_TRUE(copy == v);
    EXPECT_FALSE(copy < v);

    // Growing adds empty slots, written as null; shrinking to 2 afterwards drops the tail,
    // including the true in slot 3.
    v.resize(6);
    EXPECT_EQ(v.stringify(), "[null,null,null,true,null,null]");
    v.resize(2);
    EXPECT_EQ(v.getSize(), 2u);
    // The discarded result is intended: the non-const index alone creates the value.
    v[1u];  // writing access fills the slot
    EXPECT_NE(v.getArray()[1], nullptr);
}

TEST(Value, ContainerOperations)
{
    Value a = parse("[1,2,3]");
    // A position past the end is refused with false and the array stays as it was, which the text
    // after the next removal confirms.
    EXPECT_FALSE(a.remove(5));
    EXPECT_TRUE(a.remove(0));
    EXPECT_EQ(a.stringify(), "[2,3]");
    // append returns the stored element, so it can be used at once.
    EXPECT_EQ(a.append(Value("x")).asString(), "x");
    EXPECT_EQ(a.stringify(), "[2,3,\"x\"]");
    {
        LogCapture log(kest::base::Logger::WARN);
        Value s("abc");
        EXPECT_FALSE(s.remove(0));
        // Removing from null fails as well but silently, hence the single warning expected for
        // both calls.
        EXPECT_FALSE(Value().remove(0));
        const std::string out = log.text();
        EXPECT_EQ(LogCapture::count(out, "[json] [remove] not an array (found: JT_String)"), 1u) << out;
        EXPECT_EQ(LogCapture::count(out, "WARN"), 1u) << out;
    }

    Value o = parse(R"({"n":[1,2],"s":"t","b":null,"x":5})");
    // A string member comes back without quotes and any other member as JSON text. The default is
    // used only when the member is missing or the value is no object: "b" exists and is null, so
    // it gives "null" and not "x".
    EXPECT_EQ(o.getPropertyAsString("n", "x"), "[1,2]");
    EXPECT_EQ(o.getPropertyAsString("s", "x"), "t");
    EXPECT_EQ(o.getPropertyAsString("b", "x"), "null");
    EXPECT_EQ(o.getPropertyAsString("missing", "x"), "x");
    EXPECT_EQ(Value(3).getPropertyAsString("n", "x"), "x");
    EXPECT_EQ(o.getPropertyAsString("missing"), "");
    EXPECT_TRUE(o.hasProperty("x"));
    EXPECT_EQ(o.findProperty("x")->asInt32(), 5);
    EXPECT_EQ(o.getProperty("nope"), nullptr);
    EXPECT_EQ(Value("x").findProperty("x"), nullptr);
    EXPECT_TRUE(o.removeProperty("s"));
    EXPECT_FALSE(o.removeProperty("s"));
    o["s"] = 1;  // a key added again goes to the end
    EXPECT_EQ(o.stringify(), R"({"n":[1,2],"b":null,"x":5,"s":1})");
    o["n"] = false;  // a replaced member keeps its place
    EXPECT_EQ(o.stringify(), R"({"n":false,"b":null,"x":5,"s":1})");

    // isEmpty and getSize look at children, not at text length, so a string with characters in it
    // still counts as empty.
    EXPECT_TRUE(Value("non-empty").isEmpty());
    EXPECT_EQ(Value(1.5).getSize(), 0u);
    EXPECT_EQ(o.getSize(), 4u);

    // Hex digits are taken in pairs and may be lower case. "01 a0 F" yields the bytes 01 and A0,
    // and the single F at the end is dropped.
    Value hex("01 a0 F");
    hex.convertToBuffer();
    EXPECT_TRUE(hex.asBuffer() == bytes({0x01, 0xA0}));
    // Converting a value that is already a buffer keeps the kind but leaves no bytes, so the call
    // must not be repeated on the same value.
    hex.convertToBuffer();
    EXPECT_TRUE(hex.isBuffer());
    EXPECT_EQ(hex.asBuffer().getSize(), 0u);
}

TEST(Value, AssignmentFromInsideTheTargetIsSafe)
{
    // In most rows the source lies inside the tree that the action replaces. Releasing the old
    // content before the new one is copied or moved out would leave a dangling reference, so the
    // order inside assignment and setValue matters. The long text needs memory of its own in
    // common string implementations, which makes such a mistake easier to notice. In the last row
    // v["b"] creates the member before v is copied, so the copy already contains "b" as null.
    struct Case { const char* name; const char* source; std::function<void(Value&)> act; const char* json; } cases[] = {
        {"member", R"({"a":{"b":[1,"long text beyond the small buffer"]},"c":2})",
         [](Value& v) { v = v["a"]; }, R"({"b":[1,"long text beyond the small buffer"]})"},
        {"element", R"([[1,2],3])", [](Value& v) { v = v[0u]; }, "[1,2]"},
        {"deep member", R"({"a":{"b":{"c":"x"}}})", [](Value& v) { v["a"] = v["a"]["b"]; }, R"({"a":{"c":"x"}})"},
        {"moved member", R"({"a":{"b":1}})", [](Value& v) { v = std::move(v["a"]); }, R"({"b":1})"},
        {"append own element", R"([{"k":"long text beyond the small buffer"}])",
         [](Value& v) { v.append(*v.getArray()[0]); },
         R"([{"k":"long text beyond the small buffer"},{"k":"long text beyond the small buffer"}])"},
        {"set own text", R"({"s":"long text beyond the small buffer"})",
         [](Value& v) { v.setValue(v["s"].asString()); }, R"("long text beyond the small buffer")"},
        {"self", R"({"a":1})", [](Value& v) { v = v; }, R"({"a":1})"},
        {"ancestor into member", R"({"a":1})", [](Value& v) { v["b"] = v; }, R"({"a":1,"b":{"a":1,"b":null}})"},
    };
    for (const auto& c : cases) {
        Value v = parse(c.source);
        c.act(v);
        EXPECT_EQ(v.stringify(), c.json) << c.name;
    }
    Value a = parse("[1]"), b("x");
    a.swap(b);
    EXPECT_EQ(a.stringify(), "\"x\"");
    EXPECT_EQ(b.stringify(), "[1]");
    // Copies share nothing: writing to b afterwards must not show in deep.
    Value deep(b);
    b[0u] = 2;
    EXPECT_EQ(deep.stringify(), "[1]");
}

TEST(Value, EqualityAndOrder)
{
    // The same members are added in opposite order. Equality and order go by key, while stringify
    // follows insertion, so equal values may have different texts.
    Value ab, ba;
    ab["a"] = 1;
    ab["b"] = 2;
    ba["b"] = 2;
    ba["a"] = 1;
    EXPECT_TRUE(ab == ba);
    EXPECT_FALSE(ab < ba);
    EXPECT_FALSE(ba < ab);
    EXPECT_NE(ab.stringify(), ba.stringify());

    // Each pair in strictly ascending order.
    struct Case { const char* less; const char* more; } cases[] = {
        {"null", "false"},
        {"true", "0"},
        {"5", "1.0"},  // kinds order by number: integer before number
        {"1.5", "\"\""},
        {"\"\"", "[]"},
        {"[]", "{}"},
        {"false", "true"},
        {"-3", "2"},
        {"-0.5", "0.25"},
        {"\"ab\"", "\"abc\""},
        {"\"abc\"", "\"abd\""},
        {"\"z\"", "\"\\u00e9\""},  // bytes compare unsigned
        {"[9]", "[1,1]"},           // fewer slots first
        {"[1,2]", "[1,3]"},
        {"{\"z\":1}", "{\"a\":1,\"b\":1}"},
        {"{\"b\":1,\"a\":1}", "{\"a\":1,\"c\":1}"},  // sorted keys a,b before a,c
        {"{\"a\":1}", "{\"b\":0}"},
        {"{\"a\":1,\"b\":1}", "{\"b\":2,\"a\":1}"},
    };
    for (const auto& c : cases) {
        const Value x = parse(c.less), y = parse(c.more);
        EXPECT_TRUE(x < y) << c.less << " < " << c.more;
        EXPECT_FALSE(y < x) << c.more << " < " << c.less;
        EXPECT_FALSE(x == y) << c.less;
        EXPECT_TRUE(x != y) << c.less;
        EXPECT_TRUE(x == parse(c.less)) << c.less;
        EXPECT_FALSE(x < parse(c.less)) << c.less;
    }
    const Value nan(std::nan(""));
    EXPECT_TRUE(nan == nan);  // the same object compares equal
    EXPECT_FALSE(Value(std::nan("")) == Value(std::nan("")));
    EXPECT_FALSE(Value(1) == Value(1.0));
    EXPECT_TRUE(Value(bytes({1, 2})) == Value(bytes({1, 2})));
    // Length counts before content for buffers: one byte of 9 comes before the two bytes 1 and 2.
    EXPECT_TRUE(Value(bytes({9})) < Value(bytes({1, 2})));
    // An array with an empty slot orders its slot as null.
    Value holes;
    // Neither side is less here, although == tells an empty slot from a null value. A container
    // sorted by this order would therefore treat the two arrays as the same key.
    holes.resize(1);
    EXPECT_FALSE(holes < parse("[null]"));
    EXPECT_FALSE(parse("[null]") < holes);
}

// The parser accepts 512 levels; comparing such a value with its copy walks it once, where a
// comparison made of two less-than tests per level would take 2^512 steps.
TEST(Value, DeepValuesCompareInOneWalk)
{
    // In both shapes the nested child comes before a sibling 0, so after finding the children
    // equal the comparison still has to go on at every level.
    for (const char* shape : {"[%s,0]", "{\"k\":%s,\"l\":0}"}) {
        std::string text = "1";
        // Starting at 1 wraps the leaf in kMaxDepth - 1 containers, which stays within what parse
        // accepts.
        for (int depth = 1; depth < kest::json::Parser::kMaxDepth; ++depth) {
            const std::string format(shape);
            const size_t at = format.find("%s");
            text = format.substr(0, at) + text + format.substr(at + 2);
        }
        const Value deep = parse(text);
        const Value copy(deep);
        std::string greaterText = text;
        // The leaf is the only digit 1 in the text, as the siblings are 0 and the second key is
        // the letter l. The change therefore lands at the very bottom.
        greaterText[greaterText.find('1')] = '2';
        const Value greater = parse(greaterText);
        EXPECT_FALSE(deep < copy) << shape;
        EXPECT_FALSE(copy < deep) << shape;
        EXPECT_TRUE(deep < greater) << shape;
        EXPECT_FALSE(greater < deep) << shape;
    }
}

namespace {

// A chain of `levels` containers, objects and arrays in turn, with `leaf` at the bottom and
// a sibling 0 on every level, so that each level holds more than one child.
Value chain(int levels, const Value& leaf)
{
    Value root;
    // Walks down with a pointer instead of recursing, so building 100000 levels takes no stack.
    Value* at = &root;
    for (int i = 0; i < levels; ++i) {
        // The sibling is stored before the pointer moves to the child, so nothing is added to a
        // container after a pointer into it was taken. For arrays, writing slot 1 first also
        // creates both slots at once. Every new child is null and becomes an object or array
        // without a warning.
        if (i % 2 == 0) {
            (*at)["s"] = 0;
            at = &(*at)["k"];
        } else {
            (*at)[1] = 0;
            at = &(*at)[0];
        }
    }
    *at = leaf;
    return root;
}

} // namespace

// Trees deeper than any recursion could take: copy, comparison and release go by a work
// list below a bounded depth. The first size is the deepest the system builds (a URI as
// deep as the parser's limit below a document, and a body as deep again at its end).
TEST(Value, DeepTreesCopyCompareAndFreeAtAnyDepth)
{
    for (const int levels : {2 * kest::json::Parser::kMaxDepth + 16, 100000}) {
        SCOPED_TRACE(levels);
        Value deep = chain(levels, Value(1));
        const Value copy(deep);
        // Both operators and both directions are asked, as equal trees force each comparison to
        // visit everything down to the leaf.
        EXPECT_TRUE(copy == deep);
        EXPECT_FALSE(copy != deep);
        EXPECT_FALSE(copy < deep);
        EXPECT_FALSE(deep < copy);

        // A difference at the very bottom is found by both comparisons.
        const Value other = chain(levels, Value(2));
        EXPECT_FALSE(other == deep);
        EXPECT_TRUE(deep < other);
        EXPECT_FALSE(other < deep);

        // Assignment replaces a deep tree with another one.
        Value target = chain(levels, Value("x"));
        // The old tree in target must be released here, at full depth, while the new one is copied
        // in.
        target = other;
        EXPECT_TRUE(target == other);
        target = Value(3);
        EXPECT_TRUE(target == Value(3));
        deep.clear();
        EXPECT_TRUE(deep.isNull());
    }
    // What the system builds is written too, and reads back as it was.
    const Value allowed = chain(2 * kest::json::Parser::kMaxDepth + 16, Value(true));
    const std::string text = allowed.stringify(0);
    // Keys and leaf contain no brackets, so each opening one stands for one container and the
    // total must equal the number of levels.
    EXPECT_EQ(std::count(text.begin(), text.end(), '{') + std::count(text.begin(), text.end(), '['),
              2 * kest::json::Parser::kMaxDepth + 16);
    EXPECT_EQ(text.compare(0, 12, "{\"s\":0,\"k\":["), 0) << text.substr(0, 12);
    // The number of levels is even, so the innermost container is an array, with the leaf in slot
    // 0 and the sibling in slot 1.
    EXPECT_NE(text.find("[true,0]"), std::string::npos);
}

// The first difference in document order decides the order, however deep it lies; a
// difference in a later sibling does not hide one deeper in an earlier child.
TEST(Value, OrderOfDeepTreesFollowsTheFirstDifference)
{
    const int levels = 1000;
    Value small, large;
    // The leaves 1 and 2 differ a thousand levels down in the first element, while the second
    // elements, 9 and 0, point the other way. A comparison that looked at the shallow siblings
    // first would call large the smaller one.
    small.append(chain(levels, Value(1)));
    small.append(Value(9));
    large.append(chain(levels, Value(2)));
    large.append(Value(0));
    EXPECT_TRUE(small < large);
    EXPECT_FALSE(large < small);
    EXPECT_FALSE(small == large);
    // Equal down to the bottom, then the later sibling decides.
    Value later = small;
    // The first elements are now equal, so 9 against 10 decides. The copy made above keeps small
    // itself unchanged.
    later[1] = 10;
    EXPECT_TRUE(small < later);
    EXPECT_FALSE(small == later);
}
