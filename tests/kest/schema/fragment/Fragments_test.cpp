/*
 * Checks the smaller schema fragments: protocol port and status, USB interface data, plain base
 * classes, tag trees and enumeration texts. Many reads go through readClean, which demands an
 * empty fault report even when the read fails, so success or failure shows in the return value
 * alone. The types differ in how a second read treats old content: IfaceUSB keeps what is absent,
 * while a Tag starts over.
 */
#include "kest/json/Value.h"
#include "kest/schema/Object.h"
#include "kest/schema/fragment/DeviceAddress.h"
#include "kest/schema/fragment/IfaceUSB.h"
#include "kest/schema/fragment/ServiceProtocol.h"
#include "kest/schema/SchemaKeys.h"
#include "kest/schema/fragment/TagContent.h"
#include "kest/schema/fragment/TcpIpSetup.h"
#include "kest/schema/fragment/dp/DriverDpCfgBase.h"
#include "kest/schema/fragment/dp/cfg/Rest.h"
#include "kest/schema/fragment/tagContent/Tag.h"

#include "kest/JsonTestText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using kest::base::JsonParsingStack;
using kest::json::Value;
using namespace kest::schema::fragment;
using kest::schema::fragment::tagContent::Tag;
using kest::schema::fragment::tagContent::True;
using namespace kest::testing;

namespace {

// A read that must leave no fault text on the stack, whatever it returns.
bool readClean(kest::base::JsonSchema& object, const std::string& text)
{
    const ReadResult r = read(object, text);
    EXPECT_EQ(r.report, kClean) << text;
    return r.ok;
}

} // namespace

TEST(ServiceProtocol, PortIsRequiredAndStatusAlwaysWritten)
{
    ServiceProtocol p;
    EXPECT_EQ(p.stringify(0), R"({"port":0,"status":{}})");
    ASSERT_TRUE(readClean(p, R"({"port":8080})"));
    EXPECT_EQ(p.getPort(), 8080u);
    EXPECT_EQ(p.stringify(0), R"({"port":8080,"status":{}})");
    ASSERT_TRUE(readClean(p, R"({"status":{"up":true},"port":1})"));
    EXPECT_EQ(p.stringify(0), R"({"port":1,"status":{"up":true}})");

    // Port must be an integer: text, a fraction, a missing member and null each fail. The last row
    // has a valid port and fails on the null inside status.
    const char* failing[] = {R"({"port":"80"})", R"({"port":80.5})", R"({})", R"({"port":null})",
                             R"({"port":1,"status":{"x":null}})"};
    for (const char* in : failing) {
        ServiceProtocol q;
        EXPECT_FALSE(readClean(q, in)) << in;
    }

    ServiceProtocol a, b;
    a.setPort(5);
    a.getStatus()["s"] = true;
    EXPECT_FALSE(a.equals(b));
    b.assign(a);
    EXPECT_TRUE(a.equals(b));
    b.getStatus()["s"] = false;
    EXPECT_FALSE(a.equals(b));
    EXPECT_FALSE(a.equals(IfaceUSB()));
}

TEST(IfaceUSB, PresentMembersReplaceAbsentOnesStay)
{
    IfaceUSB usb;
    EXPECT_EQ(usb.stringify(0), "{}");
    ASSERT_TRUE(readClean(usb, R"({"product":"p","interface":"i","port":"1-2","deviceClass":9,"manufacturer":"m"})"));
    // Only productId changes: a null product is treated as absent, so "p" stays, along with the
    // members not named.
    ASSERT_TRUE(readClean(usb, R"({"productId":1234,"product":null})"));
    EXPECT_EQ(usb.stringify(0), R"({"port":"1-2","interface":"i","deviceClass":9,"productId":1234,)"
                                R"("manufacturer":"m","product":"p"})");
    // A present member of the wrong kind does replace: 5 as manufacturer gives an empty text, "x"
    // as interfaceClass gives 0, and 2.7 is cut to 2.
    ASSERT_TRUE(readClean(usb, R"({"manufacturer":5,"interfaceClass":"x","deviceProtocol":2.7})"));
    EXPECT_EQ(usb.stringify(0), R"({"port":"1-2","interface":"i","interfaceClass":0,"deviceClass":9,)"
                                R"("deviceProtocol":2,"productId":1234,"manufacturer":"","product":"p"})");

    IfaceUSB copy(usb), other;
    EXPECT_TRUE(copy.equals(usb));
    ASSERT_TRUE(readClean(other, R"({"port":"1-2"})"));
    copy.assign(other);
    EXPECT_TRUE(copy.equals(other)) << "absent fields of the other are cleared";
    EXPECT_EQ(copy.stringify(0), R"({"port":"1-2"})");
}

TEST(DeviceAddressAndTagContent, PlainBasesHoldNothing)
{
    DeviceAddress a, b;
    ServiceProtocol unrelated;
    EXPECT_TRUE(a.equals(b));
    EXPECT_TRUE(a.equals(unrelated)) << "a plain address equals anything";
    EXPECT_EQ(a.stringify(0), "null");
    std::unique_ptr<DeviceAddress> c(a.clone());
    EXPECT_TRUE(readClean(*c, R"({"x":1})"));

    TagContent t;
    EXPECT_TRUE(t.equals(True()));
    EXPECT_TRUE(t.equals(Tag()));
    // The plain content equals both derived kinds but not an address, so it does look at the
    // other's type, unlike the plain address above.
    EXPECT_FALSE(t.equals(a));
    EXPECT_FALSE(t.isContainer());
    EXPECT_FALSE(t.isEmpty());
    EXPECT_EQ(t.stringify(0), "null");
}

TEST(Tag, DropsFalseLabelsAndReadsGroups)
{
    // The second row shows which values count as a label: 1, an empty string and an empty array
    // do, while 0, 0.0 and null are dropped like false. Groups stay even when nothing is left in
    // them, as "h" does once its false label is gone.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {R"({"a":true,"b":false,"c":{"d":true}})", R"({"a":true,"c":{"d":true}})"},
        {R"({"x":1,"y":0,"z":null,"s":"","n":0.0,"arr":[]})", R"({"x":true,"s":true,"arr":true})"},
        {R"({"e":{}})", R"({"e":{}})"},
        {R"({"g":{"h":{"i":false}}})", R"({"g":{"h":{}}})"},
        {"null", "{}"},
        {"[1,2]", "{}"},
    };
    for (const Case& c : cases) {
        Tag tag;
        // Placed before the read to show that old children go, also for null and an array, which
        // succeed with an empty tag.
        tag["stale"] = new True();
        ASSERT_TRUE(readClean(tag, c.in)) << c.in;
        EXPECT_EQ(tag.stringify(0), c.out) << c.in;
    }

    Tag tag;
    ASSERT_TRUE(readClean(tag, R"({"a":true,"e":{}})"));
    TagContent* leaf = tag["a"];
    TagContent* group = tag["e"];
    EXPECT_FALSE(leaf->isContainer());
    EXPECT_TRUE(group->isContainer());
    EXPECT_TRUE(group->isEmpty());
    EXPECT_TRUE(tag.isContainer());
    EXPECT_FALSE(tag.isEmpty());

    // the path stays right inside nested groups
    JsonParsingStack s;
    s.push("tag");
    ASSERT_TRUE(tag.fromJson(parse(R"({"g":{"h":true}})"), s));
    // Reading "g" and "h" has to take back each name it pushes, or later faults would report a
    // wrong path.
    EXPECT_EQ(s.getPath(), "/tag");
}

TEST(Tag, CompareInOrderAndCopyDeeply)
{
    Tag tag;
    ASSERT_TRUE(readClean(tag, R"({"a":true,"g":{"b":true}})"));
    std::unique_ptr<Tag> clone(tag.clone());
    EXPECT_TRUE(tag.equals(*clone));
    EXPECT_TRUE(tag.equals(tag));
    // The group in the clone is a separate object, so a change inside it cannot reach the
    // original.
    EXPECT_NE((*clone)["g"], tag["g"]);
    (*clone)["c"] = new True();
    EXPECT_FALSE(tag.equals(*clone));

    Tag reordered;
    ASSERT_TRUE(readClean(reordered, R"({"g":{"b":true},"a":true})"));
    EXPECT_FALSE(tag.equals(reordered)) << "insertion order counts";

    EXPECT_FALSE(True().equals(Tag()));
    EXPECT_FALSE(Tag().equals(True()));
    EXPECT_TRUE(True().equals(True()));
    JsonParsingStack s;
    True t;
    EXPECT_TRUE(t.fromJson(parse("true"), s));
    EXPECT_FALSE(t.fromJson(parse("1"), s));
    EXPECT_EQ(t.stringify(0), "true");

    // assign replaces children by copies, even where a leaf meets a group
    Tag target;
    // Here "g" is a leaf, while in the source it is a group, and the group wins. "x" has no match
    // and goes, and the order becomes that of the source, "a" before "g".
    ASSERT_TRUE(readClean(target, R"({"g":true,"x":true})"));
    target.assign(tag);
    EXPECT_EQ(target.stringify(0), R"({"a":true,"g":{"b":true}})");
    EXPECT_TRUE(target.equals(tag));
    target.assign(True());
    EXPECT_TRUE(target.equals(tag)) << "a non-map copies nothing";
    Tag copy(tag);
    EXPECT_TRUE(copy.equals(tag));
}

TEST(EnumerationTexts, ValuesOutsideShareOneEmptyText)
{
    using kest::schema::fragment::dp::DriverDpCfgBase;
    using CfgRest = kest::schema::fragment::dp::cfg::Rest;
    // None of these values has a text of its own. Storing addresses works because toString returns
    // a reference, and it lets the loop prove that the result is one shared string and not merely
    // an equal one.
    const std::string* texts[] = {
        &TcpIpSetup::toString(static_cast<TcpIpSetup::E_EthernetBandwidth>(5)),
        &TcpIpSetup::Address::toString(static_cast<TcpIpSetup::Address::E_ConfigMode>(0)),
        &DriverDpCfgBase::toString(static_cast<DriverDpCfgBase::E_Direction>(0)),
        &DriverDpCfgBase::toString(static_cast<DriverDpCfgBase::E_Event>(4)),
        &DriverDpCfgBase::toString(static_cast<DriverDpCfgBase::E_DynamicType>(-1)),
        &CfgRest::toString(CfgRest::M_UNKNOWN),
    };
    for (const std::string* text : texts) {
        EXPECT_EQ(*text, "");
        EXPECT_EQ(text, &kest::schema::SchemaKeys::emptyText());
    }
}
