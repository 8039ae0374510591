// Seeded mutation of what reaches the engine from outside: image files and
// frames on the segment. Nothing may crash, read past its input or leak, and
// the node must answer afterwards.
#include "platform/lonstack/engine/LtPersistFile.h"
#include "platform/lonstack/engine/NodeTables.h"
#include "platform/lonstack/engine/EngineSeeds.h"
#include "platform/lonstack/stack/StackTestHost.h"

#include <random>

using namespace lonstack_test;

namespace {

using Bytes = std::vector<byte>;

TEST(EngineFuzzTest, damagedImagesAreRefusedAndAcceptedOnesRoundTrip)
{
    NodeTables tables;
    tables.reset(2, 15, 4);
    tables.domains[0] = domainEntry(0, "112233", 3, 9);
    LtAddressConfiguration address(1);
    address.fromLonTalk(hex("01 09 43 04 03").data(), 5, 1);
    tables.addresses[1] = address;
    tables.nvConfigs[0] = LtNetworkVariableConfiguration(0, LtNetworkVariableConfigurationBase::NV_KIND, 0);
    tables.state = LtStatus::STATE_CONFIGURED;
    const Bytes pid = hex("9000010203040506");
    const LtProgramId programId(pid.data());
    const Bytes image = tables.toImage(programId);
    std::mt19937 rng(77);
    int accepted = 0;
    for (int i = 0; i < 3000; ++i) {
        Bytes mutated = mutate(rng, image, {});
        if (i % 2 == 0 && mutated.size() >= LtPersistFile::CRC_SIZE) {
            // Keep the CRC right half of the time, so the records are read.
            const uint32_t crc = LtPersistFile::crc32(mutated.data(), mutated.size() - LtPersistFile::CRC_SIZE);
            for (int b = 0; b < 4; ++b)
                mutated[mutated.size() - 4 + static_cast<size_t>(b)] = static_cast<byte>(crc >> (24 - 8 * b));
        }
        auto copy = exactCopy(mutated.data(), mutated.size());
        NodeTables back;
        back.reset(2, 15, 4);
        if (!back.fromImage(copy.get(), static_cast<int>(mutated.size()), programId)) continue;
        ++accepted;
        const Bytes again = back.toImage(programId);
        NodeTables third;
        third.reset(2, 15, 4);
        ASSERT_TRUE(third.fromImage(again.data(), static_cast<int>(again.size()), programId));
        EXPECT_EQ(third.toImage(programId), again);
    }
    EXPECT_GT(accepted, 0);
}

TEST(EngineFuzzTest, damagedNodeDefinitionsAreRefusedAndAcceptedOnesRoundTrip)
{
    const std::vector<Bytes> seeds = nodeDefinitionSeeds();
    std::vector<NodeTables::DynamicNv> nvs;
    for (const Bytes& seed : seeds) ASSERT_TRUE(NodeTables::fromNodeDefinition(seed.data(), static_cast<int>(seed.size()), nvs));
    ASSERT_EQ(nvs.size(), 3u) << "the last seed";
    EXPECT_EQ(nvs[2].name.size(), 255u) << "a longer name is cut";
    std::mt19937 rng(228);
    int accepted = 0;
    for (int i = 0; i < 3000; ++i) {
        Bytes mutated = mutate(rng, seeds[static_cast<size_t>(i) % seeds.size()], seeds);
        if (i % 2 == 0 && mutated.size() >= LtPersistFile::CRC_SIZE) {
            // Keep the CRC right half of the time, so the records are read.
            const uint32_t crc = LtPersistFile::crc32(mutated.data(), mutated.size() - LtPersistFile::CRC_SIZE);
            for (int b = 0; b < 4; ++b)
                mutated[mutated.size() - 4 + static_cast<size_t>(b)] = static_cast<byte>(crc >> (24 - 8 * b));
        }
        auto copy = exactCopy(mutated.data(), mutated.size());
        if (!NodeTables::fromNodeDefinition(copy.get(), static_cast<int>(mutated.size()), nvs)) {
            EXPECT_TRUE(nvs.empty());
            continue;
        }
        ++accepted;
        for (const NodeTables::DynamicNv& nv : nvs) EXPECT_LE(nv.length, LtNetworkVariable::MAX_LENGTH);
        const Bytes again = NodeTables::toNodeDefinition(nvs);
        std::vector<NodeTables::DynamicNv> back;
        ASSERT_TRUE(NodeTables::fromNodeDefinition(again.data(), static_cast<int>(again.size()), back));
        EXPECT_EQ(back, nvs);
    }
    EXPECT_GT(accepted, 0);
}

class FrameFuzzTest : public StackFixture {};

TEST_F(FrameFuzzTest, hostileFramesLeaveTheNodeAnswering)
{
    LtLtLogicalChannel channelA("LON1", nullptr, nullptr, 1, false);
    LtLtLogicalChannel channelB("LON2", nullptr, nullptr, 1, false);
    TestApp host("host", &channelA);
    TestApp node("node", &channelB);
    ASSERT_EQ(host.start(1), LT_NO_ERROR);
    ASSERT_EQ(node.start(2, "9000010203040506", 2, 15, 4, 8, 4), LT_NO_ERROR);
    configure(host, 1, 126);
    configure(node, 1, 5);
    node.registerMemory(32, 0x100);
    node.setMemory(32, Bytes(0x100, 0x5A));
    node.setAutoResponse(0x01, {1});
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(node.registerNetworkVariable(new LtNetworkVariable(0, 2, 0, 0, i == 0, 0, "nv", nullptr, 0, 0)),
                  LT_NO_ERROR);
    ASSERT_EQ(node.createNvs(5, 0, 4, 0x80000000u, "dyn", 65535, 65535), LT_NO_ERROR);

    // Raw frames straight onto the segment, as a broken or hostile node would.
    auto raw = std::make_shared<LtLre>();
    auto port = LtSegment::obtain("s1")->attach(raw);
    const std::vector<Bytes> corpus = frameSeeds();
    for (const Bytes& seed : corpus) {
        LtFrame f;
        EXPECT_TRUE(LtFrameCodec::decode(seed.data(), static_cast<int>(seed.size()), f)) << toHex(seed);
    }
    std::mt19937 rng(4242);
    for (int i = 0; i < 3000; ++i) {
        Bytes frame = i % 5 == 0 ? Bytes(rng() % 40) : mutate(rng, corpus[static_cast<size_t>(i) % corpus.size()], corpus);
        if (i % 5 == 0)
            for (byte& b : frame) b = static_cast<byte>(rng());
        if (frame.size() > LtFrame::MAX_SIZE) frame.resize(LtFrame::MAX_SIZE);
        LtPacket packet(frame.data(), static_cast<int>(frame.size()));
        port->transmit(packet);
        // Resets make the node quiet for a while; let time pass now and then,
        // once both nodes have handled the frames so far, so that each frame
        // meets the same time in every run.
        if (i % 100 == 99) {
            ASSERT_TRUE(settle({&node, &host, &node, &host}));
            _clock.clock().advance(100);
        }
    }
    // Whatever the frames did to the nodes, put them back once both have
    // worked through all of them, and ask.
    ASSERT_TRUE(settle({&node, &host, &node, &host}, 10000));
    configure(host, 1, 126);
    configure(node, 1, 5);
    // The frames spoke as the host: their receive records (and cached
    // replies) must expire before the host's own request is taken as new.
    _clock.clock().advance(LonTalkNode::DEFAULT_RECEIVE_TIMER_MS + 100);
    auto answered = [](const std::vector<Call>& calls) {
        for (const Call& c : calls)
            if (c.kind == "resp" && c.tag == 77 && c.code == 0x31) return true;
        return false;
    };
    TrafficLog hostTraffic;
    TrafficLog nodeTraffic;
    hostTraffic.attach(host);
    nodeTraffic.attach(node);
    ASSERT_TRUE(host.sendTo(77, LT_REQUEST, 0x51, {}, toNeuronId(neuronId(0x0100000002ull), 0, 64, 5)));
    // Each attempt followed through to the node's answer, if it gives one;
    // time moves on only when it did not.
    for (int attempt = 1; attempt <= 6; ++attempt) {
        ASSERT_TRUE(hostTraffic.waitCount(LtTrafficEvent::TRANSMITTED, 0x51, attempt));
        ASSERT_TRUE(settle({&host, &node, &host}));
        if (nodeTraffic.count(LtTrafficEvent::TRANSMITTED, 0x31) > 0) break;
        _clock.clock().advance(64);
    }
    EXPECT_TRUE(host.waitFor(answered));
    _clock.clock().advance(1000); // let the request end either way
    ASSERT_TRUE(host.waitForDone(77));
    port->close();
    EXPECT_TRUE(eventually([&] { return node.getUnreleasedCount() == 0; }));
}

} // namespace
