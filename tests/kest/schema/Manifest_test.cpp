/*
 * Checks how a Manifest is read from JSON, written back, copied and compared. The manifest holds
 * an optional data object, and inside it uniqueId maps a name to a further map of texts. Whether
 * the data object is present decides much of the behaviour: reading or assigning can create it,
 * but data already held are not replaced by a second read, and assigning a manifest without data
 * leaves them alone. Reading or assigning the data object directly follows other rules, so the
 * tests cover both levels.
 */
#include "kest/schema/Manifest.h"

#include "kest/json/Value.h"

#include "kest/JsonTestText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using kest::json::Value;
using kest::schema::Manifest;
using namespace kest::testing;

namespace {

const std::string fullManifest =
    R"({"manifest":{"modelnumber":"U60","revision":"2.1","serial":"SN42","hwaddr":"00:d0:71:00:00:01",)"
    R"("uniqueId":{"neuron":{"id":"00D071000001","chip":"FT5000"},"usb":{"serial":"A1"}}}})";

} // namespace

TEST(ManifestTest, RoundTripsInMemberOrder)
{
    // The last case shows two ways to treat a number: serial 7 becomes an empty text, while 1
    // inside uniqueId becomes "1". An empty uniqueId is left out on writing, but absent data are
    // written as null.
    struct Case {
        std::string text;
        std::string written;
    } cases[] = {
        {fullManifest, fullManifest},
        {R"({})", R"({"manifest":null})"},
        {R"({"manifest":null})", R"({"manifest":null})"},
        {R"({"manifest":{}})", R"({"manifest":{}})"},
        {R"({"manifest":{"uniqueId":{}}})", R"({"manifest":{}})"},
        {R"({"manifest":{"serial":7,"uniqueId":{"a":{"n":1}}}})", R"({"manifest":{"serial":"","uniqueId":{"a":{"n":"1"}}}})"},
    };
    for (const Case& c : cases) {
        Manifest m;
        EXPECT_TRUE(read(m, c.text).ok) << c.text;
        EXPECT_EQ(m.stringify(), c.written);
    }

    Manifest m;
    EXPECT_EQ(m.stringify(), R"({"manifest":null})");
    m.addManifestData();
    EXPECT_EQ(m.stringify(), R"({"manifest":{}})");
    m.getManifestData()->setSerial("s");
    m.addManifestData(); // existing data stay
    EXPECT_EQ(*m.getManifestData()->getSerial(), "s");
    m.clearManifestData();
    EXPECT_FALSE(m.hasManifestData());
}

TEST(ManifestTest, NullInnerUniqueIdMemberFailsWithoutFaultText)
{
    Manifest m;
    // The null in b ends the read, but what was stored until then remains: a is complete, b
    // already has its entry, and c was not reached.
    const ReadResult r = read(m, R"({"manifest":{"uniqueId":{"a":{"x":"1"},"b":{"y":null},"c":{}}}})");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.report, " : (no explicit fault message)");
    ASSERT_TRUE(m.hasManifestData());
    const Manifest::ManifestData::UniqueId& ids = m.getManifestData()->getUniqueId();
    EXPECT_NE(ids.find("a"), ids.end());
    EXPECT_NE(ids.find("b"), ids.end());
    EXPECT_EQ(ids.find("c"), ids.end());
}

TEST(ManifestTest, FirstDataWin)
{
    Manifest held;
    ASSERT_TRUE(read(held, R"({"manifest":{"serial":"old"}})").ok);
    // The second read reports success although it stores nothing: neither the other serial nor the
    // revision that was still missing is taken.
    ASSERT_TRUE(read(held, R"({"manifest":{"serial":"new","revision":"r"}})").ok);
    EXPECT_EQ(*held.getManifestData()->getSerial(), "old");
    EXPECT_FALSE(held.getManifestData()->hasRevision());

    Manifest fresh;
    ASSERT_TRUE(read(fresh, R"({"manifest":{"serial":"new"}})").ok);
    EXPECT_EQ(*fresh.getManifestData()->getSerial(), "new");

    // data read directly keep what is not given
    Manifest::ManifestData data;
    // At this level a read fills in members one by one, so the serial is added and hwaddr stays.
    data.setHwaddr("h");
    ASSERT_TRUE(read(data, R"({"serial":"s"})").ok);
    EXPECT_EQ(*data.getHwaddr(), "h");
}

TEST(ManifestTest, CopyAssignAndEquality)
{
    Manifest a;
    ASSERT_TRUE(read(a, fullManifest).ok);
    std::unique_ptr<Manifest> clone(a.clone());
    EXPECT_EQ(clone->stringify(), fullManifest);
    EXPECT_TRUE(clone->equals(a));
    // The map's values are pointers to inner maps, so a copy that shared them would change a as
    // well.
    clone->getManifestData()->getUniqueId()["usb"]->operator[]("serial") = "B2";
    EXPECT_FALSE(clone->equals(a)); // deep copy: a unchanged
    EXPECT_EQ(a.stringify(), fullManifest);

    // a manifest without data passes on nothing
    Manifest target(a);
    Manifest none;
    target.assign(none);
    EXPECT_TRUE(target.hasManifestData());
    EXPECT_FALSE(target.equals(none));
    none.assign(a);
    EXPECT_TRUE(none.equals(a));

    // the data follow the other's data, absent texts cleared
    Manifest::ManifestData d(*a.getManifestData());
    // Between data objects an assign also clears, unlike the assign from an empty manifest above.
    d.assign(Manifest::ManifestData());
    EXPECT_EQ(d.stringify(), "{}");

    // uniqueId maps in another order are unequal
    Manifest reordered;
    // The content is that of fullManifest, with usb placed before neuron.
    ASSERT_TRUE(read(reordered, R"({"manifest":{"modelnumber":"U60","revision":"2.1","serial":"SN42","hwaddr":"00:d0:71:00:00:01",)"
                                R"("uniqueId":{"usb":{"serial":"A1"},"neuron":{"id":"00D071000001","chip":"FT5000"}}}})").ok);
    EXPECT_FALSE(reordered.equals(a));

    Manifest otherText(a);
    Manifest::ManifestData* otherData = otherText.getManifestData();
    ASSERT_NE(otherData, nullptr);
    otherData->clearModelnumber();
    EXPECT_FALSE(otherText.equals(a));
}
