// The raw binding entries of a LON device: their bytes, how they read back and the stack's
// records built from them.

#include "OXA_driver/DriverDeviceBinding.h"
#include "kest/util/BinaryUtils.h"

#include <gtest/gtest.h>

#include <string>

namespace kest {
namespace testing {
namespace {

using lon_driver::DriverDeviceBinding;
using Entry = DriverDeviceBinding::AddressEntry;

// Checks LON address entries on the way from times and targets to the stack's records. Times are
// first rounded to timer codes, the codes are packed with the target into ten-byte entries, and
// the entries are then read back, singly as a type or together as a table. The table is derived
// data: entries and table size are set first, and only buildAddressTable carries a change into the
// records.
struct Binding : DriverDeviceBinding {};

std::string hex(const Entry& entry)
{
    return util::BinaryUtils::toString(base::Buffer(entry.data(), static_cast<uint32_t>(entry.size())));
}

TEST(LonTimerCodes, TheSmallestCodeNotBelowTheTime)
{
    // Code 1 covers 17 to 24, so a coded time is not shorter than asked until the codes end: 2049
    // and 60000 both get 15.
    const int tx[][2] = {{0, 0}, {16, 0}, {17, 1}, {24, 1}, {512, 10}, {2048, 14}, {2049, 15}, {60000, 15}};
    for (const auto& c : tx) EXPECT_EQ(c[1], lon_driver::encodeTxTimer(c[0])) << c[0];
    // 2560 falls between two codes and takes the upper one, 9, which reads back as 3072 in the
    // table test below.
    const int rx[][2] = {{128, 0}, {129, 1}, {2560, 9}, {16384, 14}, {16385, 15}};
    for (const auto& c : rx) EXPECT_EQ(c[1], lon_driver::encodeRxTimer(c[0])) << c[0];
}

TEST(LonAddressEntries, EachTypeHasItsBytes)
{
    struct Case {
        int type, target, subnet, primary, alternate;
        const char* bytes;
    };
    // 512 ms and 3 retries: repeat code 10 with retries 3, transmit code 10; a group's
    // receive timer is (3 + 2) x 512 ms, code 9.
    const Case cases[] = {
        {128, 5, 0, 0, 0, "80 00 A3 9A 05 00 00 00 00 00"},
        {1, 7, 3, 0, 0, "01 07 A3 0A 03 00 00 00 00 00"},
        {3, 0, 0, 0, 0, "03 00 A3 0A 00 00 00 00 00 00"},
        {130, 0, 0, 0, 0, "00 01 A3 0A 00 00 00 00 00 00"},
        {1, 7, 3, 2, 1, "01 07 A3 0A 03 00 00 00 21 00"},
    };
    // Counting from byte 0, a group has its number 5 in byte 4, where a node entry has its subnet;
    // the node number is in byte 1. Primary 2 and alternate 1 share byte 8 as 0x21.
    for (const Case& c : cases) {
        const Entry entry =
            DriverDeviceBinding::makeAddressEntry(c.type, c.target, c.subnet, 512, 3, c.primary, c.alternate);
        EXPECT_EQ(c.bytes, hex(entry)) << c.type;
        EXPECT_EQ(c.type, DriverDeviceBinding::addressEntryType(entry)) << c.type;
    }
}

// Size 1 makes a group's first byte 0x81, whose low bits look like type 1, so the top bit must
// decide before the rest is compared.
TEST(LonAddressEntries, TheGroupBitIsReadFirst)
{
    const struct {
        Entry entry;
        int type;
    } cases[] = {
        {{0x81, 0x00, 0xA3, 0x9A, 0x05}, 128}, // a group of size 1
        {{0x80, 0x00, 0xA3, 0x9A, 0x05}, 128},
        {{0x01, 0x07, 0xA3, 0x0A, 0x03}, 1},
        {{0x03, 0x01, 0xA3, 0x0A, 0x00}, 3}, // a broadcast with backlog 1
        {{0x00, 0x01, 0xA3, 0x0A, 0x00}, 130},
        {{0x03, 0x00, 0xA3, 0x0A, 0x00}, 3},
    };
    for (const auto& c : cases) EXPECT_EQ(c.type, DriverDeviceBinding::addressEntryType(c.entry)) << hex(c.entry);
}

TEST(LonAddressEntries, TheStacksRecordsFillTheTableSize)
{
    Binding binding;
    binding.addressTableSize = 4;
    binding.addressEntries = {{0x81, 0x00, 0xA3, 0x9A, 0x05}, {0x01, 0x87, 0xA3, 0x0A, 0x03, 0, 0, 0, 0x21, 0},
                              {0x03, 0x01, 0xA3, 0x0A, 0x00}};
    binding.buildAddressTable();
    const lon_driver::AddressTable& table = binding.addressTable;
    EXPECT_EQ(4, table.getMaxCount());
    ASSERT_EQ(4u, table.getEntries().size());

    const auto* group = table.getEntry(0);
    EXPECT_EQ(128, group->getAddressType());
    EXPECT_EQ(5, group->getGroup());
    EXPECT_EQ(1, group->getGroupSize());
    EXPECT_EQ(3, group->getRetry());
    EXPECT_EQ(512, group->getRptTimer());
    EXPECT_EQ(512, group->getTxTimer());
    EXPECT_EQ(3072, group->getRcvTimer()); // code 9

    const auto* node = table.getEntry(1);
    EXPECT_EQ(1, node->getAddressType());
    EXPECT_EQ(7, node->getNode()) << "bit 7 is the domain index";
    EXPECT_EQ(3, node->getSubnet());
    EXPECT_EQ(0x21, node->getProxies());

    EXPECT_EQ(3, table.getEntry(2)->getAddressType());
    // Only three raw entries were given; the fourth slot is filled with a record of type 0 that
    // still carries its own index.
    EXPECT_EQ(0, table.getEntry(3)->getAddressType());
    EXPECT_EQ(3, table.getEntry(3)->getIndex());

    // A smaller table keeps what fits and drops the records of a previous build.
    binding.addressTableSize = 1;
    binding.buildAddressTable();
    EXPECT_EQ(1u, binding.addressTable.getEntries().size());
}

} // namespace
} // namespace testing
} // namespace kest
