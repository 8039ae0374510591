// "getStatistic" and "clearStatistic" of a member of the served IP-852 channel: the request goes
// to the member over loopback, and the answer is what the member reported before it.

#include "OXA_driver/ServiceAnswers.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvTestSupport.h"

#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"
#include "OXA_driver/lon_ltip_config_server/CLtipDev.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriver.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverChannel.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverDevice.h"
#include "OXA_driver/lon_ltip_config_server/ListenerPeers.h"
#include "platform/lonstack/ip852/LtIpPackets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <string>
#include <vector>

namespace kest {
namespace testing {
namespace {

constexpr int kMember = 31;

class LonServiceCommandsMember : public CfgSrvFixture {
protected:
    // The server on 127.0.0.10 at a free port, with these members installed.
    void serve(const std::string& installed)
    {
        const uint16_t port = freeUdpPort();
        ASSERT_NE(0, port);
        driver->getCfgSrvDriver().setHostAddress(htonl(ipv4("127.0.0.10")));
        scanner = putNi({{"enable", "true"},
                         {"cfgSrvPort", std::to_string(port)},
                         {"existing", R"({"installed":[)" + installed + "]}"}});
        ASSERT_NE(nullptr, scanner);
        channel()->getStartChannelTimer().stop();
    }
    // A router at the address; its companion comes with the document. The restart that its
    // joining arms is the test's to run: the commissioning would only stand in the queue.
    lon_driver::DriverDevice* memberDocument(int id, const std::string& address, uint16_t port,
                                             const std::string& type = kLonFieldType, const char* disabled = "false",
                                             const std::string& link = std::string())
    {
        std::string meta = R"("label":"R)" + std::to_string(id) + R"(","address":{"ipAddress":")" + address +
                           R"(","ipPort":)" + std::to_string(port) + R"(,"disabled":")" + disabled + "\"}";
        if (!link.empty()) meta += "," + link;
        lon_driver::DriverDevice* d = putDevice(id, meta, "", type);
        if (scanner) channel()->getStartChannelTimer().stop();
        return d;
    }
    json::Value service(int id, const std::string& name)
    {
        router.clear();
        const std::string uri = "/~/cmd/" + std::to_string(id) + "/service/" + name;
        host("PUT", uri, R"({"processingState":"request"})");
        drain();
        return ServiceAnswers::find(router, uri);
    }
    // The member's last reported figures; false when the table has no member for the id.
    bool stored(int id, std::vector<uint32_t>& values)
    {
        bool cleared = false;
        return channel()->getDeviceStatistics(id, values, cleared);
    }
    static std::string text(const json::Value& answer, const char* label)
    {
        return answer["result"][label].stringify(0);
    }
};

// The figures a member sends: base + index, the cleared flag set.
cs_test::Bytes statisticsPacket(uint32_t base)
{
    cs_test::Bytes body = {0xE1, 0, 0, 0, 1, 0, 0, 0};
    for (uint32_t i = 0; i < CLtipDev::STATISTICS_VALUES; ++i) cs_test::wire::u32(body, base + i);
    return cs_test::wire::packet(112, body);
}

// The reason of the last statistics request the member received; -1 when none parses.
int reasonOfLast(const cs_test::UdpPeer& peer)
{
    lonstack::LtIpRequest request(96);
    return peer.last(96, request) ? request.getReason() : -1;
}

TEST_F(LonServiceCommandsMember, TheAnswerIsWhatTheMemberReportedBeforeTheRequest)
{
    serve(std::to_string(kMember));
    cs_test::UdpPeer peer(ipv4("127.0.0.44"));
    ASSERT_NE(0, peer.port());
    // The member answers its n-th request with the figures 1000 * n + index.
    std::atomic<uint32_t> asked{0};
    peer.answer([&](const cs_test::UdpPeer::Datagram& d) {
        if (cs_test::wire::typeOf(d.bytes) != 96) return;
        peer.send(statisticsPacket(1000 * ++asked), d.from, d.fromPort);
    });
    ASSERT_NE(nullptr, memberDocument(kMember, "127.0.0.44", peer.port()));
    std::vector<uint32_t> values;
    ASSERT_TRUE(stored(kMember, values)) << "the member is in the channel's table";
    EXPECT_TRUE(values.empty()) << "it reported nothing yet";
    const auto storedFirst = [&](uint32_t value) {
        return eventually([&] { return stored(kMember, values) && !values.empty() && values[0] == value; }, 10000);
    };

    // Nothing reported yet: no figures to show, but the request is on its way.
    const json::Value first = service(kMember, "getStatistic");
    EXPECT_EQ("error", ServiceAnswers::state(first));
    EXPECT_EQ(R"({"error":"No statistic values for IP-852 device found!"})", ServiceAnswers::result(first));
    ASSERT_TRUE(storedFirst(1000));
    EXPECT_EQ(0, reasonOfLast(peer)) << "a plain request";

    // The second request shows what the first fetched; the cleared flag picks the combined averages.
    const json::Value second = service(kMember, "getStatistic");
    EXPECT_EQ("done", ServiceAnswers::state(second));
    EXPECT_EQ("\"1004\"", text(second, "LT Packets received"));
    EXPECT_EQ("\"1026\"", text(second, "UDP Avg. packets/sec.")) << ServiceAnswers::result(second);
    ASSERT_TRUE(storedFirst(2000));

    // Clearing asks with the clear reason and answers the figures stored before it.
    const json::Value cleared = service(kMember, "clearStatistic");
    EXPECT_EQ("done", ServiceAnswers::state(cleared));
    EXPECT_EQ("\"2004\"", text(cleared, "LT Packets received"));
    ASSERT_TRUE(storedFirst(3000));
    EXPECT_EQ(lonstack::LtIpRequest::REASON_CLEAR, reasonOfLast(peer));
    peer.answer(nullptr);
}

TEST_F(LonServiceCommandsMember, OnlyAnEnabledMemberOfTheServedChannelAnswers)
{
    const std::string configServer = "/~/type/dev/configServer";
    serve("41,42");
    // A configuration-server document on a channel the server does not serve.
    ASSERT_NE(nullptr, memberDocument(40, "127.0.0.40", 1628, configServer, "false", R"("link":{"channel":"/~/21"})"));
    ASSERT_NE(nullptr, memberDocument(41, "127.0.0.41", 1628, configServer, "true"));
    ASSERT_NE(nullptr, memberDocument(42, "127.0.0.42", 1628));
    ASSERT_NE(nullptr, memberDocument(43, "127.0.0.43", 1628));
    ASSERT_NE(nullptr, putDevice(44, "", ""));
    // The member of device 42 leaves the table: its document stays.
    channel()->doDeleteDevice(42);
    std::vector<uint32_t> values;
    ASSERT_FALSE(stored(42, values));

    const struct {
        int id;
        const char* error;
    } cases[] = {
        {40, "IP-852 device is not in ConfigServer channel!"},
        {41, "IP-852 device is disabled!"},
        {42, "No statistic values for IP-852 device found!"}, // no member
        {43, "No statistic values for IP-852 device found!"}, // not installed: never in the table
        {44, "No local device or ConfigServer device found!"},
    };
    for (const auto& c : cases) {
        for (const char* name : {"getStatistic", "clearStatistic"}) {
            const json::Value answer = service(c.id, name);
            EXPECT_EQ("error", ServiceAnswers::state(answer)) << c.id << " " << name;
            EXPECT_EQ(std::string(R"({"error":")") + c.error + "\"}", ServiceAnswers::result(answer))
                << c.id << " " << name;
        }
    }
}

} // namespace
} // namespace testing
} // namespace kest
