// The configuration-server scanner block of the network interface: its scan range, the
// channel it owns and the proposals it lets through.

#include "OXA_driver/lon_ltip_config_server/CfgSrvTestSupport.h"

#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverChannel.h"
#include "OXA_driver/lon_ltip_config_server/LonIpScanner.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverDevice.h"
#include "kest/LogCapture.h"
#include "kest/util/SchemaUtil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kest {
namespace testing {
namespace {

using lon_driver::DriverDevice;
using lon_ltip_config_server::CfgSrvDriverChannel;
using lon_ltip_config_server::LonIpScanner;

using LonIpScannerTest = CfgSrvFixture;

TEST_F(LonIpScannerTest, TheDefaultRangeIsTheNetworksHostsAndThePortsOfTheServers)
{
    // Both addresses start out as empty strings, and no endPort is named here; the last
    // expectation of the test rests on that missing port.
    scanner = putNi({{"startAddress", "\"\""}, {"endAddress", "\"\""}});
    ASSERT_NE(nullptr, scanner);
    struct Case {
        const char* address;
        const char* mask;
        const char* start;
        const char* end;
    };
    // A /31 or /32 network leaves no two hosts to span: no range.
    const Case cases[] = {{"192.168.1.17", "255.255.255.0", "192.168.1.1", "192.168.1.254"},
                          {"10.1.2.3", "255.255.0.0", "10.1.0.1", "10.1.255.254"},
                          {"10.1.2.6", "255.255.255.252", "10.1.2.5", "10.1.2.6"},
                          {"10.1.2.6", "255.255.255.254", "", ""},
                          {"10.1.2.6", "255.255.255.255", "", ""},
                          {"192.168.1.17", "0.0.0.0", "", ""},
                          {"0.0.0.0", "255.255.255.0", "", ""}};
    for (const Case& c : cases) {
        // One scanner serves all the rows, so each call has to replace what the row before left.
        // That is why force is true, and why the rows with empty strings follow rows with a range:
        // they show that an old range is cleared and not kept.
        scanner->setDefaults(ipv4(c.address), ipv4(c.mask), true);
        EXPECT_EQ(c.start, scanner->getStartAddress()) << c.address << "/" << c.mask;
        EXPECT_EQ(c.end, scanner->getEndAddress()) << c.address << "/" << c.mask;
        // The ports don't depend on the network: 1620 to 1639 is expected even in the rows that
        // end without an address range.
        EXPECT_EQ(1620u, scanner->getStartPort());
        EXPECT_EQ(1639u, scanner->getEndPort());
    }
    EXPECT_FALSE(scanner->setScanProperties()) << "the block has no endPort";
}

TEST_F(LonIpScannerTest, ApplyDefaultsShowsTheRangeInUseAndKeepsWhatTheHostSet)
{
    // Empty addresses and zero ports count as not set, so the defaults fill them although the call
    // below passes false for force.
    scanner = putNi({{"startAddress", "\"\""}, {"endAddress", "\"\""}, {"startPort", "0"}, {"endPort", "0"}});
    ASSERT_NE(nullptr, scanner);
    EXPECT_TRUE(scanner->applyDefaults(ipv4("192.168.1.17"), ipv4("255.255.255.0"), false));
    // The data points are compared as JSON text, so an address carries its quotes and a port does
    // not. This checks what the host can read, while the getters further down check what the
    // scanner uses.
    EXPECT_EQ("\"192.168.1.1\"", dpValue("startAddress"));
    EXPECT_EQ("\"192.168.1.254\"", dpValue("endAddress"));
    EXPECT_EQ("1620", dpValue("startPort"));
    EXPECT_EQ("1639", dpValue("endPort"));

    host("PUT", datUrl(kNi, "startAddress", "cs") + "/value", "\"192.168.1.100\"");
    host("PUT", datUrl(kNi, "endPort", "cs") + "/value", "1700");
    drain();
    scanner->applyDefaults(ipv4("192.168.1.17"), ipv4("255.255.255.0"), false);
    EXPECT_EQ("192.168.1.100", scanner->getStartAddress()) << "the host's start stays without force";
    EXPECT_EQ(1700u, scanner->getEndPort());
    // The same network with force set: the start address of the host now gives way, in the scanner
    // and in its data point alike.
    scanner->applyDefaults(ipv4("192.168.1.17"), ipv4("255.255.255.0"), true);
    EXPECT_EQ("192.168.1.1", scanner->getStartAddress());
    EXPECT_EQ("\"192.168.1.1\"", dpValue("startAddress"));
}

TEST_F(LonIpScannerTest, RangeValuesOfAnotherKindAreOverwrittenWithTheRangeInUse)
{
    // A number as address and a string as port are of the wrong kind and count as not set, so the
    // start port becomes the default 1620 and not the 1625 inside the string. The end port 1630.0
    // is numeric and stays in use as 1630.
    scanner = putNi({{"startAddress", "5"}, {"startPort", "\"1625\""}, {"endPort", "1630.0"}});
    ASSERT_NE(nullptr, scanner);
    scanner->setDefaults(ipv4("10.0.0.9"), ipv4("255.255.255.0"), false);
    // Unlike in the test of the default range, the result is true here, and the values of the
    // wrong kind have been replaced in the data points themselves.
    EXPECT_TRUE(scanner->setScanProperties());
    EXPECT_EQ("\"10.0.0.1\"", dpValue("startAddress"));
    EXPECT_EQ("1620", dpValue("startPort"));
    EXPECT_EQ(1630u, scanner->getEndPort()) << "a number is a port too";
}

TEST_F(LonIpScannerTest, SettingsOfAnotherKindReadAsTheirDefaults)
{
    // Wrong and right kinds are mixed on purpose. The string for enable, the boolean for
    // channelTimeout and the number for authentication must fall back to false, 0 and false, while
    // mode, cfgSrvPort and authenticationKey have the right kind and must come through unchanged.
    scanner = putNi({{"enable", "\"yes\""},
                     {"mode", "\"standard\""},
                     {"cfgSrvPort", "1629"},
                     {"channelTimeout", "true"},
                     {"authentication", "1"},
                     {"authenticationKey", "\"00112233445566778899AABBCCDDEEFF\""},
                     {"existing", "[1,2]"}});
    ASSERT_NE(nullptr, scanner);
    EXPECT_FALSE(scanner->isEnabled());
    EXPECT_FALSE(scanner->scannerEnabled());
    EXPECT_EQ("standard", scanner->getMode());
    EXPECT_EQ(1629, scanner->getCfgSrvPort());
    EXPECT_EQ(0, scanner->getChannelTimeout());
    EXPECT_EQ(0, scanner->getReorderTimeout()) << "absent";
    EXPECT_FALSE(scanner->getAuthentication());
    EXPECT_EQ("00112233445566778899AABBCCDDEEFF", scanner->getAuthenticationKey());
    EXPECT_TRUE(scanner->forceCreate());
}

TEST_F(LonIpScannerTest, TheInstalledAndAutoinstalledDevicesAreTheExistingOnes)
{
    scanner = putNi({{"existing", "{}"}});
    ASSERT_NE(nullptr, scanner);
    // Both devices exist before any list is set, so their membership has to follow the current
    // list and can't be fixed when they are created.
    DriverDevice* member = putDevice(5, "", "");
    DriverDevice* other = putDevice(6, "", "");
    ASSERT_NE(nullptr, other);
    // Writes the list straight to the data point of the scanner, without a request from the host,
    // so no drain() is needed before the result is read.
    const auto setExisting = [this](const std::string& text) {
        json::Value value = parse(text);
        scanner->setDpValueObj("existing", value, nullptr, false);
    };
    // The string "4" is skipped, and the ids of both lists are merged. Ids without a device, such
    // as 3 and 9, are reported too.
    setExisting(R"({"installed":[3,"4",5],"autoinstall":[9]})");
    // The 99 is there to show that getDeviceIds() replaces the content of the set and doesn't add
    // to it.
    std::set<int32_t> ids = {99};
    scanner->getDeviceIds(ids);
    EXPECT_EQ((std::set<int32_t>{3, 5, 9}), ids);
    EXPECT_TRUE(member->isInCfgSrvChannel());
    EXPECT_FALSE(other->isInCfgSrvChannel());

    // Device 5 stands in this array as well, yet it drops out of the channel, because membership
    // is read from the installed and autoinstall members of an object.
    setExisting("[5,6]");
    scanner->getDeviceIds(ids);
    EXPECT_TRUE(ids.empty()) << "an array is no list of existing devices";
    EXPECT_FALSE(member->isInCfgSrvChannel());
}

TEST_F(LonIpScannerTest, TheChannelIsCreatedWithTheBlockAndFollowsEnable)
{
    // With enable false the channel must still be there, and it must be the same object that the
    // configuration-server driver hands out; enable decides only whether it is started.
    scanner = putNi({{"enable", "false"}, {"cfgSrvPort", "1629"}});
    ASSERT_NE(nullptr, scanner);
    CfgSrvDriverChannel* channel = scanner->getCfgSrvChannel();
    ASSERT_NE(nullptr, channel);
    EXPECT_EQ(channel, driver->getCfgSrvDriver().getCfgSrvDriverChannel());
    EXPECT_FALSE(channel->isStarted());
    EXPECT_EQ(&driver->getCfgSrvDriver().getOrphanChannel(), channel->getOrphanChannel());
    EXPECT_EQ(1629, channel->getChannelPort());
    EXPECT_EQ(ipv4("127.0.0.10"), channel->getConfigServerAddress()) << "without the host's address, the local one";

    host("PUT", datUrl(kNi, "enable", "cs") + "/value", "true");
    drain();
    // A start has two steps: the channel counts as started at once, while a timer of 500 ms is
    // left running for the rest. The test of the new host address runs that second step by hand.
    EXPECT_TRUE(channel->isStarted());
    EXPECT_TRUE(channel->getStartChannelTimer().getRunning());
    EXPECT_EQ(500, channel->getStartChannelTimer().getMillis());
    host("PUT", datUrl(kNi, "enable", "cs") + "/value", "false");
    drain();
    EXPECT_FALSE(channel->isStarted());

}

TEST_F(LonIpScannerTest, EnabledAtCreationTheChannelStarts)
{
    // No later write to enable happens here, so the start can only come from the creation of the
    // block.
    scanner = putNi({{"enable", "true"}});
    ASSERT_NE(nullptr, scanner);
    ASSERT_NE(nullptr, scanner->getCfgSrvChannel());
    EXPECT_TRUE(scanner->getCfgSrvChannel()->isStarted());
}

TEST_F(LonIpScannerTest, AFoundDeviceIsAllowedUnlessItNamesAnotherConfigurationServer)
{
    // The address has to be set before the block is made, since the channel is created with the
    // block. It is passed through htonl(), while getConfigServerAddress() gives the value back
    // without the swap, as the assertion below shows.
    driver->getCfgSrvDriver().setHostAddress(htonl(ipv4("10.0.0.5")));
    scanner = putNi({{"cfgSrvPort", "1629"}});
    ASSERT_NE(nullptr, scanner);
    ASSERT_EQ(ipv4("10.0.0.5"), scanner->getCfgSrvChannel()->getConfigServerAddress());
    struct Case {
        const char* address; // the device's "address" members
        driver::app::ScannerApp::AllowCreation expected;
    };
    // A device is denied only if it names a usable address, and that address or the port differs
    // from the server's. An empty, unreadable or zero address names no server, so even port 1 does
    // no harm there. A port given as the string "1629" matches, but a missing port next to a valid
    // address does not.
    const Case cases[] = {
        {"", driver::app::ScannerApp::AC_Allowed},
        {R"("configServerIP":"")", driver::app::ScannerApp::AC_Allowed},
        {R"("configServerIP":"not an address","configServerPort":1)", driver::app::ScannerApp::AC_Allowed},
        {R"("configServerIP":"0.0.0.0","configServerPort":1629)", driver::app::ScannerApp::AC_Allowed},
        {R"("configServerIP":"10.0.0.5","configServerPort":1629)", driver::app::ScannerApp::AC_Allowed},
        {R"("configServerIP":"10.0.0.5","configServerPort":"1629")", driver::app::ScannerApp::AC_Allowed},
        {R"("configServerIP":"10.0.0.5","configServerPort":1628)", driver::app::ScannerApp::AC_Denied},
        {R"("configServerIP":"10.0.0.5")", driver::app::ScannerApp::AC_Denied},
        {R"("configServerIP":"10.0.0.6","configServerPort":1629)", driver::app::ScannerApp::AC_Denied},
    };
    for (const Case& c : cases) {
        // The row supplies only the inside of the address object, so the empty row yields an
        // address object without members. The document is owned here and freed at the end of each
        // pass.
        std::unique_ptr<schema::Device> found(document<schema::Device>(
            docText("/~/type/dev/LON/RouterLtIp", -2, std::string(R"("address":{)") + c.address + "}")));
        EXPECT_EQ(c.expected, scanner->createAllowed("10.0.0.9:1628", *found)) << c.address;
    }
}

TEST_F(LonIpScannerTest, TheDevicesOfTheServerAreCheckedWhenTheChannelComesAndMarkedWhenItGoes)
{
    // Gives the members for a device on LON1 that names the given server; putDevice() gets them as
    // document text.
    const auto server = [](const char* address, int port) {
        return std::string(R"("interface":"LON1","address":{"configServerIP":")") + address +
               R"(","configServerPort":)" + std::to_string(port) + "}";
    };
    // The devices come before the block, so that the creation of the channel has something to
    // check. Only device 11 fits in every respect: 12 has another port, 13 another address, 14 no
    // address, and 15 lacks the interface.
    putDevice(11, server("10.0.0.5", 1629), "");
    putDevice(12, server("10.0.0.5", 1628), "");
    putDevice(13, server("10.0.0.6", 1629), "");
    putDevice(14, R"("interface":"LON1")", "");
    putDevice(15, R"("address":{"configServerIP":"10.0.0.5","configServerPort":1629})", "") ; // on the bus
    const auto checks = [this](int id) {
        return dynamic_cast<DriverDevice*>(driver->getDevice(id))->getRecordedCalls().configServerChecks;
    };
    // A device without meta data counts as not offline, so the negative expectations hold for
    // devices that never got a status.
    const auto offline = [this](int id) {
        const auto* meta = driver->getDevice(id)->getMeta();
        return meta && util::SchemaUtil::isStatus(meta->getStatus(), DriverDevice::statusCfgSrvOffline, true);
    };

    driver->getCfgSrvDriver().setHostAddress(htonl(ipv4("10.0.0.5")));
    // Starting disabled keeps creation and start apart: the check must already have happened,
    // while the offline mark must not yet be there.
    scanner = putNi({{"cfgSrvPort", "1629"}, {"enable", "false"}});
    ASSERT_NE(nullptr, scanner);
    EXPECT_EQ(1, checks(11)) << "the channel's creation checks its devices";
    for (int id : {12, 13, 14, 15}) EXPECT_EQ(0, checks(id)) << id;
    EXPECT_FALSE(offline(11)) << "never started, so never stopped";
    scanner->getCfgSrvChannel()->startChannel();
    EXPECT_TRUE(offline(11)) << "offline until its check has run again";
    // The start has just set the mark, so it is cleared by hand; otherwise the expectation after
    // stopChannel() would hold even if the stop did nothing.
    device(11)->setCfgSrvOffline(false);
    scanner->getCfgSrvChannel()->stopChannel();
    EXPECT_TRUE(offline(11));
    for (int id : {12, 13, 14, 15}) EXPECT_FALSE(offline(id)) << id;
}

TEST_F(LonIpScannerTest, AServerWithoutAnAddressHasNoDevices)
{
    // Devices without "configServerIP" read as address 0: they are not the server's.
    putDevice(11, R"("interface":"LON1")", "");
    // This device has the right port, so the missing address alone must keep it out.
    putDevice(12, R"("interface":"LON1","address":{"configServerPort":1629})", "");
    // No host address is set in this test, so the channel falls back to 127.0.0.10. The block is
    // enabled first and disabled below, so that creation, start and stop all get the chance to
    // touch the devices wrongly.
    scanner = putNi({{"cfgSrvPort", "1629"}, {"enable", "true"}});
    ASSERT_NE(nullptr, scanner);
    ASSERT_EQ(ipv4("127.0.0.10"), scanner->getCfgSrvChannel()->getConfigServerAddress()) << "the local address";
    host("PUT", datUrl(kNi, "enable", "cs") + "/value", "false");
    drain();
    for (int id : {11, 12}) {
        auto* device = dynamic_cast<DriverDevice*>(driver->getDevice(id));
        EXPECT_EQ(0, device->getRecordedCalls().configServerChecks) << id;
        // The status is looked at after both the start and the stop, as each of them marks the
        // devices that belong to the server.
        EXPECT_FALSE(util::SchemaUtil::isStatus(device->getMeta()->getStatus(), DriverDevice::statusCfgSrvOffline, true))
            << id;
    }
}

TEST_F(LonIpScannerTest, CompanionsOfTheServedChannelRegisterAgainOrLoseTheirStatus)
{
    scanner = putNi({{"existing", "{}"}, {"enable", "false"}});
    ASSERT_NE(nullptr, scanner);
    DriverDevice* member = putDevice(11, "", "");
    DriverDevice* outside = putDevice(12, "", "");
    // The list is set before the companions are made, so that device 11 is in the channel when the
    // restart looks for its members and device 12 is not.
    json::Value existing = parse(R"({"installed":[11]})");
    scanner->setDpValueObj("existing", existing, nullptr, false);
    // Each companion is built on a reference to its device and then owned by that device.
    for (DriverDevice* d : {member, outside})
        d->setCfgSrvDevice(std::make_unique<lon_ltip_config_server::CfgSrvDriverDevice>(*d));
    // The two calls are the start and the stop of the server, in that order: the first makes the
    // member register again and publish, the second takes its status away.
    driver->restartConfigServerDevices(true);
    driver->restartConfigServerDevices(false);
    // Registered again, the member published its set; the stop emptied it.
    const auto flag = [](DriverDevice* d, const char* name) {
        return util::SchemaUtil::isStatus(d->getMeta()->getStatus(), name, true);
    };
    // The flag is absent on both devices for different reasons: it was published and then removed
    // on the member, and never published on the other.
    EXPECT_FALSE(flag(member, "unregistered"));
    EXPECT_FALSE(flag(outside, "unregistered")) << "untouched: it is not in the channel";
    // Publishing by hand brings out what the companion still holds. Without this step, a restart
    // that wrongly emptied the status of the outside device would go unnoticed.
    outside->getCfgSrvDevice()->publishStatus();
    EXPECT_TRUE(flag(outside, "unregistered")) << "its own set, never published before";
    // The stop leaves the link to the channel in place; only the status goes.
    EXPECT_EQ(scanner->getCfgSrvChannel(), member->getCfgSrvDevice()->getCfgSrvDriverChannel());
}

TEST_F(LonIpScannerTest, ANewHostAddressRestartsARunningChannel)
{
    scanner = putNi({{"enable", "false"}});
    ASSERT_NE(nullptr, scanner);
    CfgSrvDriverChannel* channel = scanner->getCfgSrvChannel();
    // The timer is stopped by hand here and again after the start below, so that a running timer
    // can later come only from an address change.
    channel->getStartChannelTimer().stop();
    // Setting the address on the driver is one step and updateChannelHostAddress() is another; the
    // second one hands it to the channel and decides about a restart.
    driver->getCfgSrvDriver().setHostAddress(htonl(ipv4("10.0.0.7")));
    driver->getCfgSrvDriver().updateChannelHostAddress();
    EXPECT_EQ(htonl(ipv4("10.0.0.7")), channel->getHostAddress());
    EXPECT_FALSE(channel->isStarted()) << "a stopped channel stays so";
    channel->startChannel();
    channel->getStartChannelTimer().stop();
    driver->getCfgSrvDriver().updateChannelHostAddress();
    EXPECT_FALSE(channel->getStartChannelTimer().getRunning()) << "the same address changes nothing";
    driver->getCfgSrvDriver().setHostAddress(htonl(ipv4("10.0.0.8")));
    driver->getCfgSrvDriver().updateChannelHostAddress();
    EXPECT_TRUE(channel->getStartChannelTimer().getRunning());
    EXPECT_EQ(500, channel->getStartChannelTimer().getMillis());
    // Called directly in place of waiting 500 ms. It runs the delayed part of the start, which in
    // turn arms the store timer with 15000 ms.
    channel->onTimer(channel->getStartChannelTimer());
    EXPECT_TRUE(channel->getStoreTimer().getRunning()) << "the model is saved after the start";
    EXPECT_EQ(15000, channel->getStoreTimer().getMillis());
}

TEST_F(LonIpScannerTest, TheChannelGoesWithTheBlockAndWithTheDriver)
{
    driver->getCfgSrvDriver().setHostAddress(htonl(ipv4("10.0.0.5")));
    putDevice(11, R"("interface":"LON1","address":{"configServerIP":"10.0.0.5","configServerPort":1629})", "");
    scanner = putNi({{"cfgSrvPort", "1629"}, {"enable", "true"}});
    ASSERT_NE(nullptr, scanner);
    // The start of the enabled channel marks the device offline, so the mark is cleared first; the
    // one found after the deletion must then come from the channel going away.
    device(11)->setCfgSrvOffline(false);
    host("DELETE", "/~/" + std::to_string(kNi));
    drain();
    EXPECT_EQ(nullptr, driver->getDevice(kNi));
    EXPECT_TRUE(util::SchemaUtil::isStatus(device(11)->getMeta()->getStatus(), DriverDevice::statusCfgSrvOffline, true))
        << "the server went";
    // The driver must drop its pointer to the channel together with the block, or it would be left
    // dangling.
    EXPECT_EQ(nullptr, driver->getCfgSrvDriver().getCfgSrvDriverChannel());
    // A second block that lives until the driver goes: its channel is torn down while the
    // driver is still whole (ASan watches this).
    scanner = putNi({{"cfgSrvPort", "1629"}, {"enable", "true"}});
    ASSERT_NE(nullptr, scanner);
    // Neither scanner nor any device may be used after this, as they go with the driver.
    driver.reset();
}

TEST_F(LonIpScannerTest, TheChannelsNetworkInterfaceDocumentReachesTheServersChannel)
{
    scanner = putNi({{"enable", "false"}});
    ASSERT_NE(nullptr, scanner);
    // The LON channel refers to network interface 5 before that document exists, so the address
    // has to reach the server's channel when the interface document arrives later.
    host("PUT", "/~/20", docText(kLonChannelType, 20, R"("link":{"niface":"/~/5"})"));
    drain();
    host("PUT", "/~/5",
         docText("/~/type/niface", 5, R"("iface":"/~/9")", R"("inet":{"address":"10.0.0.5","netmask":"255.255.255.0"})"));
    drain();
    EXPECT_EQ(htonl(ipv4("10.0.0.5")), scanner->getCfgSrvChannel()->getHostAddress());
}

TEST_F(LonIpScannerTest, TheAuthenticationKeyReachesNoLogLine)
{
    const std::string key = "0123456789ABCDEF0123456789ABCDEF";
    // Capturing starts before the block is made and at the most detailed level, so lines written
    // during creation and updates are all searched.
    LogCapture log(base::Logger::TRACE);
    scanner = putNi({{"authenticationKey", "\"\""}, {"authentication", "true"}});
    ASSERT_NE(nullptr, scanner);
    // The key is sent in two ways, as the bare value and inside the object of the data point,
    // because each request carries it in a body of a different form.
    host("PUT", datUrl(kNi, "authenticationKey", "cs") + "/value", "\"" + key + "\"");
    host("PUT", datUrl(kNi, "authenticationKey", "cs"), R"({"value":")" + key + "\"}");
    drain();
    // Proof that the key really arrived. If the writes had failed, its absence from the log would
    // mean nothing, and the same goes for the search for the name of the data point below.
    ASSERT_EQ(key, scanner->getAuthenticationKey());
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("authenticationKey")) << "the updates were logged";
    EXPECT_EQ(std::string::npos, text.find(key)) << text;
    std::istringstream lines(text); std::string line; while (std::getline(lines, line)) if (line.find("uthenticationKey") != std::string::npos || line.find("***") != std::string::npos) std::cout << line.substr(0, 300) << "\n";
}

} // namespace
} // namespace testing
} // namespace kest
