/*
 * Checks the in-place byte-order conversion of raw values, which walks a type's members and
 * reverses those of several bytes. The table rows go through the toHost helper, which converts
 * from big-endian to the host's order and then back, so each successful row tests both directions.
 * One test compares the result for a whole record with the same JSON value written directly in the
 * other order, and the last one calls convertPacket on a type itself. The expected bytes presume a
 * little-endian host.
 */
#include "nvdefs/TypeManager.h"
#include "nvdefs/VarType.h"

#include "kest/LogCapture.h"
#include "kest/QuietLog.h"
#include "nvdefs/Conversions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kest {
namespace nvdefs {

// Reaches the manager's byte-order entry, which only the library itself calls.
struct TypeManagerTestPeer {
    static bool convert(TypeManager& manager, base::Endianess endianess, const TypeId& type, base::Buffer& buffer,
                        bool toHost)
    {
        // The buffer is changed in place: toHost goes from the given order to the host's, and
        // false goes the other way.
        return manager.convert(endianess, type, buffer, toHost);
    }
};

} // namespace nvdefs
} // namespace kest

using kest::base::BigEndian;
using kest::base::Buffer;
using kest::base::LittleEndian;
using kest::nvdefs::TypeManagerTestPeer;
using kest::testing::LogCapture;
using kest::testing::Settings;
using kest::testing::bytesOf;
using kest::testing::converterFor;
using kest::testing::hexOf;
using kest::testing::stdType;

namespace {

// The bytes after converting from the network order to the host's, or "<failed>"; the
// way back must give the input again.
std::string toHost(kest::nvdefs::TypeManager& manager, const kest::nvdefs::TypeId& type, const std::string& raw)
{
    Buffer buffer = bytesOf(raw);
    if (!TypeManagerTestPeer::convert(manager, BigEndian, type, buffer, true)) {
        EXPECT_EQ(hexOf(buffer), hexOf(bytesOf(raw))) << "a failure leaves the bytes as they were";
        return "<failed>";
    }
    // The way back runs on a copy, because the converted bytes in buffer are still needed for the
    // return value.
    Buffer back = buffer;
    EXPECT_TRUE(TypeManagerTestPeer::convert(manager, BigEndian, type, back, false));
    EXPECT_EQ(hexOf(back), hexOf(bytesOf(raw)));
    return hexOf(buffer);
}

TEST(ByteOrderTest, MultiByteMembersAreReversedAndTheRestStays)
{
    // SNVT_order holds members of 2, 1 and 4 bytes: 12 34 turns into 34 12, 56 stays, and 78 9A BC
    // DE turns into DE BC 9A 78. In SNVT_dyn_tail the first byte is the count. The defaults ignore
    // it and swap both words; the LON driver settings swap one word for 01 and none for 00. A
    // one-byte count reads the same in either order, so the way back finds the same elements.
    kest::testing::expectUnderBothSettings(
        {
        {"SNVT_order", "12 34 56 78 9A BC DE", "34 12 56 DE BC 9A 78", "34 12 56 DE BC 9A 78"},
        {"SNVT_temp_p", "08 66", "66 08", "66 08"},
        {"SNVT_real", "3F C0 00 00", "00 00 C0 3F", "00 00 C0 3F"},
        {"SNVT_double", "3F F8 00 00 00 00 00 01", "01 00 00 00 00 00 F8 3F", "01 00 00 00 00 00 F8 3F"},
        {"SNVT_bits", "FF 80 38", "FF 80 38", "FF 80 38"},
        {"SNVT_mode", "FE", "FE", "FE"},
        // union members overlap: the union is copied as it is
        {"SNVT_union_bytes", "01 02 03 04", "01 02 03 04", "01 02 03 04"},
        {"SNVT_choice", "01 00 01 00 02", "01 00 01 00 02", "01 00 01 00 02"},
        {"SNVT_union_nested", "01 02 03 04 05", "01 02 03 04 05", "01 02 03 04 05"},
        {"SNVT_temp_points", "00 96 FF 38 01 2C", "96 00 38 FF 2C 01", "96 00 38 FF 2C 01"},
        // a dynamic array converts its counted elements; the bytes past them keep their value
        {"SNVT_dyn_tail", "01 12 34 56 78 09", "01 34 12 78 56 09", "01 34 12 56 78 09"},
        {"SNVT_dyn_tail", "00 12 34 56 78 09", "00 34 12 78 56 09", "00 12 34 56 78 09"},
        // bytes beyond the type are kept
        {"SNVT_temp_p", "08 66 AA BB", "66 08 AA BB", "66 08 AA BB"},
        // too short for its members, or empty
        {"SNVT_order", "12 34 56", "<failed>", "<failed>"},
        {"SNVT_temp_p", "", "<failed>", "<failed>"},
        {"SNVT_nothing", "01 02", "<failed>", "<failed>"},
        },
        toHost);
}

TEST(ByteOrderTest, ConvertingAWholeRecordMatchesWritingItInTheHostOrder)
{
    auto manager = converterFor(Settings::LonDriver);
    const auto value = kest::testing::parse(
        R"({"time":{"year":2024,"month":5,"day":6,"hour":7,"minute":8,"second":9},"temp":-1,"humidity":50,
            "alarm":1,"level":5,"trend":-2,"mode":"MODE_AUTO","setpoints":[1,2,3,4,5],"flow":1.5,"count":513,
            "status":255})");
    Buffer network;
    Buffer host;
    ASSERT_TRUE(manager->jsonToRaw(stdType("SNVT_record"), value, network, BigEndian, false));
    ASSERT_TRUE(manager->jsonToRaw(stdType("SNVT_record"), value, host, LittleEndian, false));
    // Guards the final comparison: if both orders gave the same bytes, equality after converting
    // would prove nothing.
    ASSERT_NE(hexOf(network), hexOf(host));
    EXPECT_TRUE(TypeManagerTestPeer::convert(*manager, BigEndian, stdType("SNVT_record"), network, true));
    EXPECT_EQ(hexOf(network), hexOf(host));
}

TEST(ByteOrderTest, TheHostOrderAndShortUnions)
{
    auto manager = converterFor(Settings::Defaults);
    const kest::nvdefs::VarType* type = manager->getVarType(stdType("SNVT_order"));
    ASSERT_NE(type, nullptr);
    // Three bytes cover the 2-byte and the 1-byte member but nothing of the 4-byte one, out of 7
    // in total.
    Buffer buffer = bytesOf("12 34 56");
    std::string text;
    {
        LogCapture log(kest::base::Logger::DEBUG);
        // nothing to do in the host's own order, whatever the size
        EXPECT_TRUE(type->convertPacket(*manager, LittleEndian, buffer));
        text = log.text();
    }
    EXPECT_EQ(hexOf(buffer), "12 34 56");
    EXPECT_NE(text.find("[nvdefs] converting type _order: sizes differ, type max size 7 (buffer-size 3)"),
              std::string::npos)
        << text;
    // The same short buffer is refused once bytes really have to be swapped.
    EXPECT_FALSE(type->convertPacket(*manager, BigEndian, buffer));
    Buffer empty;
    // An empty buffer fails even in the host's order, where a short one passes.
    EXPECT_FALSE(type->convertPacket(*manager, LittleEndian, empty));

    // One selector byte and two of the union's four. A short union is warned about but does not
    // fail, since its bytes are not swapped anyway.
    Buffer shortUnion = bytesOf("01 00 01");
    {
        LogCapture log(kest::base::Logger::WARN);
        EXPECT_TRUE(TypeManagerTestPeer::convert(*manager, BigEndian, stdType("SNVT_choice"), shortUnion, true));
        text = log.text();
    }
    EXPECT_EQ(hexOf(shortUnion), "01 00 01");
    EXPECT_NE(text.find("[VarType::convertPacketStructEnd] invalid union size"), std::string::npos) << text;
}

} // namespace
