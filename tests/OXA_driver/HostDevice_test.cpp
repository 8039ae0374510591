// A host device on the virtual network: the variables it announces, its reads and writes
// through the callbacks, the state variable, updates from the network, and its files.

#include "OXA_driver/LonBusTestSupport.h"

#include "OXA_driver/FileXfer.h"
#include "OXA_driver/HostDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace kest;
using namespace kest::testing;
using lon_driver::FileXfer;
using lon_driver::HostDevice;
using lon_driver::NeuronId;

namespace {

constexpr int kIndex = 2;
const uint8_t kProgramId[8] = {0x90, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x10};

// Builds the device from a list of variable specs and a program ID instead of an interface file.
// Three specs give five variables: nvoTemp at 0, nviSet at 1 and the elements of nviArr at 2 to 4.
// The tests address them by these indexes, so changing the order or the array size shifts the
// expected values.
class HostDeviceTest : public LonSimFixture {
protected:
    void SetUp() override
    {
        LonSimFixture::SetUp();
        startHeldWithNi();
        giveUniqueId(kIndex, 0x0100000020ull);
        std::vector<HostDevice::NvSpec> nvs(3);
        nvs[0].name = "nvoTemp";
        nvs[0].length = 2;
        nvs[0].standardType = 105;
        nvs[0].output = true;
        // This bit is what makes nvoTemp appear with the word "config" in its announcement; the
        // other variables lack it.
        nvs[0].flags = 0x1;
        nvs[0].selfDoc = "@0|1";
        nvs[1].name = "nviSet";
        // Fields left unset keep their defaults, which the announcements show as an input of type
        // 0 without self-documentation.
        nvs[1].length = 2;
        nvs[2].name = "nviArr";
        nvs[2].length = 1;
        nvs[2].arraySize = 3;
        device = std::make_unique<HostDevice>(kIndex, channel.get(), nvs, kProgramId);
        ASSERT_EQ(lonstack::LT_NO_ERROR, device->getRegistrationResult());
        id = NeuronId(device->getOwnUniqueId()).toString();
    }
    void TearDown() override
    {
        // Goes first because it holds a raw pointer to the channel of the base fixture.
        device.reset();
        LonSimFixture::TearDown();
    }

    std::unique_ptr<HostDevice> device;
    std::string id;
};

TEST_F(HostDeviceTest, ItsVariablesAreAnnouncedOneElementAtATime)
{
    EXPECT_EQ(5, device->getNvCount());
    device->announceNvs();
    EXPECT_EQ((std::vector<std::string>{
                  "add " + id + " nv 0 'nvoTemp' '@0|1' len 2 type 105 out config static",
                  "add " + id + " nv 1 'nviSet' '' len 2 type 0 in static",
                  "add " + id + " nv 2 'nviArr[0]' '' len 1 type 0 in static",
                  "add " + id + " nv 3 'nviArr[1]' '' len 1 type 0 in static",
                  "add " + id + " nv 4 'nviArr[2]' '' len 1 type 0 in static",
              }),
              takeMessages());
    EXPECT_TRUE(device->isReady());
}

TEST_F(HostDeviceTest, ReadsAndWritesAreAnsweredThroughTheReadCallback)
{
    const uint8_t one[] = {0x01};
    const uint8_t three[] = {0x0A, 0x0B, 0x0C};
    // nviSet is 2 bytes long, so the single byte 01 is stored as 01 00. nviArr[1] is 1 byte long
    // and keeps only 0A of the three bytes given.
    EXPECT_TRUE(device->writeNv(1, one, 1)) << "a shorter value is padded";
    EXPECT_TRUE(device->writeNv(3, three, 3)) << "a longer one is cut";
    // Unlike readNv, which reports an unknown index through a message, writeNv refuses it directly
    // with false.
    EXPECT_FALSE(device->writeNv(9, one, 1));
    EXPECT_FALSE(device->writeNv(-1, one, 1));
    // Index 2 is read to show that the cut write to its neighbour 3 did not spill over, and index
    // 0 to show an untouched variable reading as zeros.
    const struct {
        int32_t nvIndex;
        std::string expected;
    } cases[] = {
        {0, "read local " + id + " nv 0 ok 00 00"},
        {1, "read local " + id + " nv 1 ok 01 00"},
        {3, "read local " + id + " nv 3 ok 0A"},
        {2, "read local " + id + " nv 2 ok 00"},
        {9, "read local " + id + " nv 9 fail"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(device->readNv(c.nvIndex)) << c.nvIndex;
        EXPECT_EQ(std::vector<std::string>{c.expected}, takeMessages()) << c.nvIndex;
    }
}

TEST_F(HostDeviceTest, TheStateVariableHoldsTheFileDirectorysAddress)
{
    // -1 means that no state variable has been chosen.
    EXPECT_EQ(-1, device->getStateNvIndex());
    device->setStateNvIndex(1);
    EXPECT_EQ(1, device->getStateNvIndex());
    device->readNv(1);
    EXPECT_EQ(std::vector<std::string>{"read local " + id + " nv 1 ok 00 20"}, takeMessages());
}

TEST_F(HostDeviceTest, AnUpdateFromTheNetworkComesOnTheStacksThread)
{
    device->updateDomainConfiguration(0, lonstack_test::domainEntry(0, "11", 1, 20), false, false);
    device->goConfigured();
    device->setOffline(false);
    const uint8_t value[] = {0x05, 0x06};
    {
        // The inner braces release the lock before the wait below, so it is not held while the
        // stack's thread delivers the messages.
        CMutexLock guard;
        // 160 is the request's own number and comes back in "read id 160 ok"; the 1 after the
        // value's length is the index of nviSet.
        ASSERT_TRUE(HostNI::getHostNI(guard)->writeNvByIndex(160, device->getOwnUniqueId(), value, 2, 1, 512, 3,
                                                              false, false));
    }
    ASSERT_TRUE(waitQueued(3));
    const std::vector<std::string> got = takeMessages();
    // Three messages are awaited, but only two are looked for, and by search, so the test does not
    // depend on their order.
    EXPECT_NE(got.end(), std::find(got.begin(), got.end(), "read local " + id + " nv 1 ok 05 06"));
    EXPECT_NE(got.end(), std::find(got.begin(), got.end(), "read id 160 ok"));
}

TEST_F(HostDeviceTest, ItIsFoundByItsIndexWhileItRuns)
{
    EXPECT_EQ(device.get(), HostDevice::findByIndex(kIndex));
    EXPECT_EQ(nullptr, HostDevice::findByIndex(kIndex + 1));
    // Destroying the device also ends its lookup by index, so findByIndex does not return a
    // pointer to a dead object.
    device.reset();
    EXPECT_EQ(nullptr, HostDevice::findByIndex(kIndex));
}

TEST(FileXferTest, FilesLieBehindTheDirectoryAndRefuseWhatIsOutside)
{
    FileXfer files;
    base::Buffer template_(6);
    base::Buffer values(4);
    EXPECT_TRUE(files.createFile(0, 1, "template.tpl", template_));
    EXPECT_TRUE(files.createFile(1, 2, "values.val", values));
    // The directory has room for indexes 0 to 2, so 3 is refused. 65536 bytes is one more than a
    // 16-bit length can express.
    EXPECT_FALSE(files.createFile(3, 1, "x", values));
    EXPECT_FALSE(files.createFile(2, 1, "big", base::Buffer(65536)));
    const auto directory = files.getDirectory();
    // File 0, 6 bytes of type 1, starts at 0x34 = 52, which is the base 32 plus the 20 bytes of
    // the directory. File 1 follows at 52 + 6 = 58 = 0x3A. The refused file 2 leaves its entry at
    // zero.
    EXPECT_EQ("20 03 00 06 00 01 00 34 00 04 00 02 00 3A 00 00 00 00 00 00",
              util::BinaryUtils::toString(base::Buffer(directory.data(), static_cast<uint32_t>(directory.size()))));

    base::Buffer bytes;
    util::BinaryUtils::stringToBuffer(bytes, "0102", 0);
    // Two bytes are moved each time and file 1 holds 4: offset 2 ends exactly at 4 and fits, while
    // offset 3 would end at 5 and is refused whole, not cut.
    const struct {
        const char* what;
        int32_t file;
        int32_t offset;
        bool fits;
    } cases[] = {{"inside", 1, 2, true},      {"at the end", 1, 3, false}, {"a negative offset", 1, -1, false},
                 {"no such file", 2, 0, false}, {"index 3", 3, 0, false},  {"a negative index", -1, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.fits, files.writeToFile(c.file, c.offset, bytes));
        base::Buffer out;
        // Reading must accept and refuse the same ranges as writing, so one expected value serves
        // both.
        EXPECT_EQ(c.fits, files.readFromFile(c.file, c.offset, 2, out));
        if (c.fits) {
            EXPECT_EQ(bytes, out);
        }
    }
    base::Buffer out;
    EXPECT_FALSE(files.readFromFile(1, 0, 0, out)) << "an empty request";
    EXPECT_FALSE(files.writeToFile(1, 0, base::Buffer()));
}

} // namespace
