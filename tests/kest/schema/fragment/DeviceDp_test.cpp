/*
 * Tests a data point made of a value part and a cfg whose class depends on a type text. The value
 * part mostly tolerates members of the wrong kind, and a read replaces the cfg with a new one of
 * the class its type names. The later tests cover lending: `shareCfgOf` lets a copy use the live
 * point's cfg object until one side changes it or is destroyed, after which each side stands
 * alone. Addresses and written texts together show whether a cfg is shared, kept or replaced.
 */
#include "kest/schema/fragment/DeviceDp.h"

#include "kest/base/Logger.h"

#include "kest/JsonTestText.h"
#include "kest/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace kest::testing;
using kest::base::Logger;
using kest::json::Value;
using kest::schema::fragment::DeviceDp;
using kest::schema::fragment::dp::Dat;
using kest::schema::fragment::dp::DriverDpCfgBase;
using kest::schema::fragment::dp::cfg::DriverCpCfg;
using kest::schema::fragment::dp::cfg::DriverDpCfg;

namespace {

// A missing value is written as null, while a missing raw status, value type or log time is left
// out.
const std::string kDefaultDat = R"({"status":{},"lastUpdate":"","value":null})";
const std::string kDefaultDpCfg =
    R"({"type":"/~/type/dpCfg","tag":{},"forward":{},"lastUpdate":"","direction":"in",)"
    R"("handle":-1,"length":0,"address":null,"dynamicType":"static"})";
// Holds all the members of the value part in written order and with non-default values, so it
// serves both the round trip and the tests that remove or replace one member.
const std::string kFullDat = R"({"status":{"online":true,"fault":false},"rawStatus":4,"valueType":"/~/type/nv/SNVT_temp",)"
                             R"("logtime":"2024-05-01T10:00:00Z","lastUpdate":"2024-05-01T10:00:01Z",)"
                             R"("value":{"temp":21.5,"unit":"C"}})";

// These ask for the real class of the cfg object. `isCp()` goes by the type text, and after
// `setCfg` the two can disagree.
bool isCpCfg(const DeviceDp& dp) { return dynamic_cast<const DriverCpCfg*>(&dp.getCfg()) != nullptr; }
bool isDpCfg(const DeviceDp& dp) { return dynamic_cast<const DriverDpCfg*>(&dp.getCfg()) != nullptr; }

TEST(Dat, WritesItsMembersInOrderAndReadsThemBack)
{
    EXPECT_EQ(Dat().stringify(), kDefaultDat);
    Dat dat;
    ReadResult r = read(dat, kFullDat);
    ASSERT_TRUE(r.ok) << r.report;
    EXPECT_EQ(dat.stringify(), kFullDat);
    EXPECT_EQ(dat.getRawStatus(), 4);
    ASSERT_NE(dat.getValueType(), nullptr);
    EXPECT_EQ(*dat.getValueType(), "/~/type/nv/SNVT_temp");
    EXPECT_TRUE(dat.hasStatus());
    EXPECT_TRUE(dat.hasLastUpdate());
}

TEST(Dat, AbsentMembersAreKeptOrCleared)
{
    struct Case {
        const char* key;
        const char* written;
    };
    // Three outcomes: status and last update keep their old values, raw status, value type and log
    // time disappear, and the value turns into null. "<absent>" stands for a member that is not
    // written at all.
    const Case cases[] = {
        {"status", R"({"online":true,"fault":false})"},
        {"rawStatus", "<absent>"},
        {"valueType", "<absent>"},
        {"logtime", "<absent>"},
        {"lastUpdate", R"("2024-05-01T10:00:01Z")"},
        {"value", "null"},
    };
    const Value full = parse(kFullDat);
    for (const Case& c : cases) {
        Dat dat;
        ASSERT_TRUE(read(dat, full).ok);
        // The second read lacks exactly one key, so the outcome belongs to that key.
        ASSERT_TRUE(read(dat, without(full, c.key)).ok) << c.key;
        EXPECT_EQ(writtenMember(dat, c.key), c.written) << c.key;
    }
    // After any read the value is present, a JSON null when it was missing.
    Dat dat;
    ASSERT_TRUE(read(dat, "{}").ok);
    ASSERT_TRUE(dat.hasValue());
    EXPECT_TRUE(dat.getValue()->isNull());
    EXPECT_FALSE(dat.hasLastUpdate());
}

TEST(Dat, MembersOfOtherKinds)
{
    Dat dat;
    ASSERT_TRUE(read(dat, kFullDat).ok);
    {
        LogCapture debug(Logger::DEBUG);
        // Four tolerated inputs in one read: 7.9 is cut to 7 with a debug line, a numeric time
        // becomes an empty text, a numeric value type clears the member, and a null status keeps
        // the old flags.
        ASSERT_TRUE(read(dat, R"({"rawStatus":7.9,"lastUpdate":5,"valueType":1,"status":null})").ok);
        const std::string out = debug.text();
        EXPECT_NE(out.find("[Dat::fromJson] [rawStatus] '7.900000' -> '7'"), std::string::npos) << out;
    }
    EXPECT_EQ(dat.getRawStatus(), 7);
    EXPECT_EQ(dat.getLastUpdate(), "");
    EXPECT_FALSE(dat.hasValueType());
    // The two flags are "online" and "fault" from the first read.
    EXPECT_EQ(dat.getStatus().size(), 2u);

    // A raw status given as text is not converted but clears the member, although 7.9 was accepted
    // above. The number 1 becomes the flag true, and the new status replaces both old flags.
    ASSERT_TRUE(read(dat, R"({"rawStatus":"7","status":{"a":1}})").ok);
    EXPECT_FALSE(dat.hasRawStatus());
    EXPECT_EQ(writtenMember(dat, "status"), R"({"a":true})");

    // A null flag is the one way to fail, without a fault text.
    ReadResult r = read(dat, R"({"status":{"a":null}})");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.report, kClean);
}

TEST(Dat, CompareCopyAndAssign)
{
    Dat a, b;
    ASSERT_TRUE(read(a, kFullDat).ok);
    ASSERT_TRUE(read(b, kFullDat).ok);
    EXPECT_TRUE(a.equals(b));
    // The log time alone makes the two unequal; `assign` then brings it over.
    b.setLogtime("other");
    EXPECT_FALSE(a.equals(b));
    a.assign(b);
    EXPECT_TRUE(a.equals(b));

    struct Change {
        const char* what;
        void (*apply)(Dat&);
    };
    // Each entry alters one member, by changing or clearing it, so a member that `equals` forgot
    // would show up under its own name.
    const Change changes[] = {
        {"value", [](Dat& d) { d.setValue(Value(22)); }},
        {"value absent", [](Dat& d) { d.clearValue(); }},
        {"rawStatus", [](Dat& d) { d.clearRawStatus(); }},
        {"valueType", [](Dat& d) { d.setValueType("/~/type/x"); }},
        {"lastUpdate", [](Dat& d) { d.setLastUpdate("later"); }},
        {"status", [](Dat& d) { d.getStatus()["online"] = false; }},
    };
    for (const Change& c : changes) {
        Dat changed(a);
        EXPECT_TRUE(changed.equals(a)) << c.what;
        c.apply(changed);
        EXPECT_FALSE(changed.equals(a)) << c.what;
        // Asked from both sides, because a member present on one side only could be missed in one
        // direction.
        EXPECT_FALSE(a.equals(changed)) << c.what;
        // Assigning must also bring back members that the change had cleared.
        changed.assign(a);
        EXPECT_TRUE(changed.equals(a)) << c.what;
    }

    Dat cleared;
    cleared.assign(Dat()); // absent members of the source clear
    a.assign(cleared);
    EXPECT_EQ(a.stringify(), kDefaultDat);
    // Comparing with an object of another class gives false.
    EXPECT_FALSE(a.equals(DriverDpCfg()));
}

TEST(DeviceDp, DefaultWritesTheExactText)
{
    EXPECT_EQ(DeviceDp().stringify(), R"({"dat":)" + kDefaultDat + R"(,"cfg":)" + kDefaultDpCfg + "}");
    EXPECT_TRUE(isDpCfg(DeviceDp()));
    EXPECT_TRUE(isCpCfg(DeviceDp(true)));
    EXPECT_TRUE(isDpCfg(DeviceDp(false)));
}

TEST(DeviceDp, CfgKindFollowsTheTypeOnRead)
{
    struct Case {
        const char* json;
        bool cp;
    };
    // Only the exact text "/~/type/cpCfg" inside a cfg object selects the other class. Different
    // case, a numeric type or a cfg that is itself a text give the default class, and the read
    // still succeeds.
    const Case cases[] = {
        {R"({"cfg":{"type":"/~/type/cpCfg"}})", true},
        {"{}", false},
        {R"({"cfg":{"type":"/~/type/dpCfg"}})", false},
        {R"({"cfg":{"type":"/~/type/CPCFG"}})", false},
        {R"({"cfg":{"type":5}})", false},
        {R"({"cfg":"/~/type/cpCfg"})", false},
    };
    // One object serves all cases on purpose: the first makes it a cp cfg, and the empty document
    // after it must turn it back.
    DeviceDp dp;
    for (const Case& c : cases) {
        ReadResult r = read(dp, c.json);
        ASSERT_TRUE(r.ok) << c.json << r.report;
        EXPECT_EQ(isCpCfg(dp), c.cp) << c.json;
        EXPECT_EQ(dp.getCfg().isCp(), c.cp) << c.json;
    }

    // The cfg is always rebuilt: what the old one held does not survive.
    ASSERT_TRUE(read(dp, R"({"cfg":{"tag":{"x":true},"handle":4}})").ok);
    // The handle returns from 4 to its default -1, although an empty cfg object names no handle.
    ASSERT_TRUE(read(dp, R"({"cfg":{}})").ok);
    EXPECT_EQ(dp.getCfg().getHandle(), -1);
    EXPECT_TRUE(dp.getCfg().getTag().empty());

    // JSON null changes nothing.
    ASSERT_TRUE(read(dp, R"({"dat":{"value":1},"cfg":{"type":"/~/type/cpCfg","handle":2}})").ok);
    const std::string held = dp.stringify();
    ASSERT_TRUE(read(dp, "null").ok);
    EXPECT_EQ(dp.stringify(), held);
}

TEST(DeviceDp, CfgKindFollowsAssignButNotSetCfg)
{
    DeviceDp cpSource(true);
    cpSource.getCfgChangeable().setHandle(8);
    // The cast holds because the point was constructed with true.
    static_cast<DriverCpCfg&>(cpSource.getCfgChangeable()).setDisableFb(true);

    DeviceDp dp;
    static_cast<DriverDpCfg&>(dp.getCfgChangeable()).setPropagationHeartbeat(30.0f);
    // `setCfg` copies what both cfg classes have in common: handle 8 arrives, but the object keeps
    // its class and its own heartbeat.
    dp.setCfg(cpSource.getCfg());
    EXPECT_TRUE(isDpCfg(dp));
    EXPECT_EQ(dp.getCfg().getHandle(), 8);
    EXPECT_TRUE(dp.getCfg().hasPropagationHeartbeat()); // its own part stays
    EXPECT_FALSE(dp.equals(cpSource));

    EXPECT_TRUE(dp.getCfg().isCp()); // the type text came over with the shared part
    dp.assign(cpSource);
    // Asserted, since the next line casts to this class without a check.
    ASSERT_TRUE(isCpCfg(dp)); // still switches to the class the text names
    EXPECT_TRUE(static_cast<const DriverCpCfg&>(dp.getCfg()).getDisableFb());
    EXPECT_TRUE(dp.equals(cpSource));

    // The switch works in the other direction too, and nothing of the cp cfg is left in the text.
    dp.assign(DeviceDp());
    EXPECT_TRUE(isDpCfg(dp));
    EXPECT_EQ(dp.stringify(), DeviceDp().stringify());

    // Copies are deep and keep the kind.
    DeviceDp copy(cpSource);
    EXPECT_TRUE(isCpCfg(copy));
    // Different addresses show two cfg objects; equal content alone would not rule out sharing.
    EXPECT_NE(&copy.getCfg(), &cpSource.getCfg());
    EXPECT_TRUE(copy.equals(cpSource));
    std::unique_ptr<DeviceDp> clone(cpSource.clone());
    EXPECT_TRUE(clone->equals(cpSource));

    DeviceDp ensured(true);
    ensured.ensureCfg(false); // an existing cfg is kept whatever its kind
    EXPECT_TRUE(isCpCfg(ensured));

    Dat dat;
    dat.setLastUpdate("now");
    dp.setDat(dat);
    EXPECT_EQ(dp.getDat().getLastUpdate(), "now");
    EXPECT_FALSE(dp.equals(dat));
}

// The live data point and the copy that reads its cfg (as the host's view of a device
// does): a change on either side never shows through the other, and a change on the live
// side keeps the cfg object the driver's pointers reach.
TEST(DeviceDp, AChangeToASharedCfgStaysOnItsSide)
{
    // The two texts differ only in the label, so a changed cfg text can be traced to the change
    // under test.
    const std::string kPoint = R"({"cfg":{"type":"/~/type/dpCfg","valueType":"number","label":"old"},"dat":{"value":1}})";
    const std::string kNew = R"({"cfg":{"type":"/~/type/dpCfg","valueType":"number","label":"new"},"dat":{"value":1}})";
    struct Case {
        const char* name;
        // Tells which side is changed; the other side is then the one that must not move.
        bool onLive;
        bool keepsObject; // a read rebuilds the cfg
        std::function<void(DeviceDp&)> change;
    };
    // Returns an owner, not a reference. In the lambdas below the temporary lives until the full
    // call ends, so the cfg taken from it stays valid while it is copied.
    const auto newPoint = [&] {
        auto dp = std::make_shared<DeviceDp>();
        read(*dp, kNew);
        return dp;
    };
    const std::function<void(DeviceDp&)> byAccessor = [](DeviceDp& d) { d.getCfgChangeable().setLabel("new"); };
    const std::function<void(DeviceDp&)> bySetCfg = [&](DeviceDp& d) { d.setCfg(newPoint()->getCfg()); };
    const std::function<void(DeviceDp&)> byAssign = [&](DeviceDp& d) { d.assign(*newPoint()); };
    const std::function<void(DeviceDp&)> byRead = [&](DeviceDp& d) { EXPECT_TRUE(read(d, kNew).ok); };
    // Replaces the cfg directly, with the other class, without reading a whole point.
    const std::function<void(DeviceDp&)> byNewCfg = [](DeviceDp& d) {
        kest::base::JsonParsingStack stack;
        d.createCfg(parse(R"({"type":"/~/type/cpCfg"})"), stack);
    };
    // On the live side a read and a new cfg replace the object, so its address is not checked. A
    // change to the copy must leave the live object where it is, whatever the kind of change.
    const Case cases[] = {
        {"live, accessor", true, true, byAccessor}, {"live, setCfg", true, true, bySetCfg},
        {"live, assign", true, true, byAssign},     {"live, read", true, false, byRead},
        {"live, new cfg", true, false, byNewCfg},   {"copy, accessor", false, true, byAccessor},
        {"copy, setCfg", false, true, bySetCfg},    {"copy, assign", false, true, byAssign},
        {"copy, read", false, true, byRead},        {"copy, new cfg", false, true, byNewCfg},
    };
    for (const Case& c : cases) {
        DeviceDp live;
        ASSERT_TRUE(read(live, kPoint).ok);
        std::unique_ptr<DeviceDp> copy(live.clone());
        // The clone starts with a cfg of its own; this call makes it use the live one instead.
        copy->shareCfgOf(live);
        // Without a shared object at the start, the checks below would pass and prove nothing.
        ASSERT_EQ(&live.getCfg(), &copy->getCfg()) << c.name;
        // Kept for comparing addresses and not dereferenced later, as some changes replace the
        // object.
        const DriverDpCfgBase* liveCfg = &live.getCfg();
        // Taken as text before the change, because both sides still reach the same object here.
        const std::string before = live.getCfg().stringify();

        DeviceDp& changed = c.onLive ? live : *copy;
        const DeviceDp& other = c.onLive ? *copy : live;
        c.change(changed);
        EXPECT_EQ(before, other.getCfg().stringify()) << c.name;
        EXPECT_NE(before, changed.getCfg().stringify()) << c.name;
        if (c.keepsObject) {
            EXPECT_EQ(liveCfg, &live.getCfg()) << c.name;
        }
        // The first change ends the link for both sides, whichever of them made it.
        EXPECT_FALSE(live.sharesCfg()) << c.name;
        EXPECT_FALSE(copy->sharesCfg()) << c.name;
    }
}

// Taking the live point's value part leaves the shared cfg shared.
TEST(DeviceDp, AssignFromTheLenderCopiesOnlyTheValue)
{
    DeviceDp live;
    ASSERT_TRUE(read(live, R"({"cfg":{"type":"/~/type/dpCfg","label":"a"},"dat":{"value":1}})").ok);
    DeviceDp copy(live);
    copy.shareCfgOf(live);
    // Changing the value part does not end the sharing: the copy still holds 1 while the live
    // point holds 2.
    live.getDat().setValue(Value(2));
    copy.assign(live);
    EXPECT_TRUE(copy.equals(live));
    // The same address after `assign` shows that the copy took over the value 2 without getting a
    // cfg of its own.
    EXPECT_EQ(&live.getCfg(), &copy.getCfg());
}

// One copy at a time reads a live cfg, and a copy lends nothing: a second link would
// miss the live side's next change.
TEST(DeviceDp, ACfgIsLentToOneCopyAtATime)
{
    DeviceDp live;
    ASSERT_TRUE(read(live, R"({"cfg":{"type":"/~/type/dpCfg","label":"old"}})").ok);
    DeviceDp first(live);
    DeviceDp second(live);
    // The first request gets the link. The next three are refused without an error: the cfg is
    // already lent, `first` is itself a borrower, and a point cannot borrow from itself.
    first.shareCfgOf(live);
    second.shareCfgOf(live);
    DeviceDp third(first);
    third.shareCfgOf(first);
    live.shareCfgOf(live);
    EXPECT_EQ(&live.getCfg(), &first.getCfg());
    EXPECT_NE(&live.getCfg(), &second.getCfg());
    EXPECT_NE(&first.getCfg(), &third.getCfg());

    // Ends the link with `first`, which keeps the old content as its own. The other two had their
    // own cfg all along, so "old" is expected from all three.
    live.getCfgChangeable().setLabel("new");
    for (const DeviceDp* copy : {&first, &second, &third}) EXPECT_EQ("old", *copy->getCfg().getLabel());
    // Free again: the next copy may read it.
    second.shareCfgOf(live);
    EXPECT_EQ(&live.getCfg(), &second.getCfg());
}

// Either side may be destroyed first; the other keeps a whole cfg (the address
// sanitizer shows a dangling or doubly freed one).
TEST(DeviceDp, EitherSideOfASharedCfgMayGoFirst)
{
    for (const bool liveFirst : {true, false}) {
        auto live = std::make_unique<DeviceDp>();
        ASSERT_TRUE(read(*live, R"({"cfg":{"type":"/~/type/dpCfg","label":"kept"}})").ok);
        std::unique_ptr<DeviceDp> copy(live->clone());
        copy->shareCfgOf(*live);
        // References to the two owners let the same steps run for both orders of destruction.
        std::unique_ptr<DeviceDp>& first = liveFirst ? live : copy;
        std::unique_ptr<DeviceDp>& last = liveFirst ? copy : live;
        first.reset();
        // The survivor must notice that its partner is gone, or a later change would reach into a
        // destroyed object.
        EXPECT_FALSE(last->sharesCfg()) << liveFirst;
        // When the live point goes first, the copy must still have the cfg that it had only
        // borrowed.
        EXPECT_EQ("kept", *last->getCfg().getLabel()) << liveFirst;
        last->getCfgChangeable().setLabel("changed");
        EXPECT_EQ("changed", *last->getCfg().getLabel()) << liveFirst;
    }
}

TEST(DeviceDp, FaultsCarryTheirPath)
{
    struct Case {
        const char* json;
        const char* report;
    };
    // -5 and 70000 lie on either side of 0..65535, tried with both cfg classes. The path starts at
    // the point, so it names the cfg and then the member; the null flag fails without a path.
    const Case cases[] = {
        {R"({"cfg":{"length":-5}})", "/cfg/length : out of range (0..65535)"},
        {R"({"cfg":{"type":"/~/type/cpCfg","length":70000}})", "/cfg/length : out of range (0..65535)"},
        {R"({"dat":{"status":{"a":null}}})", " : (no explicit fault message)"},
    };
    for (const Case& c : cases) {
        // A new point for each case, so a failed read cannot influence the next one.
        DeviceDp dp;
        ReadResult r = read(dp, c.json);
        EXPECT_FALSE(r.ok) << c.json;
        EXPECT_EQ(r.report, c.report) << c.json;
    }
}

TEST(DeviceDp, TraceLinesNameTheObject)
{
    // The capture must start before the first constructor runs. The inner block then destroys the
    // points before the text is taken; otherwise the destructor line would be missing.
    LogCapture trace(Logger::TRACE);
    {
        DeviceDp a;
        DeviceDp b(true);
        DeviceDp c(a);
    }
    const std::string out = trace.text();
    EXPECT_NE(out.find("[DeviceDp::DeviceDp][DEFAULT] "), std::string::npos) << out;
    EXPECT_NE(out.find("[DeviceDp::DeviceDp][isCp=T] "), std::string::npos) << out;
    EXPECT_NE(out.find("[DeviceDp::DeviceDp][COPY] "), std::string::npos) << out;
    EXPECT_NE(out.find("[DeviceDp::~DeviceDp] "), std::string::npos) << out;
}

} // namespace
