// The configuration server's listener on loopback: the datagrams it absorbs at a steady pace
// without a drop, beside a bare socket read by a thread of its own; ParseRxd with its answer
// on a channel of 256 members; 256 members registered until they show "normal"; and how long
// QueueCommand waits for the listen thread, in its receive bursts and across a server change.
#include "BenchSupport.h"

#include "OXA_driver/lon_ltip_config_server/CChannelListener.h"
#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"
#include "OXA_driver/lon_ltip_config_server/CLtipDev.h"
#include "OXA_driver/lon_ltip_config_server/CsUtils.h"
#include "OXA_driver/lon_ltip_config_server/ListenerPeers.h"
#include "kest/base/Logger.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace cs_test;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kServer = kServerAddress;
// Length of one paced flow in milliseconds; the per-second rates below are worked out over this
// span.
constexpr int kFlowMs = 2000;

// What the benchmark does not measure is not logged either.
const bool kQuiet = [] {
    // The lambda runs while the globals are initialised, before main starts a benchmark; the bool
    // merely gives it a place to run.
    kest::base::Logger::_logLevel = static_cast<kest::base::Logger::Level>(-1);
    return true;
}();

// A channel on 127.0.0.10 with its listener running on a port the system chose.
struct Served {
    Served()
    {
        channel.m_strName = "Bench";
        channel.m_nNodeType = CLtipNode::TYPE_CHANNEL;
        channel.m_u32IpAddress = kServer;
        channel.m_u32PortFlag = 1;
        channel.m_bStandardMode = 1;
    }
    // Call this after the members are added, as the benchmarks here do. The port is known once
    // SetupListener has succeeded, and it is read under the channel lock because the listen thread
    // is running by then. On failure port stays 0 and the caller must skip its run.
    bool start()
    {
        if (!listener()->SetupListener(&channel)) return false;
        channel.Lock();
        port = channel.m_u16Port;
        channel.m_u32BroadcastDeadline = 0;
        channel.Unlock();
        return true;
    }
    CChannelListener* listener() { return dynamic_cast<CChannelListener*>(channel.m_pListener.get()); }
    // Adds the member under the channel lock, so it does not collide with a listener that is
    // already running. The pointer returned is what callers later use to read the status or to
    // name the target of a command.
    CLtipDev* member(const char* name, uint32_t address, uint16_t memberPort)
    {
        channel.Lock();
        auto* d = new CLtipDev(&channel);
        d->m_strName = name;
        d->m_u32IpAddress = address;
        d->m_u16Port = memberPort;
        channel.m_members.Add(d);
        channel.Unlock();
        return d;
    }

    CLtipChannel channel;
    uint16_t port = 0;
};

// Sends count datagrams, one every 1/rate s.
template <class Send>
void paced(int rate, int ms, Send send)
{
    // For example, 5000 per second over 2000 ms gives 10000 sends.
    const int count = rate * ms / 1000;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        // Each send time is counted from the start, not from the previous send, so delays do not
        // add up: a late send is followed at once by those already due. At 5000 per second, send 3
        // is due at 600 microseconds. The 64-bit cast is needed because i * 1000000 no longer fits
        // an int from i = 2148 on.
        std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int64_t>(i) * 1000000 / rate));
        send();
    }
}

// One peer, registered as the member "A", sends type 247 requests at the given rate and counts the
// type 246 answers. Comparing sends, queue figures and answers shows where datagrams went missing.
void BM_ListenerAbsorbsPacedRequests(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    Served served;
    UdpPeer peer(loopbackAddress(2));
    served.member("A", peer.address(), peer.port());
    if (!served.start()) {
        state.SkipWithError("the listener cannot bind");
        return;
    }
    const Bytes request = wire::dated(247);
    CAsyncSocket& socket = served.listener()->Socket();
    uint64_t sent = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        paced(rate, kFlowMs, [&] {
            sent += peer.send(request, kServer, served.port) ? 1u : 0u;
        });
        // Gives late answers time to arrive. The result is not checked: if some were lost, the
        // wait runs out and the loss appears in the counters instead of ending the run.
        kest::testing::eventually([&] { return peer.count(246) >= sent; }, 3000);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    const auto queue = socket.QueueStatistics();
    const double answered = static_cast<double>(peer.count(246));
    state.counters["sent"] = static_cast<double>(sent);
    state.counters["answered"] = answered;
    state.counters["queue_dropped"] = queue.drops;
    // What was sent but never pushed to the socket's queue. With 10000 sent and 9990 pushed it
    // gives 10; datagrams the queue itself dropped are counted separately above.
    state.counters["lost_in_the_kernel"] = static_cast<double>(sent) - queue.pushes;
    // Divides by the flow time, not by the measured time, so the wait for the last answers does
    // not lower the rate: 10000 answers over 2000 ms give 5000 per second.
    state.counters["absorbed_per_s"] = answered * 1000.0 / kFlowMs;
    state.counters["queue_high_water"] = socket.HighWaterMark();
}
BENCHMARK(BM_ListenerAbsorbsPacedRequests)->Arg(5000)->Arg(10000)->Arg(20000)->UseManualTime()->Iterations(1)->Unit(
    benchmark::kMillisecond);

// The reference: the same pace into a bare socket that a thread of its own reads.
void BM_BareSocketAbsorbsPacedDatagrams(benchmark::State& state)
{
    // Uses the same datagram, pace, sender address and wait as the listener's run, but the
    // receiver sends no answer, so the type 247 datagrams are counted on arrival.
    const int rate = static_cast<int>(state.range(0));
    UdpPeer receiver(kServer);
    UdpPeer sender(loopbackAddress(2));
    const Bytes request = wire::dated(247);
    uint64_t sent = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        paced(rate, kFlowMs, [&] { sent += sender.send(request, kServer, receiver.port()) ? 1u : 0u; });
        kest::testing::eventually([&] { return receiver.count(247) >= sent; }, 3000);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["sent"] = static_cast<double>(sent);
    state.counters["received"] = static_cast<double>(receiver.count(247));
    state.counters["absorbed_per_s"] = static_cast<double>(receiver.count(247)) * 1000.0 / kFlowMs;
}
BENCHMARK(BM_BareSocketAbsorbsPacedDatagrams)->Arg(5000)->Arg(10000)->Arg(20000)->UseManualTime()->Iterations(1)->Unit(
    benchmark::kMillisecond);

// One datagram handled as on the listen thread, its answer sent, on a channel of 256 members:
// a membership request (the list goes in segments), a registration, a version request.
void BM_ParseRxdWithItsAnswerOf256Members(benchmark::State& state)
{
    const int type = static_cast<int>(state.range(0));
    Served served;
    UdpPeer peer(loopbackAddress(2));
    // "R0" has the peer's own address and port, so the datagram below comes from a known member
    // and the answer has a socket to go to. The other 255 just fill the list.
    served.member("R0", peer.address(), peer.port());
    for (int i = 1; i < 256; ++i) served.member("R", 0x0A000000u + static_cast<uint32_t>(i), 1628);
    if (!served.start()) {
        state.SkipWithError("the listener cannot bind");
        return;
    }
    // Built once beforehand, so this build stays outside the samples.
    served.channel.Lock();
    served.channel.BuildMembersPacket();
    served.channel.Unlock();
    wire::Registration r;
    r.port = peer.port();
    r.address = peer.address();
    r.csAddress = kServer;
    r.csPort = served.port;
    r.uniqueId = {1, 2, 3, 4, 5, 6};
    // The explicit length of 3 keeps the closing zero byte in the name; built from the literal
    // alone, the string would end after "R0".
    r.name = std::string("R0\0", 3);
    // Argument 100 selects the membership request, 3 the registration, and any other value the
    // version request.
    const Bytes datagram = type == 100 ? wire::request(100, 1) : type == 3 ? wire::registration(3, r) : wire::dated(247);
    sockaddr_in from;
    MakeSockAddrIn(peer.address(), peer.port(), from);
    std::vector<double> samples;
    for (auto _ : state) {
        // The lock is taken before the clock starts, so waiting for the running listen thread is
        // not part of the sample. ParseRxd runs with the lock held, and the lock is released after
        // the clock has been read.
        served.channel.Lock();
        const auto start = Clock::now();
        served.listener()->ParseRxd(datagram.data(), static_cast<int>(datagram.size()), from);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        served.channel.Unlock();
        samples.push_back(seconds);
        state.SetIterationTime(seconds);
    }
    std::sort(samples.begin(), samples.end());
    state.counters["median_us"] = samples.empty() ? 0 : samples[samples.size() / 2] * 1e6;
    // The samples are sorted first, so an index is a rank: of 2000 samples, the median is at index
    // 1000 and the 99th percentile at 1980. The factor 1e6 turns seconds into microseconds.
    state.counters["p99_us"] = samples.empty() ? 0 : samples[samples.size() * 99 / 100] * 1e6;
}
BENCHMARK(BM_ParseRxdWithItsAnswerOf256Members)->Arg(100)->Arg(3)->Arg(247)->UseManualTime()->Iterations(2000)->Unit(
    benchmark::kMicrosecond);

// 256 routers register at once and are checked until every one shows "normal".
void BM_TwoHundredFiftySixMembersRegisteredToNormal(benchmark::State& state)
{
    for (auto _ : state) {
        Served served;
        std::vector<std::unique_ptr<ScriptedRouter>> routers;
        std::vector<CLtipDev*> members;
        for (uint32_t i = 0; i < 256; ++i) {
            // In standard mode a member is known by its address.
            routers.push_back(std::make_unique<ScriptedRouter>(0x7F010001u + i, "R"));
            members.push_back(served.member("R", routers.back()->peer.address(), routers.back()->peer.port()));
        }
        if (!served.start()) {
            state.SkipWithError("the listener cannot bind");
            return;
        }
        // The port is known only after start(), so the routers are told of the server here. A loop
        // of its own before the clock starts leaves just the registrations and their handling in
        // the measured time.
        for (auto& router : routers) router->setServer(kServer, served.port);
        const auto start = Clock::now();
        for (auto& router : routers) router->peer.send(router->registration(), kServer, served.port);
        size_t normal = 0;
        const bool all = kest::testing::eventually(
            [&] {
                served.channel.Lock();
                // The count begins again from zero at every check, because normal lives outside
                // the lambda and would otherwise add up over the checks.
                normal = 0;
                for (CLtipDev* d : members) normal += d->m_status.contains("normal") ? 1u : 0u;
                served.channel.Unlock();
                // Sleeps after the lock is released, so the listen thread can work between checks.
                // The sleep comes before the result is returned, so the measured time includes at
                // least 50 ms of it.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return normal == members.size();
            },
            180000);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["normal"] = static_cast<double>(normal);
        state.counters["all_normal"] = all ? 1 : 0;
        // Uses the members that did become normal, so a run that times out still gives a rate: 256
        // in 8 s would be 32 per second.
        state.counters["members_per_s"] = static_cast<double>(normal) / seconds;
    }
}
BENCHMARK(BM_TwoHundredFiftySixMembersRegisteredToNormal)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

struct Waits {
    std::vector<double> ms;
    void report(benchmark::State& state)
    {
        // Sorting in place makes the middle element the median and the last one the maximum; with
        // 100 waits, the median is at index 50.
        std::sort(ms.begin(), ms.end());
        state.counters["median_ms"] = ms.empty() ? 0 : ms[ms.size() / 2];
        state.counters["max_ms"] = ms.empty() ? 0 : ms.back();
        state.counters["commands"] = static_cast<double>(ms.size());
    }
};

// The listen thread holds the channel lock for its passes; a command waits at most for one.
void BM_QueueCommandWhileMembersSend(benchmark::State& state)
{
    Served served;
    UdpPeer peer(loopbackAddress(2));
    CLtipDev* a = served.member("A", peer.address(), peer.port());
    if (!served.start()) {
        state.SkipWithError("the listener cannot bind");
        return;
    }
    // Atomic because this thread clears it while the traffic thread reads it.
    std::atomic<bool> sending{true};
    std::thread traffic([&] {
        // Sends in stretches of 100 datagrams over 100 ms and looks at the flag between them, so
        // stopping can take about one stretch.
        const Bytes request = wire::dated(247);
        while (sending) paced(1000, 100, [&] { peer.send(request, kServer, served.port); });
    });
    Waits waits;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            const auto start = Clock::now();
            // Just this call is timed: it returns once the command is queued, and carrying it out
            // is waited for afterwards, off the clock.
            served.listener()->QueueCommand(CChannelListener::eCmdWebOn, a);
            waits.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            // Waits for the listener to become idle, so that the next command is not measured
            // behind this one.
            kest::testing::eventually([&] { return served.listener()->IsIdle(); }, 2000);
            // The pause goes through 0, 7, 14 up to 70 ms and starts again at 0 with i = 11, so
            // commands fall at varying points of the listener's receive bursts.
            std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(7 * (i % 11))));
        }
        // Manual timing needs a value for every pass. This one is a fixed 1 ms, not a measurement;
        // the results are in the counters set by report().
        state.SetIterationTime(0.001);
    }
    // The flag must be cleared before the join, or the thread would never end. The join must come
    // before the function returns, since the thread uses peer and served by reference.
    sending = false;
    traffic.join();
    waits.report(state);
}
BENCHMARK(BM_QueueCommandWhileMembersSend)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// A router told to take this server makes the listen thread pause; it pauses without the lock.
void BM_QueueCommandAcrossAServerChange(benchmark::State& state)
{
    Served served;
    ScriptedRouter router(loopbackAddress(2), "R1");
    CLtipDev* r1 = served.member("R1", router.peer.address(), router.peer.port());
    if (!served.start()) {
        state.SkipWithError("the listener cannot bind");
        return;
    }
    Waits waits;
    for (auto _ : state) {
        for (int i = 0; i < 10; ++i) {
            // The router names no server: the server gives it itself, then pauses.
            router.setServer(0, 0);
            // The count of type 113 datagrams keeps growing over the rounds, so it is noted before
            // sending; a higher value then means this round's datagram has arrived.
            const size_t before = router.peer.count(113);
            router.peer.send(router.registration(), kServer, served.port);
            kest::testing::eventually([&] { return router.peer.count(113) > before; }, 2000);
            // The clock starts right after the type 113 datagram is seen, so the command is queued
            // while the listen thread is in its pause. A pause that held the lock would show up
            // here as a long wait.
            const auto start = Clock::now();
            served.listener()->QueueCommand(CChannelListener::eCmdWebOn, r1);
            waits.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            kest::testing::eventually([&] { return served.listener()->IsIdle(); }, 2000);
            // Spaces the rounds; with 10 of them the sleeps alone take at least 7 s.
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
        }
        state.SetIterationTime(0.001);
    }
    waits.report(state);
}
BENCHMARK(BM_QueueCommandAcrossAServerChange)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
