/*
 * Checks path lookup, creation and deletion inside JSON documents, the walk over leaf values, the
 * reading of JSON text and files, and the comparing and printing of schema objects. The path tests
 * run tables: a row's text is parsed into a fresh document, one call is made, and both its result
 * and the document's text afterwards are compared, so an unwanted side effect fails the row too.
 * Empty array slots, which parsed text does not produce, are made with resize and tested apart.
 * Secret serves the printing test, where its fail flag makes serialization throw partway.
 */
#include "kest/util/JsonUtils.h"

#include "kest/base/JsonMember.h"
#include "kest/base/Uri.h"
#include "kest/json/Value.h"
#include "kest/schema/Object.h"

#include "kest/JsonTestText.h"
#include "kest/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

using kest::base::Uri;
using kest::json::Value;
using kest::util::JsonUtils;
using namespace kest::testing;

namespace {

Uri rel(const std::string& text) { return Uri(text); }

// A schema object holding a secret, written as a document would be.
class Secret : public kest::base::JsonSchema {
public:
    Secret* clone() const override { return new Secret(*this); }
    Secret& assign(const kest::base::JsonSchema&) override { return *this; }
    // The type alone decides: a pointer dynamic_cast gives null for another class, which converts
    // to false.
    bool equals(const kest::base::JsonSchema& o) const override { return dynamic_cast<const Secret*>(&o); }
    void toJson(Value& t) const override
    {
        kest::base::MemberWriter w(t);
        w.put("user", "bob");
        w.put("password", "hunter2");
        // Throws after both put calls, so the caller is left holding a value that already has
        // content.
        if (fail) throw std::runtime_error("boom");
    }
    bool fail = false;
};

} // namespace

TEST(JsonUtils, GetChildFindsAndCreates)
{
    // For the two-entry array the border lies between index 1025, which adds 1024 entries, and
    // index 1026, which is refused with the array untouched. Signs and leading zeros do not count
    // as an index, so a/01 finds nothing although a/1 does.
    struct Case {
        const char* doc;
        const char* path;
        bool create;
        const char* found;  // nullptr: no value
        const char* after;  // the document afterwards
    } cases[] = {
        {R"({"a":[10,20]})", "a/1", false, "20", R"({"a":[10,20]})"},
        {R"({"a":[10,20]})", "a/01", false, nullptr, R"({"a":[10,20]})"},
        {R"({"a":[10,20]})", "a/+1", true, nullptr, R"({"a":[10,20]})"},
        {R"({"a":[10,20]})", "a/-1", true, nullptr, R"({"a":[10,20]})"},
        {R"({"a":[10,20]})", "a/5", false, nullptr, R"({"a":[10,20]})"},
        {R"({"a":[10,20]})", "a/5", true, "null", R"({"a":[10,20,null,null,null,null]})"},
        {R"({"a":[10,20]})", "a/1025", true, "null", nullptr},
        {R"({"a":[10,20]})", "a/1026", true, nullptr, R"({"a":[10,20]})"},
        {R"({"a":[10,20]})", "a/2000000000", true, nullptr, R"({"a":[10,20]})"},
        {R"("s")", "x/y", true, "null", R"({"x":{"y":null}})"},
        {R"({"a":{"b":1}})", "a/b", false, "1", R"({"a":{"b":1}})"},
        {R"({"a":{"b":1}})", "a/c", false, nullptr, R"({"a":{"b":1}})"},
        {R"({"a":{"b":1}})", "a/b/c", false, nullptr, R"({"a":{"b":1}})"},
        {R"({"a":1})", "", false, R"({"a":1})", R"({"a":1})"},
    };
    for (const Case& c : cases) {
        Value doc = parse(c.doc);
        Value* found = JsonUtils::getChild(doc, rel(c.path), c.create);
        EXPECT_EQ(found != nullptr, c.found != nullptr) << c.doc << " " << c.path;
        // Both pointers are tested because the EXPECT above does not stop the row; a mismatch
        // there would otherwise lead to a null dereference here.
        if (found && c.found) {
            EXPECT_EQ(found->stringify(0), c.found) << c.path;
        }
        // The a/1025 row has no expected text, as its array would be 1026 entries long.
        if (c.after) {
            EXPECT_EQ(doc.stringify(0), c.after) << c.path;
        }
    }

    Value holed = parse(R"({"a":[]})");
    // resize makes slots that hold no Value at all, unlike a parsed null, so there is nothing to
    // point to even with create set.
    holed["a"].resize(2);
    EXPECT_EQ(JsonUtils::getChild(holed, rel("a/0"), true), nullptr) << "an empty slot gives null";
    EXPECT_EQ(JsonUtils::getChild(holed, rel("a/0/x"), true), nullptr);

    const Value doc = parse(R"({"m":{"type":"/~/type/dev","n":1}})");
    EXPECT_EQ(JsonUtils::getStringAtPath(doc, rel("m/type")), "/~/type/dev");
    // A number and a missing member both read as the empty string, so this result cannot tell a
    // wrong type from an absent value.
    EXPECT_EQ(JsonUtils::getStringAtPath(doc, rel("m/n")), "");
    EXPECT_EQ(JsonUtils::getStringAtPath(doc, rel("m/x")), "");
    ASSERT_NE(JsonUtils::getChildAtPath(doc, Uri("/m/n")), nullptr) << "the absolute flag is ignored";
    EXPECT_EQ(doc.stringify(0), R"({"m":{"type":"/~/type/dev","n":1}})");
}

// A created path nests no deeper than a parsed body may; finding is not bounded.
TEST(JsonUtils, CreatedPathsAreAsDeepAsTheParserNestsAtMost)
{
    // Builds an absolute path of equal names: path(3) is /x/x/x.
    auto path = [](size_t segments) {
        std::string text;
        for (size_t i = 0; i < segments; ++i) text += "/x";
        return Uri(text);
    };
    const size_t limit = JsonUtils::maxCreateDepth;
    // Keeps the two limits equal. If creation could go deeper, a document built by path could be
    // written out but not parsed again.
    EXPECT_EQ(limit, static_cast<size_t>(kest::json::Parser::kMaxDepth));
    Value doc;
    ASSERT_NE(JsonUtils::getChild(doc, path(limit), true), nullptr);
    ASSERT_NE(JsonUtils::getChildAtPath(doc, path(limit)), nullptr);
    Value other;
    // One segment too many is refused before the first member is made, which the null check on the
    // next line proves.
    EXPECT_EQ(JsonUtils::getChild(other, path(limit + 1), true), nullptr);
    EXPECT_TRUE(other.isNull()) << "nothing made on the way";
    // The search may be longer than the creation limit; it follows the existing chain and ends
    // without a child under the last value.
    EXPECT_EQ(JsonUtils::getChildAtPath(doc, path(limit + 1)), nullptr);
}

TEST(JsonUtils, DeleteChild)
{
    // Deleting from an array keeps the positions of later elements: index 0 of [1,2,3] becomes
    // null, while the last index, 2, is cut off and leaves [1,2]. Object members are taken out
    // completely, and a parent emptied by this stays as {}.
    struct Case {
        const char* doc;
        const char* path;
        bool result;
        const char* after;
    } cases[] = {
        {R"({"a":[1,2,3]})", "a/0", true, R"({"a":[null,2,3]})"},
        {R"({"a":[1,2,3]})", "a/2", true, R"({"a":[1,2]})"},
        {R"({"a":[1,2,3]})", "a/3", false, R"({"a":[1,2,3]})"},
        {R"({"a":[1,2,3]})", "a/x", false, R"({"a":[1,2,3]})"},
        {R"({"a":1})", "b", false, R"({"a":1})"},
        {R"({"a":1,"b":2})", "a", true, R"({"b":2})"},
        {R"({"a":{"b":{"c":1}}})", "a/b/c", true, R"({"a":{"b":{}}})"},
        {R"({"a":{"b":1}})", "a/x/c", false, R"({"a":{"b":1}})"},
        {R"({"a":1})", "a/b", false, R"({"a":1})"},
        {R"({"a":1})", "", false, R"({"a":1})"},
    };
    for (const Case& c : cases) {
        Value doc = parse(c.doc);
        EXPECT_EQ(JsonUtils::deleteChild(doc, rel(c.path)), c.result) << c.doc << " " << c.path;
        EXPECT_EQ(doc.stringify(0), c.after) << c.doc << " " << c.path;
    }

    Value holed;
    holed.resize(3);
    // An existing index gives true even when its slot holds no value, and the size stays 3 because
    // slot 2 follows it.
    EXPECT_TRUE(JsonUtils::deleteChild(holed, rel("1")));
    EXPECT_EQ(holed.getSize(), 3u);
    EXPECT_EQ(holed.getArray()[1], nullptr) << "an empty slot stays empty";
    // Only the last slot is cut off; the empty slot 1 before it is not trimmed as well, so the
    // size is 2.
    EXPECT_TRUE(JsonUtils::deleteChild(holed, rel("2")));
    EXPECT_EQ(holed.getSize(), 2u);
}

TEST(JsonUtils, ObjectToPathAndTraverse)
{
    // The path takes the first member at each level, a then b then c; the sibling d and the value
    // 1 leave no trace in it.
    EXPECT_EQ(JsonUtils::objectToPath(parse(R"({"a":{"b":{"c":1},"d":2}})")).toString(), "/a/b/c");
    Uri empty = JsonUtils::objectToPath(parse("[1]"));
    EXPECT_TRUE(empty.isAbsolute());
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_TRUE(JsonUtils::objectToPath(parse("{}")).isEmpty());

    Value doc = parse(R"({"a":[1,{"b":true}],"c":{},"d":"x"})");
    std::vector<std::string> seen;
    // Writes each visit as path=value, and returns true so that the walk goes on.
    auto record = [&seen](const JsonUtils::Path& p, Value& v) {
        std::string s;
        for (const std::string& part : p) s += "/" + part;
        seen.push_back(s + "=" + v.stringify(0));
        return true;
    };
    EXPECT_TRUE(JsonUtils::traverse(doc, record));
    // Containers get no call of their own: a shows up only through its elements, with the array
    // index as a path part, and the empty c leaves no entry.
    EXPECT_EQ(seen, (std::vector<std::string>{"/a/0=1", "/a/1/b=true", "/d=\"x\""}));

    int calls = 0;
    // The first call returns 1 > 5, which is false, so two of the three leaves are not visited and
    // traverse itself returns false.
    EXPECT_FALSE(JsonUtils::traverse(doc, [&calls](const JsonUtils::Path&, Value&) { return ++calls > 5; }));
    EXPECT_EQ(calls, 1) << "the first false stops the walk";

    JsonUtils::Path prefix{"root"};
    Value holed;
    holed.resize(2);
    seen.clear();
    // The caller's prefix goes in front of each reported path. It is passed by pointer, so the
    // walk has to take its own parts off again, which the comparison with root below checks.
    EXPECT_TRUE(JsonUtils::traverse(holed, record, &prefix));
    // Empty slots are visited too, and the callback receives a null value for them.
    EXPECT_EQ(seen, (std::vector<std::string>{"/root/0=null", "/root/1=null"}));
    EXPECT_EQ(prefix, JsonUtils::Path{"root"});
    Value emptyArray(kest::json::JT_Array);
    EXPECT_TRUE(JsonUtils::traverse(emptyArray, record)) << "an empty container is true without a call";
    EXPECT_EQ(seen.size(), 2u);
}

TEST(JsonUtils, TextsKindsAndFiles)
{
    EXPECT_EQ(JsonUtils::unescapeFromJson(R"(a\"b\\c\u00e9\n)"), "a\"b\\c\xC3\xA9\n");
    EXPECT_EQ(JsonUtils::unescapeFromJson("plain/text"), "plain/text");
    // A bare quote cannot stand inside a JSON string, so it is refused like the unknown escape
    // below, not passed through.
    EXPECT_ANY_THROW(JsonUtils::unescapeFromJson("bad\"quote"));
    EXPECT_ANY_THROW(JsonUtils::unescapeFromJson(R"(bad\qescape)"));

    // The order must match the numeric values of JsonType, because the loop casts the index to the
    // type.
    const char* names[] = {"null", "boolean", "integer", "number", "string", "array", "object", "unknown"};
    for (int i = 0; i < 8; ++i) EXPECT_STREQ(JsonUtils::toString(kest::json::JsonType(i)), names[i]);
    EXPECT_STREQ(JsonUtils::toString(kest::json::JsonType(9)), "unknown");

    Value v;
    EXPECT_TRUE(JsonUtils::stringToJsonValue(R"({"a":1})", v));
    EXPECT_FALSE(JsonUtils::stringToJsonValue(R"({"a":)", v));

    const kest::testing::TempDir tmp("json_utils");
    const std::string path = tmp.file("json_utils_test.json");
    { std::ofstream(path) << R"({"k":[1,2]})"; }
    // The temporary stream is destroyed at the end of its statement, so the text is flushed and
    // the file closed before this read.
    EXPECT_TRUE(JsonUtils::readJsonFromFile(v, path));
    EXPECT_EQ(v.stringify(0), R"({"k":[1,2]})");
    { std::ofstream(path) << R"({"k":)"; }
    EXPECT_FALSE(JsonUtils::readJsonFromFile(v, path));
    std::remove(path.c_str());
    // A missing file is reported by the return value, the same as broken text.
    EXPECT_FALSE(JsonUtils::readJsonFromFile(v, path));
}

TEST(JsonUtils, SchemaObjectsEqualsAndText)
{
    kest::schema::Object a, b;
    // Two null pointers are equal and one null is not; only with two objects is the content
    // compared, so setting an id on b ends the equality.
    EXPECT_TRUE(JsonUtils::equals(nullptr, nullptr));
    EXPECT_FALSE(JsonUtils::equals(&a, nullptr));
    EXPECT_FALSE(JsonUtils::equals(nullptr, &a));
    EXPECT_TRUE(JsonUtils::equals(&a, &b));
    b.getMeta()->setId(3);
    EXPECT_FALSE(JsonUtils::equals(&a, &b));

    Secret s;
    EXPECT_EQ(JsonUtils::toString(s), "{\n   \"user\" : \"bob\",\n   \"password\" : \"hunter2\"\n}");
    // toString prints the password in full, so text meant for a log has to come from toLogString.
    const std::string logged = JsonUtils::toLogString(s);
    EXPECT_EQ(logged.find("hunter2"), std::string::npos);
    EXPECT_NE(logged.find("bob"), std::string::npos);

    // a standard exception from toJson is reported and what was written is kept
    s.fail = true;
    ::testing::internal::CaptureStderr();
    const std::string partial = JsonUtils::toString(s);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[JsonUtils::toString] exception caught :  boom\n");
    EXPECT_NE(partial.find("\"user\""), std::string::npos);
}
