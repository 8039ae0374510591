/*
 * Checks the conversion of raw network bytes to JSON text. A table row gives a type, its bytes in
 * hex and two expected texts, one for each of the two settings the rows are run under; the texts
 * differ only where a dynamic array is involved. runCases passes the rows to a shared helper, with
 * toJsonText as the conversion. Tests that need another byte order, the captured log or the bare
 * result value create their own manager with converterFor.
 */
#include "nvdefs/TypeManager.h"

#include "kest/LogCapture.h"
#include "kest/QuietLog.h"
#include "nvdefs/Conversions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using kest::nvdefs::TypeManager;
using kest::testing::LogCapture;
using kest::testing::Settings;
using kest::testing::converterFor;
using kest::testing::stdType;
using kest::testing::toJsonText;

namespace {

// The optional adjust function changes the manager for a whole table, for instance to switch the
// form of unions. Left empty, the manager keeps the settings under test.
void runCases(const std::vector<kest::testing::ConversionCase>& cases,
              const std::function<void(TypeManager&)>& adjust = {})
{
    kest::testing::expectUnderBothSettings(cases, toJsonText, adjust);
}

TEST(RawToJsonTest, Scalars)
{
    // The bytes 00 EB are 235, shown as 23.5 in steps of 0.1; FF 38 is -200, shown as -2.0 in
    // steps of 0.01. A scaled value keeps its decimal even when it is whole, while a plain integer
    // has none. Only the exact invalid value becomes the keyword: 7F FF does for SNVT_s16_invalid,
    // but 80 00 is an ordinary -32768.
    runCases({
        {"SNVT_tenths", "00 EB", "23.5", "23.5"},
        {"SNVT_tenths", "FF FF", "6553.5", "6553.5"},
        {"SNVT_temp_p", "08 66", "21.5", "21.5"},
        {"SNVT_temp_p", "FF 38", "-2.0", "-2.0"},
        // the invalid raw value reads as the keyword whatever the option says
        {"SNVT_temp_p", "7F FF", "\"invalid\"", "\"invalid\""},
        {"SNVT_s16_invalid", "7F FF", "\"invalid\"", "\"invalid\""},
        {"SNVT_s16_invalid", "80 00", "-32768", "-32768"},
        {"SNVT_s32", "80 00 00 00", "\"invalid\"", "\"invalid\""},
        {"SNVT_s32", "FF FF FF FE", "-2", "-2"},
        {"SNVT_offset_temp", "00 32", "-5.0", "-5.0"},
        {"SNVT_lev_percent", "65", "50.5", "50.5"},
        {"SNVT_u8", "FF", "255", "255"},
        {"SNVT_s8", "FF", "-1", "-1"},
        {"SNVT_quad", "FF FF FF FF", "4294967295", "4294967295"},
        {"SNVT_count", "EA 61", "60001", "60001"},
        {"SNVT_real", "3F C0 00 00", "1.5", "1.5"},
        {"SNVT_real", "3D CC CC CD", "0.1", "0.1"},
        {"SNVT_real_scaled", "41 70 00 00", "150.0", "150.0"},
        {"SNVT_double", "3F F8 00 00 00 00 00 00", "1.5", "1.5"},
        // bytes the buffer lacks read as zero
        {"SNVT_tenths", "", "0.0", "0.0"},
        {"SNVT_switch", "0A", R"({"value":5.0,"state":"MODE_OFF"})", R"({"value":5.0,"state":"MODE_OFF"})"},
    });
}

TEST(RawToJsonTest, BitFieldsAndEnumerations)
{
    // Bit offsets count from the top of the byte. In 7F, or 0111 1111, the upper three bits 011
    // give low = 3 and the lower five give high = 31. Since low is signed, 111 reads as -1.
    // Enumerations are signed too: FF is -1 and has a name, while FE is -2, has none, and comes
    // out as the number in quotes.
    runCases({
        {"SNVT_bits", "FF 80 38", R"({"low":-1,"high":31,"full":-128,"scaled":35.0})",
         R"({"low":-1,"high":31,"full":-128,"scaled":35.0})"},
        {"SNVT_bits", "7F 7F 00", R"({"low":3,"high":31,"full":127,"scaled":0.0})",
         R"({"low":3,"high":31,"full":127,"scaled":0.0})"},
        {"SNVT_mode", "FF", "\"MODE_NUL\"", "\"MODE_NUL\""},
        {"SNVT_mode", "64", "\"MODE_HIGH\"", "\"MODE_HIGH\""},
        {"SNVT_mode", "FE", "\"-2\"", "\"-2\""},
        {"SNVT_mode", "07", "\"7\"", "\"7\""},
        {"SNVT_switch", "65 01", R"({"value":50.5,"state":"MODE_ON"})", R"({"value":50.5,"state":"MODE_ON"})"},
    });
}

TEST(RawToJsonTest, TextsAndByteArrays)
{
    // A text ends at the first zero byte or at the end of its field, so eight characters need no
    // terminator. The char_set member decides how the bytes after it are read. UTF-16 is taken low
    // byte first, 61 00 being the letter a, although numbers in these rows have their high byte
    // first.
    runCases({
        {"SNVT_str_asc", "41 42 00 43 44 45 46 47", R"({"ascii":"AB"})", R"({"ascii":"AB"})"},
        {"SNVT_str_asc", "E9 41", R"({"ascii":"éA"})", R"({"ascii":"éA"})"},
        {"SNVT_str_asc", "41 42 43 44 45 46 47 48", R"({"ascii":"ABCDEFGH"})", R"({"ascii":"ABCDEFGH"})"},
        {"SNVT_char", "41", "\"A\"", "\"A\""},
        {"SNVT_char", "00", "\"\"", "\"\""},
        {"SNVT_str_int", "01 61 00 E9 00 00 00 41 00", R"({"char_set":"CHAR_SET_UTF16","text":"aé"})",
         R"({"char_set":"CHAR_SET_UTF16","text":"aé"})"},
        {"SNVT_str_int", "02 D6 D0", R"({"char_set":"CHAR_SET_GB18030","text":"中"})",
         R"({"char_set":"CHAR_SET_GB18030","text":"中"})"},
        {"SNVT_str_int", "00 C3 A9", R"({"char_set":"CHAR_SET_UTF8","text":"é"})",
         R"({"char_set":"CHAR_SET_UTF8","text":"é"})"},
        {"SNVT_str_int", "FF 41 42", R"({"char_set":"CHAR_SET_ASCII","text":"41 42 00 00 00 00 00 00"})",
         R"({"char_set":"CHAR_SET_ASCII","text":"41 42 00 00 00 00 00 00"})"},
        {"SNVT_str_wide", "07 61 00 62 00", R"({"char_set":7,"text":"ab"})", R"({"char_set":7,"text":"ab"})"},
        {"SNVT_bytes", "01 0A FF 00", R"({"data":"01 0A FF 00"})", R"({"data":"01 0A FF 00"})"},
        {"SNVT_bytes", "01", R"({"data":"01 00 00 00"})", R"({"data":"01 00 00 00"})"},
        {"SCPT_location", "41 42", "\"41 42 00 00 00 00\"", "\"41 42 00 00 00 00\""},
    });
}

TEST(RawToJsonTest, DynamicArraysShowTheirCountedElements)
{
    // The first text shows the array at full size, the second only the counted elements. The count
    // also moves what follows: in 01 00 01 09 00 00, one word ends before 09, so tail is 9. At
    // full size, 09 00 is the second word, 2304, and tail comes from the last byte.
    runCases({
        {"SNVT_dyn_bytes", "03 0A 0B 0C 0D 00 00 00 00", R"({"count":3,"data":"0A 0B 0C 0D 00 00 00 00"})",
         R"({"count":3,"data":"0A 0B 0C"})"},
        {"SNVT_dyn_bytes", "00", R"({"count":0,"data":"00 00 00 00 00 00 00 00"})", R"({"count":0,"data":""})"},
        // a count beyond the array reads the whole array and no more
        {"SNVT_dyn_bytes", "FF 01 02 03 04 05 06 07 08 09", R"({"count":255,"data":"01 02 03 04 05 06 07 08"})",
         R"({"count":255,"data":"01 02 03 04 05 06 07 08"})"},
        {"SNVT_dyn_tail", "01 00 01 09 00 00", R"({"n":1,"words":[1,2304],"tail":0})", R"({"n":1,"words":[1],"tail":9})"},
        {"SNVT_dyn_tail", "00 09", R"({"n":0,"words":[2304,0],"tail":0})", R"({"n":0,"words":[],"tail":9})"},
    });
}

TEST(RawToJsonTest, StructuresReferencesAndUnions)
{
    // In SNVT_choice both members read the same bytes after sel: a takes 00 01 as 1, and b takes
    // 00 01 00 02 as 65538. A member behind a union starts after the largest member, so after in
    // SNVT_union_nested is the fifth byte.
    runCases({
        {"SNVT_time_stamp", "07 E8 05 06 07 08 09", R"({"year":2024,"month":5,"day":6,"hour":7,"minute":8,"second":9})",
         R"({"year":2024,"month":5,"day":6,"hour":7,"minute":8,"second":9})"},
        {"SNVT_temp_points", "00 96 FF 38 7F FF", R"({"points":[1.5,-2.0,"invalid"]})",
         R"({"points":[1.5,-2.0,"invalid"]})"},
        // every union member, each from the union's first byte
        {"SNVT_choice", "01 00 01 00 02", R"({"sel":1,"u":{"a":1,"b":65538}})", R"({"sel":1,"u":{"a":1,"b":65538}})"},
        {"SNVT_union_bytes", "01 02 03 04", R"({"whole":16909060,"pair":"01 02"})",
         R"({"whole":16909060,"pair":"01 02"})"},
        {"SNVT_union_nested", "01 02 03 04 05", R"({"outer":{"q":16909060,"inner":{"w":258,"c":1}},"after":5})",
         R"({"outer":{"q":16909060,"inner":{"w":258,"c":1}},"after":5})"},
        {"SNVT_union_ref", "07 E8 01 02 03 04 05",
         R"({"stamp":{"year":2024,"month":1,"day":2,"hour":3,"minute":4,"second":5},"words":[2024,258]})",
         R"({"stamp":{"year":2024,"month":1,"day":2,"hour":3,"minute":4,"second":5},"words":[2024,258]})"},
    });
}

void hexUnions(TypeManager& manager)
{
    manager.setUnionModeBit(TypeManager::UMB_Hex);
}

TEST(RawToJsonTest, UnionsInTheHexForm)
{
    // In this form a union is not split into its members but becomes one text of its bytes. A
    // union that is itself the root gives a bare string without an object around it.
    runCases(
        {
            {"SNVT_choice", "01 00 01 00 02", R"({"sel":1,"u":"00 01 00 02"})", R"({"sel":1,"u":"00 01 00 02"})"},
            {"SNVT_union_bytes", "01 02 03 04", "\"01 02 03 04\"", "\"01 02 03 04\""},
            {"SNVT_union_nested", "01 02 03 04 05", R"({"outer":"01 02 03 04","after":5})",
             R"({"outer":"01 02 03 04","after":5})"},
            // a union the raw value does not cover
            {"SNVT_choice", "01 00 01", R"({"sel":1,"u":""})", R"({"sel":1,"u":""})"},
        },
        hexUnions);
    auto manager = converterFor(Settings::Defaults);
    manager->setUnionModeBit(TypeManager::UMB_Hex);
    std::string text;
    {
        LogCapture log(kest::base::Logger::WARN);
        // The union needs four bytes and only two follow sel. The table above already checks the
        // resulting text, so here the result is dropped and only the warning counts.
        toJsonText(*manager, stdType("SNVT_choice"), "01 00 01");
        text = log.text();
    }
    EXPECT_NE(text.find("[JsonConverter::toJsonStructEnd] invalid union size"), std::string::npos) << text;
    // bit 1 turns the hex form off for this direction
    manager->setUnionModeBit(TypeManager::UMB_NoHexRawToJson);
    // The hex bit is still set on this manager. The second bit comes on top of it and outweighs
    // it, so the union is split into members again.
    EXPECT_EQ(toJsonText(*manager, stdType("SNVT_choice"), "01 00 01 00 02"), R"({"sel":1,"u":{"a":1,"b":65538}})");
}

TEST(RawToJsonTest, ByteOrderAndUnknownTypes)
{
    auto manager = converterFor(Settings::Defaults);
    kest::json::Value out;
    // The byte order is passed with the call here, before the manager's own order is changed. Low
    // byte first, EB 00 is 235 again.
    ASSERT_TRUE(manager->rawToJson(stdType("SNVT_tenths"), kest::testing::bytesOf("EB 00"), out,
                                   kest::base::LittleEndian, false));
    EXPECT_EQ(out.stringify(), "23.5");
    manager->setNetworkEndianess(kest::base::LittleEndian);
    // The order applies to every number of more than one byte, at each depth: E8 07 is 2024, 9C FF
    // is -100 and shown as -1.0, and 01 02 is 513. Single bytes stay as they are.
    EXPECT_EQ(toJsonText(*manager, stdType("SNVT_record"),
                         "E8 07 05 06 07 08 09 9C FF 88 13 DE 02 0A 00 14 00 1E 00 28 00 32 00 00 00 C0 3F 01 02 FF"),
              R"({"time":{"year":2024,"month":5,"day":6,"hour":7,"minute":8,"second":9},"temp":-1.0,)"
              R"("humidity":50.0,"alarm":1,"level":5,"trend":-2,"mode":"MODE_AUTO",)"
              R"("setpoints":[1.0,2.0,3.0,4.0,5.0],"flow":1.5,"count":513,"status":255})");
    kest::testing::QuietLog quiet;
    // The old value shows that a failed conversion does not leave the output alone but resets it
    // to null.
    out = kest::json::Value("old");
    EXPECT_FALSE(manager->rawToJson(kest::testing::stdType("SNVT_nothing"), kest::testing::bytesOf("00"), out));
    EXPECT_TRUE(out.isNull());
    EXPECT_FALSE(manager->rawToJson(kest::nvdefs::TypeId::None, kest::testing::bytesOf("00"), out));
}

TEST(RawToJsonTest, TheShortFormPassesTheNetworkOrder)
{
    auto manager = converterFor(Settings::Defaults);
    manager->setNetworkEndianess(kest::base::LittleEndian);
    // If the manager's order did not reach the conversion, the bytes would read as 60160 and give
    // 6016.0.
    EXPECT_EQ(toJsonText(*manager, stdType("SNVT_tenths"), "EB 00"), "23.5");
}

} // namespace
