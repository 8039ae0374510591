// libFuzzer entry: requests from the network to a simulated device and a router, decoded by
// the engine's server and the device's own file-transfer server. The first byte picks the
// target and the service, the rest is the message. Built and run by scripts/fuzz.sh (clang,
// address and undefined-behaviour sanitizers).
#include "fuzz/FuzzEntry.h"
#include "platform/lonstack/LonStackTestUtil.h"
#include "platform/lonstack/channel/LtSegment.h"
#include "platform/lonstack/sim/Network.h"
#include "platform/lonstack/stack/LtDeviceStack.h"
#include "platform/lonstack/wire/LtFrame.h"

#include <cstring>
#include <functional>

namespace {

const char* const kNetwork = R"({"segments": {"fz1": {}, "fz2": {}}, "nodes": [
    {"name": "dev", "neuronId": "0F0000000001", "programId": "9000010203040506", "attach": {"segment": "fz1"},
     "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 9}], "aliases": 2,
     "nvs": [{"index": 0, "name": "nviA", "dir": "in", "len": 2},
             {"index": 1, "name": "nvoB", "dir": "out", "len": 2, "selector": "0x0102"}],
     "files": {"directoryNv": 2, "protocol": true, "positionNv": 5,
               "entries": [{"index": 0, "type": 1, "hex": "00112233445566778899"}]}},
    {"name": "rtr", "neuronId": "0F0000000010", "programId": "8000010101010401", "attach": {"segment": "fz1"},
     "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 10}],
     "router": {"type": 0, "far": {"neuronId": "0F0000000011", "programId": "8000010101010401",
                                   "attach": {"segment": "fz2"}}}}]})";

struct Rig {
    lonstack::sim::Network network;
    std::shared_ptr<lonstack::LtSegmentPort> port;
    Rig()
    {
        std::string error;
        if (!network.loadText(kNetwork, error) || !network.start(error)) std::abort();
        port = lonstack::LtSegment::obtain("fz1")->attach(std::make_shared<lonstack::LtLre>());
    }
};

Rig& rig()
{
    static Rig* instance = new Rig; // lives to the end of the run
    return *instance;
}

// Until the node has handled everything it was given.
void drain(lonstack::LonTalkNode* node)
{
    lonstack_test::passedThrough([node](std::function<void()> done) { return node->runAfterPending(std::move(done)); },
                                 60000);
}

const kest::fuzz::FuzzInputs& inputs()
{
    static const kest::fuzz::FuzzInputs value{
        {std::string("\x00\x51", 2), std::string("\x00\x6D\x01\x00\x0D\x08", 6), std::string("\x01\x6E\x00\x40\x00\x02\x00\xAA\xBB", 9),
         std::string("\x02\x7E\x6D\x01\x00\x00\x06", 7), std::string("\x00\x70\x26\x02\x00\x00", 6),
         std::string("\x01\xBF\xFF\x04\x00\x00\x00\x00\x01\xFC\x30\xA0\x01\x00\x00", 15),
         std::string("\x02\x76\x80\x01\x02\x03\x04\x05\x06\x07\x08", 11), std::string("\x00\xC1\x02", 3)},
        {},
        "",
    };
    return value;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return kest::fuzz::initialize(inputs()); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size - 1 > lonstack::LtFrame::MAX_APDU_LENGTH) return 0;
    Rig& r = rig();
    static int tid = 0;
    const bool toRouter = (data[0] & 0x02) != 0;
    lonstack::LtFrame f;
    f.addressFormat = lonstack::LT_FRAME_UNIQUE_ID;
    const lonstack::byte dev[6] = {0x0F, 0, 0, 0, 0, 0x01};
    const lonstack::byte rtr[6] = {0x0F, 0, 0, 0, 0, 0x10};
    std::memcpy(f.uniqueId, toRouter ? rtr : dev, 6);
    f.sourceSubnet = 1;
    f.sourceNode = 100;
    f.domainLength = 1;
    f.domain[0] = 0x11;
    f.pduFormat = (data[0] & 0x01) != 0 ? lonstack::LT_PDU_TPDU : lonstack::LT_PDU_SPDU;
    f.pduType = 0;
    tid = tid % 15 + 1; // a new transaction each time
    f.tid = tid;
    f.apdu = data + 1;
    f.apduLength = static_cast<int>(size - 1);
    lonstack::LtPacket packet;
    packet.length = lonstack::LtFrameCodec::encode(f, packet.data, lonstack::LtFrame::MAX_SIZE);
    if (packet.length <= 0) return 0;
    r.port->transmit(packet);
    for (const char* name : {"dev", "rtr"}) {
        lonstack::sim::SimNode* node = r.network.node(name);
        if (node == nullptr) continue;
        for (int turn = 0; turn < 2; ++turn) {
            drain(node->stack());
            if (node->farStack() != nullptr) drain(node->farStack());
        }
    }
    // What an input leaves behind is only its records: kept, every input would
    // look like a leak and be scanned for one.
    r.network.log().clear();
    return 0;
}
