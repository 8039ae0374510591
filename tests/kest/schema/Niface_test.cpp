/*
 * Checks reading, writing, copying and comparing of Niface documents, which hold two separate inet
 * objects: a nested one inside the meta, with a method and a static part, and a flat one beside
 * the meta. fullNiface is the complete starting document, and doc builds the expected text for
 * sparse ones. Much depends on what is already held: a later read replaces the meta's inet, while
 * the document's own inet stays as first read.
 */
#include "kest/schema/Niface.h"

#include "kest/json/Value.h"

#include "kest/schema/SchemaTestText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using kest::json::Value;
using kest::schema::Niface;
using namespace kest::testing;

namespace {

using MetaInet = Niface::Meta::Inet;

const std::string fullNiface =
    R"({"meta":{"id":5,"type":"/~/type/niface","tag":{},"status":{},"link":{},"lastUpdate":"t","iface":"/~/iface/3",)"
    R"("inet":{"method":"static","hwaddr":"00:11:22:33:44:55","static":{"address":"10.0.0.7","netmask":"255.255.255.0",)"
    R"("broadcast":"10.0.0.255","gateway":"10.0.0.1"}}},)"
    R"("inet":{"address":"10.0.0.7","netmask":"255.255.255.0","broadcast":"10.0.0.255","gateway":"10.0.0.1",)"
    R"("hwaddr":"00:11:22:33:44:55"}})";

// metaMembers has to begin with a comma, as it is added directly after baseMeta. An absent
// document inet is written as null, hence the default, whereas an absent iface or meta inet is
// left out.
std::string doc(const std::string& metaMembers, const std::string& inet = "null")
{
    return "{\"meta\":{" + baseMeta + metaMembers + "},\"inet\":" + inet + "}";
}

} // namespace

TEST(NifaceTest, RoundTripsInMemberOrder)
{
    // The text "DHCP" is no exact match and is written as static, while the number 1 leaves the
    // method absent. An empty static object is kept and writes its address as "" without the other
    // members. An iface or meta inet of the wrong kind is dropped, and the read still succeeds.
    struct Case {
        std::string text;
        std::string written;
    } cases[] = {
        {fullNiface, fullNiface},
        {"{}", doc("")},
        {R"({"meta":{"inet":{"method":"dhcp"}}})", doc(R"(,"inet":{"method":"dhcp"})")},
        {R"({"meta":{"inet":{"method":"DHCP"}}})", doc(R"(,"inet":{"method":"static"})")},
        {R"({"meta":{"inet":{"method":1,"hwaddr":2,"static":{}}}})", doc(R"(,"inet":{"static":{"address":""}})")},
        {R"({"meta":{"iface":5,"inet":[]}})", doc("")},
        {R"({"inet":{}})", doc("", "{}")},
    };
    for (const Case& c : cases) {
        // Each case needs a new Niface, because an inet held from an earlier case would win over
        // the one being read.
        Niface n;
        EXPECT_TRUE(read(n, c.text).ok) << c.text;
        EXPECT_EQ(n.stringify(), c.written);
    }

    Niface n;
    ASSERT_TRUE(read(n, R"({"meta":{"inet":{"method":"dhcp"}}})").ok);
    ASSERT_TRUE(n.getMeta()->hasInet());
    EXPECT_TRUE(n.getMeta()->getInet()->hasMethod());
    EXPECT_EQ(n.getMeta()->getInet()->getMethod(), MetaInet::M_Dhcp);
    EXPECT_FALSE(n.getMeta()->getInet()->hasHwaddr());
    EXPECT_FALSE(n.getMeta()->getInet()->hasStatic());
}

TEST(NifaceTest, MethodTexts)
{
    EXPECT_EQ(MetaInet::toMethod("dhcp"), MetaInet::M_Dhcp);
    EXPECT_EQ(MetaInet::toMethod("static"), MetaInet::M_Static);
    // Matching is by exact letter case, and a text that does not match falls back to static.
    EXPECT_EQ(MetaInet::toMethod("Dhcp"), MetaInet::M_Static);
    EXPECT_EQ(MetaInet::toString(MetaInet::M_Static), "static");
    EXPECT_EQ(MetaInet::toString(MetaInet::M_Dhcp), "dhcp");
    EXPECT_EQ(MetaInet::toString(static_cast<MetaInet::E_Method>(2)), "");
}

TEST(NifaceTest, MetaIfaceIsClearedWhileMetaInetSurvives)
{
    Niface n;
    ASSERT_TRUE(read(n, fullNiface).ok);
    // This input names neither iface nor inet, yet the two react differently: the iface is removed
    // and the meta's inet stays with its static address.
    ASSERT_TRUE(read(n, R"({"meta":{"label":"x"}})").ok);
    EXPECT_FALSE(n.getMeta()->hasIface());
    ASSERT_TRUE(n.getMeta()->hasInet());
    EXPECT_EQ(n.getMeta()->getInet()->getStatic()->getAddress(), "10.0.0.7");

    // a new meta inet object replaces the held one entirely
    ASSERT_TRUE(read(n, R"({"meta":{"inet":{"hwaddr":"h"}}})").ok);
    EXPECT_FALSE(n.getMeta()->getInet()->hasStatic());
    EXPECT_FALSE(n.getMeta()->getInet()->hasMethod());

    // the base meta can still fail the read
    EXPECT_FALSE(read(n, R"({"meta":{"id":"5"}})").ok);
}

TEST(NifaceTest, FirstInetWins)
{
    Niface held;
    ASSERT_TRUE(read(held, R"({"inet":{"address":"10.0.0.1","gateway":"10.0.0.254"}})").ok);
    ASSERT_TRUE(read(held, R"({"meta":{"iface":"i"},"inet":{"address":"192.168.1.9"}})").ok);
    EXPECT_EQ(*held.getInet()->getAddress(), "10.0.0.1");
    EXPECT_TRUE(held.getInet()->hasGateway());
    EXPECT_EQ(*held.getMeta()->getIface(), "i"); // the meta is still read

    Niface fresh;
    ASSERT_TRUE(read(fresh, R"({"inet":{"address":"192.168.1.9"}})").ok);
    EXPECT_EQ(*fresh.getInet()->getAddress(), "192.168.1.9");
    EXPECT_FALSE(fresh.getInet()->hasGateway());

    // assign takes the other's inet only when it has one
    Niface none;
    fresh.assign(none);
    ASSERT_TRUE(fresh.hasInet());
    EXPECT_FALSE(fresh.equals(none));
    fresh.assign(held);
    EXPECT_EQ(*fresh.getInet()->getAddress(), "10.0.0.1");
    EXPECT_TRUE(fresh.equals(held));
}

TEST(NifaceTest, CopyEqualityAndClear)
{
    Niface a;
    ASSERT_TRUE(read(a, fullNiface).ok);
    std::unique_ptr<Niface> clone(a.clone());
    EXPECT_EQ(clone->stringify(), fullNiface);
    EXPECT_TRUE(clone->equals(a));
    clone->getInet()->setAddress("x");
    EXPECT_EQ(*a.getInet()->getAddress(), "10.0.0.7"); // deep

    // The lambdas capture nothing, so they convert to plain function pointers. "method absent"
    // matters because the held method is static, the same as the fallback: equality has to look at
    // presence as well as value.
    struct Change {
        const char* what;
        void (*apply)(Niface&);
    } changes[] = {
        {"label", [](Niface& n) { n.getMeta()->setLabel("eth0"); }},
        {"iface", [](Niface& n) { n.getMeta()->clearIface(); }},
        {"method", [](Niface& n) { n.getMeta()->getInet()->setMethod(MetaInet::M_Dhcp); }},
        {"method absent", [](Niface& n) { n.getMeta()->getInet()->clearMethod(); }},
        {"static address", [](Niface& n) { n.getMeta()->getInet()->getStatic()->setAddress(""); }},
        {"static gateway", [](Niface& n) { n.getMeta()->getInet()->getStatic()->clearGateway(); }},
        {"inet", [](Niface& n) { n.clearInet(); }},
        {"inet hwaddr", [](Niface& n) { n.getInet()->clearHwaddr(); }},
    };
    for (const Change& c : changes) {
        // A new copy for each change keeps one difference from hiding that another goes unnoticed.
        Niface changed(a);
        c.apply(changed);
        EXPECT_FALSE(changed.equals(a)) << c.what;
    }

    // the meta follows the other meta with every member
    Niface b(a);
    // The meta's assign drops its inet when the other has none, whereas the document's assign
    // keeps the document inet in that case.
    b.getMeta()->assign(Niface::Meta());
    EXPECT_FALSE(b.getMeta()->hasIface());
    EXPECT_FALSE(b.getMeta()->hasInet());

    Niface c(a);
    // Clearing the meta reaches its own iface and inet but not the inet held by the document.
    c.getMeta()->clear();
    EXPECT_EQ(c.getMeta()->stringify(), "{" + baseMeta + "}");
    EXPECT_TRUE(c.hasInet());
}
