// A network interface on its IP-852 channel over loopback and the configuration server that
// channel names: the check of the server step by step from the device's timer, with the
// layer's 8 s check on the manual clock, and the channel's authentication key.

#include "OXA_driver/LonBusTestSupport.h"
#include "OXA_driver/LonDriverTestSupport.h"
#include "OXA_driver/LonIpTestSupport.h"
#include "OXA_driver/lon_ltip_config_server/CChannelListener.h"
#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"
#include "OXA_driver/lon_ltip_config_server/CLtipDev.h"
#include "OXA_driver/lon_ltip_config_server/ListenerPeers.h"

#include "kest/Eventually.h"
#include "kest/LogCapture.h"
#include "kest/base/TimerService.h"
#include "platform/lonstack/channel/LtIpLogicalChannel.h"
#include "platform/lonstack/ip852/CsCommTest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using namespace kest;
using namespace kest::testing;

namespace {

using lon_driver::DriverDevice;
using lonstack::CsCommTest;

// Runs the driver's network interface and a configuration server against each other over real
// loopback UDP, while the device's check timer and the layer's clock move only by hand. A test
// first gets the server's port, from startServer or by holding one, then starts the simulated
// network with that port, puts the interface and starts it. From there fire() takes the device one
// step through its check, and layerCheck shows what the layer knows before the device has taken it
// over. The ports have to agree in three places: the server's member entry, the network
// description and the device's address.
constexpr uint32_t kNiAddress = 0x7F000002u;
constexpr uint32_t kServerAddress = 0x7F00000Au;

std::string endpointOf(uint32_t address, uint16_t port) { return lonstack::LtIpLogicalChannel::endpointText(address, port); }

// The device's timers fire only when the test says so: it calls onTimer itself.
class LonDeviceCfgSrvUdp : public LonSimFixture {
protected:
    void SetUp() override
    {
        LonSimFixture::SetUp();
        base::TimerService::getInstance()->stop();
        // The port is chosen before anything is set up because the member entry, the network
        // description and the device document all use it.
        _niPort = freeDriverPort(kNiAddress);
        ASSERT_NE(0, _niPort);
    }
    void TearDown() override
    {
        // The driver side goes down first, while the server still exists; the timer service starts
        // again last, when the fixture's devices can no longer be called by it.
        LonSimFixture::TearDown();
        _server.reset();
        base::TimerService::getInstance()->init();
    }

    // Our configuration server on 127.0.0.10, on a port the system chose, with the
    // interface as an enabled member.
    void startServer()
    {
        _server = std::make_unique<CLtipChannel>();
        _server->m_strName = "CS1";
        _server->m_nNodeType = CLtipNode::TYPE_CHANNEL;
        _server->m_u32IpAddress = kServerAddress;
        _server->m_u32PortFlag = 1;
        _server->m_bStandardMode = 1;
        _server->m_nChannelId = 7;
        // The channel comes with its own listener; the cast gets at the concrete class, whose sink
        // must be set before SetupListener starts it.
        auto* listener = dynamic_cast<CChannelListener*>(_server->m_pListener.get());
        ASSERT_NE(nullptr, listener);
        listener->m_pMessageSink = &_sink;
        ASSERT_TRUE(listener->SetupListener(_server.get()));
        // The listener is set up by now, so the member list and the packet built from it are
        // changed under the channel's lock.
        _server->Lock();
        _server->m_u32BroadcastDeadline = 0;
        // Readable only after SetupListener, which fills in the port the system chose. Tests pass
        // this value to startNet and to the device, so startServer has to come first.
        _serverPort = _server->m_u16Port;
        auto* member = new CLtipDev(_server.get());
        member->m_strName = "NI";
        member->m_u32IpAddress = kNiAddress;
        member->m_u16Port = _niPort;
        member->m_nDeviceId = 12;
        _server->m_members.Add(member);
        // Built after the member is added, otherwise the packet would not list the interface.
        _server->BuildMembersPacket();
        _server->Unlock();
        // Checked after Unlock: a failing ASSERT returns at once and would otherwise leave the
        // channel locked.
        ASSERT_NE(0, _serverPort);
    }
    // The interface's endpoint knows the server at that port.
    void startNet(uint16_t serverPort)
    {
        // The key is the interface's own endpoint, built from the same _niPort that the device
        // gets as "ipPort".
        startNetwork(R"({"segments": {"tp0": {}}, "interfaces": {"LON1": {"segment": "tp0", "xcvrId": 4}},
                         "ip852": {")" + endpointOf(kNiAddress, _niPort) + R"(": {"cs": ")" +
                     endpointOf(kServerAddress, serverPort) + R"("}}})");
    }
    // The network interface /~/12 on the niface /~/2 (127.0.0.2) with these address keys
    // more. "disabled": it is no member of the driver's own server.
    DriverDevice* putIpNi(const std::string& moreAddress)
    {
        // The niface is put and worked off first, because the device put next links to it.
        host("PUT", "/~/2", docText("/~/type/niface", 2, "", R"("inet":{"address":"127.0.0.2"})"));
        drain();
        // moreAddress is appended directly after the number of "ipPort", so it must be empty or
        // begin with a comma.
        DriverDevice* created = putDevice(12,
                                          R"("link":{"niface":"/~/2"},"label":"ipni","uniqueId":"01 00 00 00 00 07",)"
                                          R"("address":{"domain":[{"domainId":"11","domainLength":1,"subnet":1,)"
                                          R"("nodeId":126}],"disabled":"true","ipPort":)" +
                                              std::to_string(_niPort) + moreAddress + "}",
                                          "", kLonNiType);
        // The start the put scheduled is dropped, so a test decides itself when to call start()
        // and can change the address before.
        dropScheduledStarts();
        return created;
    }
    // The same naming the server at the port.
    DriverDevice* putServedNi(uint16_t serverPort, const std::string& moreAddress = "")
    {
        return putIpNi(R"(,"configServerIP":"127.0.0.10","configServerPort":)" + std::to_string(serverPort) +
                       moreAddress);
    }
    // What the layer's check of the device's channel says now.
    int layerCheck(DriverDevice& device)
    {
        // The call also hands out an address and a port; the tests need just the state, so both
        // are thrown away.
        uint32_t address = 0;
        uint16_t port = 0;
        return device.getIpChannel()->getConfigServerCheckCompleteEx(address, port);
    }
    // The check timer runs out: a one-shot timer stops as it fires.
    static void fire(DriverDevice& device)
    {
        // Stopped before onTimer, not after: the handler may arm the timer again for the next
        // poll, and a later stop would wipe that out.
        device.getCfgSrvCheckTimer().stop();
        device.onTimer(device.getCfgSrvCheckTimer());
    }

    uint16_t _niPort = 0;
    uint16_t _serverPort = 0;
    // Declared before _server and therefore destroyed after it, as the server's listener keeps a
    // pointer to the sink.
    cs_test::UpdateSink _sink;
    std::unique_ptr<CLtipChannel> _server;
};

TEST_F(LonDeviceCfgSrvUdp, AnInterfaceNamingOurServerIsOnlineUntilTheServerStops)
{
    startServer();
    startNet(_serverPort);
    DriverDevice* nid = putServedNi(_serverPort);
    nid->start();
    ASSERT_NE(nullptr, nid->getIpChannel());
    base::Timer& timer = nid->getCfgSrvCheckTimer();

    // This just arms the timer with the short start delay. The check itself begins with the first
    // fire, which sets the progress status and the full number of polls.
    nid->startCheckConfigServer();
    EXPECT_TRUE(timer.getRunning());
    EXPECT_EQ(DriverDevice::cfgSrvCheckStartMs, timer.getMillis());
    EXPECT_FALSE(hasStatus(*nid, DriverDevice::statusCfgSrvUnconfigured));
    fire(*nid);
    EXPECT_TRUE(hasStatus(*nid, DriverDevice::statusCfgSrvProgress));
    EXPECT_EQ(DriverDevice::cfgSrvCheckPolls, nid->getCfgSrvCheckCount());
    EXPECT_EQ(DriverDevice::cfgSrvCheckPollMs, timer.getMillis());
    // The server answers over UDP; the next poll takes the answer.
    ASSERT_TRUE(eventually([&] { return layerCheck(*nid) != CsCommTest::eRunning; }));
    // The layer has its result, but the device still shows progress until the next fire takes it
    // over.
    EXPECT_EQ(CsCommTest::eOk, layerCheck(*nid));
    fire(*nid);
    EXPECT_FALSE(hasStatus(*nid, DriverDevice::statusCfgSrvProgress));
    EXPECT_FALSE(hasStatus(*nid, DriverDevice::statusCfgSrvOffline));
    EXPECT_FALSE(hasStatus(*nid, DriverDevice::statusCfgSrvUnconfigured));
    EXPECT_EQ(0, nid->getCfgSrvCheckCount());
    EXPECT_FALSE(timer.getRunning()) << "no poll interval: the check ends";

    // With the server gone, a new check of the same interface gets no answer. The first fire
    // starts it, the second is a poll that finds the layer still waiting.
    _server.reset();
    nid->startCheckConfigServer();
    fire(*nid);
    ASSERT_TRUE(hasStatus(*nid, DriverDevice::statusCfgSrvProgress));
    fire(*nid);
    EXPECT_TRUE(hasStatus(*nid, DriverDevice::statusCfgSrvProgress)) << "the layer still waits for an answer";
    EXPECT_FALSE(hasStatus(*nid, DriverDevice::statusCfgSrvOffline));
    // Moves the layer past its own time limit, so the result eNoAnswer comes from the layer. The
    // device has used one poll so far, which rules out its own poll limit as the cause of the
    // offline status.
    clock.clock().advance(lonstack::LtIpLogicalChannel::CS_CHECK_MS);
    ASSERT_TRUE(eventually([&] { return layerCheck(*nid) == CsCommTest::eNoAnswer; }));
    fire(*nid);
    EXPECT_TRUE(hasStatus(*nid, DriverDevice::statusCfgSrvOffline));
    EXPECT_FALSE(hasStatus(*nid, DriverDevice::statusCfgSrvProgress));
    EXPECT_FALSE(hasStatus(*nid, DriverDevice::statusCfgSrvUnconfigured)) << "the server is known, it is silent";
    nid->stop();
}

TEST_F(LonDeviceCfgSrvUdp, TheSetConfigServerCommandIsTakenOnceAndTheServerCheckedAtOnce)
{
    startServer();
    startNet(_serverPort);
    // The device's address names no server; the command below is what brings it.
    DriverDevice* nid = putIpNi("");
    nid->start();
    ASSERT_NE(nullptr, nid->getIpChannel());
    driver->SetManagementService(true);
    // The command's arguments are text, the port too, yet the address must afterwards give the
    // port back as a number.
    host("PUT", "/~/cmd/12/state/setConfigServer",
         R"({"processingState":"request","arg":{"configServerHostName":"127.0.0.10","configServerPort":")" +
             std::to_string(_serverPort) + R"("}})");
    drain();
    // One round of the device's command timer. The drain lets the new command state arrive before
    // it is read.
    const auto tick = [&] {
        driver::CmdTableWrapper commands(&nid->getCommandTable());
        nid->onCommandTimer(commands);
        drain();
    };
    // Capturing begins before the first round, so the line written when the command is carried out
    // is counted as well.
    LogCapture log(base::Logger::INFO);
    tick();
    EXPECT_EQ("done", commandState(*nid, "setConfigServer"));
    EXPECT_EQ("127.0.0.10", nid->getAddressString(DriverDevice::str_configServerIP));
    EXPECT_EQ(_serverPort, nid->getAddressInt(DriverDevice::str_configServerPort));
    base::Timer& timer = nid->getCfgSrvCheckTimer();
    EXPECT_TRUE(timer.getRunning());
    EXPECT_EQ(DriverDevice::cfgSrvCheckStartMs, timer.getMillis());
    // Two further rounds with the command already done: carrying it out again would write the log
    // line a second time.
    tick();
    tick();
    EXPECT_EQ(1u, occurrences(log.text(), "Set ConfigServer Address to")) << "taken once";

    // The command armed the check, and from here it runs like one started by hand: the first fire
    // asks the server, the second takes the answer.
    fire(*nid);
    ASSERT_TRUE(hasStatus(*nid, DriverDevice::statusCfgSrvProgress));
    ASSERT_TRUE(eventually([&] { return layerCheck(*nid) != CsCommTest::eRunning; }));
    fire(*nid);
    EXPECT_FALSE(hasStatus(*nid, DriverDevice::statusCfgSrvProgress));
    EXPECT_FALSE(hasStatus(*nid, DriverDevice::statusCfgSrvOffline));
    EXPECT_FALSE(hasStatus(*nid, DriverDevice::statusCfgSrvUnconfigured));
    nid->stop();
}

TEST_F(LonDeviceCfgSrvUdp, ASilentServerIsOfflineAfterSixPollsAndCheckedAgainAfterThePollInterval)
{
    // Bound, so nothing is refused, and it never answers.
    const uint16_t silentPort = freeDriverPort(kServerAddress);
    ASSERT_NE(0, silentPort);
    // Holds the port just found for the whole test, so requests sent to it arrive and stay
    // unanswered.
    HeldEndpoint silent(kServerAddress, silentPort);
    ASSERT_TRUE(silent.bound());
    startNet(silentPort);
    // The interval is given in seconds: 300 becomes the 300000 ms the timer shows below.
    DriverDevice* nid = putServedNi(silentPort, R"(,"cfgServerPollIntervall":300)");
    nid->start();
    ASSERT_NE(nullptr, nid->getIpChannel());
    base::Timer& timer = nid->getCfgSrvCheckTimer();
    EXPECT_TRUE(timer.getRunning()) << "the start arms the polling";
    EXPECT_EQ(300000, timer.getMillis());

    fire(*nid);
    ASSERT_TRUE(hasStatus(*nid, DriverDevice::statusCfgSrvProgress));
    // With six polls, as in the test's name, this loop makes five and the count falls 5, 4, 3, 2,
    // 1. The fire after the loop is the sixth and ends the check.
    for (int poll = 1; poll < DriverDevice::cfgSrvCheckPolls; ++poll) {
        fire(*nid);
        EXPECT_EQ(DriverDevice::cfgSrvCheckPolls - poll, nid->getCfgSrvCheckCount()) << poll;
        EXPECT_EQ(DriverDevice::cfgSrvCheckPollMs, timer.getMillis()) << poll;
        EXPECT_TRUE(hasStatus(*nid, DriverDevice::statusCfgSrvProgress)) << poll;
    }
    // The layer has not given up, so the offline status that follows comes from the device's own
    // poll count.
    EXPECT_EQ(CsCommTest::eRunning, layerCheck(*nid)) << "the manual clock stood still";
    fire(*nid);
    EXPECT_TRUE(hasStatus(*nid, DriverDevice::statusCfgSrvOffline)) << "timed out";
    EXPECT_FALSE(hasStatus(*nid, DriverDevice::statusCfgSrvProgress));
    EXPECT_EQ(0, nid->getCfgSrvCheckCount());
    EXPECT_TRUE(timer.getRunning());
    EXPECT_EQ(300000, timer.getMillis()) << "the next check after the poll interval";

    // The same timer serves both purposes: with a count of 0 it begins a new check, with a count
    // left it polls. Beginning anew clears the offline status.
    fire(*nid);
    EXPECT_TRUE(hasStatus(*nid, DriverDevice::statusCfgSrvProgress)) << "a new check";
    EXPECT_FALSE(hasStatus(*nid, DriverDevice::statusCfgSrvOffline));
    EXPECT_EQ(DriverDevice::cfgSrvCheckPolls, nid->getCfgSrvCheckCount());

    // Stopped while a check runs: the timer that fires then ends it, and the device's next
    // check starts anew on the new channel rather than polling one that is gone.
    nid->stop();
    // There is no channel now. The fire sets the count to 0 and leaves the timer stopped, although
    // a poll interval is configured.
    fire(*nid);
    EXPECT_EQ(0, nid->getCfgSrvCheckCount());
    EXPECT_FALSE(timer.getRunning());
    nid->start();
    ASSERT_NE(nullptr, nid->getIpChannel());
    // The start armed the polling again and the count was 0, so this fire begins a full check. Had
    // the old count survived, it would have been taken as a poll of a check the new channel does
    // not know.
    fire(*nid);
    EXPECT_EQ(DriverDevice::cfgSrvCheckPolls, nid->getCfgSrvCheckCount());
    EXPECT_EQ(CsCommTest::eRunning, layerCheck(*nid)) << "a check of the new channel";
    nid->stop();
}

TEST_F(LonDeviceCfgSrvUdp, WithoutAServerAddressAndPortTheCheckIsUnconfiguredAndArmsNothing)
{
    // No server runs at this port and none is needed: the test looks at what
    // startCheckConfigServer arms and does not fire the timer.
    startNet(1629);
    DriverDevice* nid = putIpNi("");
    nid->start();
    ASSERT_NE(nullptr, nid->getIpChannel());
    // An address needs to be dotted and a port between 1 and 65535: 0 and 70000 are refused, as
    // are an empty address and a host name. The last row shows that a port stored as text is as
    // good as a number.
    const struct {
        const char* ip; // null: absent
        int port;       // -1: absent
        bool portAsText;
        bool unconfigured;
    } cases[] = {
        {nullptr, -1, false, true},          {"127.0.0.10", -1, false, true}, {nullptr, 1629, false, true},
        {"127.0.0.10", 0, false, true},      {"", 1629, false, true},         {"server.local", 1629, false, true},
        {"127.0.0.10", 70000, false, true},  {"127.0.0.10", 1629, false, false},
        {"127.0.0.10", 1630, true, false},
    };
    base::Timer& timer = nid->getCfgSrvCheckTimer();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ip ? c.ip : "-") + " " + std::to_string(c.port));
        // Both keys are removed first, so a null or -1 in the row really means absent and not left
        // over from the row before.
        nid->removeAddressValue(DriverDevice::str_configServerIP);
        nid->removeAddressValue(DriverDevice::str_configServerPort);
        if (c.ip) nid->setAddressString(DriverDevice::str_configServerIP, c.ip);
        if (c.port >= 0 && c.portAsText) nid->setAddressString(DriverDevice::str_configServerPort, std::to_string(c.port));
        if (c.port >= 0 && !c.portAsText) nid->setAddressInt(DriverDevice::str_configServerPort, c.port);
        timer.stop();
        // The two statuses are set on purpose, so that finding them cleared below proves the call
        // cleared them.
        nid->setStatusFlag(DriverDevice::statusCfgSrvOffline, true);
        nid->setStatusFlag(DriverDevice::statusCfgSrvProgress, true);
        nid->startCheckConfigServer();
        // The two results are opposites: either the device is unconfigured and no timer runs, or
        // the timer runs and the status is off.
        EXPECT_EQ(c.unconfigured, hasStatus(*nid, DriverDevice::statusCfgSrvUnconfigured));
        EXPECT_EQ(!c.unconfigured, timer.getRunning());
        EXPECT_FALSE(hasStatus(*nid, DriverDevice::statusCfgSrvOffline));
        EXPECT_FALSE(hasStatus(*nid, DriverDevice::statusCfgSrvProgress));
    }
    nid->stop();
}

TEST_F(LonDeviceCfgSrvUdp, TheAuthenticationKeyIsTheChannelsSecretAndReachesNoLogLine)
{
    const std::string key = "00112233445566778899AABBCCDDEEFF";
    // The same key as bytes: 32 hex digits make 16 bytes, "00" first and "FF" last.
    const uint8_t bytes[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                               0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    // Copied with its size, because the key's first byte is zero and a C string would end there.
    const auto secretOf = [](lonstack::LtIpLogicalChannel& ip) {
        uint8_t secret[16] = {};
        ip.getAuthenticSecret(secret);
        return std::string(reinterpret_cast<const char*>(secret), sizeof secret);
    };
    const std::string none(16, '\0');
    const std::string given(reinterpret_cast<const char*>(bytes), sizeof bytes);
    // Forms the key could take in a line.
    const auto showsKey = [&](const std::string& text) {
        // Both cases, a spaced form and pieces from the start and the end are searched, so a line
        // showing part of the key is found too.
        for (const char* form : {"00112233445566778899AABBCCDDEEFF", "00112233445566778899aabbccddeeff",
                                 "00 11 22 33 44 55", "AABBCCDDEEFF", "aabbccddeeff", "001122334455667788"})
            if (text.find(form) != std::string::npos) return true;
        return false;
    };
    startNet(1629);
    DriverDevice* nid = putIpNi("");

    // Without a key: off, and no key of our own goes to the channel.
    nid->start();
    ASSERT_NE(nullptr, nid->getIpChannel());
    EXPECT_FALSE(nid->getIpChannel()->getIsAuthenticating());
    EXPECT_EQ(none, secretOf(*nid->getIpChannel()));
    EXPECT_FALSE(nid->hasIpAuthKey());
    nid->stop();

    nid->setIpAuthKey(key);
    {
        // DEBUG takes in the more detailed lines as well. The block ends this capture before the
        // loop below opens its own.
        LogCapture log(base::Logger::DEBUG);
        nid->start();
        drain();
        ASSERT_NE(nullptr, nid->getIpChannel());
        EXPECT_TRUE(nid->getIpChannel()->getIsAuthenticating());
        EXPECT_EQ(given, secretOf(*nid->getIpChannel()));
        EXPECT_EQ(key, nid->getIpAuthKey()) << "read back";
        // Finding this line shows that the capture really saw the key being set; without it the
        // next check would also pass on an empty log.
        EXPECT_NE(std::string::npos, log.text().find("Set the authentication enabled for device"));
        EXPECT_FALSE(showsKey(log.text())) << log.text();
    }

    // A malformed key changes nothing: the channel keeps its key, the document the host's text.
    const std::string malformed[] = {key.substr(0, 30), key + "00", "0011223344556677889AABBCCDDEEFFG", ""};
    // The four texts are too short (30 digits), too long (34), of the right length 32 but ending
    // in "G", and empty.
    for (const std::string& bad : malformed) {
        SCOPED_TRACE(bad);
        // The key is stored before the capture starts, so the log holds just what
        // setIpAuthentication writes.
        nid->setIpAuthKey(bad);
        LogCapture log(base::Logger::DEBUG);
        EXPECT_FALSE(nid->setIpAuthentication());
        EXPECT_NE(std::string::npos, log.text().find("ERROR")) << log.text();
        EXPECT_NE(std::string::npos, log.text().find("authentication key of device 'ipni")) << log.text();
        EXPECT_FALSE(showsKey(log.text())) << log.text();
        // Searching for an empty text succeeds at position 0, so the check would fail for the
        // empty key.
        if (!bad.empty()) {
            EXPECT_EQ(std::string::npos, log.text().find(bad)) << log.text();
        }
        // Authentication stays on with the key given at the start; refusing the new text must not
        // switch it off or replace the secret.
        EXPECT_TRUE(nid->getIpChannel()->getIsAuthenticating());
        EXPECT_EQ(given, secretOf(*nid->getIpChannel()));
        EXPECT_EQ(bad, nid->getIpAuthKey());
    }

    // Taken away, the key switches authentication off and is not shown any more.
    nid->removeIpAuthKey();
    // A missing key is a valid setting and returns true, unlike the empty text above, which is
    // refused as malformed.
    EXPECT_TRUE(nid->setIpAuthentication());
    // Reads the channel's state back into the device; with authentication off this must not put a
    // key into the address again.
    nid->getIpAuthentication();
    EXPECT_FALSE(nid->getIpChannel()->getIsAuthenticating());
    EXPECT_FALSE(nid->hasIpAuthKey());

    // A start with a malformed key leaves the host's text in place.
    nid->stop();
    // Set while the device is stopped, so this time the start itself meets the malformed key.
    nid->setIpAuthKey(key.substr(0, 30));
    LogCapture log(base::Logger::INFO);
    nid->start();
    // The bad key does not keep the interface from starting: the channel is there and the error is
    // just logged.
    ASSERT_NE(nullptr, nid->getIpChannel());
    EXPECT_EQ(key.substr(0, 30), nid->getIpAuthKey());
    EXPECT_NE(std::string::npos, log.text().find("ERROR")) << log.text();
    EXPECT_FALSE(showsKey(log.text())) << log.text();
    nid->stop();
}

} // namespace
