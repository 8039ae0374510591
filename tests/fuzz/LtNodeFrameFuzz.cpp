// libFuzzer entry: frames straight onto a segment, into the engine of a configured node with
// variables, aliases, a memory window and an application that answers: transactions,
// duplicates, authentication, the management server and the variables, not only the frame
// decoder. Built and run by scripts/fuzz.sh.
#include "fuzz/FuzzEntry.h"
#include "platform/lonstack/LonStack.h"
#include "platform/lonstack/engine/EngineSeeds.h"
#include "platform/lonstack/sim/Install.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace {

using namespace lonstack;

// Answers every request, serves its memory window, releases what it gets.
class Node : public LtaBase {
public:
    explicit Node(LtLogicalChannel* channel) : LtaBase("fuzz", 240, 10000, channel, 200, 200) {}
    ~Node() override { stopApp(); }
    void msgArrives(LtMsgIn* message) override
    {
        if (message->getServiceType() == LT_REQUEST) {
            LtRespOut* response = respAlloc(message);
            if (response != nullptr) {
                response->setCode(0x01);
                send(response);
            }
        }
        release(message);
    }
    void respArrives(LtMsgTag*, LtRespIn* response) override { release(response); }
    bool readMemory(int, byte* data, int length) override
    {
        for (int i = 0; i < length; ++i) data[i] = 0x5A;
        return true;
    }
    bool writeMemory(int, const byte*, int) override { return true; }
};

struct Rig {
    LtLtLogicalChannel* channel = nullptr;
    Node* node = nullptr;
    std::shared_ptr<LtSegmentPort> port;
    Rig()
    {
        sim::install();
        std::string error;
        if (!LtNetworkDescription::loadText(R"({"segments": {"fzs": {}}, "interfaces": {"FZ": {"segment": "fzs"}}})",
                                            error))
            std::abort();
        LtUniqueId id;
        id.set(0x0F0000000005ull);
        LtPlatform::setUniqueId(id, 5);
        channel = new LtLtLogicalChannel("FZ", nullptr, nullptr, 1, false);
        node = new Node(channel);
        const byte pid[8] = {0x90, 0, 1, 2, 3, 4, 5, 6};
        LtProgramId programId(pid);
        if (node->registerApplication(5, node, 2, 15, 4, 8, 0, 4, 0, 0, 0, 0, 0, nullptr, &programId) != LT_NO_ERROR)
            std::abort();
        configure();
        node->registerMemory(32, 0x100);
        for (int i = 0; i < 3; ++i)
            node->registerNetworkVariable(new LtNetworkVariable(0, 2, 0, 0, i == 0, 0, "nv", nullptr, 0, 0));
        node->createNvs(5, 0, 4, 0x80000000u, "dyn", 65535, 65535);
        port = LtSegment::obtain("fzs")->attach(std::make_shared<LtLre>());
    }
    // Domain 11 at 1/5 and the zero-length domain, configured and online.
    void configure()
    {
        LtDomain domain;
        const byte eleven = 0x11;
        domain.setDomain(&eleven, 1);
        node->updateDomainConfiguration(0, LtDomainConfiguration(0, &domain, nullptr, 1, 5, 0), false, false);
        LtDomain zero;
        zero.setZeroLength();
        node->updateDomainConfiguration(1, LtDomainConfiguration(1, &zero, nullptr, 1, 127, 0), false, false);
        node->goConfigured();
        node->setOffline(false);
    }
    // Until the node and its application have handled what it was given.
    void drain()
    {
        lonstack_test::passedThrough([this](std::function<void()> done) { return node->runAfterEvents(std::move(done)); },
                                     60000);
    }
};

Rig& rig()
{
    static Rig* instance = new Rig; // lives to the end of the run
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kest::fuzz::FuzzInputs inputs;
    for (const auto& seed : lonstack_test::frameSeeds()) inputs.seeds.emplace_back(seed.begin(), seed.end());
    return kest::fuzz::initialize(inputs);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Rig& r = rig();
    if (size > static_cast<size_t>(LtFrame::MAX_SIZE)) size = LtFrame::MAX_SIZE;
    r.port->transmit(LtPacket(data, static_cast<int>(size)));
    r.drain();
    // Frames may have rewritten the tables: each input meets the same node.
    r.configure();
    return 0;
}
