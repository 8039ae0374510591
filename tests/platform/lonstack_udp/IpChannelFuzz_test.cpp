// A few thousand mutated datagrams through the channel's receive path: no
// crash, no read out of bounds, and the channel still answers after them.
#include "platform/lonstack/IpChannelFuzzRig.h"
#include "platform/lonstack/LonStackTestUtil.h"

#include <gtest/gtest.h>

#include <random>

namespace lonstack_test {
namespace {

TEST(IpChannelFuzz, mutatedDatagramsThroughAdmissionReassemblyAndTheDataPath)
{
    IpChannelFuzzRig rig;
    const std::vector<std::vector<byte>> seeds = IpChannelFuzzRig::seeds();
    ASSERT_GT(seeds.size(), 20u);
    // Every seed as it is, then mutated ones.
    for (const auto& seed : seeds) {
        auto copy = exactCopy(seed.data(), seed.size());
        rig.feed(copy.get(), seed.size());
    }
    // The seeds reach past admission: frames delivered, server packets taken.
    byte block[lonstack::LtIpLogicalChannel::STATISTICS_SIZE];
    rig.channel().getIpStatistics(block);
    uint32_t counters[lonstack::LtIpLogicalChannel::STATISTICS_COUNT];
    std::memcpy(counters, block, sizeof(counters));
    EXPECT_EQ(counters[lonstack::LtIpLogicalChannel::LT_RECEIVED], 4u);
    EXPECT_GE(counters[lonstack::LtIpLogicalChannel::RFC_RECEIVED], 20u);
    EXPECT_EQ(rig.channel().getMembers().size(), 3u) << "the segmented membership";
    std::mt19937 rng(852);
    for (int i = 0; i < 4000; ++i) {
        const std::vector<byte> input = mutate(rng, seeds[rng() % seeds.size()], seeds);
        auto copy = exactCopy(input.data(), input.size());
        rig.feed(copy.get(), input.size());
    }
    // A statistics request still gets its answer: the channel counts it.
    const uint32_t before = rig.channel().getDropCount(lonstack::LtIpLogicalChannel::DROP_BAD_HEADER);
    const byte runt[] = {0, 1, 2, 3};
    rig.feed(runt, sizeof(runt));
    EXPECT_EQ(rig.channel().getDropCount(lonstack::LtIpLogicalChannel::DROP_BAD_HEADER), before + 1);
}

} // namespace
} // namespace lonstack_test
