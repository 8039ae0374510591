// A host device built from its interface file: the numbers it registers with, its
// variables with their flags and lengths, its files, the dynamic variables, the state
// variable's memory window, and the writes the stack will not send.

#include "OXA_driver/LonBusTestSupport.h"

#include "OXA_driver/HostDevice.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace kest;
using namespace kest::testing;
using lon_driver::HostDevice;
using lon_driver::NeuronId;

namespace {

constexpr int kIndex = 2;

// Each test gets a freshly registered device with the variables, files and table sizes of
// host_device.xif. It starts unconfigured; a test that needs it on the network calls configure()
// itself.
class HostDeviceXif : public LonSimFixture {
protected:
    void SetUp() override
    {
        LonSimFixture::SetUp();
        startHeldWithNi();
        // The ID belongs to the index, not to the device object, so it is given before a device is
        // built on that index.
        giveUniqueId(kIndex, 0x0100000020ull);
        device = std::make_unique<HostDevice>(kIndex, channel.get(),
                                              testData("OXA_driver/host_device.xif").c_str());
        // A fatal failure here makes gtest skip the test body, so no test runs on a device that
        // did not register.
        ASSERT_EQ(lonstack::LT_NO_ERROR, device->getRegistrationResult());
        // The expected messages name the device by this text, so it is taken from the device and
        // not written out again in each test.
        id = NeuronId(device->getOwnUniqueId()).toString();
    }
    void TearDown() override
    {
        // The device was given a raw pointer to the fixture's channel, so it has to go before the
        // base class takes the simulation down.
        device.reset();
        LonSimFixture::TearDown();
    }
    // On the network in domain 11 as 1/20, where the host node reaches it.
    void configure()
    {
        device->updateDomainConfiguration(0, lonstack_test::domainEntry(0, "11", 1, 20), false, false);
        device->goConfigured();
        device->setOffline(false);
    }

    std::unique_ptr<HostDevice> device;
    std::string id;
};

TEST_F(HostDeviceXif, ItsVariablesComeFromTheFileWithTheirFlagsAndLengths)
{
    // One for nviFlags, three for the elements of nvoTemp, and one each for nvoText and nviState
    // make 6, which puts nvoText at index 4.
    EXPECT_EQ(6, device->getNvCount()) << "an array counts its elements";
    const struct {
        int index;
        uint32_t flags;
        int definedLength;
        int currentLength;
    } cases[] = {
        // Every number of the binding line set: each flag of the table, direction kind 1.
        {0, 0x0B7F, 1, 1},
        // Direction kind 2.
        {1, 0x1000, 2, 2},
        // "?" in the self-documentation: changeable up to 228 bytes, 31 to start with.
        {4, 0x200480, 228, 31},
        // Direction kind 0 and nothing else.
        {5, 0x0400, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        const lonstack::LtNetworkVariable* nv = device->getNv(c.index);
        ASSERT_NE(nullptr, nv);
        EXPECT_EQ(c.flags, nv->getFlags());
        // The defined length is the upper limit and the current length is what is in use; they
        // differ only for index 4, whose length can change.
        EXPECT_EQ(c.definedLength, nv->getDefinedLength());
        EXPECT_EQ(c.currentLength, nv->getCurLength());
    }
    device->announceNvs();
    // The elements of an array get consecutive indexes and a subscript in their names but share
    // one self-documentation text. The length announced is the current one, so nvoText appears
    // with 31 and not with its limit of 228.
    EXPECT_EQ((std::vector<std::string>{
                  "add " + id + " nv 0 'nviFlags' '@0|1' len 1 type 95 in config static",
                  "add " + id + " nv 1 'nvoTemp[0]' '@0|2' len 2 type 105 out static",
                  "add " + id + " nv 2 'nvoTemp[1]' '@0|2' len 2 type 105 out static",
                  "add " + id + " nv 3 'nvoTemp[2]' '@0|2' len 2 type 105 out static",
                  "add " + id + " nv 4 'nvoText' '@0|3?' len 31 type 0 out static",
                  "add " + id + " nv 5 'nviState' '@0|4' len 2 type 0 in static",
              }),
              takeMessages());
}

TEST_F(HostDeviceXif, ItRegistersWithTheFilesNumbersAndProgramId)
{
    lonstack::LtProgramId expected;
    const uint8_t pid[8] = {0x90, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x30};
    expected.setData(pid);
    EXPECT_TRUE(expected == device->getProgramIdRef());
    EXPECT_EQ(2, device->getDynamicFbCapacity());
    EXPECT_EQ(2, device->getMaxNmVer());
    EXPECT_EQ("010203040506",
              util::BinaryUtils::toString(base::Buffer(device->getExtendedCapabilityFlagOverrides(), 6), ""));
    // Its tables are as large as the file's numbers say: 2 domains, 15 address entries,
    // 12 variables of which 6 dynamic, 4 aliases after them.
    lonstack::LtDomainConfiguration domain;
    // Each table is probed at its last valid index and at the one after it: with 2 domains, index
    // 1 answers and index 2 is refused.
    EXPECT_EQ(lonstack::LT_NO_ERROR, device->getDomainConfiguration(1, domain));
    EXPECT_NE(lonstack::LT_NO_ERROR, device->getDomainConfiguration(2, domain));
    lonstack::LtAddressConfiguration address;
    EXPECT_EQ(lonstack::LT_NO_ERROR, device->getAddressConfiguration(14, address));
    EXPECT_NE(lonstack::LT_NO_ERROR, device->getAddressConfiguration(15, address));
    lonstack::LtNetworkVariableConfiguration alias;
    // Aliases are numbered on from the variables, so the 4 of them take indexes 12 to 15 and 16 is
    // the first one refused.
    EXPECT_EQ(lonstack::LT_NO_ERROR, device->getNetworkVariableConfiguration(12 + 3, alias));
    EXPECT_NE(lonstack::LT_NO_ERROR, device->getNetworkVariableConfiguration(12 + 4, alias));
    // The 6 static variables hold 0 to 5 and leave 6 to 11 for dynamic ones, so 11 is the last
    // index that can be created.
    EXPECT_EQ(0, device->createNv(11, 1, 0, "nviLast", false));
    EXPECT_EQ(-1, device->createNv(12, 1, 0, "nviBeyond", false));
    // The file's one file, behind the directory.
    base::Buffer content;
    // Only the success of the read is checked; the three bytes themselves are not compared.
    EXPECT_TRUE(device->readFromFile(1, 0, 3, content));
}

TEST_F(HostDeviceXif, AMissingFileLeavesADeviceWithoutVariables)
{
    // make_unique builds the new device before the assignment destroys the old one. Without this
    // reset, two devices would be on kIndex at the same time.
    device.reset();
    device = std::make_unique<HostDevice>(kIndex, channel.get(), testData("OXA_driver/no_such.xif").c_str());
    EXPECT_EQ(0, device->getNvCount());
    EXPECT_EQ(nullptr, device->getNv(0));
}

// The rows run in order on one device, so each starts from the length the row before it left. That
// is why the two refused lengths of index 4 still show 228: the row before them set it.
TEST_F(HostDeviceXif, LengthsChangeOnlyWhereTheVariableAllows)
{
    const struct {
        const char* what;
        int index;
        int length;
        int result;
        int lengthAfter;
    } cases[] = {
        {"unchanged", 4, 31, 0, 31},
        {"shorter", 4, 10, 0, 10},
        {"up to the maximum", 4, 228, 0, 228},
        {"above the maximum", 4, 229, -1, 228},
        {"negative", 4, -1, -1, 228},
        {"a fixed length stays", 5, 1, 0, 2},
        {"a fixed length above its maximum", 5, 3, -1, 2},
        {"unknown", 9, 1, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A result of 0 does not prove a change: length 1 for the fixed variable 5 is accepted,
        // yet its length stays 2. Only a length outside the limits, or an unknown index, gives -1.
        EXPECT_EQ(c.result, device->setNvLength(c.index, c.length));
        const lonstack::LtNetworkVariable* nv = device->getNv(c.index);
        // An unknown index has no variable to ask, so -1 stands in for its length.
        EXPECT_EQ(c.lengthAfter, nv ? nv->getCurLength() : -1);
    }
}

TEST_F(HostDeviceXif, DynamicVariablesComeAndGo)
{
    // The static variables are announced and their messages thrown away first, so that the lists
    // compared below hold the dynamic ones alone.
    device->announceNvs();
    takeMessages();
    EXPECT_EQ(0, device->createNv(6, 2, 105, "nvoDyn", true));
    EXPECT_EQ(0, device->createNv(7, 1, 0, "nviDyn", false));
    // Waits until both announcements are queued, because taking the messages too early would yield
    // an incomplete list.
    ASSERT_TRUE(waitQueued(2));
    EXPECT_EQ((std::vector<std::string>{"add " + id + " nv 6 'nvoDyn' '' len 2 type 105 out dynamic",
                                        "add " + id + " nv 7 'nviDyn' '' len 1 type 0 in dynamic"}),
              takeMessages());
    const lonstack::LtNetworkVariable* nv = device->getNv(6);
    ASSERT_NE(nullptr, nv);
    EXPECT_TRUE(nv->getIsOutput());
    EXPECT_EQ(-1, device->createNv(6, 1, 0, "other", false)) << "the index is taken";
    EXPECT_EQ(-1, device->createNv(1, 1, 0, "static", false)) << "a static one's";
    // One byte above 228, the longest value a variable can have here.
    EXPECT_EQ(-1, device->createNv(8, 229, 0, "long", false));
    EXPECT_EQ(0, device->deleteNv(6));
    ASSERT_TRUE(waitQueued(1));
    EXPECT_EQ(std::vector<std::string>{"delete " + id + " nv 6"}, takeMessages());
    EXPECT_EQ(nullptr, device->getNv(6));
    // The first deletion emptied the index, so a second one finds nothing to delete and fails.
    EXPECT_EQ(-1, device->deleteNv(6));
    EXPECT_EQ(-1, device->deleteNv(1)) << "static ones stay";
}

TEST_F(HostDeviceXif, TheStateVariableNamesTheDirectoryInsideItsMemoryWindow)
{
    configure();
    const LtUniqueId own = device->getOwnUniqueId();
    // Reads one byte over the network and tells only whether the node answered with success; the
    // value is dropped. This is enough to find the edges of the window.
    auto readable = [&](int address) {
        uint8_t byte = 0;
        return callHostNi([&](HostNI& n) { return n.readMemory(&own, 512, 1, address, 0, &byte, 1, false); });
    };
    EXPECT_TRUE(readable(32)) << "before, the node's own memory";
    device->setStateNvIndex(5);
    EXPECT_EQ(5, device->getStateNvIndex());
    device->readNv(5);
    // The variable now holds the directory's address with the high byte first: 00 20 is 32, the
    // start of the window tested below.
    EXPECT_EQ(std::vector<std::string>{"read local " + id + " nv 5 ok 00 20"}, takeMessages());
    // From 32 on, 0xF000 bytes are the application's: the file directory, its files behind
    // it, and nothing past them.
    EXPECT_TRUE(readable(31));
    uint8_t directory[20] = {};
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.readMemory(&own, 512, 1, 32, 0, directory, 20, false); }));
    // std::equal compares as many bytes as the device's own directory has, so the 20 bytes read
    // must cover all of it.
    const auto expected = device->getDirectory();
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), directory));
    // The window runs from 32 to 32 + 61440 - 1 = 61471. Its last byte lies past the files and is
    // refused, while 61472 is the node's own memory again and can be read.
    EXPECT_FALSE(readable(32 + 0xF000 - 1));
    EXPECT_TRUE(readable(32 + 0xF000));
}

TEST_F(HostDeviceXif, AnUnknownVariableIsAnsweredAsAFailedRead)
{
    // readNv returns true even for an index that does not exist; the failure arrives only as a
    // message, so a caller must not take the return value for the outcome.
    EXPECT_TRUE(device->readNv(9));
    EXPECT_TRUE(device->readNv(-1));
    EXPECT_EQ((std::vector<std::string>{"read local " + id + " nv 9 fail", "read local " + id + " nv -1 fail"}),
              takeMessages());
}

TEST_F(HostDeviceXif, AWriteTheStackNeverSendsIsReportedAsFailed)
{
    configure();
    // nvoText is bound to a node that never answers, with retries enough to stay under way
    // for longer than the write tries.
    lonstack::LtAddressConfiguration address(0);
    address.setAddressType(1);
    address.setDomainIndex(0);
    address.setSubnet(1);
    address.setNode(99);
    address.setRetry(15);
    address.setTxTimer(2048);
    ASSERT_EQ(lonstack::LT_NO_ERROR, device->updateAddressConfiguration(address));
    lonstack::LtNetworkVariableConfiguration config;
    // The entry is read first and then changed, so the fields not set below keep the values the
    // device gave them.
    ASSERT_EQ(lonstack::LT_NO_ERROR, device->getNetworkVariableConfiguration(4, config));
    config.setIndex(4);
    config.setSelector(0x0100);
    // Points at address entry 0, the one written just above, which leads to the node that never
    // answers.
    config.setAddressTableIndex(0);
    config.setServiceType(0);
    ASSERT_EQ(lonstack::LT_NO_ERROR, device->updateNetworkVariableConfiguration(config));

    const uint8_t text[] = {'h', 'i'};
    // This write keeps the variable's update under way, which is what the second write has to run
    // into.
    EXPECT_TRUE(device->writeNv(4, text, 2)) << "the first one goes out";
    // -1 means the second write has not returned yet, so the final check for 0 cannot pass by
    // default.
    std::atomic<int> second{-1};
    EXPECT_TRUE(whileAdvancing(
        [&] {
            // The lambda returns true whatever the write says. The helper's result therefore tells
            // only that the call came back, and the write's own answer is checked separately.
            second = device->writeNv(4, text, 2) ? 1 : 0;
            return true;
        },
        1));
    EXPECT_EQ(0, second.load());
}

} // namespace
