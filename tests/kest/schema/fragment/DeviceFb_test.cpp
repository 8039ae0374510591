/*
 * Checks how a function block is read from JSON, written back, compared and assigned, largely by
 * comparing the written text exactly. Several tests read twice into the same object, since only a
 * filled one shows which members an incomplete read keeps and which it resets. Failing reads are
 * judged by the report of the parsing stack, which carries the path to the offending member when a
 * fault text was set.
 */
#include "kest/schema/fragment/DeviceFb.h"

#include "kest/JsonTestText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace kest::testing;
using kest::base::JsonParsingStack;
using kest::base::TJsonMap;
using kest::json::Value;
using kest::schema::fragment::DeviceDp;
using kest::schema::fragment::DeviceFb;
using kest::schema::fragment::dp::DriverDpCfgBase;
using kest::schema::fragment::dp::cfg::DriverCpCfg;
using kest::schema::fragment::dp::cfg::DriverDpCfg;

namespace {

// Written by an untouched block. Optional members such as label, status and rest are left out,
// while tag, handle, lastUpdate and dp appear even when they hold nothing, with -1 as the handle.
const std::string kDefaultFb =
    R"({"meta":{"type":"/~/type/fb","tag":{},"handle":-1,"lastUpdate":""},"dp":{}})";

// Members stand in the order the writer emits them, because the round trip compares text. This
// string must be defined before kHostFb, which splices it in: strings in one source file are
// initialized in order of definition.
const std::string kFullMeta =
    R"({"type":"/~/type/fb/SFPTthermostat","description":"Room thermostat","label":"Thermostat",)"
    R"("eid":"fb-7","tag":{"hvac":true,"zone":{"north":true}},"status":{"online":true,"alarm":false},)"
    R"("hidden":false,"handle":2,"dynamicType":"changeable","lastUpdate":"2024-05-01T10:00:00Z"})";

// As a host sends it: data points of both kinds, forwarding, REST entries, tags.
const std::string kHostFb =
    R"({"meta":)" + kFullMeta + R"(,"dp":{)"
    R"("nvoTemp":{"dat":{"status":{"online":true},"rawStatus":0,"valueType":"/~/type/nv/SNVT_temp_p",)"
    R"("lastUpdate":"2024-05-01T10:00:01Z","value":21.5},)"
    R"("cfg":{"type":"/~/type/dpCfg","valueType":"/~/type/nv/SNVT_temp_p","label":"Temperature",)"
    R"("tag":{"sensor":true},"forward":{"/dat/value":{"/~/dev/9/fb/0/dp/nviTemp":true,)"
    R"("/~/dev/9/fb/1/dp/nviTemp":{"propagate":"driver","connection":{"type":"/~/type/connection","state":"up"}}}},)"
    R"("unit":"C","lastUpdate":"","direction":"out","handle":11,"length":2,"address":{"index":11,"selector":"0x3FF0"},)"
    R"("pollRate":0.1,"event":"ChangesOnly","dynamicType":"static","propagationHeartbeat":60.0,)"
    R"("propagationThrottle":0.5,"propagationThreshold":0.1}},)"
    R"("nviSetpoint":{"dat":{"status":{},"lastUpdate":"","value":null},)"
    R"("cfg":{"type":"/~/type/dpCfg","tag":{},"forward":{},"default":20.0,"lastUpdate":"","direction":"in",)"
    R"("handle":12,"length":2,"address":12,"readOnly":false,"dynamicType":"dynamic","maxRcvTime":120.0,)"
    R"("persistent":true}},)"
    R"("cpDelay":{"dat":{"status":{},"lastUpdate":"","value":[1,2]},)"
    R"("cfg":{"type":"/~/type/cpCfg","tag":{},"forward":{},"isArray":true,"lastUpdate":"","direction":"in-out",)"
    R"("handle":-1,"length":4,"address":null,"factor":0.5,"offset":-40.0,"dynamicType":"static",)"
    R"("persistent":false,"constant":true,"disableFb":true,"relatesTo":"/~/dev/9/fb/2"}}},)"
    R"("rest":{"setpoint":{"dat":{"status":{},"lastUpdate":"","value":{"v":1}},)"
    R"("cfg":{"methods":{"PUT":true,"GET":true},"acceptStream":true}}}})";

TEST(DeviceFb, DefaultWritesTheExactText)
{
    EXPECT_EQ(DeviceFb().stringify(), kDefaultFb);
    EXPECT_TRUE(DeviceFb().equals(DeviceFb()));
}

TEST(DeviceFb, HostJsonWritesBackMemberForMember)
{
    DeviceFb fb;
    ReadResult r = read(fb, kHostFb);
    ASSERT_TRUE(r.ok) << r.report;
    // Text equality covers member order and number format too, so a writer that put 60 for 60.0
    // would fail here even with equal values.
    EXPECT_EQ(fb.stringify(), kHostFb);

    ASSERT_EQ(fb.getDp().size(), 3u);
    // The entry whose cfg type is cpCfg comes back as DriverCpCfg, the dpCfg one as DriverDpCfg.
    // The getter returns a common base, so it takes a cast to see the kind.
    EXPECT_NE(dynamic_cast<const DriverCpCfg*>(&fb.getDp().find("cpDelay")->second->getCfg()), nullptr);
    EXPECT_NE(dynamic_cast<const DriverDpCfg*>(&fb.getDp().find("nvoTemp")->second->getCfg()), nullptr);
    EXPECT_FLOAT_EQ(fb.getDp().find("nvoTemp")->second->getCfg().getPollRate(), 0.1f);

    // A copy equals; data points in another order do not.
    DeviceFb copy(fb);
    EXPECT_TRUE(copy.equals(fb));
    DeviceFb reordered;
    Value v = parse(kHostFb);
    Value dps = v["dp"];
    v["dp"].clear();
    // The host order is nvoTemp, nviSetpoint, cpDelay. Swapping the first two is enough to make
    // the blocks unequal, though each entry has the same content.
    v["dp"]["nviSetpoint"] = dps["nviSetpoint"];
    v["dp"]["nvoTemp"] = dps["nvoTemp"];
    v["dp"]["cpDelay"] = dps["cpDelay"];
    ASSERT_TRUE(read(reordered, v).ok);
    EXPECT_FALSE(reordered.equals(fb));
}

TEST(DeviceFb, MetaAbsentMembersAreKeptOrCleared)
{
    struct Case {
        const char* key;
        const char* written;
    };
    const Case cases[] = {
        {"type", R"("/~/type/fb/SFPTthermostat")"},
        {"description", R"("Room thermostat")"},
        {"label", R"("Thermostat")"},
        {"eid", R"("fb-7")"},
        {"tag", "{}"},
        {"status", "<absent>"},
        {"hidden", "<absent>"},
        {"handle", "-1"},
        {"dynamicType", "<absent>"},
        {"lastUpdate", R"("")"},
    };
    const Value full = parse(kFullMeta);
    for (const Case& c : cases) {
        DeviceFb::Meta meta;
        ASSERT_TRUE(read(meta, full).ok);
        // The first read sets each member, so this one shows what absence does: the label keeps
        // Thermostat, while handle falls from 2 to -1 and hidden vanishes.
        ASSERT_TRUE(read(meta, without(full, c.key)).ok) << c.key;
        EXPECT_EQ(writtenMember(meta, c.key), c.written) << c.key;
    }

    // Other kinds: only a string replaces the description; label and eid
    // take the value's text reading; hidden and handle their conversions.
    DeviceFb::Meta meta;
    ASSERT_TRUE(read(meta, full).ok);
    // None of these odd kinds fails the read. 7.9 is cut to 7, 5 as a label gives an empty text,
    // and 2 leaves dynamicType absent although it was changeable before.
    ASSERT_TRUE(read(meta, R"({"description":5,"label":5,"eid":true,"hidden":1,"handle":7.9,"dynamicType":2})").ok);
    EXPECT_EQ(*meta.getDescription(), "Room thermostat");
    ASSERT_TRUE(meta.hasLabel());
    EXPECT_EQ(*meta.getLabel(), "");
    EXPECT_EQ(*meta.getEid(), "");
    EXPECT_TRUE(meta.hasHidden());
    EXPECT_TRUE(meta.getHidden());
    EXPECT_EQ(meta.getHandle(), 7);
    EXPECT_FALSE(meta.hasDynamicType());

    // Absent dynamicType read as 0 differs from the constructed 1.
    DeviceFb::Meta readEmpty;
    ASSERT_TRUE(read(readEmpty, "{}").ok);
    // Neither object writes dynamicType, so comparing the texts alone would miss the stored 0
    // against 1.
    EXPECT_EQ(readEmpty.stringify(), DeviceFb::Meta().stringify());
    EXPECT_FALSE(readEmpty.equals(DeviceFb::Meta()));
}

TEST(DeviceFb, MissingPartsKeepTheMetaButEmptyTheMaps)
{
    DeviceFb fb;
    ASSERT_TRUE(read(fb, kHostFb).ok);
    const std::string meta = writtenMember(fb, "meta");
    ASSERT_TRUE(read(fb, "{}").ok);
    EXPECT_EQ(writtenMember(fb, "meta"), meta);
    EXPECT_TRUE(fb.getDp().empty());
    EXPECT_TRUE(fb.getRest().empty());
    EXPECT_EQ(writtenMember(fb, "rest"), "<absent>");

    // A data point given as null is a default one with a data-point cfg.
    ASSERT_TRUE(read(fb, R"({"meta":null,"dp":{"x":null}})").ok);
    EXPECT_EQ(writtenMember(fb, "meta"), meta);
    ASSERT_EQ(fb.getDp().size(), 1u);
    EXPECT_TRUE(fb.getDp().find("x")->second->equals(DeviceDp()));
}

TEST(DeviceFb, FaultsNameTheDataPointAndTheFirstWins)
{
    struct Case {
        const char* json;
        const char* report;
    };
    // In the second row both 70000 and -5 are out of range, yet the report for a stays. The last
    // two rows fail on a null inside a status map, which sets no text; in the third, the bad
    // length under dp goes unreported too.
    const Case cases[] = {
        {R"({"dp":{"a":{},"b":{"cfg":{"length":-5}}}})", "/dp/b/cfg/length : out of range (0..65535)"},
        {R"({"dp":{"a":{"cfg":{"length":70000}},"b":{"cfg":{"length":-5}}}})",
         "/dp/a/cfg/length : out of range (0..65535)"},
        {R"({"meta":{"status":{"x":null}},"dp":{"a":{"cfg":{"length":-5}}}})", " : (no explicit fault message)"},
        {R"({"rest":{"r":{"dat":{"status":{"s":null}}}},"dp":{}})", " : (no explicit fault message)"},
    };
    for (const Case& c : cases) {
        DeviceFb fb;
        ReadResult r = read(fb, c.json);
        EXPECT_FALSE(r.ok) << c.json;
        EXPECT_EQ(r.report, c.report) << c.json;
    }

    // Inside a device's map of function blocks the block's name comes first.
    TJsonMap<DeviceFb> fbs;
    JsonParsingStack s;
    // The caller's own segment, pushed before the read, opens the path, and the names met on the
    // way down follow. 65536 is one past the largest length.
    s.push("fb");
    EXPECT_FALSE(fbs.fromJson(parse(R"({"f0":{},"f1":{"dp":{"nvo":{"cfg":{"length":65536}}}}})"), s));
    EXPECT_EQ(s.toString(), "/fb/f1/dp/nvo/cfg/length : out of range (0..65535)");
}

TEST(DeviceFb, AssignKeepsDataPointsOfMatchingNames)
{
    DeviceFb source;
    ASSERT_TRUE(read(source, kHostFb).ok);
    DeviceFb target;
    // One name is shared with the source and two are not, so the assignment has to update, add and
    // remove entries.
    ASSERT_TRUE(read(target, R"({"dp":{"nvoTemp":{},"old":{}},"rest":{"gone":{}}})").ok);
    const DeviceDp* kept = target.getDp().find("nvoTemp")->second;
    target = source;
    EXPECT_TRUE(target.equals(source));
    EXPECT_EQ(target.stringify(), kHostFb);
    // A matching data point is assigned into and not replaced, so a pointer to it taken before the
    // assignment stays valid.
    EXPECT_EQ(target.getDp().find("nvoTemp")->second, kept);
    EXPECT_EQ(target.getDp().find("old"), target.getDp().end());

    std::unique_ptr<DeviceFb> clone(source.clone());
    EXPECT_TRUE(clone->equals(source));
    clone->getMeta().setHandle(5);
    EXPECT_FALSE(clone->equals(source));
    clone->getMeta().assign(source.getMeta());
    EXPECT_TRUE(clone->equals(source));
    clone->getRest().clear();
    EXPECT_FALSE(clone->equals(source));
    EXPECT_FALSE(source.equals(source.getMeta()));
}

} // namespace
