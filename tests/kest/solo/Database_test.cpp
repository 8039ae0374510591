// The stand-alone host's document store.

#include "kest/JsonTestText.h"
#include "kest/json/Value.h"
#include "kest/solo/Database.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kest;
using namespace kest::testing;
using solo::Database;

namespace {

// A -1 in either field leaves the choice to the store: discriminator -1 becomes 0, and id -1
// becomes the next free id.
Database::Pos at(int32_t discrim, int32_t id)
{
    Database::Pos pos;
    pos.discrim = discrim;
    pos.id = id;
    return pos;
}

// Stores the JSON text; the position actually used.
Database::Pos store(Database& db, Database::Pos pos, const std::string& text, bool* filled = nullptr)
{
    // updateObj writes the place it settled on back into pos, so the caller gets the final id from
    // the returned copy. The raw Value is handed over and not freed here.
    const bool result = db.updateObj(pos, new json::Value(parse(text)));
    if (filled) *filled = result;
    return pos;
}

std::string doc(const std::string& type) { return R"({"meta":{"type":")" + type + R"("}})"; }

std::vector<int32_t> visit(Database& db, int32_t discrim, const std::string& prefix, size_t stopAfter = 100)
{
    std::vector<int32_t> ids;
    db.processByTypePrefix(discrim, prefix, [&](const Database::Pos& pos, Database::Object& object) {
        EXPECT_EQ(pos.discrim, discrim);
        EXPECT_EQ(object.type.compare(0, prefix.size(), prefix), 0);
        ids.push_back(pos.id);
        // Returning false ends the walk. With stopAfter 2 the second push makes 2 < 2 false, so
        // the id just visited is still in the result.
        return ids.size() < stopAfter;
    });
    return ids;
}

TEST(SoloDatabase, NewIdsCountUpAndSkipIdsInUse)
{
    Database db;
    EXPECT_EQ(store(db, at(-1, -1), doc("/~/type/dev/a")).id, 0);
    EXPECT_EQ(store(db, at(0, -1), doc("/~/type/dev/a")).id, 1);
    EXPECT_EQ(store(db, at(0, 7), doc("/~/type/dev/a")).id, 7);
    // The explicit id 7 did not move the counter, which still stands just after the last id it
    // gave out, 1.
    EXPECT_EQ(db.getNextId(), 2);
    // An explicit id, also under another discriminator, is never handed out again.
    store(db, at(1, 2), doc("/~/type/command/x"));
    // Id 2 is taken by the command document and 7 by the earlier device, so the counter steps over
    // both.
    const std::vector<int32_t> expected = {3, 4, 5, 6, 8};
    for (int32_t id : expected) EXPECT_EQ(store(db, at(0, -1), doc("/~/type/dev/b")).id, id);
    ASSERT_NE(db.find(0, 7), nullptr);
    EXPECT_EQ(db.find(0, 7)->type, "/~/type/dev/a");
    EXPECT_EQ(db.find(1, 2)->type, "/~/type/command/x");
}

TEST(SoloDatabase, StoringAtAnOccupiedPlaceReplacesTheDocument)
{
    Database db;
    bool filled = false;
    // The flag is true only if the place was empty before, so the second store at the same id
    // reports false although it succeeds.
    const Database::Pos pos = store(db, at(-1, 4), doc("/~/type/dev/old"), &filled);
    EXPECT_EQ(pos.discrim, 0);
    EXPECT_TRUE(filled);
    store(db, at(0, 4), doc("/~/type/dev/new"), &filled);
    EXPECT_FALSE(filled);
    EXPECT_EQ(db.find(0, 4)->type, "/~/type/dev/new");

    // A null object is refused and is no way to delete: the document already there stays.
    Database::Pos none = at(0, 4);
    EXPECT_FALSE(db.updateObj(none, nullptr));
    ASSERT_NE(db.find(0, 4), nullptr);
    EXPECT_EQ(db.find(0, 4)->type, "/~/type/dev/new");
}

TEST(SoloDatabase, TheMetaIdFollowsTheStoreAndTheTypeIsReadFromTheMeta)
{
    struct Case {
        const char* text;
        const char* type;
        const char* stored;
    };
    // Id 99 gives way to the store's 5, and an object without a meta gets one. A type that is not
    // a string counts as empty, and arrays and plain strings, which cannot hold a meta, are kept
    // unchanged.
    const Case cases[] = {
        {R"({"meta":{"id":99,"type":"/~/type/host"}})", "/~/type/host", R"({"meta":{"id":5,"type":"/~/type/host"}})"},
        {R"({"a":1})", "", R"({"a":1,"meta":{"id":5}})"},
        {R"({"meta":{"type":7}})", "", R"({"meta":{"type":7,"id":5}})"},
        {R"([1,2])", "", R"([1,2])"},
        {R"("text")", "", R"("text")"},
    };
    for (const Case& c : cases) {
        Database db;
        store(db, at(0, 5), c.text);
        const Database::Object* object = db.find(0, 5);
        ASSERT_NE(object, nullptr) << c.text;
        EXPECT_EQ(object->type, c.type) << c.text;
        EXPECT_EQ(*object->value, parse(c.stored)) << c.text << " -> " << object->value->stringify(0);
        // Even the empty prefix passes over documents without a type, so the visit finds one
        // document or none.
        EXPECT_TRUE(visit(db, 0, "").size() == (std::string(c.type).empty() ? 0u : 1u)) << c.text;
    }
}

TEST(SoloDatabase, VisitsDocumentsOfATypePrefixInIdOrder)
{
    Database db;
    store(db, at(0, 9), doc("/~/type/dev/x"));
    store(db, at(0, 3), doc("/~/type/devices"));
    store(db, at(0, 5), doc("/~/type/channel/x"));
    store(db, at(0, 1), doc("/~/type/dev"));
    store(db, at(1, 2), doc("/~/type/dev/x"));
    store(db, at(0, 4), R"({"meta":{}})");

    // The prefix is compared as plain text and not by path segment, so "/~/type/dev" also takes in
    // "/~/type/devices"; the trailing slash in the next check narrows it to id 9.
    EXPECT_EQ(visit(db, 0, "/~/type/dev"), (std::vector<int32_t>{1, 3, 9}));
    EXPECT_EQ(visit(db, 0, "/~/type/dev/"), (std::vector<int32_t>{9}));
    EXPECT_EQ(visit(db, 0, "/~/type/dev", 2), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(visit(db, 1, "/~/type/dev"), (std::vector<int32_t>{2}));
    EXPECT_TRUE(visit(db, 2, "/~/type/dev").empty());
    EXPECT_TRUE(visit(db, 0, "/~/Type/dev").empty());
}

TEST(SoloDatabase, PositionText)
{
    EXPECT_EQ(at(1, 42).toString(), "1,42");
    EXPECT_EQ(Database::Pos().toString(), "-1,-1");
}

} // namespace
