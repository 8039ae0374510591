// The block of 30 statistics from the counters and what the channel adds.
#include "platform/lonstack/channel/IpStatistics.h"

#include "platform/lonstack/LonStackTestUtil.h"

#include <gtest/gtest.h>

namespace lonstack_test {
namespace {

using namespace lonstack;

TEST(IpStatistics, theBlockAddsTheLiveFiguresAveragesAndRatesAndZeroesWhatIsNotUsed)
{
    // Time stands still until the test advances it, which makes the seconds and the rates exact.
    ManualClockScope clock;
    IpStatistics stats;
    stats.count(IpStatistics::IP_DATA_SENT, 4);
    stats.count(IpStatistics::LT_SENT, 6);
    stats.count(IpStatistics::IP_DATA_RECEIVED, 2);
    stats.count(IpStatistics::LT_RECEIVED, 2);
    stats.count(IpStatistics::UDP_SENT, 30);
    stats.count(IpStatistics::IP_RECEIVED, 20);
    stats.count(IpStatistics::TCP_SENT, 9);
    stats.drop(IpStatistics::DROP_DIGEST);
    // These figures are passed in by the caller at each block call and are not kept in the
    // counters.
    IpStatistics::Live live;
    live.members = 3;
    live.activeMembers = 1;
    live.nativeSent = 2;
    live.nativeReceived = 4;
    uint32_t v[IpStatistics::STATISTICS_COUNT];
    stats.block(live, v);
    // No time has passed yet, so there is nothing to divide by, and the rate is the plain count of
    // 30.
    EXPECT_EQ(v[IpStatistics::UDP_PER_SECOND_SENT], 30u) << "within the first second: the counts";
    clock.clock().advance(10000);
    stats.block(live, v);
    EXPECT_EQ(v[IpStatistics::SECONDS_SINCE_CLEARED], 10u);
    EXPECT_EQ(v[IpStatistics::MEMBERS], 3u);
    EXPECT_EQ(v[IpStatistics::ACTIVE_MEMBERS], 1u);
    EXPECT_EQ(v[IpStatistics::LT_SENT], 8u) << "with the native link's frames";
    EXPECT_EQ(v[IpStatistics::LT_RECEIVED], 6u);
    // The averages use the totals with the native frames: (6 + 2) / 4 = 2 sent and (2 + 4) / 2 = 3
    // received. The rates are 30 / 10 = 3 and 20 / 10 = 2.
    EXPECT_EQ(v[IpStatistics::IP_AVG_AGG_SENT], 2u);
    EXPECT_EQ(v[IpStatistics::IP_AVG_AGG_RECEIVED], 3u);
    EXPECT_EQ(v[IpStatistics::UDP_PER_SECOND_SENT], 3u);
    EXPECT_EQ(v[IpStatistics::UDP_PER_SECOND_RECEIVED], 2u);
    // TCP_SENT was counted 9 times above, yet the block reports 0 for it.
    EXPECT_EQ(v[IpStatistics::TCP_SENT], 0u) << "no TCP";

    stats.clear();
    // Default live figures are passed so that no native frames are added, and the 0 shows the
    // cleared counter itself.
    stats.block(IpStatistics::Live(), v);
    EXPECT_EQ(v[IpStatistics::LT_SENT], 0u);
    EXPECT_EQ(v[IpStatistics::SECONDS_SINCE_CLEARED], 0u);
    EXPECT_EQ(v[IpStatistics::IP_AVG_AGG_SENT], 0u) << "nothing sent: no average";
    EXPECT_EQ(stats.drops(IpStatistics::DROP_DIGEST), 1u) << "drops are not the host's to clear";
    EXPECT_EQ(stats.drops(IpStatistics::DROP_COUNT), 0u);
}

} // namespace
} // namespace lonstack_test
