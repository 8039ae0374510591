/*
 * Checks the configurations of data points and configuration properties, which share the base
 * DriverDpCfgBase. Texts with every member filled are read and written back, then read again with
 * one member missing, to pin down which members keep their value, which return to a default and
 * which vanish. Further tests cover the length range, the shortest float texts, the fallbacks of
 * the enumerations, and assignment and equality between the two kinds. The helpers read(),
 * writtenMember() and without() do the reading, pick one member from the written form and remove
 * one from the input.
 */
#include "kest/schema/fragment/dp/cfg/DriverCpCfg.h"
#include "kest/schema/fragment/dp/cfg/DriverDpCfg.h"

#include "kest/JsonTestText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

using namespace kest::testing;
using kest::json::Value;
using kest::schema::fragment::dp::DriverDpCfgBase;
using kest::schema::fragment::dp::cfg::DriverCpCfg;
using kest::schema::fragment::dp::cfg::DriverDpCfg;

namespace {

// These members are written even when nothing was set; the rest appear only once they are present.
const std::string kDefaultDp = R"({"type":"/~/type/dpCfg","tag":{},"forward":{},"lastUpdate":"","direction":"in",)"
                               R"("handle":-1,"length":0,"address":null,"dynamicType":"static"})";
// Differs from the data point in its type and in persistent, which a configuration property always
// writes and which starts as true.
const std::string kDefaultCp = R"({"type":"/~/type/cpCfg","tag":{},"forward":{},"lastUpdate":"","direction":"in",)"
                               R"("handle":-1,"length":0,"address":null,"dynamicType":"static","persistent":true})";

// Every member, in the written order. The type is not the class's own, so that
// keeping it can be told from resetting it.
const std::string kFullDp =
    R"({"type":"/~/type/myCfg","valueType":"/~/type/nv/SNVT_temp","label":"L","eid":"E","description":"D",)"
    R"("tag":{"a":true,"g":{"b":true}},"hidden":true,"forward":{"/dat/value":{"/~/x":true,)"
    R"("/~/y":{"propagate":"driver","connection":{"type":"/~/type/connection","error":"e"}}}},)"
    R"("unit":"C","default":21.5,"isArray":false,"lastUpdate":"2024-01-01T00:00:00Z","direction":"out",)"
    R"("handle":3,"length":2,"address":{"sel":1},"factor":0.5,"offset":-1.5,"pollRate":0.1,)"
    R"("event":"ChangesOnly","readOnly":true,"useAuthentication":false,"dynamicType":"dynamic",)"
    R"("propagationHeartbeat":60.0,"propagationThrottle":0.5,"maxRcvTime":120.0,"propagationThreshold":0.1,)"
    R"("persistent":false})";

// Persistent is false here because true is the default of this kind and would not show whether the
// member was read.
const std::string kFullCp =
    R"({"type":"/~/type/myCfg","label":"L","tag":{"a":true},"forward":{},"lastUpdate":"t","direction":"in-out",)"
    R"("handle":9,"length":4,"address":7,"pollRate":2.5,"dynamicType":"changeable","persistent":false,)"
    R"("constant":true,"deviceSpecific":false,"manufacturerOnly":true,"disableFb":true,"offlineDevice":false,)"
    R"("requireReset":true,"relatesTo":"/~/dev/1/fb/a"})";

TEST(DriverDpCfg, DefaultsWriteTheirExactTexts)
{
    EXPECT_EQ(DriverDpCfg().stringify(), kDefaultDp);
    EXPECT_EQ(DriverCpCfg().stringify(), kDefaultCp);
    EXPECT_FALSE(DriverDpCfg().isCp());
    EXPECT_TRUE(DriverCpCfg().isCp());
    // The default text above has no pollRate, yet the getter gives -1, so a caller needs
    // hasPollRate() to know whether a rate was configured.
    EXPECT_EQ(DriverDpCfg().getPollRate(), -1.0f);
    EXPECT_EQ(DriverDpCfg().getEvent(), DriverDpCfgBase::EV_ALWAYS);
    EXPECT_EQ(DriverDpCfg().getPropagationHeartbeat(), -1.0f);
}

TEST(DriverDpCfg, FullConfigurationsWriteBackMemberForMember)
{
    DriverDpCfg dp;
    ReadResult r = read(dp, kFullDp);
    ASSERT_TRUE(r.ok) << r.report;
    // An exact match also requires whole floats to keep their decimal point, as in 60.0, and the
    // members to be written in a fixed order.
    EXPECT_EQ(dp.stringify(), kFullDp);
    EXPECT_FLOAT_EQ(dp.getPropagationHeartbeat(), 60.0f);
    EXPECT_FLOAT_EQ(dp.getPollRate(), 0.1f);

    DriverCpCfg cp;
    r = read(cp, kFullCp);
    ASSERT_TRUE(r.ok) << r.report;
    EXPECT_EQ(cp.stringify(), kFullCp);
    EXPECT_TRUE(cp.getDisableFb());
}

TEST(DriverDpCfg, FloatsFollowTheShortestText)
{
    struct Case {
        const char* json;
        const char* written; // "<absent>" when not written
    };
    const Case cases[] = {
        {R"({"pollRate":0.1})", "0.1"},
        {R"({"pollRate":5})", "5.0"},
        {R"({"pollRate":0.3333333})", "0.3333333"},
        {R"({"pollRate":"5"})", "<absent>"},
        {R"({"pollRate":null})", "<absent>"},
    };
    for (const Case& c : cases) {
        DriverDpCfg cfg;
        ASSERT_TRUE(read(cfg, c.json).ok) << c.json;
        // The float nearest to 0.1 is about 0.100000001, but the shortest text that leads back to
        // the same float is "0.1". The text "5" is not converted to a number and counts as absent.
        EXPECT_EQ(writtenMember(cfg, "pollRate"), c.written) << c.json;
    }
    // Values given through the setters follow the same rule as values that were read.
    DriverDpCfg cfg;
    cfg.setPropagationThreshold(0.1f);
    cfg.setPropagationThrottle(2.2f);
    EXPECT_EQ(writtenMember(cfg, "propagationThreshold"), "0.1");
    EXPECT_EQ(writtenMember(cfg, "propagationThrottle"), "2.2");
}

TEST(DriverDpCfg, LengthMustLieInSixteenBits)
{
    struct Case {
        const char* json;
        bool ok;
        // The length held after the read, also when the read fails: a refused value is stored
        // before the fault is reported.
        int32_t stored;
    };
    // The bounds 0 and 65535 are accepted, and the values next to them, -1 and 65536, are refused.
    // The text "12" and the float 12.0 are no integers, so they give 0 without a fault.
    const Case cases[] = {
        {R"({"length":0})", true, 0},
        {R"({"length":65535})", true, 65535},
        {R"({"length":"12"})", true, 0},
        {R"({"length":12.0})", true, 0},
        {R"({"length":65536})", false, 65536},
        {R"({"length":-1})", false, -1},
        {R"({"length":-5})", false, -5},
        {R"({"length":70000})", false, 70000},
        {R"({"length":4294967301})", false, std::numeric_limits<int32_t>::max()}, // would wrap to 5 in 32 bits
    };
    for (const Case& c : cases) {
        DriverDpCfg cfg;
        // No row expects 99, so a read that left the length alone would be noticed.
        cfg.setLength(99);
        ReadResult r = read(cfg, c.json);
        EXPECT_EQ(r.ok, c.ok) << c.json;
        EXPECT_EQ(r.report, c.ok ? kClean : "/length : out of range (0..65535)") << c.json;
        // The last row gives 4294967296 + 5. It is stored as the largest 32-bit integer,
        // 2147483647, and so stays out of range.
        EXPECT_EQ(cfg.getLength(), c.stored) << c.json;
    }

    // The read stops at the fault: later members are not read.
    DriverDpCfg cfg;
    ASSERT_FALSE(read(cfg, R"({"length":-5,"pollRate":3})").ok);
    EXPECT_FALSE(cfg.hasPollRate());
}

TEST(DriverDpCfg, EnumerationTexts)
{
    struct Direction {
        const char* text;
        DriverDpCfgBase::E_Direction value;
    };
    // An unknown text gives in-out here, while the direction of a new configuration is "in".
    const Direction directions[] = {{"in", DriverDpCfgBase::DIR_IN},       {"out", DriverDpCfgBase::DIR_OUT},
                                    {"in-out", DriverDpCfgBase::DIR_INOUT}, {"IN", DriverDpCfgBase::DIR_INOUT},
                                    {"OUT", DriverDpCfgBase::DIR_INOUT},    {"", DriverDpCfgBase::DIR_INOUT}};
    for (const Direction& c : directions) EXPECT_EQ(DriverDpCfgBase::toDirection(c.text), c.value) << c.text;

    struct Event {
        const char* text;
        DriverDpCfgBase::E_Event value;
    };
    // The fallback is EV_ALWAYS, which "powerup" reaches because of its lower-case letters.
    const Event events[] = {{"PowerUp", DriverDpCfgBase::EV_POWERUP},
                            {"ChangesOnly", DriverDpCfgBase::EV_CHANGESONLY},
                            {"Always", DriverDpCfgBase::EV_ALWAYS},
                            {"powerup", DriverDpCfgBase::EV_ALWAYS}};
    for (const Event& c : events) EXPECT_EQ(DriverDpCfgBase::toEvent(c.text), c.value) << c.text;

    struct Dynamic {
        const char* text;
        DriverDpCfgBase::E_DynamicType value;
    };
    // "Dynamic" shows the exact match: it becomes static, as any text outside the list does.
    const Dynamic dynamics[] = {{"static", DriverDpCfgBase::DT_STATIC},
                                {"dynamic", DriverDpCfgBase::DT_DYNAMIC},
                                {"changeable", DriverDpCfgBase::DT_CHANGEABLE},
                                {"STATIC", DriverDpCfgBase::DT_STATIC},
                                {"Dynamic", DriverDpCfgBase::DT_STATIC}};
    for (const Dynamic& c : dynamics) EXPECT_EQ(DriverDpCfgBase::toDynamicType(c.text), c.value) << c.text;

    EXPECT_EQ(DriverDpCfgBase::toString(DriverDpCfgBase::DIR_INOUT), "in-out");
    EXPECT_EQ(DriverDpCfgBase::toString(DriverDpCfgBase::EV_POWERUP), "PowerUp");
    EXPECT_EQ(DriverDpCfgBase::toString(DriverDpCfgBase::DT_CHANGEABLE), "changeable");
    EXPECT_EQ(DriverDpCfgBase::toString(static_cast<DriverDpCfgBase::E_Direction>(0)), "");
    EXPECT_EQ(DriverDpCfgBase::toString(static_cast<DriverDpCfgBase::E_Event>(4)), "");
    EXPECT_EQ(DriverDpCfgBase::toString(static_cast<DriverDpCfgBase::E_DynamicType>(-1)), "");

    // Another kind falls back to the member's default.
    DriverDpCfg cfg;
    // The kind is looked at before the text: the number 2 gives DIR_IN, while an unknown text such
    // as "IN" would give DIR_INOUT.
    ASSERT_TRUE(read(cfg, R"({"direction":2,"event":true,"dynamicType":3})").ok);
    EXPECT_EQ(cfg.getDirection(), DriverDpCfgBase::DIR_IN);
    EXPECT_FALSE(cfg.hasEvent());
    // After the read the stored event is 0 and not EV_ALWAYS, the value a new object returns, so
    // the getter means something only when hasEvent() is true.
    EXPECT_EQ(cfg.getEvent(), 0);
    EXPECT_EQ(cfg.getDynamicType(), DriverDpCfgBase::DT_STATIC);
}

// One row for checkAbsent(): the member to leave out of the second read and what must be written
// for it afterwards.
struct AbsentCase {
    const char* key;
    const char* written; // the member as written after a read without it
};

// For each row, clones the prototype, reads the full text, then reads it again without one member
// into the same object. A kept member shows its full value, a cleared one its default or
// "<absent>". For pollRate the first read stores 0.1 and the second must remove it.
void checkAbsent(kest::base::JsonSchema& prototype, const std::string& full, const AbsentCase* cases, size_t count)
{
    const Value fullValue = parse(full);
    for (size_t i = 0; i < count; ++i) {
        std::unique_ptr<kest::base::JsonSchema> object(prototype.clone());
        // An ASSERT that fails returns from this function only. The test that called it goes on,
        // but the remaining rows are skipped.
        ASSERT_TRUE(read(*object, fullValue).ok);
        ASSERT_TRUE(read(*object, without(fullValue, cases[i].key)).ok) << cases[i].key;
        EXPECT_EQ(writtenMember(*object, cases[i].key), cases[i].written) << cases[i].key;
        // Every other member is as the full read left it.
        Value written;
        object->toJson(written);
        // Walks the members of the input, so a member written in addition to those would not be
        // noticed here.
        for (const auto& member : fullValue.getPropertyMap()) {
            if (member.first == cases[i].key) continue;
            const Value* m = written.findProperty(member.first);
            ASSERT_NE(m, nullptr) << cases[i].key << " / " << member.first;
            // Compares the texts, so a change of kind, for example from 60.0 to 60, counts as a
            // difference.
            EXPECT_EQ(m->stringify(), member.second.stringify()) << cases[i].key << " / " << member.first;
        }
    }
}

TEST(DriverDpCfg, AbsentMembersAreKeptOrClearedPerMember)
{
    // Type, tag and forward survive their absence. Members that are always written, such as
    // direction, handle and length, go back to their defaults, and the others are no longer
    // written.
    const AbsentCase dpCases[] = {
        {"type", R"("/~/type/myCfg")"},
        {"valueType", "<absent>"},
        {"label", "<absent>"},
        {"eid", "<absent>"},
        {"description", "<absent>"},
        {"tag", R"({"a":true,"g":{"b":true}})"},
        {"hidden", "<absent>"},
        {"forward", R"({"/dat/value":{"/~/x":true,"/~/y":{"propagate":"driver","connection":)"
                    R"({"type":"/~/type/connection","error":"e"}}}})"},
        {"unit", "<absent>"},
        {"default", "<absent>"},
        {"isArray", "<absent>"},
        {"lastUpdate", R"("")"},
        {"direction", R"("in")"},
        {"handle", "-1"},
        {"length", "0"},
        {"address", "null"},
        {"factor", "<absent>"},
        {"offset", "<absent>"},
        {"pollRate", "<absent>"},
        {"event", "<absent>"},
        {"readOnly", "<absent>"},
        {"useAuthentication", "<absent>"},
        {"dynamicType", R"("static")"},
        {"propagationHeartbeat", "<absent>"},
        {"propagationThrottle", "<absent>"},
        {"maxRcvTime", "<absent>"},
        {"propagationThreshold", "<absent>"},
        {"persistent", "<absent>"},
    };
    DriverDpCfg dp;
    // The row count is computed from the array, so a row can be added without changing a number.
    checkAbsent(dp, kFullDp, dpCases, sizeof dpCases / sizeof dpCases[0]);

    // Only members that behave differently in this kind or exist only here are listed: persistent
    // returns to true, where the data point drops it.
    const AbsentCase cpCases[] = {
        {"persistent", "true"},         {"constant", "<absent>"},      {"deviceSpecific", "<absent>"},
        {"manufacturerOnly", "<absent>"}, {"disableFb", "<absent>"},   {"offlineDevice", "<absent>"},
        {"requireReset", "<absent>"},   {"relatesTo", "<absent>"},
    };
    DriverCpCfg cp;
    checkAbsent(cp, kFullCp, cpCases, sizeof cpCases / sizeof cpCases[0]);
}

TEST(DriverDpCfg, DefaultAndOtherKinds)
{
    DriverDpCfg cfg;
    // Null is a real value for "default" and makes it present, while the other three have a value
    // of the wrong kind and end up absent.
    ASSERT_TRUE(read(cfg, R"({"default":null,"label":3,"hidden":"yes","readOnly":1})").ok);
    // Has to stop the test, since the pointer from getDefault() is used on the next line.
    ASSERT_TRUE(cfg.hasDefault());
    EXPECT_TRUE(cfg.getDefault()->isNull());
    EXPECT_EQ(writtenMember(cfg, "default"), "null");
    EXPECT_FALSE(cfg.hasLabel());
    EXPECT_FALSE(cfg.hasHidden());
    EXPECT_FALSE(cfg.hasReadOnly());
    // Leaving the member out clears it, in contrast to giving it as null above.
    ASSERT_TRUE(read(cfg, "{}").ok);
    EXPECT_FALSE(cfg.hasDefault());
}

TEST(DriverDpCfg, ConfigurationPropertySpecifics)
{
    DriverCpCfg cp;
    ASSERT_TRUE(read(cp, R"({"persistent":false})").ok);
    EXPECT_FALSE(cp.getPersistent());
    EXPECT_TRUE(cp.hasPersistent());
    EXPECT_EQ(writtenMember(cp, "persistent"), "false");
    // The text "no" is not a boolean, so persistent returns to true and does not stay at the false
    // read before.
    ASSERT_TRUE(read(cp, R"({"persistent":"no"})").ok);
    EXPECT_TRUE(cp.getPersistent());

    // The property kind accepts this call through the common interface but stores nothing.
    cp.setPropagationHeartbeat(5.0f);
    EXPECT_FALSE(cp.hasPropagationHeartbeat());
    // The getter gives 0 here, not the -1 a new data point returns, so -1 cannot serve as a test
    // for "not set" across both kinds.
    EXPECT_EQ(cp.getPropagationHeartbeat(), 0.0f);
    EXPECT_EQ(writtenMember(cp, "propagationHeartbeat"), "<absent>");
    cp.setPersistent(false);
    // Clearing goes back to the default true, since this kind has no absent state for persistent.
    cp.clearPersistent();
    EXPECT_TRUE(cp.getPersistent());
}

TEST(DriverDpCfg, AssignAndEqualityAcrossKinds)
{
    DriverDpCfg dp;
    ASSERT_TRUE(read(dp, kFullDp).ok);
    DriverCpCfg cp;
    ASSERT_TRUE(read(cp, kFullCp).ok);
    EXPECT_FALSE(dp.equals(cp));
    EXPECT_FALSE(cp.equals(dp));
    // Two untouched objects differ as well, so the kind counts and not only the values.
    EXPECT_FALSE(DriverDpCfg().equals(DriverCpCfg()));

    // From the other kind only the shared parts come over.
    DriverDpCfg target(dp);
    EXPECT_TRUE(target.equals(dp));
    // The source holds handle 9 and the target handle 3, so the new handle shows that the copy
    // took place.
    target.assign(cp);
    EXPECT_EQ(target.getHandle(), 9);
    EXPECT_EQ(writtenMember(target, "label"), R"("L")");
    // The property has no valueType, and its absence is copied too: the one the target had read is
    // removed.
    EXPECT_EQ(writtenMember(target, "valueType"), "<absent>");
    // The heartbeat is not among the shared parts, so the target keeps its own 60.
    EXPECT_FLOAT_EQ(target.getPropagationHeartbeat(), 60.0f);
    EXPECT_FALSE(target.getPersistent());
    EXPECT_EQ(writtenMember(target, "constant"), "<absent>");

    std::unique_ptr<DriverDpCfgBase> clone(cp.clone());
    // The clone is held by the base type, so the cast shows that the class was kept and not cut
    // down to the shared part.
    EXPECT_NE(dynamic_cast<DriverCpCfg*>(clone.get()), nullptr);
    EXPECT_TRUE(clone->equals(cp));
    clone->setLength(5);
    EXPECT_FALSE(clone->equals(cp));

    // Absent members compare equal whatever value they hold; NaN never does.
    DriverDpCfg fresh, readEmpty;
    ASSERT_TRUE(read(readEmpty, "{}").ok);
    // A new object holds -1 as its poll rate and one that read "{}" holds another number. Both
    // lack the member, and so they must be equal below.
    EXPECT_NE(fresh.getPollRate(), readEmpty.getPollRate());
    EXPECT_TRUE(fresh.equals(readEmpty));
    DriverDpCfg nan;
    nan.setPollRate(std::numeric_limits<float>::quiet_NaN());
    DriverDpCfg nanCopy(nan);
    // NaN is unequal to itself, so even an exact copy differs as long as the poll rate is present.
    EXPECT_FALSE(nan.equals(nanCopy));
    // The same object on both sides is equal nevertheless, which comparing the NaN member alone
    // could not give.
    EXPECT_TRUE(nan.equals(nan));
}

TEST(DriverDpCfg, TagsAndForwardingSurviveAReadWithoutThem)
{
    DriverDpCfg cfg;
    ASSERT_TRUE(read(cfg, R"({"tag":{"t":true},"forward":{"/dat":{"/~/z":true}}})").ok);
    // A null tag acts like a missing one, and forward is not named at all, so both keep what the
    // first read stored.
    ASSERT_TRUE(read(cfg, R"({"tag":null,"label":"x"})").ok);
    EXPECT_EQ(writtenMember(cfg, "tag"), R"({"t":true})");
    EXPECT_EQ(writtenMember(cfg, "forward"), R"({"/dat":{"/~/z":true}})");
    // An empty object is a given value: it replaces the old content, which makes it the way to
    // empty the tags or the forwarding through a read.
    ASSERT_TRUE(read(cfg, R"({"tag":{},"forward":{}})").ok);
    EXPECT_EQ(writtenMember(cfg, "tag"), "{}");
    EXPECT_EQ(writtenMember(cfg, "forward"), "{}");
}

} // namespace
