// Requests come from the network: every length is checked against the APDU.
// A short request gets the failure code, and mutated ones leave the devices
// answering; nothing reads past what arrived (AddressSanitizer).
#include "platform/lonstack_sim/SimTestFixture.h"

#include <cstring>
#include <random>

using namespace lonstack_test;

namespace {

// Sends requests to a device and a router on a simulated segment and checks how they cope with
// input that is cut short or mutated. The first test goes through the host and compares the answer
// code for each length of a request. The second goes past the host: it encodes frames itself, puts
// them on "tp1" through a raw port and lets the stacks settle after each 100. It then restores
// both devices and asks each for its status.
constexpr const char* kDevices = R"({
    "segments": {"tp1": {}, "tp2": {}},
    "interfaces": {"LON1": {"segment": "tp1", "xcvrId": 4}},
    "nodes": [
        {"name": "dev", "neuronId": "0E0000000001", "programId": "9000010203040506", "attach": {"segment": "tp1"},
         "state": 4, "selected": true, "domains": [{"id": "11", "subnet": 1, "node": 9}], "aliases": 2,
         "nvs": [{"index": 0, "name": "nviA", "dir": "in", "len": 2},
                 {"index": 1, "name": "nvoB", "dir": "out", "len": 2, "value": "0102", "selector": "0x0102"}],
         "files": {"directoryNv": 2, "protocol": true, "positionNv": 5,
                   "entries": [{"index": 0, "type": 1, "hex": "00112233445566778899"}]}},
        {"name": "rtr", "neuronId": "0E0000000010", "programId": "8000010101010401", "attach": {"segment": "tp1"},
         "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 10}],
         "router": {"type": 0, "far": {"neuronId": "0E0000000011", "programId": "8000010101010401",
                                       "attach": {"segment": "tp2"}, "state": 4,
                                       "domains": [{"id": "11", "subnet": 2, "node": 10}]}}}
    ]})";

class RequestsTest : public SimFixture {
protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        // The network goes first because it defines the interface LON1 that startHost opens. A
        // fatal failure in a helper ends only that helper, but googletest then skips the test
        // body.
        startNetwork(kDevices);
        startHost();
    }
};

TEST_F(RequestsTest, everyPrefixOfARequestGetsTheFailureCodeAndTheWholeOneSucceeds)
{
    struct Case {
        const char* target;
        int code;
        const char* data;
    };
    const Case cases[] = {
        {"dev", 0x61, "01"},
        {"dev", 0x62, "01"},
        {"dev", 0x63, "01 111111111111 01 85 01 000000000000"},
        {"dev", 0x6A, "00"},
        {"dev", 0x66, "01 017E330401"},
        {"dev", 0x67, "00"},
        {"dev", 0x68, "FF 00 00"},
        {"dev", 0x6B, "00 3F FF 2F"},
        {"dev", 0x6C, "03 04"},
        {"dev", 0x6D, "01 00 0D 08"},
        {"dev", 0x6E, "00 40 00 02 00 AA BB"},
        {"dev", 0x70, "08 00 00 12 34"},
        {"dev", 0x70, "20 03 00 00 00 0E"},
        {"dev", 0x70, "25 03 00 00 017E330401 0000000000"},
        {"dev", 0x70, "26 02 00 00"},
        {"dev", 0x73, "FF 00 01"},
        {"dev", 0x60, "02 00 00 12 34"},
        {"dev", 0xC1, "02"},
        {"rtr", 0x74, "01"},
        {"rtr", 0x76, "80 0102030405060708"},
        {"rtr", 0x7B, "00"},
        {"rtr", 0x7E, "6D 01 00 00 06"},
    };
    // Nothing resets the devices between rows, and each complete request succeeds on them, so a
    // new row has to leave its target able to answer the rows after it.
    for (const Case& c : cases) {
        const LtUniqueId id = idOf(std::string(c.target) == "dev" ? "0E0000000001" : "0E0000000010");
        const std::vector<byte> whole = hex(c.data);
        // The bound is inclusive: 5 bytes of data give six requests, those with 0 to 4 bytes for
        // the failure code and the last for the success.
        for (size_t n = 0; n <= whole.size(); ++n) {
            const std::vector<byte> prefix(whole.begin(), whole.begin() + static_cast<long>(n));
            const auto answer = _nm->request(c.code, prefix, NmTestHost::to(id, 64, 1));
            ASSERT_TRUE(answer.success) << std::hex << c.code << " with " << n << " bytes";
            // An escape answers as the inner request; 0x70 without data is a wink.
            const int answering = c.code == 0x7E ? whole[0] : c.code;
            if (n == whole.size() || (c.code == 0x70 && n == 0)) {
                // Codes below 0x80 answer with their low five bits plus 0x20: 0x61 gives 0x21, and
                // the escape around 0x6D gives 0x2D. Codes from 0x80 up, here 0xC1, come back
                // unchanged.
                const int expected = c.code >= 0x80 ? c.code : ((answering & 0x1F) | 0x20);
                EXPECT_EQ(answer.code(), expected) << std::hex << c.code << " with " << std::dec << n << " bytes";
                continue;
            }
            // A short inner request of an escape fails as itself.
            const int failing = c.code == 0x7E && n > 0 ? whole[0] : c.code;
            // Failure is the low five bits alone, so 0x61 and 0xC1 both give 0x01. The escape
            // without data gives 0x1E from 0x7E itself, with 1 to 4 bytes 0x0D from the inner
            // 0x6D.
            EXPECT_EQ(answer.code(), failing & 0x1F) << std::hex << c.code << " with " << std::dec << n << " bytes";
        }
    }
}

TEST_F(RequestsTest, mutatedRequestsLeaveTheDevicesAnswering)
{
    // Here the first byte of each seed is the code. With sixteen seeds and a cycle of three below,
    // every seed meets every kind of frame within 48 rounds.
    const std::vector<std::vector<byte>> seeds = {
        hex("51"),           hex("61 01"),        hex("62 00"),          hex("63 00 11 01 85 01"),
        hex("6A 00"),        hex("6D 00 40 00 08"), hex("6E 07 10 00 01 00"), hex("70 26 02 00 00"),
        hex("73 FF 00 02"),  hex("BF FF 04 00 00"), hex("BA FF 00 00 00 00 00 0A"), hex("3E 00 01 02"),
        hex("7E 6D 01 00 00 06"), hex("76 C3 01"), hex("C1 02"),         hex("60 02 00 00 AA"),
    };
    // Raw frames straight onto the segment, as a broken or hostile host
    // would send them: requests, acknowledged messages and plain ones.
    auto raw = std::make_shared<LtLre>();
    auto port = LtSegment::obtain("tp1")->attach(raw);
    // The fixed seed gives the same number sequence on each run, so a failing round can be
    // reproduced.
    std::mt19937 rng(31337);
    const std::vector<byte> devId = hex("0E0000000001");
    const std::vector<byte> rtrId = hex("0E0000000010");
    for (int i = 0; i < 2500; ++i) {
        std::vector<byte> apdu = mutate(rng, seeds[static_cast<size_t>(i) % seeds.size()], seeds);
        if (apdu.empty()) apdu.push_back(static_cast<byte>(rng()));
        if (apdu.size() > LtFrame::MAX_APDU_LENGTH) apdu.resize(LtFrame::MAX_APDU_LENGTH);
        LtFrame f;
        f.addressFormat = LT_FRAME_UNIQUE_ID;
        // The same i % 3 picks the target and, below, the kind of frame: the router gets the
        // LT_PDU_SPDU frames, the device the other two kinds.
        std::memcpy(f.uniqueId, (i % 3 == 0 ? rtrId : devId).data(), 6);
        f.sourceSubnet = 1;
        f.sourceNode = 100 + i % 20;
        f.domainLength = 1;
        f.domain[0] = 0x11;
        const int kind = i % 3;
        f.pduFormat = kind == 0 ? LT_PDU_SPDU : (kind == 1 ? LT_PDU_TPDU : LT_PDU_APDU);
        f.pduType = 0;
        f.tid = 1 + i % 15;
        // The frame only points into the vector, so apdu has to stay alive and unchanged until
        // encode has written the packet.
        f.apdu = apdu.data();
        f.apduLength = static_cast<int>(apdu.size());
        LtPacket packet;
        packet.length = LtFrameCodec::encode(f, packet.data, LtFrame::MAX_SIZE);
        if (packet.length > 0) port->transmit(packet);
        if (i % 100 == 99) {
            std::vector<LonTalkNode*> all = reach();
            all.insert(all.end(), all.begin(), all.end());
            ASSERT_TRUE(settle(all));
            _clock.clock().advance(200); // resets end, records age
        }
    }
    port->close();
    std::vector<LonTalkNode*> all = reach();
    all.insert(all.end(), all.begin(), all.end());
    ASSERT_TRUE(settle(all, 10000));
    _clock.clock().advance(10000);
    // Whatever the frames did, both still answer once put back.
    for (const char* name : {"dev", "rtr"}) {
        ASSERT_TRUE(_net.setState(name, LtStatus::STATE_CONFIGURED));
        LtDeviceStack* stack = _net.node(name)->stack();
        // The address is the one from kDevices, 1/9 or 1/10 in domain 11, because a mutated frame
        // may have rewritten the domain table.
        stack->updateDomainConfiguration(0, domainEntry(0, "11", 1, std::string(name) == "dev" ? 9 : 10), false, false);
    }
    LtStatus status;
    EXPECT_TRUE(_nm->queryStatus(idOf("0E0000000001"), status));
    EXPECT_TRUE(_nm->queryStatus(idOf("0E0000000010"), status));
}

} // namespace
