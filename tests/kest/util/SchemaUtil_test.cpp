/*
 * Checks tag trees addressed by slash-separated paths, that is finding, adding, removing and
 * collapsing tags, and a small map of status flags. tree() reads JSON into a Tag, the operation
 * changes it in place, and text() writes it back, so the whole tree is compared as one string,
 * member order included. In that text true is a plain tag and an object is a group. Invalid paths
 * raise std::invalid_argument, whose message thrown() hands back for comparison.
 */
#include "kest/util/SchemaUtil.h"

#include "kest/base/JsonSchema.h"
#include "kest/json/Value.h"
#include "kest/schema/fragment/tagContent/Tag.h"

#include "kest/JsonTestText.h"
#include "kest/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

using kest::schema::fragment::TagContent;
using kest::schema::fragment::tagContent::Tag;
using kest::schema::fragment::tagContent::True;
using kest::util::SchemaUtil;
using namespace kest::testing;

namespace {

std::unique_ptr<Tag> tree(const std::string& json)
{
    std::unique_ptr<Tag> t(new Tag());
    kest::base::JsonParsingStack stack;
    // EXPECT is used because ASSERT cannot return from a function with a result; after a failed
    // parse the test goes on with the tag as it is.
    EXPECT_TRUE(t->fromJson(parse(json), stack)) << json;
    return t;
}

std::string text(const Tag& t) { return t.stringify(0); }

// The what() of the invalid_argument the call throws, or "" when it throws none.
template <class F> std::string thrown(F f)
{
    // Other exception types are not caught here and fail the test, so they cannot pass for a call
    // that threw nothing.
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(SchemaUtil, HasTagAndHasDeepTag)
{
    auto t = tree(R"({"a":{"b":true},"x":true})");
    // Slashes at either end are ignored, so /a/b/ means a/b, and a lone slash names the tree
    // itself. A plain tag ends the search: x/y is false because x has no children.
    const struct {
        const char* path;
        bool expected;
    } cases[] = {
        {"a", true}, {"a/b", true}, {"/a/b/", true}, {"x", true}, {"/", true},
        {"a/b/c", false}, {"b", false}, {"x/y", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, SchemaUtil::hasDeepTag(*t, c.path)) << c.path;
    // An empty piece between two names is an error, not a piece to skip.
    EXPECT_EQ("invalid tagPath:a//b", thrown([&] { SchemaUtil::hasDeepTag(*t, "a//b"); }));

    True leaf;
    // The empty name matches a plain tag but not a group, as the check on the tree below shows.
    EXPECT_TRUE(SchemaUtil::hasTag(leaf, ""));
    EXPECT_TRUE(SchemaUtil::hasDeepTag(leaf, ""));
    EXPECT_FALSE(SchemaUtil::hasTag(leaf, "a"));
    EXPECT_FALSE(SchemaUtil::hasTag(*t, ""));
    EXPECT_TRUE(SchemaUtil::hasTag(*t, "a"));
    EXPECT_FALSE(SchemaUtil::hasTag(*t, "b"));
}

TEST(SchemaUtil, GetDeepTagContent)
{
    auto t = tree(R"({"a":{"b":true}})");
    TagContent* a = SchemaUtil::getDeepTagContent(*t, "a");
    ASSERT_NE(nullptr, a);
    EXPECT_TRUE(a->isContainer());
    TagContent* b = SchemaUtil::getDeepTagContent(*t, "a/b");
    ASSERT_NE(nullptr, b);
    EXPECT_FALSE(b->isContainer());
    EXPECT_EQ(nullptr, SchemaUtil::getDeepTagContent(*t, "a/b/c"));
    EXPECT_EQ(nullptr, SchemaUtil::getDeepTagContent(*t, "q"));
    // The empty path names the tree itself here, whereas hasDeepTag answers false for it on a
    // group.
    EXPECT_EQ(t.get(), SchemaUtil::getDeepTagContent(*t, ""));
    EXPECT_EQ(t.get(), SchemaUtil::getDeepTagContent(*t, "/"));
    const Tag& ct = *t;
    // Comparing pointers shows that the const overload reaches the same node and not a copy of it.
    EXPECT_EQ(b, SchemaUtil::getDeepTagContent(ct, "/a/b"));
    EXPECT_EQ("invalid tagPath:a//b", thrown([&] { SchemaUtil::getDeepTagContent(*t, "a//b"); }));
}

TEST(SchemaUtil, SetDeepTagStepByStep)
{
    // A plain tag in the way turns into a group: a/b/c on a plain a gives a holding b holding c. A
    // group named by the last piece keeps its content. Splitting comes before decoding, so a%2Fb
    // adds a single tag whose name contains a slash.
    const struct {
        const char* before;
        const char* path;
        const char* after;
    } cases[] = {
        {R"({})", "a", R"({"a":true})"},
        {R"({"a":true})", "a/b/c", R"({"a":{"b":{"c":true}}})"},
        {R"({"a":{"b":true}})", "a", R"({"a":{"b":true}})"},
        {R"({"a":{"b":true}})", "a/c", R"({"a":{"b":true,"c":true}})"},
        {R"({"a":true})", "/a/", R"({"a":true})"},
        {R"({"x":true})", "a%2Fb", R"({"x":true,"a/b":true})"},
        {R"({"a":true})", "/", R"({"a":true})"},
    };
    for (const auto& c : cases) {
        auto t = tree(c.before);
        SchemaUtil::setDeepTag(*t, c.path);
        EXPECT_EQ(c.after, text(*t)) << c.before << " + " << c.path;
    }
}

TEST(SchemaUtil, RemoveDeepTagStepByStep)
{
    // A path that is not there changes nothing and is no error. Removing a/b/c empties b, which
    // becomes true; a still contains b and so stays a group.
    const struct {
        const char* before;
        const char* path;
        const char* after;
    } cases[] = {
        {R"({"a":{"b":true}})", "a/b", R"({"a":true})"},
        {R"({"a":{"b":true,"c":true}})", "a/b", R"({"a":{"c":true}})"},
        {R"({"a":{"b":true,"c":true}})", "x/y", R"({"a":{"b":true,"c":true}})"},
        {R"({"a":true,"z":true})", "a/b", R"({"a":true,"z":true})"},
        // A group left empty becomes a plain tag, placed last; only one level.
        {R"({"a":{"b":true},"z":true})", "a/b", R"({"z":true,"a":true})"},
        {R"({"a":{"b":{"c":true}}})", "a/b/c", R"({"a":{"b":true}})"},
        {R"({"a":true,"b":true})", "a", R"({"b":true})"},
        {R"({"a":true})", "/", R"({"a":true})"},
    };
    for (const auto& c : cases) {
        auto t = tree(c.before);
        SchemaUtil::removeDeepTag(*t, c.path);
        EXPECT_EQ(c.after, text(*t)) << c.before << " - " << c.path;
    }
}

TEST(SchemaUtil, ReduceEmptyTags)
{
    LogCapture log;
    auto t = tree(R"({"b":{},"a":{},"c":true,"d":{"e":{}}})");
    SchemaUtil::reduceEmptyTags(*t);
    // The reduced tags move to the end, a before b although the document had b first, while c and
    // d keep their places. The empty e inside d is reduced as well.
    EXPECT_EQ(R"({"c":true,"d":{"e":true},"a":true,"b":true})", text(*t));
    std::string lines = log.text();
    EXPECT_NE(std::string::npos, lines.find("[SchemaUtil::reduceEmptyTags] reducing tag 'a' to true"));
    EXPECT_LT(lines.find("tag 'a'"), lines.find("tag 'b'"));

    Tag empty;
    // The tree's own root is not reduced: an empty one stays {} and does not turn into true.
    SchemaUtil::reduceEmptyTags(empty);
    EXPECT_EQ("{}", text(empty));

    // Labels are document text: a secret in one never reaches the log.
    LogCapture secret;
    // The label is itself JSON text. The log line keeps its shape and shows *** in place of the
    // password.
    auto s = tree(R"({"{\"password\":\"hunter2\"}":{}})");
    SchemaUtil::reduceEmptyTags(*s);
    lines = secret.text();
    EXPECT_NE(std::string::npos, lines.find("reducing tag '{\"password\":\"***\"}' to true")) << lines;
    EXPECT_EQ(std::string::npos, lines.find("hunter2")) << lines;
}

TEST(SchemaUtil, TagErrorsLeaveTreeUnchanged)
{
    // A null after means the tree must still equal this text. The operations can sit in the table
    // because lambdas without captures convert to function pointers.
    const std::string before = R"({"a":{"b":true}})";
    const struct {
        const char* name;
        void (*op)(Tag&);
        const char* error;
        const char* after;
    } cases[] = {
        {"setDeepTag empty", [](Tag& t) { SchemaUtil::setDeepTag(t, ""); },
         "SchemaUtil::setDeepTag: tagPath must not be empty", nullptr},
        {"removeDeepTag empty", [](Tag& t) { SchemaUtil::removeDeepTag(t, ""); },
         "SchemaUtil::removeDeepTag: tagPath must not be empty", nullptr},
        {"setTag empty", [](Tag& t) { SchemaUtil::setTag(t, ""); }, "SchemaUtil::setTag: tagName must not be empty",
         nullptr},
        {"removeTag empty", [](Tag& t) { SchemaUtil::removeTag(t, ""); },
         "SchemaUtil::removeTag: tagName must not be empty", nullptr},
        {"removeDeepTag a//b", [](Tag& t) { SchemaUtil::removeDeepTag(t, "a//b"); }, "invalid tagPath:a//b", nullptr},
        // Pieces before the bad one are created, but no empty entry is left.
        {"setDeepTag x//y", [](Tag& t) { SchemaUtil::setDeepTag(t, "x//y"); }, "invalid tagPath:x//y",
         R"({"a":{"b":true},"x":{}})"},
    };
    for (const auto& c : cases) {
        auto t = tree(before);
        EXPECT_EQ(c.error, thrown([&] { c.op(*t); })) << c.name;
        // setDeepTag is not undone on error: for x//y the group x exists before the empty piece is
        // met, and it stays behind as {}.
        EXPECT_EQ(c.after ? c.after : before, text(*t)) << c.name;
    }
}

TEST(SchemaUtil, SetAndRemoveTag)
{
    auto t = tree(R"({"a":{"b":true}})");
    SchemaUtil::setTag(*t, "a"); // an existing group stays a group
    SchemaUtil::setTag(*t, "c");
    EXPECT_EQ(R"({"a":{"b":true},"c":true})", text(*t));
    SchemaUtil::removeTag(*t, "a");
    // Removing a name that is not present does nothing, unlike an empty name, which throws.
    SchemaUtil::removeTag(*t, "missing");
    EXPECT_EQ(R"({"c":true})", text(*t));
}

TEST(SchemaUtil, StatusFlags)
{
    SchemaUtil::StatusMap flags;
    // A flag that is not in the map counts as false.
    EXPECT_TRUE(SchemaUtil::isStatus(flags, "dirty", false));
    EXPECT_FALSE(SchemaUtil::isStatus(flags, "dirty", true));
    SchemaUtil::setStatus(flags, "dirty", false);
    // Setting false removes the entry or adds none, so a flag cleared this way looks the same as
    // one never set.
    EXPECT_EQ(0u, flags.size());
    SchemaUtil::setStatus(flags, "dirty", true);
    EXPECT_TRUE(SchemaUtil::isStatus(flags, "dirty", true));
    EXPECT_FALSE(SchemaUtil::isStatus(flags, "dirty", false));
    SchemaUtil::setStatus(flags, "dirty", false);
    EXPECT_EQ(0u, flags.size());
    flags["stale"] = false; // read from a document
    // A false that is stored in the map reads like a missing entry.
    EXPECT_TRUE(SchemaUtil::isStatus(flags, "stale", false));
}
