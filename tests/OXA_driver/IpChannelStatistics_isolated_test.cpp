// The IP-852 statistics of the host's channel after it exchanged datagrams with lonsim, in a
// process of its own, over UDP on loopback. A program of its own: the fixture sets the
// stack's process-wide persistence folder, unique id and report callback.

#include "platform/lonstack_udp/UdpFixture.h"

#include "OXA_driver/DriverUtil.h"
#include "kest/base/Buffer.h"
#include "kest/json/Value.h"

#include <gtest/gtest.h>

#include <regex>

namespace lonstack_test {
namespace {

using kest::lon_driver::DriverUtil;

long counter(const kest::json::Value& statistics, const char* label)
{
    const kest::json::Value* value = statistics.findProperty(label);
    return value && value->isString() ? std::stol(value->asString()) : -1;
}

class IpChannelStatistics : public UdpFixture {
protected:
    void TearDown() override
    {
        if (_lonsim > 0) {
            kill(_lonsim, SIGTERM);
            EXPECT_EQ(0, waitExit(_lonsim, 10000));
        }
        UdpFixture::TearDown();
    }
    pid_t _lonsim = -1;
};

TEST_F(IpChannelStatistics, AChannelThatTalkedToLonsimReportsItsDatagrams)
{
    _lonsim = startLonsimExample(LONSIM_PATH, LONSIM_IP852_EXAMPLE);
    ASSERT_GT(_lonsim, 0);
    // A service pin across the router, then a request and its answer.
    ASSERT_TRUE(_host->waitFor(
        [](const std::vector<Call>& calls) {
            for (const Call& c : calls)
                if (c.kind == "msg" && c.code == 0x7F) return true;
            return false;
        },
        10000));
    ASSERT_TRUE(request(0x61, {0}, toNeuronId(idOf("04A1B2C30003"), 1, 512, 3)).ok());

    kest::base::Buffer block(static_cast<uint32_t>(LtIpLogicalChannel::STATISTICS_SIZE));
    _channel->getIpStatistics(block.getData());
    kest::json::Value split;
    DriverUtil::ipChannelStatisticsToJson(block, false, split);
    EXPECT_FALSE(split.hasProperty("error"));
    EXPECT_EQ(1, counter(split, "No. of members"));
    EXPECT_GE(counter(split, "IP Packets received"), 2);
    EXPECT_GE(counter(split, "IP Packets sent"), 1);
    EXPECT_GE(counter(split, "LT Packets received"), 2);
    EXPECT_GE(counter(split, "LT Packets sent"), 1);
    EXPECT_GE(counter(split, "UDP Packets sent"), 1);
    EXPECT_GT(counter(split, "IP Bytes received"), counter(split, "IP Packets received"));
    EXPECT_EQ(0, counter(split, "TCP Packets sent"));
    EXPECT_TRUE(split.hasProperty("UDP Avg. packets/sec. received"));
    const kest::json::Value* cleared = split.findProperty("Date/Time of clear");
    ASSERT_NE(nullptr, cleared);
    EXPECT_TRUE(std::regex_match(cleared->asString(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)")))
        << cleared->asString();

    kest::json::Value combined;
    DriverUtil::ipChannelStatisticsToJson(block, true, combined);
    EXPECT_TRUE(combined.hasProperty("UDP Avg. packets/sec."));
    EXPECT_FALSE(combined.hasProperty("UDP Avg. packets/sec. received"));

    // An IP-852 channel takes any transceiver of the table.
    EXPECT_TRUE(DriverUtil::setTransceiverType(_channel.get(), "IP-852", false));
    EXPECT_EQ(154, _channel->getXcvrId());
    EXPECT_FALSE(DriverUtil::setTransceiverType(_channel.get(), "no such", true));
}

} // namespace
} // namespace lonstack_test
