// The configuration server's IP scan over loopback: the own address is probed on every port
// of the range, a router that answers becomes a document, and the scan ends by itself so that
// member commands are taken again.

#include "OXA_driver/lon_ltip_config_server/CfgSrvTestSupport.h"

#include "OXA_driver/lon_ltip_config_server/CChannelListener.h"
#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"
#include "OXA_driver/lon_ltip_config_server/CLtipDev.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverChannel.h"
#include "OXA_driver/lon_ltip_config_server/IpV4NetworkScanner.h"
#include "OXA_driver/lon_ltip_config_server/ListenerPeers.h"
#include "OXA_driver/lon_ltip_config_server/UpdateMsg.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kest {
namespace testing {
namespace {

using lon_ltip_config_server::CfgSrvDriverChannel;
using lon_ltip_config_server::EventMessage;
using lon_ltip_config_server::UpdateMsg;

class CfgSrvScanTest : public CfgSrvFixture {
protected:
    void SetUp() override
    {
        CfgSrvFixture::SetUp();
        const uint16_t port = freeUdpPort();
        ASSERT_NE(0, port);
        driver->getCfgSrvDriver().setHostAddress(htonl(ipv4("127.0.0.10")));
        scanner = putNi({{"enable", "true"}, {"cfgSrvPort", std::to_string(port)}, {"progress", "{}"}});
        ASSERT_NE(nullptr, scanner);
        ASSERT_NE(nullptr, listener());
        ASSERT_TRUE(listener()->IsRunning());
        channel()->getStartChannelTimer().stop();
        router.clear();
    }

    // What the glue and the listener posted to the driver task, taken over from its queue;
    // the scan's events and the update messages are kept apart, in order, for the driver
    // task. What went to the host is kept as lines.
    void takePosted()
    {
        for (auto& message : router.take()) hostLines.push_back(CapturingRouter::line(message.get()));
        while (driver->getMessageQueue()->getSize() > 0) {
            std::unique_ptr<base::Message> message(driver->getMessageQueue()->pop());
            if (auto* event = dynamic_cast<EventMessage*>(message.get()))
                events.push_back(event->m_values);
            else if (auto* update = dynamic_cast<UpdateMsg*>(message.get()))
                updates.push_back(*update);
            pending.push_back(std::move(message));
        }
    }
    // The driver task's turn: the taken events and update messages, as the task runs them.
    void deliver()
    {
        for (auto& message : pending) driver->process(*message);
        pending.clear();
    }

    std::vector<std::unique_ptr<base::Message>> pending;
    std::vector<std::map<std::string, std::string>> events;
    std::vector<UpdateMsg> updates;
    std::vector<std::string> hostLines;
};

TEST_F(CfgSrvScanTest, TheOwnAddressIsProbedTwicePerPortAndTheScanEndsByItself)
{
    cs_test::UdpPeer peer(cs_test::kServerAddress);
    ASSERT_NE(0, peer.port());
    cs_test::UdpPeer memberPeer(ipv4("127.0.0.44"));
    addMember(*channel()->getModel(), 31, memberPeer.address())->m_u16Port = memberPeer.port();

    channel()->scanNetwork("127.0.0.10", "127.0.0.10", peer.port(), peer.port());
    EXPECT_TRUE(channel()->isScanRunning());
    channel()->setCmdForDev(CChannelListener::eCmdStatistics, 31);

    takePosted();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ((std::map<std::string, std::string>{{"Address", "127.0.0.10"}, {"Progress", "ignore"}}), events[0]);
    EXPECT_EQ("Done", events[1].at("Address")) << "nothing runs: the scan completes at once";
    deliver();
    EXPECT_TRUE(peer.waitFor(99, 2));
    EXPECT_EQ(2u, peer.count(99)) << "two rounds over the range";

    // "Done": the scan stops a second later and the channel restarts 5 s after that.
    ASSERT_TRUE(channel()->getScanStopTimer().getRunning());
    EXPECT_FALSE(channel()->isScanRunning());
    channel()->onTimer(channel()->getScanStopTimer());
    EXPECT_EQ(0u, listener()->m_bCmdQueueClosed.load());
    EXPECT_TRUE(channel()->getStartChannelTimer().getRunning());
    EXPECT_EQ(5000, channel()->getStartChannelTimer().getMillis());
    takePosted();
    std::string done;
    for (const std::string& line : hostLines)
        if (line.find("\"status\":\"done\"") != std::string::npos) done = line;
    EXPECT_NE(std::string::npos, done.find("\"address\":\"127.0.0.10\"")) << done;

    EXPECT_EQ(0u, memberPeer.count(96)) << "no member commands while scanning";
    channel()->setCmdForDev(CChannelListener::eCmdStatistics, 31);
    EXPECT_TRUE(memberPeer.waitFor(96)) << "member commands are taken again";
}

TEST_F(CfgSrvScanTest, ARouterThatAnswersTheProbeBecomesADocument)
{
    cs_test::ScriptedRouter router1(cs_test::kServerAddress, "Router 1628");
    channel()->scanNetwork("127.0.0.10", "127.0.0.10", router1.peer.port(), router1.peer.port());
    takePosted();
    deliver();
    ASSERT_TRUE(eventually([&] {
        takePosted();
        for (const UpdateMsg& u : updates)
            if (u.m_nKind == UpdateMsg::eNewRouter) return true;
        return false;
    }));
    deliver();
    drain();
    takePosted();
    std::string created;
    for (const std::string& line : hostLines)
        if (line.find("/~/type/dev/configServer") != std::string::npos) created = line;
    EXPECT_NE(std::string::npos, created.find("\"ipAddress\":\"127.0.0.10\"")) << created;
    EXPECT_NE(std::string::npos, created.find("\"ipPort\":" + std::to_string(router1.peer.port()))) << created;
    EXPECT_NE(std::string::npos, created.find("\"label\":\"Router 1628\"")) << created;
}

} // namespace
} // namespace testing
} // namespace kest
