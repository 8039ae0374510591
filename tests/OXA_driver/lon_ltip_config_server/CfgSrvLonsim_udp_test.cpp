// The configuration server of the whole driver against routers of the virtual network over
// UDP on loopback: a router that registers from an address the server does not know becomes
// a member document, and in auto-member mode that member is verified into "normal".

#include "OXA_driver/lon_ltip_config_server/CfgSrvTestSupport.h"

#include "OXA_driver/lon_ltip_config_server/CChannelListener.h"
#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverChannel.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverDevice.h"
#include "OXA_driver/lon_ltip_config_server/EventMessage.h"
#include "OXA_driver/lon_ltip_config_server/ListenerPeers.h"
#include "OXA_driver/lon_ltip_config_server/UpdateMsg.h"
#include "kest/LogCapture.h"
#include "platform/lonstack/LonStackTestUtil.h"
#include "platform/lonstack/sim/Network.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kest {
namespace testing {
namespace {

using lon_ltip_config_server::CfgSrvDriverChannel;
using lon_ltip_config_server::EventMessage;
using lon_ltip_config_server::UpdateMsg;

// Whether some other program holds this UDP endpoint now.
bool taken(uint32_t address, uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return !bound;
}

// The id of the document a line "PUT /~/<id> {...}" sends; 0 when it is no such line.
int documentIdOf(const std::string& line)
{
    const std::string head = "PUT /~/";
    if (line.compare(0, head.size(), head) != 0) return 0;
    return std::atoi(line.c_str() + head.size());
}

// The log line that tells of a new router; empty when there is none.
std::string newRouterLine(const std::string& log)
{
    const size_t at = log.find("New router ");
    return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
}

class CfgSrvLonsimTest : public CfgSrvFixture {
protected:
    static constexpr uint32_t kRouterAddress = 0x7F000004u;
    // The auto-member case runs beside the other one: a router of its own.
    static constexpr uint32_t kAutoRouterAddress = 0x7F000005u;
    static constexpr uint16_t kRouterPort = 1628;

    void SetUp() override
    {
        CfgSrvFixture::SetUp();
        _csPort = freeUdpPort();
        ASSERT_NE(0, _csPort);
        driver->getCfgSrvDriver().setHostAddress(htonl(0x7F00000Au));
    }
    void TearDown() override
    {
        // The listener goes with the driver, the routers with the network.
        driver.reset();
        net.stop();
        lonstack::LtNetworkDescription::clear();
        CfgSrvFixture::TearDown();
    }

    // The scanner block with the server on its free port; its first start is the test's.
    void startServer(bool autoMember)
    {
        scanner = putNi({{"enable", "true"},
                         {"cfgSrvPort", std::to_string(_csPort)},
                         {"autoMember", autoMember ? "\"true\"" : "\"false\""},
                         {"progress", "{}"},
                         {"existing", "{}"}});
        ASSERT_NE(nullptr, scanner);
        ASSERT_NE(nullptr, listener());
        ASSERT_TRUE(listener()->IsRunning());
        channel()->getStartChannelTimer().stop();
        router.clear();
    }
    // A router of the virtual network on address:port, far side on "tp1"; it registers with
    // the server its description names, if any. False when it did not start: the test is
    // skipped when another program holds the endpoint, failed otherwise.
    bool startRouter(uint32_t address, uint16_t port, const std::string& cs)
    {
        const std::string endpoint = std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) +
                                     "." + std::to_string((address >> 8) & 0xFF) + "." +
                                     std::to_string(address & 0xFF) + ":" + std::to_string(port);
        const std::string csText = cs.empty() ? "" : R"(, "cs": ")" + cs + "\"";
        const std::string json = R"({
            "segments": {"tp1": {}},
            "ip852": {")" + endpoint + R"(": {"members": [])" + csText + R"(}},
            "simPeers": [")" + endpoint + R"("],
            "nodes": [
              {"name": "gw1", "neuronId": "04A1B2C30020", "programId": "8000010101019A01",
               "attach": {"ip852": ")" + endpoint + R"("},
               "router": {"type": 3, "far": {"neuronId": "04A1B2C30021", "programId": "8000010101019A01",
                                             "attach": {"segment": "tp1"}}}}]
        })";
        std::string error;
        if (net.loadText(json, error) && net.start(error)) return true;
        if (taken(address, port))
            [&] { GTEST_SKIP() << endpoint << " is taken by another program; the router needs it"; }();
        else
            ADD_FAILURE() << error;
        return false;
    }
    std::string csEndpoint() const { return "127.0.0.10:" + std::to_string(_csPort); }

    CfgSrvDriverChannel* channel() { return scanner->getCfgSrvChannel(); }
    CChannelListener* listener()
    {
        return dynamic_cast<CChannelListener*>(channel()->getModel()->m_pListener.get());
    }

    // The driver task's loop, with the stack's clock moving on in small steps: what the
    // listener and the glue posted to the driver task is noted and run, what went to the
    // host is kept in hostLines, and the channel's restart runs at once. False when `done` did not hold
    // within limitMs of stack time.
    bool runUntil(const std::function<bool()>& done, uint64_t limitMs = 60000)
    {
        // Small steps, slower than the real clock by much: a listener pass (at most 312 ms
        // of real time) sees far less than the protocol's shortest time-out (2 s).
        constexpr uint64_t stepMs = 10;
        for (uint64_t moved = 0; moved <= limitMs; moved += stepMs) {
            for (auto& message : router.take()) {
                hostLines.push_back(CapturingRouter::line(message.get()));
                confirmCreation(hostLines.back());
            }
            while (driver->getMessageQueue()->getSize() > 0) {
                std::unique_ptr<base::Message> message(driver->getMessageQueue()->pop());
                if (auto* event = dynamic_cast<EventMessage*>(message.get())) events.push_back(event->m_values);
                if (auto* update = dynamic_cast<UpdateMsg*>(message.get())) updates.push_back(update->m_nKind);
                driver->process(*message);
            }
            drain();
            if (channel() && channel()->getStartChannelTimer().getRunning()) {
                channel()->getStartChannelTimer().stop();
                channel()->onTimer(channel()->getStartChannelTimer());
            }
            if (done()) return true;
            clock.clock().advance(stepMs);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        return done();
    }
    // The host's part in a creation: a document the driver made under a negative id comes
    // back under the host's own id.
    void confirmCreation(const std::string& line)
    {
        const int made = documentIdOf(line);
        const std::string uri = "/~/" + std::to_string(made);
        if (made >= 0 || line.compare(4, uri.size() + 1, uri + " ") != 0) return;
        const int id = confirmed.emplace(made, 50 + static_cast<int>(confirmed.size())).first->second;
        std::string body = line.substr(4 + uri.size() + 1);
        const std::string from = "\"id\":" + std::to_string(made) + ",";
        const size_t at = body.find(from);
        if (at == std::string::npos) return;
        body.replace(at, from.size(), "\"id\":" + std::to_string(id) + ",");
        host("PUT", uri, body);
    }
    // The device the host confirmed for a document the driver made.
    lon_driver::DriverDevice* confirmedDevice(int made)
    {
        const auto found = confirmed.find(made);
        return found == confirmed.end() ? nullptr : device(found->second);
    }

    // The last host line that holds all the parts; empty when none does.
    std::string hostLine(const std::vector<std::string>& parts) const
    {
        for (auto it = hostLines.rbegin(); it != hostLines.rend(); ++it) {
            bool all = true;
            for (const std::string& part : parts) all = all && it->find(part) != std::string::npos;
            if (all) return *it;
        }
        return std::string();
    }
    std::string detectedLine() const { return hostLine({"/~/type/dev/configServer"}); }
    size_t updatesOf(uint32_t kind) const
    {
        size_t n = 0;
        for (uint32_t k : updates) n += k == kind ? 1 : 0;
        return n;
    }

    lonstack_test::ManualClockScope clock;
    lonstack::sim::Network net;
    uint16_t _csPort = 0;
    std::vector<std::string> hostLines;
    std::vector<std::map<std::string, std::string>> events;
    std::vector<uint32_t> updates;
    std::map<int, int> confirmed;
};

TEST_F(CfgSrvLonsimTest, ARouterRegisteringFromAnUnknownAddressBecomesADisabledDocument)
{
    startServer(false);
    LogCapture log(base::Logger::INFO);
    if (!startRouter(kRouterAddress, kRouterPort, csEndpoint())) return;
    ASSERT_TRUE(runUntil([&] { return !detectedLine().empty(); })) << "no document";
    const std::string detected = detectedLine();
    for (const char* part : {R"("type":"/~/type/dev/configServer")", R"("ipAddress":"127.0.0.4")", R"("ipPort":1628)",
                             R"("hostName":"127.0.0.4")", R"("disabled":"true")", R"("status":{"disable":true})",
                             R"("uniqueId":"04 A1 B2 C3 00 20")"})
        EXPECT_NE(std::string::npos, detected.find(part)) << part << " in " << detected;
    ASSERT_TRUE(runUntil([&] { return confirmedDevice(documentIdOf(detected)) != nullptr; })) << detected;
    lon_driver::DriverDevice* member = confirmedDevice(documentIdOf(detected));
    ASSERT_NE(nullptr, member->getCfgSrvDevice());
    EXPECT_TRUE(member->getCfgSrvDevice()->getStatus().contains("disable"));
    // A router no server has named yet registers without a name.
    const std::string line = newRouterLine(log.text());
    EXPECT_EQ(" at channel 0", line.substr(line.size() < 13 ? 0 : line.size() - 13)) << line;

    // It waits disabled: seconds later it is still no verified member.
    EXPECT_FALSE(runUntil([&] { return member->getCfgSrvDevice()->getStatus().contains("normal"); }, 5000));
    EXPECT_EQ("true", member->getAddressString("disabled"));
}

TEST_F(CfgSrvLonsimTest, InAutoMemberModeTheRouterIsTakenInAndVerifiedIntoNormal)
{
    LogCapture dbg;
    startServer(true);
    if (!startRouter(kAutoRouterAddress, kRouterPort, csEndpoint())) return;
    ASSERT_TRUE(runUntil([&] { return !detectedLine().empty(); })) << "no document";
    const std::string detected = detectedLine();
    for (const char* part : {R"("ipAddress":"127.0.0.5")", R"("ipPort":1628)", R"("disabled":"false")"})
        EXPECT_NE(std::string::npos, detected.find(part)) << part << " in " << detected;
    EXPECT_NE(std::string::npos, detected.find(R"("unregistered":true)")) << detected;
    ASSERT_TRUE(runUntil([&] { return confirmedDevice(documentIdOf(detected)) != nullptr; })) << detected;
    lon_driver::DriverDevice* member = confirmedDevice(documentIdOf(detected));
    lon_ltip_config_server::CfgSrvDriverDevice* companion = member->getCfgSrvDevice();
    ASSERT_NE(nullptr, companion);

    // "out" while the server verifies it, then "normal".
    const std::string statusUri = "PUT /~/" + std::to_string(member->getId()) + "/meta/status ";
    ASSERT_TRUE(runUntil([&] { return !hostLine({statusUri, R"("normal":true)"}).empty(); })) << dbg.text();
    EXPECT_TRUE(companion->getStatus().contains("normal"));
    EXPECT_FALSE(hostLine({statusUri, R"("out":true)"}).empty());
    EXPECT_EQ("false", member->getAddressString("disabled"));
    EXPECT_GE(updatesOf(UpdateMsg::eUpdateDeviceStatus), 1u);
}

TEST_F(CfgSrvLonsimTest, AScanOfTheOwnAddressFindsTheRouterOnItsPortAndEndsByItself)
{
    constexpr uint32_t kServer = 0x7F00000Au;
    constexpr uint16_t kFirst = 1620, kLast = 1639, kRouter = 1628;
    startServer(false);
    // Every port of the range but the router's counts the probes it gets.
    std::vector<std::unique_ptr<cs_test::UdpPeer>> ports;
    for (uint16_t port = kFirst; port <= kLast; ++port)
        if (port != kRouter) {
            ports.push_back(std::make_unique<cs_test::UdpPeer>(kServer, port));
            if (ports.back()->port() != port)
                GTEST_SKIP() << "127.0.0.10:" << port << " is taken by another program; the scan needs 1620 to 1639";
        }
    if (!startRouter(kServer, kRouter, "")) return;
    cs_test::UdpPeer memberPeer(0x7F00002Cu);
    addMember(*channel()->getModel(), 31, memberPeer.address())->m_u16Port = memberPeer.port();

    host("PUT", "/~/cmd/1/service/scanNetwork",
         R"({"processingState":"request","arg":{"firstAddress":"127.0.0.10","lastAddress":"127.0.0.10",)"
         R"("firstPort":")" + std::to_string(kFirst) + R"(","lastPort":")" + std::to_string(kLast) + R"("}})");
    EXPECT_TRUE(channel()->isScanRunning());
    channel()->setCmdForDev(CChannelListener::eCmdStatistics, 31);
    ASSERT_TRUE(runUntil([&] { return !detectedLine().empty(); })) << "the router answered no probe";

    ASSERT_FALSE(events.empty());
    EXPECT_EQ((std::map<std::string, std::string>{{"Address", "127.0.0.10"}, {"Progress", "ignore"}}), events[0]);
    for (const auto& port : ports) {
        EXPECT_TRUE(port->waitFor(99, 2, 10000)) << "port " << port->port();
        EXPECT_EQ(2u, port->count(99)) << "two rounds over the range, port " << port->port();
    }
    const std::string detected = detectedLine();
    for (const std::string& part : {std::string(R"("ipAddress":"127.0.0.10")"),
                                    std::string(R"("ipPort":)") + std::to_string(kRouter),
                                    std::string(R"("uniqueId":"04 A1 B2 C3 00 20")")})
        EXPECT_NE(std::string::npos, detected.find(part)) << part << " in " << detected;

    // "Done" came behind the address: the scan stops a second later, the channel takes
    // member commands again.
    ASSERT_TRUE(channel()->getScanStopTimer().getRunning());
    channel()->getScanStopTimer().stop();
    channel()->onTimer(channel()->getScanStopTimer());
    ASSERT_TRUE(runUntil([&] { return !hostLine({"\"status\":\"done\""}).empty(); }));
    EXPECT_NE(std::string::npos, hostLine({"\"status\":\"done\""}).find("\"address\":\"127.0.0.10\""));
    EXPECT_EQ(0u, listener()->m_bCmdQueueClosed.load());
    EXPECT_EQ(0u, memberPeer.count(96)) << "no member commands while scanning";
    channel()->setCmdForDev(CChannelListener::eCmdStatistics, 31);
    EXPECT_TRUE(runUntil([&] { return memberPeer.count(96) > 0; })) << "member commands are taken again";
}

} // namespace
} // namespace testing
} // namespace kest
