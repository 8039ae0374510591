/*
 * Tests how JSON members are read into typed fields and written back. A MemberReader works on a
 * source Value and a JsonParsingStack: a member's key goes on the stack while it is read and comes
 * off afterwards, unless a fault was set, so a fault keeps its full path. A JsonRule decides
 * whether an absent, null or wrong-kind member sets, clears, keeps or rejects the field. The small
 * schema classes give nested reads and an empty schema to try this on, and source() builds the
 * one-member objects that the rule tables run through.
 */
#include "kest/base/AllocationCount.h"
#include "kest/base/JsonMember.h"
#include "kest/base/JsonSchema.h"
#include "kest/json/Value.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

using kest::base::JsonMemberGuard;
using kest::base::JsonParsingStack;
using kest::base::MemberReader;
using kest::base::JsonRule;
using kest::base::JsonSchema;
using kest::base::MemberWriter;
using kest::base::Opt;
using kest::base::Owned;
using kest::json::Value;

namespace {

// A member with a range rule, read inside an outer member, to show fault paths.
class Inner : public JsonSchema {
public:
    Inner* clone() const override { return new Inner(*this); }
    Inner& assign(const JsonSchema& other) override
    {
        // An object of another type fails the cast and leaves this one unchanged; text and after
        // are not copied either.
        if (const Inner* o = dynamic_cast<const Inner*>(&other)) length = o->length;
        return *this;
    }
    bool equals(const JsonSchema& other) const override
    {
        const Inner* o = dynamic_cast<const Inner*>(&other);
        return o && o->length == length;
    }
    // Returns false in two ways: a wrong-kind strictText fails without setting a fault, while a
    // length outside its range sets one, which keeps the path on the stack.
    bool fromJson(const Value& v, JsonParsingStack& s) override
    {
        MemberReader r(v, s);
        if (!r.strict("strictText", text)) return false;
        {
            // The inner block ends this guard before "after" is read, so that "length" is off the
            // stack by then.
            JsonMemberGuard g(v, s);
            const Value& m = g.get("length");
            // The field is assigned before the range check, so a rejected value stays in it: 70000
            // fails the check and length is still 70000.
            length = m.isInteger() ? m.asInt32() : 0;
            if (length < 0 || length > 65535) {
                s.setFault("out of range (0..65535)");
                return false;
            }
        }
        return r.lenient("after", after);
    }
    int32_t length = 0;
    Owned<std::string> text;
    int32_t after = 0;
};

class Outer : public JsonSchema {
public:
    Outer* clone() const override { return new Outer(*this); }
    Outer& assign(const JsonSchema&) override { return *this; }
    bool equals(const JsonSchema&) const override { return false; }
    bool fromJson(const Value& v, JsonParsingStack& s) override
    {
        MemberReader r(v, s);
        // The && stops at the first failure, so a fault inside cfg leaves next unread.
        return r.convertKeep("cfg", cfg) && r.lenient("next", next);
    }
    Inner cfg;
    int32_t next = 0;
};

// Overrides neither reading nor writing, which shows what the base class does alone: it is written
// as null.
class Nothing : public JsonSchema {
public:
    Nothing* clone() const override { return new Nothing(*this); }
    Nothing& assign(const JsonSchema&) override { return *this; }
    bool equals(const JsonSchema& o) const override { return dynamic_cast<const Nothing*>(&o) != nullptr; }
};

enum Dir : int32_t { DIR_NONE = 0, DIR_IN = 1, DIR_OUT = 2, DIR_INOUT = 3 };
// Total over its input: a text other than "in" and "out", even an empty one, gives DIR_INOUT.
Dir toDir(const std::string& t) { return t == "in" ? DIR_IN : t == "out" ? DIR_OUT : DIR_INOUT; }
// Returns a reference into a static table, so the text outlives the call. The range test keeps an
// out-of-range value from indexing past the table; DIR_NONE and such values give the empty text.
const std::string& toString(Dir d)
{
    static const std::string texts[] = {"", "in", "out", "in-out"};
    return d >= DIR_IN && d <= DIR_INOUT ? texts[d] : texts[0];
}

// The member "m" of a fresh object, or an object without it for "absent".
Value source(const char* kind)
{
    Value v(kest::json::JT_Object);
    const std::string k(kind);
    if (k == "absent") return v;
    // Naming the member creates it as null, so the "null" kind needs no branch of its own;
    // "absent" must return before this.
    Value& m = v["m"];
    if (k == "int") m.setValue(5);
    if (k == "neg") m.setValue(-1);
    if (k == "number") m.setValue(2.5);
    if (k == "text") m.setValue(std::string("x"));
    // The kind "in" carries the text "out", so a successful read gives DIR_OUT and can be told
    // from the default DIR_IN.
    if (k == "in") m.setValue(std::string("out"));
    if (k == "bool") m.setValue(true);
    if (k == "array") m.append(Value(1));
    if (k == "object") m["a"].setValue(true);
    return v; // "null": present JSON null
}

const JsonRule Strict = MemberReader::Strict, StrictKeep = MemberReader::StrictKeep, Lenient = MemberReader::Lenient,
               LenientKeep = MemberReader::LenientKeep, Conv = MemberReader::Converting,
               ConvKeep = MemberReader::ConvertingKeep, Required = MemberReader::Required,
               Always = MemberReader::Always;

} // namespace

TEST(JsonParsingStack, PathAndUserFaultText)
{
    JsonParsingStack fresh;
    EXPECT_TRUE(fresh.isOk());
    EXPECT_EQ(fresh.toString(), " : (no explicit fault message)");
    EXPECT_EQ(fresh.topKey(), "");

    JsonParsingStack s;
    s.push("meta");
    s.push("address");
    // The first call starts the index at 0, so three calls give [2].
    s.nextIndex();
    s.nextIndex();
    s.nextIndex();
    EXPECT_EQ(s.topKey(), "address");
    EXPECT_EQ(s.getPath(), "/meta/address[2]");
    // An element with an empty key prints as its index alone, after its own slash.
    s.pushElement({"", 4});
    EXPECT_EQ(s.getPath(), "/meta/address[2]/[4]");
    s.pop();
    s.setFault("unsupported type: boolean");
    EXPECT_FALSE(s.isOk());
    EXPECT_EQ(s.toString(), "/meta/address[2] : unsupported type: boolean");
    // Clearing drops the path but not the fault text.
    s.clear();
    EXPECT_EQ(s.toString(), " : unsupported type: boolean");
}

TEST(JsonMemberGuard, PopsOnlyWhileOkAndNotUnwinding)
{
    Value src(kest::json::JT_Object);
    src["a"].setValue(1);
    JsonParsingStack s;
    {
        JsonMemberGuard g(src, s);
        EXPECT_EQ(g.get("a").asInt32(), 1);
        EXPECT_EQ(s.getPath(), "/a");
        EXPECT_TRUE(kest::base::isAbsentMember(g.get("b"))); // replaces the key
        EXPECT_EQ(s.getPath(), "/b");
    }
    EXPECT_EQ(s.getPath(), "");

    // The exception leaves the guard's scope without a fault set, so only the unwinding keeps the
    // key on the stack; the clear() below removes it for the next case.
    try {
        JsonMemberGuard g(src, s);
        g.get("a");
        throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(s.getPath(), "/a") << "no pop while an exception unwinds";
    s.clear();

    s.push("pre");
    {
        // No get() is called here: the flag alone makes the guard responsible for the key "pre".
        JsonMemberGuard g(src, s, true);
    }
    EXPECT_EQ(s.getPath(), "") << "a guard created with pushed set pops the caller's key";

    {
        Value number(3);
        JsonMemberGuard g(number, s);
        EXPECT_TRUE(g.get("a").isNull()) << "a non-object source has no members";
        // Set while the guard is alive, the fault makes its destructor leave "a" in place, and
        // toString() then reports "/a".
        s.setFault("bad");
    }
    EXPECT_EQ(s.toString(), "/a : bad");
}

TEST(MemberReader, FaultKeepsFullPathAndWrongKindUnwinds)
{
    Value v(kest::json::JT_Object);
    // 70000 is above 65535, so Inner sets its fault two levels down; neither the guard for
    // "length" nor the one for "cfg" pops.
    v["cfg"]["length"].setValue(70000);
    v["next"].setValue(1);
    Outer o;
    JsonParsingStack s;
    EXPECT_FALSE(o.fromJson(v, s));
    EXPECT_EQ(s.toString(), "/cfg/length : out of range (0..65535)");
    EXPECT_EQ(o.cfg.length, 70000);
    EXPECT_EQ(o.next, 0) << "later members are not read";

    Value w(kest::json::JT_Object);
    // A wrong kind fails the read without a fault, so the keys are popped and isOk() stays true. A
    // caller must look at the returned bool, as the stack alone does not show this failure.
    w["cfg"]["strictText"].setValue(5);
    JsonParsingStack s2;
    EXPECT_FALSE(o.fromJson(w, s2));
    EXPECT_TRUE(s2.isOk());
    EXPECT_EQ(s2.toString(), " : (no explicit fault message)");

    // not an object: every member absent
    Outer fresh;
    JsonParsingStack s3;
    EXPECT_TRUE(fresh.fromJson(Value("text"), s3));
    EXPECT_EQ(s3.getPath(), "");
}

TEST(MemberReader, RulesOnPlainInteger)
{
    struct Case {
        JsonRule rule;
        const char* found;
        bool ok;
        int32_t after; // before the read: 7; default -1
    } cases[] = {
        {Strict, "absent", true, -1},  {Strict, "null", true, -1},      {Strict, "int", true, 5},
        {Strict, "text", false, 7},    {Strict, "number", false, 7},    {StrictKeep, "absent", true, 7},
        {StrictKeep, "null", true, 7}, {StrictKeep, "text", false, 7},  {Lenient, "text", true, -1},
        {Lenient, "number", true, -1}, {LenientKeep, "text", true, 7},  {LenientKeep, "int", true, 5},
        {Conv, "number", true, 2},     {Conv, "absent", true, -1},      {Conv, "bool", true, 1},
        {ConvKeep, "null", true, 7},   {Required, "absent", false, 7},  {Required, "null", false, 7},
        {Required, "int", true, 5},    {Required, "number", false, 7},  {Always, "absent", true, 0},
        {Always, "int", true, 5},
    };
    for (const Case& c : cases) {
        int32_t field = 7;
        Value v = source(c.found);
        JsonParsingStack s;
        MemberReader r(v, s);
        EXPECT_EQ(r.member("m", field, c.rule, -1), c.ok) << c.found << " " << int(c.rule.absent) << int(c.rule.other);
        EXPECT_EQ(field, c.after) << c.found << " " << int(c.rule.absent) << int(c.rule.other);
        EXPECT_TRUE(s.isOk());
        EXPECT_EQ(s.getPath(), "") << "a member's key is popped whatever its outcome";
    }
}

// An optional field has no default to fall back on: where a plain field would take it, the member
// becomes absent. A rejected read leaves the old content, and converting an integer to text gives
// a present but empty text.
TEST(MemberReader, RulesOnOptionalForms)
{
    // Owned text
    struct TextCase {
        JsonRule rule;
        const char* found;
        bool ok;
        const char* after; // nullptr: absent; before: "old"
    } texts[] = {
        {Strict, "absent", true, nullptr}, {Strict, "text", true, "x"},     {Strict, "int", false, "old"},
        {StrictKeep, "null", true, "old"}, {Lenient, "int", true, nullptr}, {ConvKeep, "int", true, ""},
        {ConvKeep, "absent", true, "old"},
    };
    for (const TextCase& c : texts) {
        Owned<std::string> field(new std::string("old"));
        Value v = source(c.found);
        JsonParsingStack s;
        EXPECT_EQ(MemberReader(v, s).member("m", field, c.rule), c.ok) << c.found;
        ASSERT_EQ(field.has(), c.after != nullptr) << c.found;
        if (c.after) { EXPECT_EQ(*field, c.after) << c.found; }
    }

    // Opt scalars: a float member takes integers and numbers
    Opt<float> rate(-1.0f);
    Value v = source("int");
    JsonParsingStack s;
    EXPECT_TRUE(MemberReader(v, s).lenient("m", rate));
    EXPECT_TRUE(rate.has());
    EXPECT_EQ(rate.get(), 5.0f);
    Value t = source("text");
    EXPECT_TRUE(MemberReader(t, s).lenient("m", rate));
    EXPECT_FALSE(rate.has());
    EXPECT_EQ(rate.get(), 0.0f) << "cleared to 0, not to the constructed value";

    Opt<bool> flag;
    Value b = source("int");
    EXPECT_FALSE(MemberReader(b, s).strict("m", flag)) << "an integer is no boolean";
    Value bb = source("bool");
    EXPECT_TRUE(MemberReader(bb, s).strict("m", flag));
    EXPECT_TRUE(flag.has() && flag.get());

    Opt<uint32_t> timeout;
    Value neg = source("neg");
    EXPECT_TRUE(MemberReader(neg, s).strict("m", timeout));
    // -1 wraps to 2^32 - 1 = 4294967295, and the strict read accepts it.
    EXPECT_EQ(timeout.get(), 4294967295u) << "the value's unsigned 32-bit reading";
}

// A field that is itself a JSON value can hold null, so under Converting a present null gives a
// present field and a missing member an absent one.
TEST(MemberReader, JsonValueMemberTellsNullFromAbsent)
{
    struct Case {
        JsonRule rule;
        const char* found;
        bool present;
        Value after;
    } cases[] = {
        {Conv, "absent", false, Value()},
        {Conv, "null", true, Value()},
        {Conv, "int", true, Value(5)},
        {Always, "absent", true, Value()},
        {ConvKeep, "absent", true, Value("old")},
    };
    for (const Case& c : cases) {
        Owned<Value> field(new Value("old"));
        Value v = source(c.found);
        JsonParsingStack s;
        EXPECT_TRUE(MemberReader(v, s).member("m", field, c.rule)) << c.found;
        ASSERT_EQ(field.has(), c.present) << c.found;
        if (c.present) { EXPECT_EQ(*field, c.after) << c.found; }
    }
}

TEST(MemberReader, EnumerationsByText)
{
    Dir plain = DIR_OUT;
    Opt<Dir> opt;
    JsonParsingStack s;
    Value absent = source("absent"), text = source("in"), num = source("int");
    // The absent member takes the default DIR_IN, replacing DIR_OUT; the next read must change it
    // back to DIR_OUT.
    EXPECT_TRUE(MemberReader(absent, s).lenient("m", plain, toDir, DIR_IN));
    EXPECT_EQ(plain, DIR_IN);
    EXPECT_TRUE(MemberReader(text, s).lenient("m", plain, toDir, DIR_IN));
    EXPECT_EQ(plain, DIR_OUT);
    EXPECT_TRUE(MemberReader(text, s).lenient("m", opt, toDir));
    EXPECT_TRUE(opt.has());
    EXPECT_EQ(opt.get(), DIR_OUT);
    // The integer is no text, so the lenient read clears the value set just before, while the
    // strict read below fails.
    EXPECT_TRUE(MemberReader(num, s).lenient("m", opt, toDir));
    EXPECT_FALSE(opt.has());
    EXPECT_FALSE(MemberReader(num, s).strict("m", plain, toDir, DIR_IN));
}

TEST(MemberReader, TextsAreCopiedIntoTheBufferAlreadyHeld)
{
    // A value part is read once per bus update: a text of the length already held
    // goes into the member's buffer, with no temporary text on the way.
    const std::string longText(40, 'x');
    // Forty characters exceed the inline storage of the common std::string implementations, so a
    // temporary copy would show up as an allocation.
    Value v(kest::json::JT_Object);
    v["m"].setValue(longText);
    JsonParsingStack s;
    MemberReader r(v, s);
    Owned<std::string> owned;
    std::string plain;
    // This first read may allocate; it gives both fields their buffers before counting starts.
    ASSERT_TRUE(r.strict("m", owned) && r.lenient("m", plain));

    kest_test::AllocationCount count;
    // The outcome is kept in a bool so that no test macro runs between the reads and stop().
    const bool ok = r.strict("m", owned) && r.convertKeep("m", owned) && r.lenient("m", plain) &&
                    r.convert("m", plain);
    EXPECT_EQ(count.stop(), 0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(*owned, longText);
    EXPECT_EQ(plain, longText);
}

TEST(MemberWriter, OneRulePerForm)
{
    Value t;
    MemberWriter w(t);
    // Written as 0.1, not as the 0.10000000149 that plain widening of the float to double would
    // give.
    w.put("f", 0.1f);
    w.put("d", 0.1);
    w.put("u", uint32_t(4294967295u));
    w.put("i", int32_t(-1));
    w.put("b", false);
    w.put("s", "text");
    w.put("absentText", Owned<std::string>());
    w.put("text", Owned<std::string>(new std::string("t")));
    // Absent although it stores 9, so no member is written; the output has no "absentOpt".
    w.put("absentOpt", Opt<int32_t>(9));
    Opt<float> rate;
    rate.set(0.3f);
    w.put("opt", rate);
    w.put("dir", DIR_INOUT, toString);
    w.put("optDir", Opt<Dir>(), toString);
    // An enumeration value without a text is still written, as an empty string; only absence
    // leaves a member out.
    w.put("unknownDir", DIR_NONE, toString);
    w.put("nothing", Nothing());
    EXPECT_EQ(t.stringify(0), R"({"f":0.1,"d":0.1,"u":4294967295,"i":-1,"b":false,"s":"text","text":"t",)"
                              R"("opt":0.3,"dir":"in-out","unknownDir":"","nothing":null})");

    Value empty;
    // Constructing the writer already makes the value an object. The braces matter: with
    // parentheses this line would declare a new variable named empty.
    MemberWriter{empty};
    EXPECT_EQ(empty.stringify(0), "{}");
    EXPECT_EQ(MemberWriter::toDouble(0.1f), 0.1);
    // 16777216 is 2^24, a whole number that must come through exactly.
    EXPECT_EQ(MemberWriter::toDouble(16777216.0f), 16777216.0);
}

TEST(JsonSchema, MemberFormsCopyDeeplyAndCompareAsStored)
{
    Owned<std::string> a(new std::string("a")), none;
    Owned<std::string> copy(a);
    EXPECT_NE(copy.get(), a.get());
    EXPECT_TRUE(copy == a);
    EXPECT_FALSE(none == a);
    EXPECT_TRUE(none == Owned<std::string>());
    copy = none;
    EXPECT_FALSE(copy.has()) << "assigning an absent member clears";
    const std::string* before = a.get();
    a.set("b");
    EXPECT_EQ(a.get(), before) << "set assigns into the existing object";
    EXPECT_EQ(*a, "b");

    // Both are absent, but one stores true and the other false, and == compares the stored values
    // too. After clear() both store false and are equal.
    Opt<bool> enabled(true), read;
    EXPECT_TRUE(enabled.get());
    EXPECT_FALSE(enabled.has());
    EXPECT_FALSE(enabled == read) << "stored values differ although both are absent";
    enabled.clear();
    EXPECT_TRUE(enabled == read);

    // samePresent ignores the value an absent member holds; assignPresent clears.
    Opt<float> held(-1.0f), set;
    EXPECT_TRUE(held.samePresent(Opt<float>()));
    set.set(-1.0f);
    EXPECT_FALSE(held.samePresent(set)) << "presence differs";
    Opt<float> other;
    other.set(2.0f);
    EXPECT_FALSE(set.samePresent(other));
    other.set(-1.0f);
    EXPECT_TRUE(set.samePresent(other));
    other.set(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FALSE(other.samePresent(other)) << "NaN is never equal";
    held.assignPresent(set);
    EXPECT_TRUE(held.has());
    EXPECT_EQ(held.get(), -1.0f);
    // The source stores 7 but is absent, so held loses its presence and its -1.
    held.assignPresent(Opt<float>(7.0f));
    EXPECT_FALSE(held.has());
    EXPECT_EQ(held.get(), 0.0f) << "an absent source clears to 0, its stored value is not copied";

    Nothing n;
    EXPECT_EQ(n.stringify(0), "null");
    EXPECT_TRUE(n == n);
    EXPECT_FALSE(n != Nothing());
    Inner i;
    // Different schema types are unequal, as the dynamic_cast in equals() gives null.
    EXPECT_FALSE(n.equals(i));
}
