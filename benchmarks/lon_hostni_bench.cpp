// The host network interface's requests against a simulated device at zero latency, side by
// side with the same request through the bare stack; unacknowledged broadcasts nobody waits
// for; and its tag look-up with a hundred transactions outstanding.

#include "BenchSupport.h"
#include "BenchTempFolder.h"
#include "LonHostNode.h"
#include "LonSimNetwork.h"
#include "LonStackBench.h"

#include "OXA_driver/HostNI.h"
#include "kest/base/Logger.h"
#include "platform/lonstack/LonStack.h"
#include "platform/lonstack/sim/Network.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace kest;

const char* const kNet = bench::kOneDeviceNet;

const lonstack::LtUniqueId& kFcu1 = bench::kOneDeviceId;

struct Network : bench::LonSimNetwork {
    Network() : LonSimNetwork(kNet, "lon_hostni_bench") {}
};

// queryStatus through the host node, under the stack lock as every caller makes it.
void BM_QueryStatusThroughHostNI(benchmark::State& state)
{
    Network network;
    bench::LonHostNode node;
    bench::queryStatusThroughHostNI(state, kFcu1);
}
KEST_BENCH(BM_QueryStatusThroughHostNI)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same request by the bare stack: an application of its own that sends it and waits
// for its completion.
void BM_QueryStatusThroughTheBareStack(benchmark::State& state)
{
    Network network;
    lonstack::LtUniqueId id;
    id.set(0x0100000002ull);
    lonstack::LtPlatform::setUniqueId(id, 2);
    {
        lonstack::LtLtLogicalChannel channel("LON1", nullptr, nullptr, 1, false);
        lonstack_bench::Sender sender(&channel);
        lonstack::LtProgramId programId;
        if (sender.registerApplication(2, &sender, 2, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, &programId) !=
            lonstack::LT_NO_ERROR)
            std::abort();
        lonstack::LtDomain domain;
        const lonstack::byte eleven = 0x11;
        domain.setDomain(&eleven, 1);
        sender.updateDomainConfiguration(0, lonstack::LtDomainConfiguration(0, &domain, nullptr, 1, 2, 0), false,
                                         false);
        sender.goConfigured();
        sender.setOffline(false);
        for (auto _ : state) sender.requestOnce();
        state.SetItemsProcessed(state.iterations());
        state.counters["failed"] = sender.failed();
    }
    lonstack::LtPlatform::clearUniqueId(2);
}
KEST_BENCH(BM_QueryStatusThroughTheBareStack)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Sixteen respond-to-query broadcasts, sent once each and not waited for, then one status
// query: it leaves after them, so each iteration holds all that the broadcasts cost.
void BM_UntrackedBroadcastsThroughHostNI(benchmark::State& state)
{
    constexpr int kBroadcasts = 16;
    Network network;
    bench::LonHostNode node;
    int failed = 0;
    for (auto _ : state) {
        CMutexLock guard;
        HostNI* ni = HostNI::getHostNI(guard);
        lonstack::LtStatus status;
        for (int i = 0; i < kBroadcasts; ++i)
            if (!ni || !ni->respondToQuery(nullptr, 0, 512, 0, true)) ++failed;
        if (!ni || !ni->queryStatus(&kFcu1, 512, 3, status, false)) ++failed;
    }
    state.SetItemsProcessed(state.iterations() * (kBroadcasts + 1));
    state.counters["failed"] = failed;
}
KEST_BENCH(BM_UntrackedBroadcastsThroughHostNI)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Finding one of a hundred outstanding transactions by its tag.
void BM_TagLookUpAmongAHundred(benchmark::State& state)
{
    Network network;
    bench::LonHostNode node;
    std::vector<int> tags;
    for (int i = 0; i < 100; ++i) {
        auto* t = new HostNI::Transaction();
        node.ni->addTransaction(t);
        tags.push_back(t->tag);
    }
    size_t next = 0;
    for (auto _ : state) {
        HostNI::Transaction* found = nullptr;
        benchmark::DoNotOptimize(node.ni->findTransaction(tags[next], found));
        benchmark::DoNotOptimize(found);
        next = (next + 37) % tags.size();
    }
    for (int tag : tags) node.ni->removeTransaction(tag);
    state.SetItemsProcessed(state.iterations());
}
KEST_BENCH(BM_TagLookUpAmongAHundred);

} // namespace
