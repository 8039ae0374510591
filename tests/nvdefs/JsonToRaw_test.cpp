/*
 * Checks how JSON values are written as raw bytes. Most tests are tables whose rows give a fixture
 * type, a JSON text and the expected hex under the default settings and under the LON driver's;
 * runCases hands them to the shared helper, which builds one manager per setting. The usual
 * difference is that the defaults cut an out-of-range number to its limit while the LON driver
 * settings refuse it. Tests that need other options or the log text build their own manager.
 * Options set there stay in force for the calls after them, so the order of statements in those
 * tests matters.
 */
#include "nvdefs/TypeManager.h"

#include "kest/LogCapture.h"
#include "kest/QuietLog.h"
#include "nvdefs/Conversions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kest::nvdefs::TypeManager;
using kest::testing::LogCapture;
using kest::testing::Settings;
using kest::testing::converterFor;
using kest::testing::stdType;
using kest::testing::toRawText;

namespace {

// Has to be spelled exactly like the text toRawText returns on failure, because results are
// compared as strings.
const char* const failed = "<failed>";

// The inputs are parsed as JSON, so a text value needs its own escaped quotes inside the C++
// literal. Messages are silenced here; tests that look at them capture the log themselves.
void runCases(const std::vector<kest::testing::ConversionCase>& cases)
{
    kest::testing::expectUnderBothSettings(cases, toRawText);
}

TEST(JsonToRawTest, ScaledAndPlainScalars)
{
    // SNVT_tenths has a step of 0.1: 23.46 snaps to 23.5, which is raw 235 or 00 EB, and 70000 is
    // cut to FF FF. SNVT_temp_p has a step of 0.01, so 21.5 is 2150 or 08 66, and 327.67 is 32767,
    // the invalid value 7F FF. 400 would be 40000; cutting that to 16 bits lands on 7F FF, which
    // would turn a real reading into "invalid", so it moves on to 7F FE. The "invalid" keyword
    // itself is understood under the LON driver settings but not under the defaults.
    runCases({
        // engineering numbers snap to the step, integers are taken exactly
        {"SNVT_tenths", "23.46", "00 EB", "00 EB"},
        {"SNVT_tenths", "23.44", "00 EA", "00 EA"},
        {"SNVT_tenths", "23", "00 E6", "00 E6"},
        {"SNVT_tenths", "70000", "FF FF", failed},
        {"SNVT_tenths", "-5", "00 00", failed},
        {"SNVT_lev_percent", "50.5", "65", "65"},
        {"SNVT_lev_percent", "100.5", "C8", failed},
        {"SNVT_offset_temp", "-5.0", "00 32", "00 32"},
        {"SNVT_temp_p", "21.5", "08 66", "08 66"},
        {"SNVT_temp_p", "-300", "95 4B", failed},
        // the invalid raw value is accepted beyond max
        {"SNVT_temp_p", "327.67", "7F FF", "7F FF"},
        // but a value cut to the raw range that lands on it is cut to max
        {"SNVT_temp_p", "400", "7F FE", failed},
        {"SNVT_temp_p", "1000", "7F FE", failed},
        {"SNVT_temp_p", "\"invalid\"", failed, "7F FF"},
        {"SNVT_temp_p", "\"21.5\"", failed, failed},
        {"SNVT_temp_p", "true", failed, failed},
        {"SNVT_u8", "255", "FF", "FF"},
        {"SNVT_u8", "256", "FF", failed},
        {"SNVT_u8", "-1", "00", failed},
        {"SNVT_u8", "2.5", "03", "03"},
        {"SNVT_s8", "-128", "80", "80"},
        {"SNVT_s8", "-129", "80", failed},
        {"SNVT_count", "60001", "EA 60", failed},
        {"SNVT_s16_invalid", "\"invalid\"", failed, "7F FF"},
        {"SNVT_s16_invalid", "-32768", "80 00", "80 00"},
        {"SNVT_quad", "4294967295", "FF FF FF FF", "FF FF FF FF"},
        {"SNVT_quad", "4294967296", "FF FF FF FF", failed},
        {"SNVT_s32", "-2147483648", "80 00 00 00", "80 00 00 00"},
        {"SNVT_s32", "-2147483649", "80 00 00 00", failed},
        {"SCPT_maxSendTime", "6480.1", "FD 20", failed},
        {"SCPT_maxSendTime", "6480", "FD 20", "FD 20"},
    });
}

TEST(JsonToRawTest, FloatingMembers)
{
    // 1e39 does not fit a 4-byte float, so the defaults write the largest finite value, 7F 7F FF
    // FF, and not infinity. SNVT_real_scaled stores a tenth of the number: 150 becomes 15.0, which
    // is 41 70 00 00, and 12.34 becomes 1.234 without any rounding to a step.
    runCases({
        {"SNVT_real", "1.5", "3F C0 00 00", "3F C0 00 00"},
        {"SNVT_real", "-2", "C0 00 00 00", "C0 00 00 00"},
        {"SNVT_real", "1e39", "7F 7F FF FF", failed},
        {"SNVT_real", "-1e39", "FF 7F FF FF", failed},
        {"SNVT_double", "1.5", "3F F8 00 00 00 00 00 00", "3F F8 00 00 00 00 00 00"},
        {"SNVT_real_scaled", "150", "41 70 00 00", "41 70 00 00"},
        // no resolution step: a scaled float is not snapped (raw 1.5 reads 15.0)
        {"SNVT_real_scaled", "15.0", "3F C0 00 00", "3F C0 00 00"},
        {"SNVT_real_scaled", "12.34", "3F 9D F3 B6", "3F 9D F3 B6"},
        {"SNVT_real", "\"x\"", failed, failed},
    });
}

TEST(JsonToRawTest, BitFieldsAreRangeCheckedAgainstTheirWidth)
{
    // In the first byte, low is a signed 3-bit field in the top bits (-4 to 3) and high an
    // unsigned 5-bit field below it (0 to 31). Thus low 3 gives 60, and high 32 is cut to 31,
    // giving 1F; masking would have turned 32 into a plausible 0. The scaled field counts in steps
    // of 5 and starts at bit 3: 9 rounds to 2 steps, giving 10, and 36 rounds to 7 steps, giving
    // 38. 40 would need 8 steps, one more than fits.
    runCases({
        {"SNVT_bits", R"({"low":-1,"high":31,"full":-128,"scaled":35})", "FF 80 38", "FF 80 38"},
        {"SNVT_bits", R"({"low":3,"high":0,"full":0,"scaled":0})", "60 00 00", "60 00 00"},
        // beyond the width: cut to the field's limit or refused, never masked
        {"SNVT_bits", R"({"low":0,"high":32,"full":0,"scaled":0})", "1F 00 00", failed},
        {"SNVT_bits", R"({"low":-5,"high":0,"full":0,"scaled":0})", "80 00 00", failed},
        {"SNVT_bits", R"({"low":4,"high":0,"full":0,"scaled":0})", "60 00 00", failed},
        {"SNVT_bits", R"({"low":0,"high":0,"full":300.5,"scaled":0})", "00 7F 00", failed},
        {"SNVT_bits", R"({"low":0,"high":0,"full":-300,"scaled":0})", "00 80 00", failed},
        {"SNVT_bits", R"({"low":0,"high":0,"full":0,"scaled":9})", "00 00 10", "00 00 10"},
        {"SNVT_bits", R"({"low":0,"high":0,"full":0,"scaled":36})", "00 00 38", "00 00 38"},
        {"SNVT_bits", R"({"low":0,"high":0,"full":0,"scaled":40})", "00 00 38", failed},
    });
}

TEST(JsonToRawTest, EnumerationsTakeNamesAndDecimalTextsOfOneByte)
{
    // A number may be given in signed or unsigned form, so -128 to 255 is accepted and both -1 and
    // 255 mean FF. Fractions are dropped, not rounded: 1.9 gives 01, while the plain scalar 2.5
    // gives 03. Unlike numbers, enumerations are not cut to a limit under the defaults either,
    // because the nearest value would be an unrelated member; the low byte of 258 would read as 2.
    runCases({
        {"SNVT_mode", "\"MODE_ON\"", "01", "01"},
        {"SNVT_mode", "\"MODE_NUL\"", "FF", "FF"},
        {"SNVT_mode", "\"7\"", "07", "07"},
        {"SNVT_mode", "\"-2\"", "FE", "FE"},
        {"SNVT_mode", "100", "64", "64"},
        {"SNVT_mode", "255", "FF", "FF"},
        {"SNVT_mode", "-128", "80", "80"},
        {"SNVT_mode", "1.9", "01", "01"},
        // neither a name nor one byte: refused instead of writing 0 or the low byte
        {"SNVT_mode", "\"MODE_ONN\"", failed, failed},
        {"SNVT_mode", "\"7x\"", failed, failed},
        {"SNVT_mode", "\"\"", failed, failed},
        {"SNVT_mode", "258", failed, failed},
        {"SNVT_mode", "-129", failed, failed},
        {"SNVT_mode", "1e300", failed, failed},
        {"SNVT_mode", "null", failed, failed},
        {"SNVT_mode", "[1]", failed, failed},
        {"SNVT_switch", R"({"value":50.5,"state":"MODE_ON"})", "65 01", "65 01"},
    });
}

TEST(JsonToRawTest, StructuresNeedObjectsOfTheirMembers)
{
    // A structure needs exactly its own members: an extra one is refused just like a missing one.
    // The same holds for the length of a fixed array, where two points instead of three fail. An
    // out-of-range member follows the scalar rule, so month 13 becomes 0C under the defaults and
    // fails the whole value otherwise. The points use the 0.01 step: -2 is -200, or FF 38.
    runCases({
        {"SNVT_switch", R"({"value":1,"state":0,"extra":1})", failed, failed},
        {"SNVT_switch", R"({"state":0})", failed, failed},
        {"SNVT_switch", R"({"value":1})", failed, failed},
        {"SNVT_switch", "[1,0]", failed, failed},
        {"SNVT_switch", "5", failed, failed},
        {"SNVT_time_stamp", R"({"year":2024,"month":13,"day":1,"hour":0,"minute":0,"second":0})",
         "07 E8 0C 01 00 00 00", failed},
        {"SNVT_temp_points", R"({"points":[1.5,-2,3]})", "00 96 FF 38 01 2C", "00 96 FF 38 01 2C"},
        {"SNVT_temp_points", R"({"points":[1.5,-2,"invalid"]})", failed, "00 96 FF 38 7F FF"},
        {"SNVT_temp_points", R"({"points":[1.5,-2]})", failed, failed},
        {"SNVT_temp_points", R"({"points":"00 01"})", failed, failed},
    });
}

TEST(JsonToRawTest, TextsAndByteArrays)
{
    runCases({
        {"SNVT_str_asc", R"({"ascii":"abc"})", "61 62 63 00 00 00 00 00", "61 62 63 00 00 00 00 00"},
        {"SNVT_str_asc", R"({"ascii":"abcdefghij"})", "61 62 63 64 65 66 67 68", "61 62 63 64 65 66 67 68"},
        {"SNVT_str_asc", R"({"ascii":"\u00e9\u4e2d"})", "E9 00 00 00 00 00 00 00", "E9 00 00 00 00 00 00 00"},
        {"SNVT_str_asc", R"({"ascii":7})", failed, failed},
        {"SNVT_char", "\"A\"", "41", "41"},
        {"SNVT_char", "\"\"", "00", "00"},
        {"SNVT_char", "65", failed, failed},
        // the character set picks the encoding of the text after it
        {"SNVT_str_int", R"({"char_set":"CHAR_SET_UTF16","text":"a\u00e9"})", "01 61 00 E9 00 00 00 00 00",
         "01 61 00 E9 00 00 00 00 00"},
        {"SNVT_str_int", R"({"char_set":"CHAR_SET_GB18030","text":"\u4e2d"})", "02 D6 D0 00 00 00 00 00 00",
         "02 D6 D0 00 00 00 00 00 00"},
        {"SNVT_str_int", R"({"char_set":"CHAR_SET_UTF8","text":"\u00e9"})", "00 C3 A9 00 00 00 00 00 00",
         "00 C3 A9 00 00 00 00 00 00"},
        // no encoding selected: the text member is plain bytes again
        {"SNVT_str_int", R"({"char_set":"CHAR_SET_ASCII","text":"41 42"})", "FF 41 42 00 00 00 00 00 00",
         "FF 41 42 00 00 00 00 00 00"},
        {"SNVT_str_wide", R"({"char_set":0,"text":"ab"})", "00 61 00 62 00 00 00 00 00",
         "00 61 00 62 00 00 00 00 00"},
        {"SNVT_bytes", R"({"data":"01 0A ff"})", "01 0A FF 00", "01 0A FF 00"},
        {"SNVT_bytes", R"({"data":"010203040506"})", "01 02 03 04", "01 02 03 04"},
        {"SNVT_bytes", R"({"data":[1,2]})", failed, failed},
        {"SCPT_location", "\"41 42\"", "41 42 00 00 00 00", "41 42 00 00 00 00"},
    });
}

TEST(JsonToRawTest, DynamicArraysTakeTheirCountFromTheJsonAndNeverPassTheirSize)
{
    // Under the defaults the array has a fixed size and the count is an ordinary member: 99 is
    // written as 63, and leaving it out fails. Under the LON driver settings the number of
    // elements given decides, so three bytes yield 03. That also moves what follows: with words
    // [1], the tail 09 comes right after 00 01 and the unused two bytes are zeros at the end. With
    // an empty array it comes right after the count.
    runCases({
        // the hex text fills the whole array; the count given is replaced
        {"SNVT_dyn_bytes", R"({"count":99,"data":"0A0B0C"})", "63 0A 0B 0C 00 00 00 00 00", "03 0A 0B 0C 00 00 00 00 00"},
        {"SNVT_dyn_bytes", R"({"data":"0A0B0C"})", failed, "03 0A 0B 0C 00 00 00 00 00"},
        {"SNVT_dyn_bytes", R"({"count":1,"data":"010203040506070809"})", "01 01 02 03 04 05 06 07 08", failed},
        {"SNVT_dyn_bytes", R"({"count":1,"data":""})", "01 00 00 00 00 00 00 00 00", "00 00 00 00 00 00 00 00 00"},
        // a member after the array follows the counted elements
        {"SNVT_dyn_tail", R"({"n":0,"words":[1],"tail":9})", failed, "01 00 01 09 00 00"},
        {"SNVT_dyn_tail", R"({"n":0,"words":[1,2],"tail":9})", "00 00 01 00 02 09", "02 00 01 00 02 09"},
        {"SNVT_dyn_tail", R"({"n":0,"words":[1,2,3],"tail":9})", "00 00 01 00 02 09", failed},
        {"SNVT_dyn_tail", R"({"n":0,"words":[],"tail":9})", failed, "00 09 00 00 00 00"},
    });
}

TEST(JsonToRawTest, DynamicArraysAreCutToTheirSizeWhenCuttingIsOn)
{
    auto manager = converterFor(Settings::LonDriver);
    // Dynamic arrays come from the LON driver settings, which also switch cutting off; turning it
    // on again gives a combination the tables do not cover.
    manager->setAllowCuttingToMinMax(true);
    LogCapture log(kest::base::Logger::WARN);
    const std::string words = toRawText(*manager, stdType("SNVT_dyn_tail"), R"({"words":[1,2,3],"tail":9})");
    const std::string bytes = toRawText(*manager, stdType("SNVT_dyn_bytes"), R"({"data":"010203040506070809"})");
    const std::string text = log.text();
    // The count written is that of the elements kept, 2, not the 3 given; a reader trusting a
    // count of 3 would run past the array.
    EXPECT_EQ(words, "02 00 01 00 02 09");
    EXPECT_EQ(bytes, "08 01 02 03 04 05 06 07 08");
    EXPECT_NE(text.find("dynamic array 'words' given 3 elements, cut to 2"), std::string::npos) << text;
    EXPECT_NE(text.find("dynamic array 'data' given 9 elements, cut to 8"), std::string::npos) << text;
}

TEST(JsonToRawTest, UnionsInTheObjectForm)
{
    // A null member counts as not given, which is why a:null with b:7 passes under the defaults.
    // When several members are allowed, they are written over the same bytes and the later one
    // wins where they overlap: a:1 followed by the 4-byte b:2 leaves 00 00 00 02. A shorter later
    // member leaves the rest of the earlier one visible: the words 00 01 00 02 replace four bytes
    // of the stamp, and 03 04 05 remain.
    runCases({
        {"SNVT_choice", R"({"sel":1,"u":{"a":258}})", "01 01 02 00 00", "01 01 02 00 00"},
        {"SNVT_choice", R"({"sel":1,"u":{}})", "01 00 00 00 00", "01 00 00 00 00"},
        {"SNVT_choice", R"({"sel":1,"u":{"a":null,"b":7}})", "01 00 00 00 07", "01 00 00 00 07"},
        {"SNVT_choice", R"({"sel":1,"u":{"a":1,"b":2}})", failed, "01 00 00 00 02"},
        {"SNVT_choice", R"({"sel":1})", failed, failed},
        {"SNVT_choice", R"({"sel":1,"u":{"c":1}})", failed, failed},
        // a small member still gives the union its full size
        {"SNVT_union_bytes", R"({"pair":"0102"})", "01 02 00 00", "01 02 00 00"},
        {"SNVT_union_nested", R"({"outer":{"inner":{"c":5}},"after":7})", "05 00 00 00 07", "05 00 00 00 07"},
        {"SNVT_union_nested", R"({"outer":{"q":1,"inner":{"w":2}},"after":7})", failed, "00 02 00 01 07"},
        // a referenced type and an array as union members
        {"SNVT_union_ref", R"({"stamp":{"year":2024,"month":1,"day":2,"hour":3,"minute":4,"second":5}})",
         "07 E8 01 02 03 04 05", "07 E8 01 02 03 04 05"},
        {"SNVT_union_ref", R"({"words":[1,2]})", "00 01 00 02 00 00 00", "00 01 00 02 00 00 00"},
        {"SNVT_union_ref", R"({"stamp":{"year":2024,"month":1,"day":2,"hour":3,"minute":4,"second":5},"words":[1,2]})",
         failed, "00 01 00 02 03 04 05"},
    });
}

TEST(JsonToRawTest, UnionsInTheHexForm)
{
    auto manager = converterFor(Settings::LonDriver);
    manager->setUnionModeBit(TypeManager::UMB_Hex);
    struct HexCase {
        const char* type;
        const char* json;
        const char* raw;
    };
    // Hex text is fitted to the union's size: five bytes are cut to four with a warning, even
    // though cutting of numbers is off, and two bytes are filled up with zeros.
    const std::vector<HexCase> cases = {
        {"SNVT_union_bytes", "\"01 02 03 04 05\"", "01 02 03 04"},
        {"SNVT_union_bytes", "\"0102\"", "01 02 00 00"},
        {"SNVT_choice", R"({"sel":2,"u":"0A0B0C0D"})", "02 0A 0B 0C 0D"},
        // only the outermost union is taken from hex
        {"SNVT_union_nested", R"({"outer":"01020304","after":9})", "01 02 03 04 09"},
        // an object where the hex text belongs is refused, not written as zeros
        {"SNVT_choice", R"({"sel":2,"u":{"a":1}})", failed},
        {"SNVT_choice", R"({"sel":2})", failed},
    };
    std::vector<std::string> results;
    std::string text;
    {
        LogCapture log(kest::base::Logger::WARN);
        // Results are collected while the log is captured and compared afterwards, outside the
        // capture.
        for (const HexCase& c : cases) results.push_back(toRawText(*manager, stdType(c.type), c.json));
        text = log.text();
    }
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(results[i], cases[i].raw) << cases[i].json;
    EXPECT_NE(text.find("[JsonConverter::toRawStructEnd] shortening raw by 1 bytes: \"01 02 03 04 05\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("expected hex string for union 'u'"), std::string::npos) << text;
    // bit 2 turns the hex form off for this direction
    manager->setUnionModeBit(TypeManager::UMB_NoHexJsonToRaw);
    // The hex bit is still set here, so this shows that the second bit overrides it: the object
    // form works again and gives the same bytes as in the table above.
    EXPECT_EQ(toRawText(*manager, stdType("SNVT_choice"), R"({"sel":1,"u":{"a":258}})"), "01 01 02 00 00");
}

TEST(JsonToRawTest, MissingAndUndefinedFields)
{
    auto manager = converterFor(Settings::Defaults);
    std::string text;
    std::vector<std::string> refused;
    {
        LogCapture log(kest::base::Logger::WARN);
        // Month and the time of day are missing, which the defaults refuse.
        refused.push_back(toRawText(*manager, stdType("SNVT_time_stamp"), R"({"year":2024,"day":1})"));
        refused.push_back(toRawText(*manager, stdType("SNVT_tenths"), "null"));
        text = log.text();
    }
    EXPECT_EQ(refused, std::vector<std::string>({failed, failed}));
    // These two searches differ only in the capital N. They are separate messages, the capitalised
    // one coming from the time stamp's missing integers, so neither check covers the other.
    EXPECT_NE(text.find("[nvdefs/setRawValue] Not a numeric value: null"), std::string::npos) << text;
    EXPECT_NE(text.find("[nvdefs/setRawValue] not a numeric value: null"), std::string::npos) << text;

    manager->setAllowMissingFields(true);
    std::vector<std::string> accepted;
    {
        LogCapture log(kest::base::Logger::WARN);
        // The gap at month is left as 00 so that day still lands in its own byte. The next call
        // ends after year and must still give all seven bytes.
        accepted.push_back(toRawText(*manager, stdType("SNVT_time_stamp"), R"({"year":2024,"day":1})"));
        accepted.push_back(toRawText(*manager, stdType("SNVT_time_stamp"), R"({"year":2024})"));
        text = log.text();
    }
    // the bytes of what is missing stay zero and the value has its full size
    EXPECT_EQ(accepted, std::vector<std::string>({"07 E8 00 01 00 00 00", "07 E8 00 00 00 00 00"}));
    // Missing fields are accepted now, but still reported.
    EXPECT_NE(text.find("Not a numeric value: null"), std::string::npos) << text;

    kest::testing::QuietLog quiet;
    // Allowing missing fields does not allow undefined ones; that needs its own option. Once it is
    // set, extra is dropped and the bytes are those of value 1 (02 in steps of 0.5) and state 0.
    EXPECT_EQ(toRawText(*manager, stdType("SNVT_switch"), R"({"value":1,"state":0,"extra":1})"), failed);
    manager->setAllowUndefinedFields(true);
    EXPECT_EQ(toRawText(*manager, stdType("SNVT_switch"), R"({"value":1,"state":0,"extra":1})"), "02 00");
}

TEST(JsonToRawTest, Messages)
{
    auto manager = converterFor(Settings::LonDriver);
    // With the bit left on, the two-member union below would be accepted and its message would not
    // appear.
    manager->clearUnionModeBit(TypeManager::UMB_SeveralMembers);
    LogCapture log(kest::base::Logger::WARN);
    toRawText(*manager, stdType("SNVT_tenths"), "70000");
    toRawText(*manager, stdType("SNVT_u8"), "-1");
    toRawText(*manager, stdType("SNVT_bits"), R"({"low":0,"high":0,"full":300.5,"scaled":0})");
    toRawText(*manager, stdType("SNVT_mode"), "258");
    toRawText(*manager, stdType("SNVT_mode"), "\"MODE_ONN\"");
    toRawText(*manager, stdType("SNVT_mode"), "true");
    toRawText(*manager, stdType("SNVT_choice"), R"({"sel":1,"u":{"a":1,"b":2}})");
    toRawText(*manager, stdType("SNVT_switch"), "5");
    toRawText(*manager, stdType("SNVT_bytes"), R"({"data":[1,2]})");
    toRawText(*manager, stdType("SNVT_temp_points"), R"({"points":"00 01"})");
    toRawText(*manager, stdType("SNVT_switch"), R"({"value":1,"state":0,"extra":1})");
    // Unlike the refusals around it, this conversion succeeds and the cut text is only warned
    // about.
    toRawText(*manager, stdType("SNVT_str_asc"), R"({"ascii":"abcdefghij"})");
    toRawText(*manager, stdType("SNVT_nothing"), "1");
    // again, and the other way: an unknown type is said once
    toRawText(*manager, stdType("SNVT_nothing"), "2");
    kest::json::Value back;
    EXPECT_FALSE(manager->rawToJson(stdType("SNVT_nothing"), kest::base::Buffer(), back));
    // A different unknown name must still be reported, so the suppression works per type and not
    // once for the manager.
    toRawText(*manager, stdType("SNVT_nothing_else"), "1");
    const std::string text = log.text();
    // The closing quote in the search text keeps SNVT_nothing from also matching
    // SNVT_nothing_else. One hit covers two writes and one read of the same unknown type.
    EXPECT_EQ(LogCapture::count(text, "no NV or CP type '0000000000000000-0/SNVT_nothing'"), 1u) << text;
    EXPECT_EQ(LogCapture::count(text, "no NV or CP type '0000000000000000-0/SNVT_nothing_else'"), 1u) << text;
    for (const char* line : {
             "[nvdefs/setRawValue] overflow with value: 70000 (d:70000.000000)",
             "[nvdefs/setRawValue] Integer overflow with value: -1 (int: -1)",
             "[nvdefs/setRawValue] Number overflow with value: 300.5 (d:300.500000)",
             "[nvdefs/getEnum] value out of range: 258",
             "[nvdefs/getEnum] no member 'MODE_ONN' in enum 0000000000000000-0/mode_t",
             "[nvdefs/getEnum] not a numeric value: true",
             "[JsonConverter::toRaw] more than one union member, current member: 'b'",
             "[JsonConverter::toRaw] expected object",
             "[JsonConverter::getString] expected string, found: [1,2]",
             "[JsonConverter::getArray] expected array",
             "[JsonConverter::toRaw] undefined field 'extra'",
             "[JsonConverter::getString] string truncated: ascii",
             "[TypeManager::jsonToRaw] no NV or CP type '0000000000000000-0/SNVT_nothing'",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST(JsonToRawTest, ByteOrderAndUnknownTypes)
{
    auto manager = converterFor(Settings::Defaults);
    kest::base::Buffer out;
    // The order passed here overrides the manager's network order for this call: 23.5 is raw 235,
    // written as EB 00.
    ASSERT_TRUE(manager->jsonToRaw(stdType("SNVT_tenths"), kest::testing::parse("23.5"), out,
                                   kest::base::LittleEndian, false));
    EXPECT_EQ(kest::testing::hexOf(out), "EB 00");
    manager->setNetworkEndianess(kest::base::LittleEndian);
    // The short form follows the network order just set. 2024 becomes E8 07, and humidity 50 is
    // raw 5000, or 88 13. Alarm, level and trend share one byte as 1, 101 and 1110, giving DE,
    // which no byte order changes. Flow 1.5 is 00 00 C0 3F and count 513 is 01 02.
    EXPECT_EQ(toRawText(*manager, stdType("SNVT_record"),
                        R"({"time":{"year":2024,"month":5,"day":6,"hour":7,"minute":8,"second":9},"temp":-1,
                            "humidity":50,"alarm":1,"level":5,"trend":-2,"mode":"MODE_AUTO",
                            "setpoints":[1,2,3,4,5],"flow":1.5,"count":513,"status":255})"),
              "E8 07 05 06 07 08 09 9C FF 88 13 DE 02 0A 00 14 00 1E 00 28 00 32 00 00 00 C0 3F 01 02 FF");
    // a failure leaves nothing the caller could take for a value
    kest::testing::QuietLog quiet;
    // out still holds the two bytes of the first conversion, so the size check below proves that a
    // refusal clears it.
    EXPECT_FALSE(manager->jsonToRaw(kest::nvdefs::TypeId::None, kest::testing::parse("1"), out));
    EXPECT_EQ(out.getSize(), 0u);
    EXPECT_FALSE(manager->jsonToRaw(kest::testing::stdType("SNVT_nothing"), kest::testing::parse("1"), out));
}

TEST(JsonToRawTest, TheShortFormPassesTheNetworkOrderAndTheSeveralMembersBit)
{
    auto manager = converterFor(Settings::Defaults);
    const auto value = kest::testing::parse(R"({"sel":1,"u":{"a":1,"b":2}})");
    kest::base::Buffer shortForm;
    kest::base::Buffer longForm;
    kest::testing::QuietLog quiet;
    // The defaults allow one union member, so the short form has to refuse two until the bit is
    // set.
    EXPECT_FALSE(manager->jsonToRaw(stdType("SNVT_choice"), value, shortForm));
    manager->setUnionModeBit(TypeManager::UMB_SeveralMembers);
    ASSERT_TRUE(manager->jsonToRaw(stdType("SNVT_choice"), value, shortForm));
    // Spells out the order and the several-members flag that the short form takes from the
    // manager; equal bytes show that both were passed on.
    ASSERT_TRUE(manager->jsonToRaw(stdType("SNVT_choice"), value, longForm, kest::base::BigEndian, true));
    EXPECT_EQ(shortForm, longForm);
}

} // namespace
