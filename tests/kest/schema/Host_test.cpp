/*
 * Checks how a Host document is read from JSON, written back, copied and compared. Text goes to
 * read() together with the document it fills, and the result's ok and report tell how the read
 * went. The outcome is then seen through stringify(), which writes members in a fixed order, or
 * through the getters of the document's meta. Some tests read twice into one document or set a
 * member first, since only a document that already holds something can show what a read leaves
 * alone.
 */
#include "kest/schema/Host.h"

#include "kest/json/Value.h"

#include "kest/schema/SchemaTestText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using kest::json::Value;
using kest::schema::Host;
using kest::schema::Object;
using namespace kest::testing;

namespace {

// The members stand in the order stringify() writes them, so the same text serves as input and as
// expected output.
const std::string fullHost =
    R"({"meta":{"id":2,"type":"/~/type/host","tag":{},"status":{},"link":{},"lastUpdate":"t",)"
    R"("hostType":"local","hostName":"gw01","domain":"plant.lan","niface":{"eth0":"/~/niface/5","wlan0":"/~/niface/6"},)"
    R"("address":"10.0.0.2"},"extension":{"site":"north"}})";

} // namespace

TEST(HostTest, RoundTripsInMemberOrder)
{
    // The two texts differ where reading fills in or converts something: "{}" comes back with
    // hostType "external", and so does "LOCAL", because an unknown text falls back to that
    // default.
    struct Case {
        std::string text;
        std::string written;
    } cases[] = {
        {fullHost, fullHost},
        {"{}", meta(baseMeta + R"(,"hostType":"external")")},
        {meta(R"("address":"h","hostType":"LOCAL")"), meta(baseMeta + R"(,"hostType":"external","address":"h")")},
        {meta(R"("niface":{})"), meta(baseMeta + R"(,"hostType":"external","niface":{})")},
        // a niface entry that is not a text is read as its text
        {meta(R"("niface":{"n":5})"), meta(baseMeta + R"(,"hostType":"external","niface":{"n":"5"})")},
    };
    for (const Case& c : cases) {
        Host doc;
        EXPECT_TRUE(read(doc, c.text).ok) << c.text;
        EXPECT_EQ(doc.stringify(), c.written);
    }

    Host doc;
    ASSERT_TRUE(read(doc, fullHost).ok);
    const Host::Meta* m = doc.getMeta();
    EXPECT_EQ(m->getHostType(), Host::Meta::HT_Local);
    EXPECT_EQ(*m->getHostName(), "gw01");
    EXPECT_EQ(*m->getDomain(), "plant.lan");
    EXPECT_EQ(m->getNiface()->find("eth0")->second, "/~/niface/5");
    EXPECT_EQ(*m->getAddress(), "10.0.0.2");
}

TEST(HostTest, HostTypeTexts)
{
    EXPECT_EQ(Host::Meta::toHostType("external"), Host::Meta::HT_External);
    EXPECT_EQ(Host::Meta::toHostType("local"), Host::Meta::HT_Local);
    // The match is case-sensitive, so "Local" counts as unknown and gives HT_External.
    EXPECT_EQ(Host::Meta::toHostType("Local"), Host::Meta::HT_External);
    EXPECT_EQ(Host::Meta::toString(Host::Meta::HT_External), "external");
    EXPECT_EQ(Host::Meta::toString(Host::Meta::HT_Local), "local");
    // The value 2 lies past the two enumerators; it is written as an empty text, not as the
    // default name.
    EXPECT_EQ(Host::Meta::toString(static_cast<Host::Meta::HostType>(2)), "");
}

TEST(HostTest, MembersNotGivenKeepTheirState)
{
    Host doc;
    ASSERT_TRUE(read(doc, fullHost).ok);
    // A null hostName acts like an absent one: the read succeeds and "gw01" stays. The absent
    // hostType stays local too and does not drop back to external.
    ASSERT_TRUE(read(doc, meta(R"("hostName":null)")).ok);
    const Host::Meta* m = doc.getMeta();
    EXPECT_EQ(m->getHostType(), Host::Meta::HT_Local);
    EXPECT_EQ(*m->getHostName(), "gw01");
    EXPECT_TRUE(m->hasDomain());
    ASSERT_TRUE(m->hasNiface());
    EXPECT_EQ(m->getNiface()->size(), 2u);
    EXPECT_TRUE(m->hasAddress());

    // a given niface replaces the entries of the map held, so a pointer
    // taken before stays valid
    const Host::Meta::Niface* held = m->getNiface();
    ASSERT_TRUE(read(doc, meta(R"("niface":{"x":"y"})")).ok);
    ASSERT_EQ(doc.getMeta()->getNiface(), held);
    // One entry is left, so eth0 and wlan0 were dropped and not merged with x.
    EXPECT_EQ(held->size(), 1u);
    EXPECT_EQ(held->find("x")->second, "y");
}

TEST(HostTest, NullNifaceEntryFailsBeforeTheAddress)
{
    Host doc;
    // The old address shows where the read stops: the null entry b ends it before the valid "new"
    // is stored.
    doc.getMeta()->setAddress("old");
    const ReadResult r = read(doc, meta(R"("niface":{"a":"1","b":null},"address":"new")"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.report, " : (no explicit fault message)");
    EXPECT_EQ(*doc.getMeta()->getAddress(), "old");

    // the base meta fails first
    Host other;
    EXPECT_FALSE(read(other, meta(R"("hidden":1,"hostName":"h")")).ok);
    EXPECT_FALSE(other.getMeta()->hasHostName());
}

TEST(HostTest, CopyAssignEqualityAndClear)
{
    Host a;
    ASSERT_TRUE(read(a, fullHost).ok);

    std::unique_ptr<Host> clone(a.clone());
    EXPECT_EQ(clone->stringify(), fullHost);
    EXPECT_TRUE(clone->equals(a));

    // a meta without map deletes the map on assign
    Host::Meta noMap;
    clone->getMeta()->assign(noMap);
    EXPECT_FALSE(clone->getMeta()->hasNiface());
    EXPECT_FALSE(clone->getMeta()->hasHostName());
    EXPECT_EQ(clone->getMeta()->getHostType(), Host::Meta::HT_External);

    // a plain meta passes on only the common members
    Host b(a);
    // The source is the base class's meta, which has no niface to pass on, so the id becomes 40
    // and the map held stays.
    Object::Meta plain;
    plain.setId(40);
    b.getMeta()->assign(plain);
    EXPECT_EQ(b.getMeta()->getId(), 40);
    EXPECT_TRUE(b.getMeta()->hasNiface());

    struct Change {
        const char* what;
        void (*apply)(Host::Meta&);
    } changes[] = {
        {"hostType", [](Host::Meta& m) { m.setHostType(Host::Meta::HT_External); }},
        {"hostName", [](Host::Meta& m) { m.clearHostName(); }},
        {"domain", [](Host::Meta& m) { m.setDomain("other"); }},
        {"niface entry", [](Host::Meta& m) { (*m.getNiface())["eth0"] = "x"; }},
        {"niface absent", [](Host::Meta& m) { m.clearNiface(); }},
        {"address", [](Host::Meta& m) { m.clearAddress(); }},
        {"label", [](Host::Meta& m) { m.setLabel("l"); }},
    };
    // Each change starts from a new copy of a, so changes do not add up and a difference can come
    // only from the one named.
    for (const Change& c : changes) {
        Host changed(a);
        c.apply(*changed.getMeta());
        EXPECT_FALSE(changed.equals(a)) << c.what;
    }

    Host cleared(a);
    cleared.getMeta()->clear();
    // Only the meta was cleared, so the extension is still written.
    EXPECT_EQ(cleared.stringify(), "{\"meta\":{" + baseMeta + R"(,"hostType":"external"},"extension":{"site":"north"}})");

    Host::Meta m;
    m.addNiface();
    (*m.getNiface())["a"] = "b";
    m.addNiface(); // an existing map stays
    EXPECT_EQ(m.getNiface()->size(), 1u);
    // The new map takes the place of the one holding "a"; the test hands it over and does not
    // delete it.
    m.setNiface(new Host::Meta::Niface());
    EXPECT_TRUE(m.getNiface()->empty());
}
