// Seeded mutation of what reaches the engine from outside: image files and
// frames on the segment. Nothing may crash, read past its input or leak, and
// the node must answer afterwards.
#include "platform/lonstack/engine/LtPersistFile.h"
#include "platform/lonstack/engine/NodeTables.h"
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
    const char* const seeds[] = {
        "00 19 01 FE 01 85 11 00 51",                          // query status, request
        "00 19 01 FE 01 85 11 01 6D 01 00 00 06",              // read memory, read-only
        "00 19 01 FE 01 85 11 02 6D 00 00 20 10",              // read memory, the window
        "00 19 01 FE 01 85 11 03 6E 02 00 02 02 00 AB CD",     // write memory, configuration
        "00 19 01 FE 01 85 11 04 68 FF 00 06",                 // query NV config, long index
        "00 19 01 FE 01 85 11 05 6B 01 C2 34 53",              // update NV config
        "00 19 01 FE 01 85 11 06 73 05",                       // fetch
        "00 19 01 FE 01 85 11 07 70 26 02 00 00",              // expanded query domain
        "00 19 01 FE 01 85 11 08 70 25 05 00 01 00 00 00 00 00 00", // expanded update NV
        "00 19 01 FE 01 85 11 09 60 02 00 01 12 34",           // write NV by index
        "00 09 01 FE 01 85 11 0A 81 02 0A 28",                 // NV update, acknowledged
        "00 19 01 FE 01 85 11 0B C1 02",                       // NV poll
        "00 19 01 FE 01 85 11 0C 10 01 02",                    // application request
        "00 19 01 FE 01 85 11 0D 7E 6D 01 00 00 06",           // escape on a plain node
        "00 29 01 FE 01 85 11 6E 01 02 03 04 05 06 07 08",     // authentication reply out of the blue
        "00 19 01 FE 01 85 11 0F 62 01",                       // respond to query
        "00 19 01 FE 01 85 11 83 51",                          // authenticated request: challenged
        "00 19 01 FE 01 85 11 04 6C 02 00",                    // reset
        "00 10 01 FE 00 01 61 02",                             // query ID, flex broadcast
        "80 35 01 FE 02 11 81 02 00 00",                       // group update, unknown group
    };
    for (const char* seed : seeds) {
        const Bytes bytes = hex(seed);
        LtFrame f;
        EXPECT_TRUE(LtFrameCodec::decode(bytes.data(), static_cast<int>(bytes.size()), f)) << seed;
    }
    std::vector<Bytes> corpus;
    for (const char* seed : seeds) corpus.push_back(hex(seed));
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
