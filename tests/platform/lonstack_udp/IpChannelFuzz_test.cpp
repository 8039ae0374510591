// A few thousand mutated datagrams through the channel's receive path: no
// crash, no read out of bounds, and the channel still answers after them.
#include "platform/lonstack/IpChannelFuzzRig.h"
#include "platform/lonstack/LonStackTestUtil.h"
#include "platform/lonstack/engine/LtPersistFile.h"
#include "kest/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace lonstack_test {
namespace {

// Feeds mutated bytes to the channel's receive path and to the reader of its saved configuration.
// Each test first runs its unmutated seeds and checks exact results, which shows that the seeds
// reach the code behind the first checks; the mutated inputs follow. The first test keeps one rig
// for all its datagrams, the second takes a new rig for each sequence, and the third loads a saved
// file with changed bytes. The random engines have fixed seeds, so a failing run can be repeated.
TEST(IpChannelFuzz, mutatedDatagramsThroughAdmissionReassemblyAndTheDataPath)
{
    IpChannelFuzzRig rig;
    const std::vector<std::vector<byte>> seeds = IpChannelFuzzRig::seeds();
    ASSERT_GT(seeds.size(), 20u);
    // Every seed as it is, then mutated ones.
    for (const auto& seed : seeds) {
        // The receive path gets a separate copy made for this length, not the seed vector's own
        // storage.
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
    // Four bytes are too few for a packet header, so exactly one more bad header shows that the
    // channel still handles input after the mutated datagrams.
    const byte runt[] = {0, 1, 2, 3};
    rig.feed(runt, sizeof(runt));
    EXPECT_EQ(rig.channel().getDropCount(lonstack::LtIpLogicalChannel::DROP_BAD_HEADER), before + 1);
}

// Reads one counter, which by its index into the block. The block is copied into an array of
// uint32_t because a byte buffer need not be aligned for direct access as integers.
uint32_t counter(lonstack::LtIpLogicalChannel& channel, int which)
{
    byte block[lonstack::LtIpLogicalChannel::STATISTICS_SIZE];
    channel.getIpStatistics(block);
    uint32_t counters[lonstack::LtIpLogicalChannel::STATISTICS_COUNT];
    std::memcpy(counters, block, sizeof(counters));
    return counters[which];
}

TEST(IpChannelFuzz, mutatedSequencesOfDatagramsMeetWhatTheEarlierOnesLeft)
{
    using lonstack::LtIpLogicalChannel;
    const std::vector<std::vector<byte>> seeds = IpChannelFuzzRig::sequenceSeeds();
    ASSERT_EQ(seeds.size(), 4u);
    // The seeds as they are: repeats and session changes, and segments.
    struct Expected {
        uint32_t received;
        uint32_t duplicates;
        size_t members;
    };
    // One row for each seed, in the order of sequenceSeeds(); a seed added or moved there needs
    // its row here.
    const Expected expected[] = {{4, 1, 2}, {2, 0, 3}, {0, 0, 3}, {3, 1, 2}};
    for (size_t k = 0; k < seeds.size(); ++k) {
        SCOPED_TRACE(k);
        IpChannelFuzzRig rig;
        rig.feedSequence(seeds[k].data(), seeds[k].size());
        EXPECT_EQ(counter(rig.channel(), LtIpLogicalChannel::LT_RECEIVED), expected[k].received);
        EXPECT_EQ(rig.channel().getDropCount(LtIpLogicalChannel::DROP_DUPLICATE), expected[k].duplicates);
        EXPECT_EQ(rig.channel().getMembers().size(), expected[k].members);
    }
    std::mt19937 rng(8520);
    for (int i = 0; i < 400; ++i) {
        const std::vector<byte> input = mutate(rng, seeds[rng() % seeds.size()], seeds);
        auto copy = exactCopy(input.data(), input.size());
        // State left by earlier datagrams matters only within one sequence, so each input starts
        // on an unused channel.
        IpChannelFuzzRig rig;
        rig.feedSequence(copy.get(), input.size());
    }
}

TEST(IpChannelFuzz, mutatedSavedConfigurationsAreReadSafely)
{
    const kest::testing::TempDir folder("ltip_config_fuzz");
    IpConfigFileRig rig(folder.path());
    const std::vector<byte> saved = IpConfigFileRig::saved();
    ASSERT_FALSE(saved.empty());
    const IpConfigFileRig::Loaded whole = IpConfigFileRig::load(saved.data(), saved.size());
    EXPECT_EQ(whole.members, 3u) << "the segmented membership";
    EXPECT_TRUE(whole.server);
    EXPECT_FALSE(whole.authenticating) << "the rig took the server's packets unsigned";
    std::mt19937 rng(1628);
    const std::vector<std::vector<byte>> seeds{saved};
    int intact = 0;
    for (int i = 0; i < 500; ++i) {
        std::vector<byte> mutated = mutate(rng, saved, seeds);
        // The size check comes first because size() - CRC_SIZE is unsigned and would wrap for a
        // shorter input. For odd i the mutated bytes go in as they are.
        if (i % 2 == 0 && mutated.size() >= lonstack::LtPersistFile::CRC_SIZE) {
            // The CRC made right half of the time, so that the records are read.
            const uint32_t crc =
                lonstack::LtPersistFile::crc32(mutated.data(), mutated.size() - lonstack::LtPersistFile::CRC_SIZE);
            // The check sum goes into the last four bytes, highest byte first: 0x12345678 is
            // stored as 12 34 56 78.
            for (int b = 0; b < 4; ++b)
                mutated[mutated.size() - 4 + static_cast<size_t>(b)] = static_cast<byte>(crc >> (24 - 8 * b));
        }
        const IpConfigFileRig::Loaded loaded = IpConfigFileRig::load(mutated.data(), mutated.size());
        // Counts the loads that still gave all three members and the server; the other results are
        // accepted as long as the load returns.
        intact += loaded.members == 3 && loaded.server ? 1 : 0;
    }
    EXPECT_GT(intact, 0) << "some mutations leave the records readable";
}

} // namespace
} // namespace lonstack_test
