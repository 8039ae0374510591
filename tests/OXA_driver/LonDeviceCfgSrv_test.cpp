// A LON device's links to the configuration server of its IP-852 channel, without the
// channel itself: which devices get a companion, the server address a server reports or a
// companion is pointed at, the time servers, and what needs the channel doing nothing
// without it.

#include "OXA_driver/lon_ltip_config_server/CfgSrvTestSupport.h"

#include "OXA_driver/DriverUtil.h"
#include "kest/base/TimerService.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace kest;
using namespace kest::testing;

namespace {

using lon_driver::DriverDevice;
using lon_ltip_config_server::CfgSrvDriverDevice;

// Puts devices with chosen address keys and then looks at two things: whether the device has a
// companion, and what the calls about its configuration server leave in address, commands,
// statuses and timers. putRunDevice makes a device that has an interface, putDevice alone one
// without, and giveCompanion sets the companion by hand where the documents would not produce one.
// The timer service is shared by the whole process, so it is stopped for a test and started again
// afterwards; in between a timer shows just whether it runs and for how many milliseconds.
class LonDeviceCfgSrv : public CfgSrvFixture {
protected:
    // Timers fire only when a test calls onTimer.
    void SetUp() override
    {
        CfgSrvFixture::SetUp();
        base::TimerService::getInstance()->stop();
    }
    void TearDown() override
    {
        CfgSrvFixture::TearDown();
        // The service is a singleton, so leaving it stopped would carry over to the tests that run
        // next in this process.
        base::TimerService::getInstance()->init();
    }
    // A device the driver runs on LON1 with these address keys, not started.
    DriverDevice* putRunDevice(int id, const std::string& address, const std::string& type = kLonFieldType)
    {
        // The address text goes between the braces as it is, so it must be a list of JSON members
        // without a comma at either end; empty text gives an empty address.
        DriverDevice* d = putDevice(id, R"("interface":"LON1","address":{)" + address + "}", "", type);
        dropScheduledStarts();
        return d;
    }
    // A companion of the device's own, enabled unless said otherwise.
    static CfgSrvDriverDevice* giveCompanion(DriverDevice& d, bool disabled = false)
    {
        // This replaces a companion the device may already have got from its document. The device
        // owns the new one, so the returned pointer is good as long as the device keeps that
        // companion.
        d.setCfgSrvDevice(std::make_unique<CfgSrvDriverDevice>(d));
        d.getCfgSrvDevice()->setDisable(disabled);
        return d.getCfgSrvDevice();
    }
    static std::string arg(const DriverDevice& d, const std::string& name)
    {
        // A missing argument is returned as "(none)", which keeps it apart from an empty one and
        // avoids reading through a null pointer.
        const std::string* value = d.getCommandArg("setConfigServer", name);
        return value ? *value : "(none)";
    }
};

TEST_F(LonDeviceCfgSrv, ACompanionComesWithTheKindTheChannelAndTheAddress)
{
    // The rows work in groups that differ in one point. A configuration server needs no channel, a
    // member address does. "disabled" counts only when spelled "true", so "TRUE" still gives a
    // companion. For the IP-852 router the presence of the key decides: an empty "ipAddress" is
    // enough, a missing one is not, while for a field device an empty address gives none.
    const struct {
        const char* what;
        std::string type;
        bool channel;
        const char* address;
        bool companion;
    } cases[] = {
        {"a configuration server without a channel", "/~/type/dev/configServer", false, "", true},
        {"a member address without a channel", kLonFieldType, false, R"("ipAddress":"10.0.0.7")", false},
        {"a member address", kLonFieldType, true, R"("ipAddress":"10.0.0.7")", true},
        {"a disabled member address", kLonFieldType, true, R"("ipAddress":"10.0.0.7","disabled":"true")", false},
        {"not quite disabled", kLonFieldType, true, R"("ipAddress":"10.0.0.7","disabled":"TRUE")", true},
        {"an empty address", kLonFieldType, true, R"("ipAddress":"")", false},
        {"an IP-852 router with an empty address", kLonRouterLtIpType, true, R"("ipAddress":"")", true},
        {"a disabled IP-852 router", kLonRouterLtIpType, true, R"("ipAddress":"","disabled":"true")", false},
        {"an IP-852 router without an address", kLonRouterLtIpType, true, "", false},
        {"a server address alone, no scanner", kLonFieldType, true,
         R"("configServerIP":"10.0.0.9","configServerPort":1629)", false},
    };
    // A new id per row, 31 to 40, means that no row inherits the companion of an earlier one.
    int id = 30;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string links = c.channel ? R"("link":{"channel":"/~/20"})" : R"("link":{})";
        DriverDevice* d = putDevice(++id, links + R"(,"address":{)" + c.address + "}", "", c.type);
        ASSERT_NE(nullptr, d);
        EXPECT_EQ(c.companion, d->getCfgSrvDevice() != nullptr);
    }
}

TEST_F(LonDeviceCfgSrv, WhenTheChannelGoesOnlyAConfigurationServerKeepsItsCompanion)
{
    const std::string member = R"("link":{"channel":"/~/20"},"address":{"ipAddress":"10.0.0.7"})";
    const std::string server = R"("link":{"channel":"/~/20"})";
    DriverDevice* d = putDevice(31, member, "");
    DriverDevice* cs = putDevice(32, server, "", "/~/type/dev/configServer");
    // Both must have a companion first, otherwise the loss checked at the end would prove nothing.
    ASSERT_NE(nullptr, d->getCfgSrvDevice());
    ASSERT_NE(nullptr, cs->getCfgSrvDevice());
    // The driver has to work off the deletion before getChannel is asked, hence the drain.
    host("DELETE", "/~/20");
    drain();
    ASSERT_EQ(nullptr, d->getChannel());
    // Their next change decides.
    putDevice(31, member, "");
    // The same documents are put again, still naming the deleted channel /~/20. The member loses
    // its companion because its address counts only with a channel; the server's type is enough
    // without one.
    putDevice(32, server, "", "/~/type/dev/configServer");
    EXPECT_EQ(nullptr, d->getCfgSrvDevice());
    EXPECT_NE(nullptr, cs->getCfgSrvDevice());
}

TEST_F(LonDeviceCfgSrv, ADeviceNamingTheServerOfItsChannelsEnabledScannerGetsACompanion)
{
    // The scanner must be enabled here, since the last part of the test switches it off and
    // expects the companion to go.
    scanner = putNi({{"cfgSrvPort", "1629"}, {"enable", "true"}});
    ASSERT_NE(nullptr, channel());
    ASSERT_NE(nullptr, channel()->getModel());
    const uint32_t address = channel()->getModel()->m_u32IpAddress;
    const uint16_t port = channel()->getModel()->m_u16Port;
    // With a server address of 0, a device without an address could match by accident, and the
    // last of the four cases below would mean nothing.
    ASSERT_NE(0u, address);
    // The port is passed as int, so port + 1 is not cut to 16 bits: 65535 would become 65536 in
    // the document and not 0.
    const auto naming = [](uint32_t a, int p) {
        return R"("address":{"configServerIP":")" + lon_driver::DriverUtil::toDottedAddress(a) +
               R"(","configServerPort":)" + std::to_string(p) + "}";
    };
    // Address and port must both match. Each of the next two devices is off by one in one of them,
    // which shows that neither is enough alone.
    DriverDevice* ours = putDevice(31, naming(address, port), "");
    DriverDevice* otherPort = putDevice(32, naming(address, port + 1), "");
    DriverDevice* otherServer = putDevice(33, naming(address + 1, port), "");
    DriverDevice* none = putDevice(34, "", "");
    EXPECT_NE(nullptr, ours->getCfgSrvDevice());
    EXPECT_EQ(nullptr, otherPort->getCfgSrvDevice());
    EXPECT_EQ(nullptr, otherServer->getCfgSrvDevice());
    EXPECT_EQ(nullptr, none->getCfgSrvDevice()) << "no address is not the server's address";

    // A disabled scanner serves nobody: the next change of the device removes its companion.
    setDp("enable", "false");
    putDevice(31, naming(address, port), "");
    EXPECT_EQ(nullptr, ours->getCfgSrvDevice());
}

TEST_F(LonDeviceCfgSrv, AReportedServerIsStoredAndNoneDisablesTheDevice)
{
    DriverDevice* d = putRunDevice(31, "");
    // The first report fills three keys; the host name gets the dotted address because the address
    // is new.
    d->setNewCfgServerAddr(ipv4("10.0.0.9"), 1629);
    EXPECT_EQ("10.0.0.9", d->getAddressString("configServerIP"));
    EXPECT_EQ(1629, d->getAddressInt("configServerPort"));
    EXPECT_EQ("10.0.0.9", d->getAddressString("configServerHostName"));
    EXPECT_FALSE(d->hasAddressValue("disabled"));

    // The host name follows the address only.
    d->setAddressString("configServerHostName", "cs.local");
    // The address is the same and just the port differs, so 1629 becomes 1630 and the name
    // "cs.local" stays. A new address would have overwritten it with the dotted text, as the first
    // call did.
    d->setNewCfgServerAddr(ipv4("10.0.0.9"), 1630);
    EXPECT_EQ(1630, d->getAddressInt("configServerPort"));
    EXPECT_EQ("cs.local", d->getAddressString("configServerHostName"));

    d->setNewCfgServerAddr(0, 0);
    EXPECT_EQ("0.0.0.0", d->getAddressString("configServerIP"));
    EXPECT_EQ(0, d->getAddressInt("configServerPort"));
    EXPECT_EQ("0.0.0.0", d->getAddressString("configServerHostName"));
    EXPECT_EQ("true", d->getAddressString("disabled"));
}

TEST_F(LonDeviceCfgSrv, ANewServerOfAMemberRestartsTheServedChannel)
{
    scanner = putNi({{"cfgSrvPort", "1629"}, {"enable", "false"}});
    ASSERT_NE(nullptr, channel());
    // Held by reference, so the loop sees the channel's live timer. A running timer is the sign
    // that a restart was asked for.
    base::Timer& restart = channel()->getStartChannelTimer();
    DriverDevice* member = putRunDevice(31, R"("configServerIP":"10.0.0.9","configServerPort":1629)");
    giveCompanion(*member);
    // It has the same server and a companion too, and differs from the member in having no
    // interface; that alone must keep the channel from restarting.
    DriverDevice* onTheBus = putDevice(32, R"("address":{"configServerIP":"10.0.0.9","configServerPort":1629})", "");
    giveCompanion(*onTheBus);
    const struct {
        DriverDevice* device;
        const char* address;
        uint16_t port;
        bool restarts;
    } cases[] = {
        {member, "10.0.0.9", 1629, false}, // unchanged
        {member, "10.0.0.9", 1630, true},
        {member, "10.0.0.8", 1630, true},
        {onTheBus, "10.0.0.8", 1630, false}, // the driver does not run it
    };
    // The rows build on each other: the first repeats the put values, the second changes the port
    // to 1630, the third keeps 1630 and changes the address. Reordering them would change which
    // row counts as a change.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.device->getId()) + " " + c.address + ":" + std::to_string(c.port));
        // Stopping the timer clears the restart asked for by the previous row, so getRunning
        // speaks for this row alone.
        restart.stop();
        c.device->setNewCfgServerAddr(ipv4(c.address), c.port);
        EXPECT_EQ(c.restarts, restart.getRunning());
        if (c.restarts) {
            EXPECT_EQ(500, restart.getMillis());
        }
    }
}

TEST_F(LonDeviceCfgSrv, ATakenServerAddressClearsTheTimeServersAndIsTrue)
{
    DriverDevice* d = putRunDevice(31, R"("sntpServerIP1":"10.0.0.1","sntpServerPort1":"123",)"
                                       R"("sntpServerIP2":"10.0.0.2","sntpServerPort2":"123")");
    // Unlike the reports above, this call returns a result, and besides storing the server it
    // removes the four time server keys put above.
    EXPECT_TRUE(d->applyNewCfgServerAddr(ipv4("10.0.0.9"), 1700));
    EXPECT_EQ("10.0.0.9", d->getAddressString("configServerIP"));
    EXPECT_EQ(1700, d->getAddressInt("configServerPort"));
    for (const char* key : {"sntpServerIP1", "sntpServerPort1", "sntpServerIP2", "sntpServerPort2"})
        EXPECT_FALSE(d->hasAddressValue(key)) << key;
}

TEST_F(LonDeviceCfgSrv, ACompanionNamingAnotherServerIsPointedAtItsOwnAddress)
{
    const uint32_t own = ipv4("10.0.0.7");
    // In the first row the document has no port, and the command gets 1629; in the second the
    // document's 1700 is carried over. The remaining rows each take away one condition: a server
    // that is a real, different address, an enabled companion, or an interface.
    const struct {
        const char* what;
        const char* address;
        int companion; // 0 none, 1 enabled, 2 disabled
        bool withInterface;
        const char* port; // the command's port, null: not pointed
    } cases[] = {
        {"another server", R"("configServerIP":"10.0.0.9")", 1, true, "1629"},
        {"another server and port", R"("configServerIP":"10.0.0.9","configServerPort":1700)", 1, true, "1700"},
        {"itself already", R"("configServerIP":"10.0.0.7")", 1, true, nullptr},
        {"no server", "", 1, true, nullptr},
        {"an empty server", R"("configServerIP":"")", 1, true, nullptr},
        {"a host name", R"("configServerIP":"cs.local")", 1, true, nullptr},
        {"the broadcast address", R"("configServerIP":"255.255.255.255")", 1, true, nullptr},
        {"a disabled companion", R"("configServerIP":"10.0.0.9")", 2, true, nullptr},
        {"no companion", R"("configServerIP":"10.0.0.9")", 0, true, nullptr},
        {"no interface", R"("configServerIP":"10.0.0.9")", 1, false, nullptr},
    };
    int id = 30;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DriverDevice* d = c.withInterface ? putRunDevice(++id, c.address)
                                          : putDevice(++id, std::string(R"("address":{)") + c.address + "}", "");
        ASSERT_NE(nullptr, d);
        // For 0 the companion is removed explicitly, so the row does not depend on what the put
        // created.
        if (c.companion == 0)
            d->deleteCfgSrvDriverDevice();
        else
            giveCompanion(*d, c.companion == 2);
        // Read before the call, because the rows that are not pointed must keep their own text, be
        // it empty, a host name or an address.
        const std::string before = d->getAddressString("configServerIP");
        d->updateConfigServerAddress(own);
        if (c.port) {
            // Being pointed has two effects at once: the command waits as a request with the own
            // address as its host name, and "configServerIP" in the address already holds the new
            // value.
            EXPECT_TRUE(d->isCommandInState("setConfigServer", {schema::fragment::Cmd::PS_Request}));
            EXPECT_EQ("10.0.0.7", arg(*d, "configServerHostName"));
            EXPECT_EQ(c.port, arg(*d, "configServerPort"));
            EXPECT_EQ("10.0.0.7", d->getAddressString("configServerIP"));
        } else {
            EXPECT_FALSE(d->isCommandActive("setConfigServer"));
            EXPECT_EQ(before, d->getAddressString("configServerIP"));
        }
    }
}

TEST_F(LonDeviceCfgSrv, TheReportedTimeServersAreStoredAndClearedOneByOne)
{
    DriverDevice* d = putRunDevice(31, R"("sntpServerIP2":"10.0.0.8","sntpServerPort2":"124")");
    // An address of 0 removes that server's two keys. The second server is in the document
    // beforehand, so this call shows both storing the first and clearing the second; the next call
    // does the reverse.
    d->setSntpServers(ipv4("10.0.0.1"), 123, 0, 0);
    EXPECT_EQ("10.0.0.1", d->getAddressString("sntpServerIP1"));
    EXPECT_EQ("123", d->getAddressString("sntpServerPort1"));
    EXPECT_FALSE(d->hasAddressValue("sntpServerIP2"));
    EXPECT_FALSE(d->hasAddressValue("sntpServerPort2"));
    d->setSntpServers(0, 0, ipv4("10.0.0.2"), 1123);
    EXPECT_FALSE(d->hasAddressValue("sntpServerIP1"));
    EXPECT_FALSE(d->hasAddressValue("sntpServerPort1"));
    EXPECT_EQ("10.0.0.2", d->getAddressString("sntpServerIP2"));
    EXPECT_EQ("1123", d->getAddressString("sntpServerPort2"));
}

TEST_F(LonDeviceCfgSrv, WithoutAnIpChannelTheCheckAndTheAuthenticationDoNothing)
{
    // The device has a server, a poll interval and a key, so the missing IP channel is the one
    // thing left that can hold the check back.
    DriverDevice* d = putRunDevice(31, R"("configServerIP":"10.0.0.9","configServerPort":1629,)"
                                       R"("cfgServerPollIntervall":300,"ipAuthKey":"00112233445566778899AABBCCDDEEFF")");
    ASSERT_EQ(nullptr, d->getIpChannel());
    d->startCheckConfigServer();
    EXPECT_FALSE(d->getCfgSrvCheckTimer().getRunning());
    // Called directly, past the timer that was not armed: the poll count stays 0 and none of the
    // three statuses appears.
    d->HandleCheckConfigServer();
    EXPECT_EQ(0, d->getCfgSrvCheckCount());
    for (const std::string* status : {&DriverDevice::statusCfgSrvProgress, &DriverDevice::statusCfgSrvUnconfigured,
                                      &DriverDevice::statusCfgSrvOffline})
        EXPECT_FALSE(hasStatus(*d, *status)) << *status;
    // Without a channel this counts as success even though a key is present, and reading the
    // authentication back must not touch the stored key either.
    EXPECT_TRUE(d->setIpAuthentication());
    d->getIpAuthentication();
    EXPECT_EQ("00112233445566778899AABBCCDDEEFF", d->getIpAuthKey()) << "left as the host wrote it";

    // A timer armed before the channel went ends the check when it fires.
    d->restartCfgServerPolling();
    // restartCfgServerPolling arms the timer even without a channel. The assertion makes sure of
    // that, as the call of onTimer below is meant to meet an armed timer.
    ASSERT_TRUE(d->getCfgSrvCheckTimer().getRunning());
    d->onTimer(d->getCfgSrvCheckTimer());
    EXPECT_EQ(0, d->getCfgSrvCheckCount());
    EXPECT_FALSE(hasStatus(*d, DriverDevice::statusCfgSrvProgress));
}

} // namespace
