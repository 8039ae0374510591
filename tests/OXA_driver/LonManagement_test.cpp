// Switching the network management service and the domain, and what the devices, routers
// and the network interface get from it.

#include "OXA_driver/LonBusTestSupport.h"
#include "OXA_driver/LonDriverTestSupport.h"

#include "OXA_driver/DomainId.h"
#include "OXA_driver/DriverChannel.h"
#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/HostNI.h"
#include "OXA_driver/LonDriver.h"
#include "kest/LogCapture.h"
#include "kest/driver/Command.h"
#include "kest/driver/CommandTable.h"
#include "kest/driver/RelatedObjectTable.h"
#include "kest/schema/Host.h"
#include "kest/schema/fragment/Cmd.h"
#include "platform/lonstack/values/LtDomainConfiguration.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <memory>
#include <string>

namespace kest {
namespace testing {
namespace {

using lon_driver::DomainId;
using lon_driver::DriverDevice;
using schema::fragment::Cmd;

// Puts small device trees into the driver as JSON documents, switches the management service or
// the domain, and reads back domains, command states, router modes, start timers and channel
// handles. The first call of SetManagementService and of setDomain is only recorded, so a test
// that wants an effect makes a first call to set the starting point and a second one to cause the
// change. In these tests false means managed and true means standalone. The last test works on a
// simulated network with a real host node and reads the domain back from it.
const std::string kRouter = R"("programId":"8000010101010401")";
const std::string kNiType = "/~/type/dev/LON/NI/local.json";
// The "host" entry is what makes a device local here; one that has only a channel counts as being
// on the bus. Channel /~/20 comes from the fixture.
const std::string kLocal = R"("link":{"channel":"/~/20","host":"/~/40"})";

// The text begins with the processing state and may carry a second word, as in "request online".
// "none" is what a device without that command gives.
std::string command(const DriverDevice& device, const std::string& name) { return commandState(device, name); }

class LonManagement : public LonBusFixture {
protected:
    void SetUp() override
    {
        // The base goes first, because the driver that the helpers and tests use comes from it.
        LonBusFixture::SetUp();
        cacheLocalHost();
    }
    // Gives null if the object is not a DriverDevice. The tests use the result unchecked, so they
    // may only ask for ids they have put before.
    DriverDevice* device(int id) { return dynamic_cast<DriverDevice*>(driver->getDevice(id)); }
    // The network interface 2, a field device 5 with a pending reset, a disabled field device 6,
    // a remote interface 7, a local router pair 8/9 (9 learning) and a remote router 10.
    void putTree()
    {
        putDevice(2, kLocal + R"(,"interface":"LON1")", "", kNiType);
        putDevice(5, R"("uniqueId":"0A0000000005")", "");
        putDevice(6, R"("uniqueId":"0A0000000006","enabled":false)", "");
        putDevice(7, R"("uniqueId":"0A0000000007")", "", "/~/type/dev/LON/RNI");
        putDevice(8, kLocal + "," + kRouter, "", "/~/type/dev/LON/RouterIp70");
        // The mode is already in the address when the device is created, which marks it as set by
        // hand. Router 8 has none, so the two show what a switch may overwrite and what it has to
        // leave.
        putDevice(9, kLocal + "," + kRouter + R"(,"address":{"routerMode":"Learning"})", "", "/~/type/dev/LON/RouterLt");
        // Has the routers' program id but no link to the host, so it is a router that the driver
        // does not run itself.
        putDevice(10, kRouter, "");
        // Both devices get the same pending command, so that a test can tell the cancelling on a
        // field device from the sparing of the network interface.
        addCommand(5, "reset", Cmd::PS_Pending);
        addCommand(2, "reset", Cmd::PS_Pending);
        // Comes last, so that starts scheduled while the tree was built are gone and
        // isStartPending() later reflects only what the test itself did.
        dropScheduledStarts();
    }
    void addCommand(int id, const std::string& name, Cmd::E_ProcessingState state)
    {
        driver->addCommand(name, new Cmd(), *device(id));
        // The state is set after the driver has taken the command, by looking it up by name in the
        // device's table.
        device(id)->getCommandTable().getCommandChangeable(name)->getCmdChangeable()->setProcessingState(state);
    }
};

// The tree exists before the settings, so the devices could have been changed. The unchanged
// domains, commands and timers show that the first values are stored without being handed on.
TEST_F(LonManagement, TheFirstSettingsAfterStartAreOnlyRecorded)
{
    putTree();
    driver->SetManagementService(true);
    driver->setDomain(DomainId("2A"));
    EXPECT_TRUE(driver->isManagementServiceSet());
    EXPECT_TRUE(driver->isDomainSet());
    EXPECT_TRUE(driver->getManagementService());
    EXPECT_EQ(DomainId("2A"), driver->getDomain());
    for (int id : {2, 5, 8}) {
        EXPECT_TRUE(device(id)->getDomainId(0).isEmpty()) << id;
        EXPECT_EQ("none", command(*device(id), "commission")) << id;
    }
    // A real switch to managed would have cancelled this command, as the next test shows.
    EXPECT_EQ("pending", command(*device(5), "reset"));
    EXPECT_FALSE(device(8)->isStartPending());
}

TEST_F(LonManagement, SwitchingToManagedCancelsTheCommandsAndRestartsTheLocalRouters)
{
    putTree();
    driver->SetManagementService(true);
    // The call before was the first and only recorded true, so this one is the change from
    // standalone to managed.
    driver->SetManagementService(false);
    EXPECT_EQ("cancel", command(*device(5), "reset"));
    EXPECT_EQ("pending", command(*device(2), "reset")) << "the network interface keeps its commands";
    EXPECT_EQ("request commission", command(*device(2), "commission"));
    EXPECT_EQ("request online", command(*device(2), "applicationState"));
    EXPECT_EQ("none", command(*device(5), "commission"));
    // The restart is scheduled, not carried out at once: the start is pending and a timer of 1000
    // ms is running for both local routers.
    for (int id : {8, 9}) {
        EXPECT_TRUE(device(id)->isStartPending()) << id;
        EXPECT_TRUE(device(id)->getStartTimer().getRunning()) << id;
        EXPECT_EQ(1000, device(id)->getStartTimer().getMillis()) << id;
    }
    EXPECT_FALSE(device(10)->isStartPending()) << "a router on the bus is not the driver's to restart";
    EXPECT_EQ(3, device(8)->getRouterMode()) << "the mode its creation gave stays while managed";
}

TEST_F(LonManagement, BackToStandaloneTheDevicesGetTheDomainAndTheRoutersRepeat)
{
    putTree();
    driver->SetManagementService(false);
    // Also a first call, so no device has the domain yet. What the devices hold at the end was
    // handed out by the switch to standalone below.
    driver->setDomain(DomainId("2A"));
    LogCapture log(base::Logger::INFO);
    driver->SetManagementService(true);
    EXPECT_NE(std::string::npos, log.text().find("Change all Router modes to Repeater\n"));
    EXPECT_EQ("Repeater", device(8)->getAddressString("routerMode"));
    EXPECT_EQ("Learning", device(9)->getAddressString("routerMode")) << "set so by hand";
    EXPECT_EQ("Repeater", device(10)->getAddressString("routerMode"));
    // Counts how often the mode was passed on: once for router 8, whose mode changed, and not at
    // all for router 9, which kept its own.
    EXPECT_EQ(1, device(8)->getRecordedCalls().routerTypeSets) << "the router application takes the mode";
    EXPECT_EQ(0, device(9)->getRecordedCalls().routerTypeSets);
    for (int id : {2, 5, 8, 9, 10}) EXPECT_EQ(DomainId("2A"), device(id)->getDomainId(0)) << id;
    EXPECT_TRUE(device(6)->getDomainId(0).isEmpty()) << "disabled";
    EXPECT_TRUE(device(7)->getDomainId(0).isEmpty()) << "a remote network interface";
    EXPECT_EQ("none", command(*device(5), "commission")) << "only commands the device has are requested";
    EXPECT_EQ("request commission", command(*device(2), "commission"));
    EXPECT_TRUE(device(8)->isStartPending());
}

TEST_F(LonManagement, ADomainChangeReachesTheDevicesThatDoNotHaveItYet)
{
    putTree();
    driver->SetManagementService(false);
    driver->setDomain(DomainId("11"));
    // Given to the device directly, past the driver, so device 5 already has the new domain when
    // the driver changes to it while device 8 does not.
    device(5)->setDomain(DomainId("2A"), 0);
    // Starting from "done" makes a new commissioning visible, because it would turn the state into
    // "request".
    addCommand(5, "commission", Cmd::PS_Done);
    addCommand(8, "commission", Cmd::PS_Done);
    driver->setDomain(DomainId("2A"));
    EXPECT_EQ(DomainId("2A"), device(8)->getDomainId(0));
    EXPECT_EQ("done", command(*device(8), "commission")) << "managed: no commissioning";
    EXPECT_EQ("done", command(*device(5), "commission"));

    driver->SetManagementService(true);
    // Switching the service on requests commissioning from devices that have the command, so the
    // state is put back. Otherwise the check after the repeated domain could not tell an old
    // request from a new one.
    device(5)->getCommandTable().getCommandChangeable("commission")->getCmdChangeable()->setProcessingState(
        Cmd::PS_Done);
    // A marker that differs from the driver's domain: if setting 2A again handed the domain out
    // once more, 99 would be overwritten.
    device(8)->setDomain(DomainId("99"), 0);
    driver->setDomain(DomainId("2A"));
    EXPECT_EQ(DomainId("99"), device(8)->getDomainId(0)) << "the same domain again changes nothing";
    EXPECT_EQ("done", command(*device(5), "commission"));
    // Now the value really changes, so the marker on device 8 gives way to 2B and device 5 is
    // asked to commission.
    driver->setDomain(DomainId("2B"));
    EXPECT_EQ("request", command(*device(5), "commission"))
        << "with the service on every enabled device is asked to commission";
    EXPECT_EQ(DomainId("2B"), device(8)->getDomainId(0));
}

TEST_F(LonManagement, SwitchedOnTheChannelsAreNumberedAgainInKeyOrder)
{
    // The fixture's channel 20 comes after these in key order ("11" < "12" < "20").
    host("PUT", "/~/11", docText(kLonChannelType, 11, R"("handle":7)"));
    host("PUT", "/~/12", docText(kLonChannelType, 12, R"("handle":3)"));
    drain();
    const auto handle = [this](int id) {
        return dynamic_cast<lon_driver::DriverChannel*>(driver->getChannel(base::Uri("/~/" + std::to_string(id))))
            ->getHandle();
    };
    // The starting handles run against the key order, 7 for "11" and 3 for "12". Numbering by the
    // old handles would put 12 first, so the result 1, 2, 3 can only come from the keys.
    ASSERT_EQ(7, handle(11));
    ASSERT_EQ(3, handle(12));
    // Recorded only; it makes the following call a change to standalone, which triggers the
    // numbering.
    driver->SetManagementService(false);
    driver->SetManagementService(true);
    EXPECT_EQ(1, handle(11));
    EXPECT_EQ(2, handle(12));
    EXPECT_EQ(3, handle(20));
}

TEST_F(LonManagement, TheLocalDevicesOnTheIp852ChannelGetTheServersAddress)
{
    host("PUT", "/~/21", docText("/~/type/channel/LON/IP-852", 21));
    drain();
    // Fulfils both conditions, the IP-852 channel 21 and the local host. Device 6 below lacks the
    // host and device 7 is on channel 20, so each fails exactly one of them.
    const std::string onIp = R"("link":{"channel":"/~/21","host":"/~/40"},"interface":"LON1")";
    // Before the block: its channel binds the host's address, never the machine's own.
    driver->getCfgSrvDriver().setHostAddress(htonl(0x0A000005));
    putDevice(2, kLocal + R"(,"interface":"LON1")",
              R"({"cs":{"meta":{"type":"/~/type/fb/LON/configServerScanner","handle":0},"dp":{"cfgSrvPort":)"
              R"({"cfg":{"type":"/~/type/dpCfg","direction":"inout"},"dat":{"value":1629}}}}})",
              kNiType);
    putDevice(5, onIp, "");
    putDevice(6, R"("link":{"channel":"/~/21"},"interface":"LON1")", "");
    putDevice(7, kLocal, "");
    driver->updateLocalDevicesConfigServer();
    // 0x0A000005 read byte by byte is 10, 0, 0, 5. The port 1629 comes from the cfgSrvPort value
    // in the block of device 2, and the host name gets the same text as the address.
    EXPECT_EQ("10.0.0.5", device(5)->getAddressString("configServerIP"));
    EXPECT_EQ(1629, device(5)->getAddressInt("configServerPort"));
    EXPECT_EQ("10.0.0.5", device(5)->getAddressString("configServerHostName"));
    EXPECT_FALSE(device(6)->hasAddressValue("configServerIP")) << "not local";
    EXPECT_FALSE(device(7)->hasAddressValue("configServerIP")) << "not on the IP-852 channel";
}

class LonInternalDomain : public LonSimFixture {};

// Follows the domain from the driver through the interface device into the domain table of its
// host node, and then clears it again.
TEST_F(LonInternalDomain, TheNetworkInterfaceInstallsItsDomainIntoItsHostNode)
{
    startNetwork();
    DriverDevice* niDevice = putDevice(2, R"("interface":"LON1","address":{"domain":[{"subnet":3,"nodeId":4}]})", "", kNiType);
    ASSERT_NE(nullptr, niDevice);
    EXPECT_FALSE(niDevice->setInternalDomain(true)) << "no host node yet";
    auto node = std::make_unique<HostNI>(kNiIndex, channel.get(), nullptr);
    // The device takes over the node below, so this plain pointer is kept for the later checks and
    // is good only while the device holds the node.
    HostNI* host = node.get();
    ASSERT_EQ(lonstack::LT_NO_ERROR, host->getRegistrationResult());
    niDevice->setInternalApp(std::move(node));

    driver->SetManagementService(false);
    // The first domain is only recorded, so the change to 2A further down is the one that
    // installs.
    driver->setDomain(DomainId("11"));
    LogCapture log(base::Logger::INFO);
    driver->setDomain(DomainId("2A"));
    EXPECT_NE(std::string::npos, log.text().find("Install domain: Set DomainLength: 1, Subnet: 3, Node: 4 for device"));
    lonstack::LtDomainConfiguration entry(0);
    ASSERT_EQ(lonstack::LT_NO_ERROR, host->getDomainConfiguration(0, entry));
    // "2A" is a single byte, hence length 1. Subnet 3 and node 4 come from the address in the
    // device's document.
    EXPECT_EQ(1, entry.getDomain().getLength());
    EXPECT_EQ(0x2A, entry.getDomain().getData()[0]);
    EXPECT_EQ(3, entry.getSubnet());
    EXPECT_EQ(4, entry.getNode());

    // With false the entry is cleared: subnet 0 in the host node's table and also in the device's
    // own address. The call succeeds now because there is a host node, unlike the one at the
    // start.
    EXPECT_TRUE(niDevice->setInternalDomain(false));
    ASSERT_EQ(lonstack::LT_NO_ERROR, host->getDomainConfiguration(0, entry));
    EXPECT_EQ(0, entry.getSubnet());
    EXPECT_EQ(0, niDevice->getSubnet(0)) << "the address follows";
}

} // namespace
} // namespace testing
} // namespace kest
