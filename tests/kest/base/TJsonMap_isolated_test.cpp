/*
 * Checks how TJsonMap and TJsonArray read, write, copy and compare, for plain elements and for
 * owned pointers to schema objects. Frag stands in for such an object: it records the JSON it was
 * given and can be told to fail with or without a fault. Reading goes through a JsonParsingStack,
 * which carries the path and the fault text, so tests look at the return value, the stack and what
 * the container holds afterwards.
 */
#include "kest/base/AllocationCount.h"
#include "kest/base/TJsonArray.h"
#include "kest/base/TJsonMap.h"
#include "kest/json/Value.h"

#include "kest/JsonTestText.h"

#include <gtest/gtest.h>

#include <string>

using kest::base::JsonParsingStack;
using kest::base::JsonSchema;
using kest::base::TJsonArray;
using kest::base::TJsonMap;
using kest::json::Value;
using namespace kest::testing;

namespace {

template <class S> std::string write(const S& schema) { return schema.stringify(0); }

// A fragment that remembers what it read, fails on {"fail":...} and sets a
// fault on {"fault":...}.
class Frag : public JsonSchema {
public:
    Frag* clone() const override { return new Frag(*this); }
    Frag& assign(const JsonSchema& other) override
    {
        // An object of an unrelated class is ignored. A derived one such as Other passes the cast,
        // and its text is copied.
        if (const Frag* o = dynamic_cast<const Frag*>(&other)) seen = o->seen;
        return *this;
    }
    bool equals(const JsonSchema& other) const override
    {
        const Frag* o = dynamic_cast<const Frag*>(&other);
        return o && o->seen == seen;
    }
    void toJson(Value& t) const override { t.setValue(seen); }
    bool fromJson(const Value& v, JsonParsingStack& s) override
    {
        // Recorded before the result is decided, so an entry that fails still shows what it was
        // given.
        seen = v.stringify(0);
        if (v.hasProperty("fault")) s.setFault("inner fault");
        return !v.hasProperty("fail") && !v.hasProperty("fault");
    }
    std::string seen;
};

// Another class, for the cross-class rules.
class Other : public Frag {
public:
    // Without this override a copy of an Other would be made by Frag's clone() and come out as a
    // plain Frag.
    Other* clone() const override { return new Other(*this); }
};

Frag* frag(const std::string& seen)
{
    // Handed over as a raw pointer: the map or array that stores it takes ownership and deletes
    // it.
    Frag* f = new Frag();
    f->seen = seen;
    return f;
}

} // namespace

TEST(TJsonMap, PlainMapsReadTextsFlagsAndValues)
{
    TJsonMap<std::string> texts;
    JsonParsingStack s;
    ASSERT_TRUE(texts.fromJson(parse(R"({"a":1.5,"b":2.0,"c":true,"d":5,"e":"x","f":[1]})"), s));
    // Numbers keep the form they were written in, so 2.0 stays "2.0", and an array becomes an
    // empty text.
    EXPECT_EQ(write(texts), R"({"a":"1.5","b":"2.0","c":"true","d":"5","e":"x","f":""})");

    TJsonMap<bool> flags;
    ASSERT_TRUE(flags.fromJson(parse(R"({"a":1,"b":0,"c":"","d":true})"), s));
    // Only the 0 reads as false here. The empty text counts as true.
    EXPECT_EQ(write(flags), R"({"a":true,"b":false,"c":true,"d":true})");

    TJsonMap<Value> values;
    ASSERT_TRUE(values.fromJson(parse(R"({"a":{"x":[1,null]},"b":"t"})"), s));
    EXPECT_EQ(write(values), R"({"a":{"x":[1,null]},"b":"t"})");

    // a new read starts from an empty map; an empty map writes {}
    ASSERT_TRUE(texts.fromJson(parse("{}"), s));
    EXPECT_TRUE(texts.empty());
    EXPECT_EQ(write(texts), "{}");
    EXPECT_TRUE(texts.fromJson(parse("[1,2]"), s)) << "a non-object reads as an object without members";
    EXPECT_TRUE(texts.empty());
}

TEST(TJsonMap, NullMemberFailsPlainMapsButMakesFragmentEntries)
{
    const Value v = parse(R"({"k":"v","a":null})");
    // Lambdas without captures convert to plain function pointers, which lets three different map
    // types share one table.
    struct Case {
        const char* name;
        bool (*read)(const Value&, JsonParsingStack&);
    } cases[] = {
        {"texts", [](const Value& in, JsonParsingStack& s) { TJsonMap<std::string> m; return m.fromJson(in, s); }},
        {"flags", [](const Value& in, JsonParsingStack& s) { TJsonMap<bool> m; return m.fromJson(in, s); }},
        {"values", [](const Value& in, JsonParsingStack& s) { TJsonMap<Value> m; return m.fromJson(in, s); }},
    };
    for (const Case& c : cases) {
        JsonParsingStack s;
        EXPECT_FALSE(c.read(v, s)) << c.name;
        // The failure shows only in the return value. No fault is set, so the stack still counts
        // as ok and prints its default text.
        EXPECT_TRUE(s.isOk()) << c.name;
        EXPECT_EQ(s.toString(), " : (no explicit fault message)") << c.name;
    }

    TJsonMap<Frag> frags;
    JsonParsingStack s;
    ASSERT_TRUE(frags.fromJson(v, s));
    ASSERT_EQ(frags.size(), 2u);
    ASSERT_NE(frags["a"], nullptr);
    EXPECT_EQ(frags["a"]->seen, "null") << "the new fragment reads the null itself";
}

TEST(TJsonMap, FailingEntryStaysAndFaultKeepsItsKey)
{
    TJsonMap<Frag> frags;
    JsonParsingStack s;
    EXPECT_FALSE(frags.fromJson(parse(R"({"a":{},"b":{"fail":1},"c":{}})"), s));
    // Reading stops at "b": "a" and "b" are in the map and "c" is never reached.
    EXPECT_EQ(frags.size(), 2u) << "the partly read entry stays";
    // A failure without a fault leaves no key in the path, whereas the fault below keeps "x" under
    // "fb".
    EXPECT_EQ(s.getPath(), "");

    JsonParsingStack f;
    f.push("fb");
    EXPECT_FALSE(frags.fromJson(parse(R"({"x":{"fault":1}})"), f));
    EXPECT_EQ(f.toString(), "/fb/x : inner fault");
}

TEST(TJsonMap, CopyEntriesKeepsMatchingObjectsInSourceOrder)
{
    TJsonMap<Frag> target;
    target["y"] = frag("C");
    target["z"] = frag("D");
    target["w"] = nullptr;
    const Frag* keptY = target["y"];

    TJsonMap<Frag> source;
    source["x"] = frag("A");
    source["y"] = frag("B");
    source["w"] = frag("E");
    // The target becomes a copy of the source in the source's order. "x" is new, "y" keeps its
    // object and changes from C to B, "w" was null and gets an object, and "z" is dropped because
    // the source lacks it.
    target.copyEntries(source);

    EXPECT_EQ(write(target), R"({"x":"A","y":"B","w":"E"})");
    EXPECT_EQ(target["y"], keptY) << "a matching key keeps its object and assigns into it";
    // Entries are cloned and not shared, since each map deletes its own.
    EXPECT_NE(target["x"], source["x"]);

    // an object of a derived class under a matching key is kept and assigns what it shares
    TJsonMap<Frag> mixed;
    mixed["y"] = new Other();
    mixed.copyEntries(source);
    EXPECT_EQ(write(mixed), R"({"x":"A","y":"B","w":"E"})");
    TJsonMap<Frag> holdsOther;
    holdsOther["x"] = frag("old");
    Other* o = new Other();
    o->seen = "O";
    TJsonMap<Frag> fromOther;
    fromOther["x"] = o;
    holdsOther.copyEntries(fromOther);
    EXPECT_EQ(holdsOther["x"]->seen, "O") << "Other derives Frag, so Frag's assign copies";

    TJsonMap<Frag> nulls;
    nulls["x"] = nullptr;
    // A null in the source replaces the object held under that key, and the keys missing from the
    // source go.
    target.copyEntries(nulls);
    EXPECT_EQ(write(target), R"({"x":null})");
    target.copyEntries(TJsonMap<Frag>());
    EXPECT_TRUE(target.empty());

    TJsonMap<Frag> copy(source);
    EXPECT_TRUE(copy.equals(source));
    // Assigning a map to itself must not empty it before copying, so all three entries have to
    // survive.
    copy = copy;
    EXPECT_EQ(copy.size(), 3u);
}

TEST(TJsonMap, PointerMapsCompareInOrderPlainMapsDoNot)
{
    TJsonMap<std::string> ab, ba;
    ab["a"] = "1";
    ab["b"] = "2";
    ba["b"] = "2";
    ba["a"] = "1";
    EXPECT_TRUE(ab.equals(ba));
    ba["a"] = "3";
    EXPECT_FALSE(ab.equals(ba));

    TJsonMap<Frag> fab, fba;
    fab["a"] = frag("1");
    fab["b"] = nullptr;
    fba["b"] = nullptr;
    fba["a"] = frag("1");
    // Both maps hold the same pairs, but for pointer maps a different insertion order is enough to
    // make them unequal.
    EXPECT_FALSE(fab.equals(fba));
    TJsonMap<Frag> same(fab);
    // Two null entries under the same key count as equal.
    EXPECT_TRUE(fab.equals(same));
    EXPECT_TRUE(fab.equals(fab));
    EXPECT_FALSE(fab.equals(ab)) << "another map class";

    TJsonMap<bool> flags;
    flags.assign(ab);
    EXPECT_TRUE(flags.empty()) << "assign from another class copies nothing";
}

TEST(TJsonMap, PlainMapsCompareKeyByKeyWhateverTheOrder)
{
    // The last case has one map contained in the other, so a comparison that only walks the
    // smaller one would wrongly succeed. That is also why each pair is tested in both directions.
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"{}", "{}", true},
        {R"({"a":"1","b":"2"})", R"({"a":"1","b":"2"})", true},
        {R"({"a":"1","b":"2"})", R"({"b":"2","a":"1"})", true},
        {R"({"a":"1","b":"2","c":"3"})", R"({"a":"1","c":"3","b":"2"})", true},
        {R"({"a":"1","b":"2"})", R"({"a":"1","b":"3"})", false},
        {R"({"a":"1","b":"2"})", R"({"b":"2","a":"9"})", false},
        {R"({"a":"1","b":"2"})", R"({"a":"1","c":"2"})", false},
        {R"({"a":"1","b":"2"})", R"({"a":"1"})", false},
    };
    for (const Case& c : cases) {
        TJsonMap<std::string> a, b;
        JsonParsingStack s;
        ASSERT_TRUE(a.fromJson(parse(c.a), s) && b.fromJson(parse(c.b), s)) << c.a;
        EXPECT_EQ(a.equals(b), c.equal) << c.a << " " << c.b;
        EXPECT_EQ(b.equals(a), c.equal) << c.b << " " << c.a;
    }

    TJsonMap<bool> f1, f2;
    TJsonMap<Value> v1, v2;
    JsonParsingStack s;
    ASSERT_TRUE(f1.fromJson(parse(R"({"x":true,"y":false})"), s) && f2.fromJson(parse(R"({"y":false,"x":true})"), s));
    ASSERT_TRUE(v1.fromJson(parse(R"({"x":[1],"y":{"z":2}})"), s) && v2.fromJson(parse(R"({"x":[1],"y":{"z":3}})"), s));
    EXPECT_TRUE(f1.equals(f2));
    EXPECT_FALSE(v1.equals(v2));

    // Every bus update compares a value part's flags: maps in the same order
    // compare without allocating.
    TJsonMap<bool> same(f1);
    kest_test::AllocationCount count;
    // The result is stored first and checked after stop(), so the count covers equals() and not
    // the test macros.
    const bool equal = f1.equals(same);
    EXPECT_EQ(count.stop(), 0);
    EXPECT_TRUE(equal);
}

TEST(TJsonMap, EraseAndClearDeleteOwnedValues)
{
    TJsonMap<Frag> m;
    m["a"] = frag("1");
    m["b"] = frag("2");
    // Erasing an unknown key or end() must change nothing.
    m.erase("missing");
    m.erase(m.end());
    EXPECT_EQ(m.size(), 2u);
    m.erase("a");
    EXPECT_EQ(write(m), R"({"b":"2"})");
    m.erase(m.begin());
    EXPECT_TRUE(m.empty());
    m["c"] = frag("3");
    m.clear();
    EXPECT_TRUE(m.empty());
}

TEST(TJsonArray, ReadsItemsWithIndexedPath)
{
    TJsonArray<int64_t> ints;
    JsonParsingStack s;
    s.push("address");
    ASSERT_TRUE(ints.fromJson(parse("[1,2,3]"), s));
    // After a successful read the path still names the last item, which is index 2 for three
    // items.
    EXPECT_EQ(s.getPath(), "/address[2]");
    EXPECT_EQ(write(ints), "[1,2,3]");

    Value holed;
    // Writing to slot 1 makes the value an array of two with nothing in slot 0. Such a gap is a
    // fault for plain items.
    holed[1].setValue(7); // slot 0 stays empty
    JsonParsingStack h;
    h.push("address");
    EXPECT_FALSE(ints.fromJson(holed, h));
    EXPECT_EQ(h.toString(), "/address[0] : unexpected null-pointer in array of PODs");

    Value hole2 = parse("[1]");
    hole2.resize(3);
    JsonParsingStack h2;
    h2.push("address");
    EXPECT_FALSE(ints.fromJson(hole2, h2));
    EXPECT_EQ(h2.toString(), "/address[1] : unexpected null-pointer in array of PODs");
    // The old three items were dropped when the read began, so only the 1 from slot 0 is left.
    EXPECT_EQ(ints.size(), 1u) << "items before the fault stay";

    TJsonArray<Frag> frags;
    JsonParsingStack f;
    f.push("addresses");
    // The second element sets "inner fault" itself, and the array then puts its own text over it
    // but keeps the index.
    EXPECT_FALSE(frags.fromJson(parse(R"([{"a":1},{"fault":1}])"), f));
    EXPECT_EQ(f.toString(), "/addresses[1] : unexpected null-pointer in array of schema objects")
        << "the array's text replaces the element's";
    // As in the map, the element that failed stays in the container.
    ASSERT_EQ(frags.size(), 2u);
    EXPECT_EQ(frags[0]->seen, R"({"a":1})");

    JsonParsingStack g;
    // Anything that is not an array reads as one without items, which succeeds and removes the two
    // elements from before.
    EXPECT_TRUE(frags.fromJson(parse(R"({"not":"array"})"), g));
    EXPECT_TRUE(frags.empty());
    EXPECT_EQ(write(frags), "[]");
}

TEST(TJsonArray, CopyAndCompareElementwise)
{
    TJsonArray<Frag> a;
    a.push_back(frag("1"));
    a.push_back(nullptr);
    TJsonArray<Frag> b(a);
    // Copying clones each object and keeps nulls as nulls, so the change to b[0] below does not
    // reach a.
    EXPECT_NE(b[0], a[0]);
    EXPECT_TRUE(a.equals(b));
    EXPECT_EQ(write(b), R"(["1",null])");
    b[0]->seen = "2";
    EXPECT_FALSE(a.equals(b));
    b = a;
    EXPECT_TRUE(a.equals(b));
    b.push_back(nullptr);
    // The lengths are now 3 and 2, so the arrays differ even though the extra element is null.
    EXPECT_FALSE(a.equals(b));

    TJsonArray<int64_t> i, j;
    i.push_back(1);
    j.assign(i);
    EXPECT_TRUE(i.equals(j));
    // Arrays of another element type are never equal, whatever they hold.
    EXPECT_FALSE(i.equals(a));
}
