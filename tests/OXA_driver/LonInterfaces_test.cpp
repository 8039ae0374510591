// The LonStack channels of the host's interfaces on the virtual network: shared by
// reference count, their start errors on the interface documents, the self-test that
// reopens a silent one, "getLtChannelInfo", and how a channel's devices follow its
// interface document.

#include "OXA_driver/LonBusTestSupport.h"

#include "OXA_driver/DriverChannel.h"
#include "kest/LogCapture.h"
#include "kest/schema/Iface.h"
#include "kest/util/SchemaUtil.h"
#include "kest/util/StringUtils.h"
#include "platform/lonstack/channel/LtNetworkDescription.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kest {
namespace testing {
namespace {

using lon_driver::DriverChannel;
using lon_driver::DriverDevice;
using lonstack::LtLtLogicalChannel;
using lonstack::LtNetworkDescription;

// Each interface sits alone on its own segment and there are no nodes, so the names LON1 to LON3
// can be opened, failed or silenced one at a time without touching the others.
constexpr const char* kThreeInterfaces = R"({
    "segments": {"a": {}, "b": {}, "c": {}},
    "interfaces": {"LON1": {"segment": "a", "xcvrId": 4}, "LON2": {"segment": "b", "xcvrId": 4},
                   "LON3": {"segment": "c", "xcvrId": 4}},
    "nodes": []
})";

// Tests reach the driver's channel table in two ways: directly, through openLtChannel and
// closeLtChannel, or through documents whose devices open and close channels as they start and
// stop. Both ways count in the same entry, keyed by interface name.
class LonInterfaces : public LonSimFixture {
protected:
    void SetUp() override
    {
        // The base is set up before the network is loaded and started. A fatal assertion here
        // makes googletest skip the test body, so no test runs on a network that failed to load.
        LonSimFixture::SetUp();
        std::string error;
        ASSERT_TRUE(net.loadText(kThreeInterfaces, error)) << error;
        ASSERT_TRUE(net.start(error)) << error;
    }
    // Channel 20 served by the interface /~/4, with `count` devices on it that run there.
    std::vector<DriverDevice*> channelWithDevices(int count)
    {
        // The documents go in from the bottom up: interface 4, then channel 20 that links to it,
        // then the devices. With a count of 0 only the first two exist and nothing has opened
        // LON1.
        putIface(4, "LON1");
        host("PUT", "/~/20", docText(kLonChannelType, 20, R"("link":{"iface":"/~/4"})"));
        drain();
        std::vector<DriverDevice*> devices;
        for (int i = 0; i < count; ++i) {
            // The raw string ends before the label's closing quote, which is added after the
            // number: i = 1 gives device 41 with the label "d1".
            DriverDevice* device = putDevice(40 + i, R"("interface":"lon","label":"d)" + std::to_string(i) + "\"", "");
            // Starts scheduled by the new document are dropped because start() is called by hand
            // just below. A start found pending later in a test was then scheduled by what that
            // test did.
            dropScheduledStarts();
            device->start();
            devices.push_back(device);
        }
        return devices;
    }
    // The cast gives null when channel 20 is absent or of another type, and the tests use the
    // result unchecked, so channelWithDevices must have run first.
    DriverChannel* channel20() { return dynamic_cast<DriverChannel*>(driver->getChannel("20")); }
};

TEST_F(LonInterfaces, OpensShareOneChannelUntilTheLastClose)
{
    LtLtLogicalChannel* first = driver->openLtChannel("LON1", false, false);
    // The second argument differs from the first open, yet the same channel comes back: the flag
    // does not make a second entry for the name.
    LtLtLogicalChannel* second = driver->openLtChannel("LON1", true, false);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, second) << "one construction";
    // The result tells whether this close removed the channel: the count goes from 2 to 1 and
    // gives false, then from 1 to 0 and gives true.
    EXPECT_FALSE(driver->closeLtChannel(first));
    ASSERT_EQ(1u, driver->getLtChannels().count("LON1"));
    EXPECT_EQ(1, driver->getLtChannels()["LON1"].refCount);
    EXPECT_TRUE(driver->closeLtChannel(first));
    EXPECT_TRUE(driver->getLtChannels().empty());

    // Unknown channels and names change nothing.
    EXPECT_FALSE(driver->closeLtChannel(nullptr));
    EXPECT_FALSE(driver->closeLtChannel(first));
    EXPECT_FALSE(driver->deleteLtChannel("LON9"));
    EXPECT_FALSE(driver->deleteLtChannel(""));
    {
        LogCapture log(base::Logger::DEBUG);
        EXPECT_EQ(nullptr, driver->openLtChannel("", false, false));
        // A null result could also come from a failed creation; the absent log line shows that an
        // empty name is turned down before one is tried.
        EXPECT_EQ(std::string::npos, log.text().find("Create interface"));
    }
    // A delete takes the channel whatever its count.
    driver->openLtChannel("LON2", false, false);
    driver->openLtChannel("LON2", false, false);
    EXPECT_TRUE(driver->deleteLtChannel("LON2"));
    EXPECT_TRUE(driver->getLtChannels().empty());
}

TEST_F(LonInterfaces, ADeviceStartedTwiceOnOneInterfaceOpensItOnce)
{
    std::vector<DriverDevice*> devices = channelWithDevices(1);
    ASSERT_EQ("LON1", devices[0]->getStartedInterface());
    // Capturing begins after the first start, so an "openLtChannel" line in this log could only
    // come from the second one.
    LogCapture log(base::Logger::DEBUG);
    devices[0]->start();
    EXPECT_EQ(1, driver->getLtChannels()["LON1"].refCount);
    EXPECT_EQ(std::string::npos, log.text().find("openLtChannel")) << log.text();
    // Its timer fired with the device disabled: it stops and gives the channel back.
    devices[0]->startDelayed(1000);
    // The flag is set on the device's meta instead of by a new document, which leaves it to the
    // timer call below to notice it and stop the device.
    dynamic_cast<schema::Device::Meta*>(devices[0]->getMetaChangeable())->setEnabled(false);
    devices[0]->onTimer(devices[0]->getStartTimer());
    EXPECT_TRUE(devices[0]->getStartedInterface().empty());
    EXPECT_TRUE(driver->getLtChannels().empty());
}

TEST_F(LonInterfaces, AStartErrorShowsOnTheInterfaceAndItsChannelUntilALaterSuccess)
{
    channelWithDevices(0);
    ASSERT_TRUE(LtNetworkDescription::setStartError("LON1", 7));
    // The lines sent during set-up are dropped, so the status of channel 20 found further down was
    // sent because of the failed open.
    router.clear();
    {
        LogCapture log(base::Logger::INFO);
        EXPECT_EQ(nullptr, driver->openLtChannel("LON1", false, false));
        EXPECT_NE(std::string::npos,
                  log.text().find("LonDriver::openLtChannel, ERROR: channel for interface LON1 could not be created "
                                  "(Error: 7)"))
            << log.text();
    }
    EXPECT_TRUE(driver->getLtChannels().empty());
    // This pointer is read again after the later success, so the test also relies on the cached
    // interface being updated in place.
    const auto* iface = driver->getCachedIface("/~/4");
    ASSERT_NE(nullptr, iface);
    EXPECT_TRUE(util::SchemaUtil::isStatus(iface->getMeta()->getStatus(), "error", true));
    EXPECT_TRUE(util::SchemaUtil::isStatus(channel20()->getMeta()->getStatus(), "error", true));
    EXPECT_NE(std::string::npos, ::testing::PrintToString(router.lines()).find("/~/20/meta/status"));

    // The start error is held per interface name and outlasts the failed open; it has to be set
    // back to 0 before LON1 can open.
    ASSERT_TRUE(LtNetworkDescription::setStartError("LON1", 0));
    LtLtLogicalChannel* opened = driver->openLtChannel("LON1", false, false);
    ASSERT_NE(nullptr, opened);
    EXPECT_FALSE(util::SchemaUtil::isStatus(iface->getMeta()->getStatus(), "error", true));
    EXPECT_FALSE(util::SchemaUtil::isStatus(channel20()->getMeta()->getStatus(), "error", true));
    driver->closeLtChannel(opened);
}

TEST_F(LonInterfaces, ASilentInterfaceIsReopenedByItsDevices)
{
    std::vector<DriverDevice*> devices = channelWithDevices(2);
    ASSERT_EQ(1u, driver->getLtChannels().size());
    EXPECT_EQ(2, driver->getLtChannels()["LON1"].refCount);
    ASSERT_TRUE(LtNetworkDescription::setSelfTest("LON1", 0));
    LogCapture log(base::Logger::DEBUG);
    // The self-test does not reopen the channel at once. Both devices stop, which takes the count
    // from 2 to 0 and removes the entry, and each schedules a new start 10000 ms later.
    driver->selfTestInterfaces();
    EXPECT_NE(std::string::npos, log.text().find("LonDriver::reopenLtChannel, interface LON1")) << log.text();
    EXPECT_TRUE(driver->getLtChannels().empty()) << "the last stop deleted it";
    for (DriverDevice* device : devices) {
        EXPECT_EQ("", device->getStartedInterface());
        EXPECT_TRUE(device->isStartPending());
        EXPECT_EQ(10000, device->getStartTimer().getMillis());
    }
    // The delayed start opens it again.
    ASSERT_TRUE(LtNetworkDescription::setSelfTest("LON1", 1));
    // Calling the timer handler by hand replaces the ten-second wait. Each device adds one
    // reference, so the count is 2 again.
    for (DriverDevice* device : devices) device->onTimer(device->getStartTimer());
    EXPECT_EQ(2, driver->getLtChannels()["LON1"].refCount);
}

TEST_F(LonInterfaces, TheSelfTestTakesOneEntryARunInNameOrder)
{
    // Devices hold the three interfaces, so each one is tested, not removed.
    std::vector<DriverDevice*> devices;
    int id = 50;
    // The names are deliberately out of order, so the sorted result below cannot come from the
    // order of creation. The ids run in step: LON3 has interface 50, channel 60 and device 150,
    // LON1 has 51, 61 and 151, LON2 has 52, 62 and 152.
    for (const char* name : {"LON3", "LON1", "LON2"}) {
        putIface(id, name);
        const std::string channelId = std::to_string(id + 10);
        host("PUT", "/~/" + channelId,
             docText(kLonChannelType, id + 10, R"("link":{"iface":"/~/)" + std::to_string(id) + "\"}"));
        drain();
        DriverDevice* device =
            putDevice(id + 100, R"("interface":"lon","link":{"channel":"/~/)" + channelId + "\"}", "");
        device->start();
        ASSERT_EQ(name, device->getStartedInterface());
        devices.push_back(device);
        ++id;
    }
    std::vector<std::string> tested;
    // Four runs over three entries also show the cursor wrapping round to LON1.
    for (int run = 0; run < 4; ++run) {
        // A fresh capture for each run keeps find() from returning the name tested in an earlier
        // one.
        LogCapture log(base::Logger::DEBUG);
        driver->selfTestInterfaces();
        const std::string text = log.text();
        const std::string mark = "Start SelfTest of interface ";
        const size_t at = text.find(mark);
        // The four characters after the mark are the whole name, as each name here is four long; a
        // longer one would be cut.
        tested.push_back(at == std::string::npos ? "none" : text.substr(at + mark.size(), 4));
    }
    EXPECT_EQ((std::vector<std::string>{"LON1", "LON2", "LON3", "LON1"}), tested);

    // The entry the cursor stands at goes between two runs: the next one is tested.
    devices[2]->stop(); // LON2
    tested.clear();
    LogCapture log(base::Logger::DEBUG);
    driver->selfTestInterfaces();
    EXPECT_NE(std::string::npos, log.text().find("Start SelfTest of interface LON3")) << log.text();
}

TEST_F(LonInterfaces, AChannelNoDeviceUsesStaysWhileItHasReferences)
{
    LtLtLogicalChannel* opened = driver->openLtChannel("LON1", false, false);
    ASSERT_NE(nullptr, opened);
    {
        LogCapture log(base::Logger::WARN);
        // With no device to restart, the self-test only warns and leaves the reference count
        // alone, which is why the close below still returns true.
        driver->selfTestInterfaces();
        EXPECT_NE(std::string::npos, log.text().find("interface LON1 is used by no device")) << log.text();
    }
    ASSERT_EQ(1u, driver->getLtChannels().count("LON1"));
    EXPECT_TRUE(driver->closeLtChannel(opened)) << "the holder still closes what it holds";
}

TEST_F(LonInterfaces, GetLtChannelInfoShowsTheTable)
{
    EXPECT_NE(std::string::npos, serviceAnswer("getLtChannelInfo").find(R"("result":{})"));
    EXPECT_NE(std::string::npos, serviceAnswer("getLtChannelInfo").find(R"("processingState":"done")"));
    LtLtLogicalChannel* one = driver->openLtChannel("LON1", false, false);
    driver->openLtChannel("LON2", false, false);
    driver->openLtChannel("LON2", false, false);
    const std::string answer = serviceAnswer("getLtChannelInfo");
    // The padding blanks belong to the JSON keys and must match exactly. The pointer changes from
    // run to run, so the expected text is built from the channel just opened.
    const std::string first = std::string(R"("1":{"USB Interface":"LON1","RefCount     ":"1","ChannelPtr   ":")") +
                              util::StringUtils::toString(static_cast<const void*>(one)) +
                              R"(","Channel Port ":"LON1"})";
    EXPECT_NE(std::string::npos, answer.find(first)) << answer;
    EXPECT_NE(std::string::npos, answer.find(R"("2":{"USB Interface":"LON2","RefCount     ":"2")")) << answer;
    // Other commands of the driver document are the configuration server's.
    EXPECT_NE(std::string::npos, serviceAnswer("getBindings").find(R"("result":{})"));
    EXPECT_NE(std::string::npos, serviceAnswer("show").find(R"("processingState":"done")"));
    EXPECT_NE(std::string::npos, serviceAnswer("foo").find(R"("processingState":"error")"));
}

TEST_F(LonInterfaces, TheChannelsDevicesFollowTheirInterfaceDocument)
{
    std::vector<DriverDevice*> devices = channelWithDevices(2);
    for (DriverDevice* device : devices) ASSERT_EQ("LON1", device->getStartedInterface());
    // Both flags start as true, so finding them false proves that getInterface wrote them.
    bool isEthernet = true;
    bool ip70 = true;
    EXPECT_EQ("LON1", channel20()->getInterface(isEthernet, ip70));
    EXPECT_FALSE(isEthernet || ip70);

    // An unchanged hardware path restarts nobody.
    putIface(4, "LON1", R"("label":"renamed")");
    for (DriverDevice* device : devices) EXPECT_FALSE(device->isStartPending());

    // A new one restarts each after a second, and the initial objects are checked again.
    host("PUT", "/~/cmd/1/service/driverInited", R"({"processingState":"request"})");
    drain();
    // The timer is stopped first, so finding it running below shows that the changed hardware path
    // started it.
    driver->getCheckInitialObjectsTimer().stop();
    putIface(4, "LON2");
    for (DriverDevice* device : devices) {
        EXPECT_TRUE(device->isStartPending());
        EXPECT_EQ(1000, device->getStartTimer().getMillis());
        device->onTimer(device->getStartTimer());
        EXPECT_EQ("LON2", device->getStartedInterface());
    }
    EXPECT_TRUE(driver->getCheckInitialObjectsTimer().getRunning());
    EXPECT_EQ(2000, driver->getCheckInitialObjectsTimer().getMillis());
    // LON1 goes once both devices have moved, since neither holds a reference to it any more.
    EXPECT_EQ(0u, driver->getLtChannels().count("LON1"));

    // Offline, the interface serves nothing: the devices stop.
    putIface(4, "LON2", R"("status":{"offline":true})");
    EXPECT_EQ("", channel20()->getInterface(isEthernet, ip70));
    // Unlike a changed path, going offline takes effect without a timer call: the devices have
    // already stopped when the put returns.
    for (DriverDevice* device : devices) EXPECT_EQ("", device->getStartedInterface());
    EXPECT_TRUE(driver->getLtChannels().empty());

    // Deleted, too.
    putIface(4, "LON2");
    for (DriverDevice* device : devices) device->onTimer(device->getStartTimer());
    // Both devices must be running again here, or the checks after the delete would pass without
    // showing anything.
    EXPECT_EQ(2, driver->getLtChannels()["LON2"].refCount);
    host("DELETE", "/~/4");
    drain();
    for (DriverDevice* device : devices) EXPECT_EQ("", device->getStartedInterface());
    EXPECT_TRUE(driver->getLtChannels().empty());
}

TEST_F(LonInterfaces, ADeletedDeviceGivesBackItsChannel)
{
    std::vector<DriverDevice*> devices = channelWithDevices(1);
    ASSERT_EQ(1u, driver->getLtChannels().size());
    // The device is not stopped first, so the deletion itself has to release LON1. Only the table
    // is checked afterwards, not the pointer to the deleted device.
    host("DELETE", "/~/40");
    drain();
    EXPECT_TRUE(driver->getLtChannels().empty());
}

} // namespace
} // namespace testing
} // namespace kest
