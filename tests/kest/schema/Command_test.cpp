/*
 * Checks how a command document keeps its map of named commands through reading, writing, copying
 * and assigning. The cases read JSON texts into a Command with the read helper and then look at
 * the map returned by getState or at the written text. The order of the commands is part of the
 * state: it follows the JSON, is kept when writing and counts in equality. The meta part is
 * handled apart from the map, so a read or an assign can change one and leave the other.
 */
#include "kest/schema/Command.h"

#include "kest/json/Value.h"

#include "kest/JsonTestText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using kest::json::Value;
using kest::schema::Command;
using kest::schema::Object;
using kest::schema::fragment::Cmd;
using namespace kest::testing;

TEST(CommandTest, RoundTripsInMemberOrder)
{
    // The first two texts are complete, so they come back unchanged. The other two leave members
    // out, which are written with their defaults, such as id -1 and empty texts.
    struct Case {
        const char* text;
        const char* written; // null: the text itself
    } cases[] = {
        {R"({"meta":{"id":-1,"type":"","tag":{},"status":{},"link":{},"lastUpdate":""}})", nullptr},
        {R"({"meta":{"id":12,"type":"/~/type/command","tag":{},"status":{},"link":{},"lastUpdate":"t"},)"
         R"("extension":{"x":"y"},"state":{"reset":{"processingState":"done","lastUpdate":"t2","arg":{"n":"5"}},)"
         R"("scan":{"processingState":"pending","lastUpdate":"","result":[1,2]}}})",
         nullptr},
        // an empty "state" writes nothing
        {R"({"meta":{},"state":{}})", "{" R"("meta":{"id":-1,"type":"","tag":{},"status":{},"link":{},"lastUpdate":""})" "}"},
        // arguments become texts inside the document too
        {R"({"state":{"go":{"processingState":"done","arg":{"n":5,"f":2.5,"b":false}}}})",
         "{" R"("meta":{"id":-1,"type":"","tag":{},"status":{},"link":{},"lastUpdate":""},)"
         R"("state":{"go":{"processingState":"done","lastUpdate":"","arg":{"n":"5","f":"2.5","b":"false"}}}})"},
    };
    for (const Case& c : cases) {
        Command doc;
        EXPECT_TRUE(read(doc, c.text).ok) << c.text;
        EXPECT_EQ(doc.stringify(), c.written ? c.written : c.text);
    }
}

TEST(CommandTest, StateIsKeptWhenAbsentAndReplacedInJsonOrderWhenGiven)
{
    Command doc;
    ASSERT_TRUE(read(doc, R"({"state":{"a":{"processingState":"done"},"b":{}}})").ok);

    ASSERT_TRUE(read(doc, R"({"meta":{"id":3}})").ok);
    EXPECT_EQ(doc.getState().size(), 2u);
    ASSERT_TRUE(read(doc, R"({"state":null})").ok);
    EXPECT_EQ(doc.getState().size(), 2u);

    // "z" stands before "a", so iterating from begin tells JSON order from sorted order.
    ASSERT_TRUE(read(doc, R"({"state":{"z":{},"a":{"processingState":"error"}}})").ok);
    ASSERT_EQ(doc.getState().size(), 2u);
    auto it = doc.getState().begin();
    EXPECT_EQ(it->first, "z");
    ++it;
    EXPECT_EQ(it->first, "a");
    EXPECT_EQ(it->second->getProcessingState(), Cmd::PS_Error);
}

TEST(CommandTest, FailingCommandEndsTheRead)
{
    Command doc;
    // The number 1 where lastUpdate needs a text makes "b" fail. Its entry is already in the map
    // by then, which is why two commands remain.
    const ReadResult r = read(doc, R"({"state":{"a":{"processingState":"done"},"b":{"lastUpdate":1},"c":{}}})");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.report, " : (no explicit fault message)");
    EXPECT_EQ(doc.getState().size(), 2u); // "a" and the failing "b"; "c" not reached
    EXPECT_EQ(doc.getState().find("c"), doc.getState().end());

    // the Object part fails first
    Command other;
    // The id is a text instead of a number, so the read ends before the state and no command is
    // created.
    EXPECT_FALSE(read(other, R"({"meta":{"id":"7"},"state":{"a":{}}})").ok);
    EXPECT_TRUE(other.getState().empty());
}

TEST(CommandTest, CopyAssignAndEquality)
{
    Command a;
    ASSERT_TRUE(read(a, R"({"meta":{"id":1},"state":{"x":{"processingState":"done"},"y":{"result":1}}})").ok);

    Command copy(a);
    EXPECT_TRUE(copy.equals(a));
    // getState returns the live map, so this changes the command inside copy; a shared command
    // would show the change in a as well.
    copy.getState()["x"]->setProcessingState(Cmd::PS_Cancel);
    EXPECT_EQ(a.getState()["x"]->getProcessingState(), Cmd::PS_Done); // deep
    EXPECT_FALSE(copy.equals(a));

    std::unique_ptr<Command> clone(a.clone());
    EXPECT_TRUE(clone->equals(a));

    // same commands in another order are unequal
    Command reordered;
    ASSERT_TRUE(read(reordered, R"({"meta":{"id":1},"state":{"y":{"result":1},"x":{"processingState":"done"}}})").ok);
    EXPECT_FALSE(reordered.equals(a));

    // a plain Object passes on its meta only; the commands stay
    Object plain;
    plain.getMeta()->setId(9);
    Command target(a);
    target.assign(plain);
    EXPECT_EQ(target.getMeta()->getId(), 9);
    EXPECT_EQ(target.getState().size(), 2u);
    EXPECT_FALSE(target.equals(plain));

    // from a Command the commands are replaced, in the other's order
    target.assign(reordered);
    auto it = target.getState().begin();
    EXPECT_EQ(it->first, "y");
    EXPECT_TRUE(target.equals(reordered));

    EXPECT_TRUE(a.equals(a));
    // Self-assignment must not empty the map before copying from it, or both commands would be
    // lost.
    a.assign(a);
    EXPECT_EQ(a.getState().size(), 2u);
}
