/*
 * Sends JSON samples through jsonToRaw and back through rawToJson, and expects the JSON it started
 * from. Two tables hold the samples: the main test runs them under the Defaults and LonDriver
 * settings and leaves out what Defaults does not take, and a second test gives unions as hex text
 * instead. The last test compares the tables with the types of the standard resource set, so a
 * fixture type added without a sample fails there.
 */
#include "nvdefs/ResourceFileSet.h"
#include "nvdefs/ResourceGroup.h"
#include "nvdefs/TypeManager.h"

#include "kest/QuietLog.h"
#include "nvdefs/Conversions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using kest::testing::Settings;

namespace {

// One value of each conversion fixture type, in the JSON form rawToJson gives for it.
struct Sample {
    const char* type;
    const char* json;
};

// Where a sample gives several members of one union, their values must agree on the bytes they
// share, or the members could not all come back. In SNVT_union_bytes, whole is 16909060, that is
// 01 02 03 04, and pair repeats its first two bytes; in SNVT_union_ref the year 2024 is 07 E8, the
// first of the words, and month 1 with day 2 gives 01 02, the second word, 258. A type may be
// listed more than once.
const std::vector<Sample> samples = {
    {"SNVT_temp_p", "21.37"},
    {"SNVT_temp_p", "-273.17"},
    {"SNVT_tenths", "6553.5"},
    {"SNVT_lev_percent", "99.5"},
    {"SNVT_offset_temp", "-12.3"},
    {"SNVT_u8", "200"},
    {"SNVT_s8", "-100"},
    {"SNVT_count", "59999"},
    {"SNVT_s16_invalid", "-32768"},
    {"SNVT_quad", "4000000000"},
    {"SNVT_s32", "-2147483647"},
    {"SNVT_real", "0.1"},
    {"SNVT_real", "-3.4028235e38"},
    {"SNVT_double", "0.1"},
    {"SNVT_real_scaled", "120.0"},
    {"SNVT_real_scaled", "15.0"}, // raw 1.5: a float between the scaling's steps comes back as it was
    {"SNVT_bits", R"({"low":-4,"high":17,"full":-3,"scaled":25.0})"},
    {"SNVT_mode", "\"MODE_AUTO\""},
    {"SNVT_mode", "\"-7\""},
    {"SNVT_switch", R"({"value":100.0,"state":"MODE_ON"})"},
    {"SNVT_str_asc", R"({"ascii":"h\u00e9llo"})"},
    {"SNVT_char", "\"Z\""},
    {"SNVT_str_int", R"({"char_set":"CHAR_SET_UTF16","text":"\u00e9t\u00e9"})"},
    {"SNVT_str_int", R"({"char_set":"CHAR_SET_GB18030","text":"\u4e2d\u6587"})"},
    {"SNVT_str_wide", R"({"char_set":1,"text":"wide"})"},
    {"SNVT_bytes", R"({"data":"DE AD BE EF"})"},
    {"SNVT_choice", R"({"sel":2,"u":{"a":513,"b":33620227}})"},
    {"SNVT_union_bytes", R"({"whole":16909060,"pair":"01 02"})"},
    {"SNVT_union_nested", R"({"outer":{"q":16909060,"inner":{"w":258,"c":1}},"after":5})"},
    {"SNVT_union_ref", R"({"stamp":{"year":2024,"month":1,"day":2,"hour":3,"minute":4,"second":5},"words":[2024,258]})"},
    {"SNVT_time_stamp", R"({"year":1999,"month":12,"day":31,"hour":23,"minute":59,"second":58})"},
    {"SNVT_temp_points", R"({"points":[21.5,"invalid",-0.01]})"},
    {"SNVT_record", R"({"time":{"year":2024,"month":5,"day":6,"hour":7,"minute":8,"second":9},"temp":"invalid",)"
                    R"("humidity":45.67,"alarm":0,"level":7,"trend":-8,"mode":"MODE_NUL",)"
                    R"("setpoints":[-3276.8,-0.1,0.0,0.1,3276.7],"flow":-1.25,"count":65535,"status":0})"},
    {"SNVT_order", R"({"a":4660,"b":-1,"c":-19088744})"},
    {"SCPT_maxSendTime", "6480.0"},
    {"SCPT_location", "\"4C 4F 43 00 00 00\""},
};

// Dynamic arrays show their counted elements only with dynamic arrays on.
struct DynamicSample {
    const char* type;
    // The array at its full size: count is 3, yet all eight bytes are listed, the last five as
    // zeros.
    const char* defaults;
    // The same value cut to the counted elements; members behind the array, such as tail, stay.
    const char* lonDriver;
};

const std::vector<DynamicSample> dynamicSamples = {
    {"SNVT_dyn_bytes", R"({"count":3,"data":"0A 0B 0C 00 00 00 00 00"})", R"({"count":3,"data":"0A 0B 0C"})"},
    {"SNVT_dyn_tail", R"({"n":1,"words":[7,0],"tail":9})", R"({"n":1,"words":[7],"tail":9})"},
};

// A failed conversion comes back as a marker that no JSON text can equal, so the caller's
// comparison fails and its message shows which of the two directions gave up.
std::string roundTrip(kest::nvdefs::TypeManager& manager, const std::string& type, const std::string& json)
{
    kest::base::Buffer raw;
    if (!manager.jsonToRaw(kest::testing::stdType(type), kest::testing::parse(json), raw)) return "<no raw>";
    kest::json::Value back;
    if (!manager.rawToJson(kest::testing::stdType(type), raw, back)) return "<no json>";
    return back.stringify();
}

TEST(RoundTripTest, EveryFixtureTypeGivesItsJsonBack)
{
    for (Settings settings : {Settings::Defaults, Settings::LonDriver}) {
        auto manager = kest::testing::converterFor(settings);
        // "invalid" is only taken with the keyword on
        for (const Sample& s : samples) {
            SCOPED_TRACE(std::string(settingsName(settings)) + ": " + s.type);
            // Both sides of the comparison are written by stringify, so it does not matter how a
            // sample spells its escapes or spacing.
            const std::string expected = kest::testing::parse(s.json).stringify();
            // The search runs over the whole JSON text, so it also finds the keyword inside arrays
            // and nested members. SNVT_s16_invalid still runs, because there the word is in the
            // type name only.
            if (settings == Settings::Defaults && expected.find("invalid") != std::string::npos) continue;
            // several union members are one value only when they may be given together
            if (settings == Settings::Defaults && std::string(s.type).find("union") != std::string::npos) continue;
            // This type holds a union too, but its name does not say so and the search above
            // misses it.
            if (settings == Settings::Defaults && std::string(s.type) == "SNVT_choice") continue;
            kest::testing::QuietLog quiet;
            EXPECT_EQ(roundTrip(*manager, s.type, s.json), expected);
        }
        for (const DynamicSample& s : dynamicSamples) {
            SCOPED_TRACE(std::string(settingsName(settings)) + ": " + s.type);
            const char* json = settings == Settings::Defaults ? s.defaults : s.lonDriver;
            EXPECT_EQ(roundTrip(*manager, s.type, json), kest::testing::parse(json).stringify());
        }
    }
}

// Covers, under Defaults, the four types with unions that the main test skips there. The hex text
// replaces the union alone: it is the whole JSON for SNVT_union_bytes but one member beside
// "after" for SNVT_union_nested. It spans the longest union member: SNVT_union_ref needs seven
// bytes, two for the year and five for the other fields, although its words fill only four.
TEST(RoundTripTest, UnionsInTheHexForm)
{
    auto manager = kest::testing::converterFor(Settings::Defaults);
    manager->setUnionModeBit(kest::nvdefs::TypeManager::UMB_Hex);
    for (const Sample& s : std::vector<Sample>{
             {"SNVT_choice", R"({"sel":2,"u":"01 02 03 04"})"},
             {"SNVT_union_bytes", "\"FF 00 FF 00\""},
             {"SNVT_union_nested", R"({"outer":"01 02 03 04","after":5})"},
             {"SNVT_union_ref", "\"07 E8 01 02 03 04 05\""},
         })
        EXPECT_EQ(roundTrip(*manager, s.type, s.json), kest::testing::parse(s.json).stringify()) << s.type;
}

TEST(RoundTripTest, TheSamplesCoverEveryFixtureType)
{
    auto manager = kest::testing::converterFor(Settings::Defaults);
    std::set<std::string> covered;
    for (const Sample& s : samples) covered.insert(kest::testing::stdType(s.type).getId());
    for (const DynamicSample& s : dynamicSamples) covered.insert(kest::testing::stdType(s.type).getId());
    kest::nvdefs::ResourceFileSet* set = manager->getResourceFileSet(kest::nvdefs::TypeId::StdPrefix);
    size_t types = 0;
    for (kest::nvdefs::ResourceType kind : {kest::nvdefs::RT_NvType, kest::nvdefs::RT_CpType}) {
        const kest::nvdefs::ResourceGroup* group = set->getGroup(kind, false, *manager);
        // Stops the test here, since the loop below dereferences the group.
        ASSERT_NE(group, nullptr);
        for (const auto& entry : group->getTypes()) {
            ++types;
            EXPECT_TRUE(covered.count(entry.first)) << entry.first << " has no round-trip sample";
        }
    }
    // The loop shows that each type has a sample; equal counts add the reverse, that no sample
    // names a type outside the two groups. Repeated samples do not disturb this, as the set keeps
    // an id once.
    EXPECT_EQ(types, covered.size());
}

} // namespace
