// Two stacks on IP-852 channels over loopback UDP (127.0.0.2 and 127.0.0.3,
// free ports), on the real clock: query-status round trips, a steady flow of
// data packets both ways with its loss and CPU use, and a burst of datagrams
// from a third member, after which the channel must answer again.
// LONSTACK_BENCH_SECONDS sets the length of the steady flow (default 60 s);
// LONSTACK_BENCH_TX the number of round trips (default 2000).
#include <benchmark/benchmark.h>

#include "LonStackBench.h"
#include "kest/LoopbackPort.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <map>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace lonstack;
using namespace lonstack_bench;

namespace {

int fromEnvironment(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    const int n = text != nullptr ? std::atoi(text) : 0;
    return n > 0 ? n : fallback;
}

uint16_t freePort(uint32_t address) { return kest::testing::freePortOn(address, SOCK_DGRAM); }

constexpr uint32_t kAddressA = 0x7F000002u;
constexpr uint32_t kAddressB = 0x7F000003u;
constexpr uint32_t kAddressC = 0x7F000004u;

// The endpoints, and a description in which A and B (and C, for A) are members.
struct Endpoints {
    uint16_t portA = freePort(kAddressA);
    uint16_t portB = freePort(kAddressB);
    uint16_t portC = freePort(kAddressC);
    Endpoints()
    {
        const std::string ea = LtIpLogicalChannel::endpointText(kAddressA, portA);
        const std::string eb = LtIpLogicalChannel::endpointText(kAddressB, portB);
        const std::string ec = LtIpLogicalChannel::endpointText(kAddressC, portC);
        std::string error;
        LtPlatform::setPersistPath("");
        LtNetworkDescription::loadText(R"({"ip852": {")" + ea + R"(": {"members": [")" + eb + R"(", ")" + ec +
                                           R"("]}, ")" + eb + R"(": {"members": [")" + ea + R"("]}}})",
                                       error);
    }
};

struct IpPair : Endpoints, Pair {
    IpPair()
        : Pair(new LtIpLogicalChannel(71, kAddressA, portA, nullptr, nullptr, 0, nullptr),
               new LtIpLogicalChannel(72, kAddressB, portB, nullptr, nullptr, 0, nullptr), 71, 72)
    {
    }
    LtIpLogicalChannel& ipA() { return *dynamic_cast<LtIpLogicalChannel*>(channelA.get()); }
    LtIpLogicalChannel& ipB() { return *dynamic_cast<LtIpLogicalChannel*>(channelB.get()); }
};

void BM_IpQueryStatusRoundTrip(benchmark::State& state)
{
    IpPair pair;
    const int total = fromEnvironment("LONSTACK_BENCH_TX", 2000);
    measureRoundTrips(state, pair, total);
    state.counters["failed"] = pair.a->failed();
}
BENCHMARK(BM_IpQueryStatusRoundTrip)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Sends unacknowledged messages to 1/x in domain 11 and counts what arrives.
class Talker : public LtaBase {
public:
    Talker(LtLogicalChannel* channel, const char* name) : LtaBase(name, 240, 10000, channel, 200, 200) {}
    ~Talker() override { stopApp(); }
    bool start(int index, int node)
    {
        LtUniqueId id;
        id.set(uint64_t{0x0300000000} + static_cast<uint64_t>(index));
        LtPlatform::setUniqueId(id, index);
        LtProgramId programId;
        if (registerApplication(index, this, 2, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, &programId) != LT_NO_ERROR)
            return false;
        setMessageOutMaximum(1000, 1000);
        Pair::configure(*this, node);
        return true;
    }
    bool sendTo(int node)
    {
        LtMsgOut* message = msgAlloc();
        if (message == nullptr) return false;
        message->setTag(new LtMsgTag(1));
        message->setServiceType(LT_UNACKD);
        message->setCode(0x10);
        const byte payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        message->setData(payload, sizeof(payload));
        message->getAddress().setSubnetNode(0, 1, node, 64, 0);
        send(message);
        return true;
    }
    void msgArrives(LtMsgIn* message) override
    {
        _received.fetch_add(1);
        release(message);
    }
    void msgCompletes(LtMsgTag* tag, bool) override { delete tag; }
    uint64_t received() const { return _received.load(); }

private:
    std::atomic<uint64_t> _received{0};
};

void BM_IpDataBothWaysAtFiveThousandPerSecond(benchmark::State& state)
{
    const int seconds = fromEnvironment("LONSTACK_BENCH_SECONDS", 60);
    constexpr int kPerMs = 5;
    Endpoints endpoints;
    LtIpLogicalChannel channelA(73, kAddressA, endpoints.portA, nullptr, nullptr, 0, nullptr);
    LtIpLogicalChannel channelB(74, kAddressB, endpoints.portB, nullptr, nullptr, 0, nullptr);
    Talker a(&channelA, "talkerA");
    Talker b(&channelB, "talkerB");
    if (!a.start(73, 1) || !b.start(74, 5)) {
        state.SkipWithError("stacks did not start");
        return;
    }
    uint64_t sentA = 0;
    uint64_t sentB = 0;
    double cpuPercent = 0;
    std::map<std::string, double> threads; // percent of one core by thread name
    for (auto _ : state) {
        const double cpu0 = cpuSeconds();
        const auto threads0 = threadCpuSeconds();
        const auto start = SteadyClock::now();
        auto tick = start;
        while (SteadyClock::now() - start < std::chrono::seconds(seconds)) {
            for (int i = 0; i < kPerMs; ++i) {
                sentA += a.sendTo(5) ? 1u : 0u;
                sentB += b.sendTo(1) ? 1u : 0u;
            }
            tick += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(tick);
        }
        // The last packets land.
        const auto settle = SteadyClock::now() + std::chrono::seconds(2);
        while ((a.received() < sentB || b.received() < sentA) && SteadyClock::now() < settle)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const double wall = std::chrono::duration<double>(SteadyClock::now() - start).count();
        cpuPercent = 100.0 * (cpuSeconds() - cpu0) / wall;
        threads = threadCpuSince(threads0);
        for (auto& entry : threads) entry.second *= 100.0 / wall;
        state.SetIterationTime(wall);
    }
    state.counters["sent_each_way_per_s"] = static_cast<double>(sentA) / seconds;
    state.counters["lost_a_to_b"] = static_cast<double>(sentA - std::min<uint64_t>(sentA, b.received()));
    state.counters["lost_b_to_a"] = static_cast<double>(sentB - std::min<uint64_t>(sentB, a.received()));
    state.counters["cpu_percent_of_one_core"] = cpuPercent;
    // Each side has its receive thread and its application thread; the
    // strand workers and the timer thread serve both, and the flow is the
    // same both ways, so each side is given half of them.
    double shared = 0;
    double sending = 0;
    for (const auto& entry : threads) {
        if (entry.first.rfind("lt-", 0) == 0) shared += entry.second;
        else if (entry.first.rfind("ip852-rx", 0) != 0 && entry.first.rfind("app ", 0) != 0)
            sending += entry.second;
    }
    const auto of = [&threads](const char* name) { return threads.count(name) != 0 ? threads[name] : 0.0; };
    state.counters["cpu_rx_thread_a"] = of("ip852-rx 73");
    state.counters["cpu_rx_thread_b"] = of("ip852-rx 74");
    state.counters["cpu_app_thread_a"] = of("app talkerA");
    state.counters["cpu_app_thread_b"] = of("app talkerB");
    state.counters["cpu_workers_and_timer"] = shared;
    state.counters["cpu_sending_loop"] = sending;
    state.counters["cpu_side_a"] = of("ip852-rx 73") + of("app talkerA") + shared / 2;
    state.counters["cpu_side_b"] = of("ip852-rx 74") + of("app talkerB") + shared / 2;
}
BENCHMARK(BM_IpDataBothWaysAtFiveThousandPerSecond)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_IpBurstOfTwentyThousandDatagrams(benchmark::State& state)
{
    IpPair pair;
    pair.a->requestOnce();
    // A data frame for a subnet no one is on, from the third member.
    const byte frame[] = {0x00, 0x29, 0x01, 0x81, 0x40, 0x81, 0x11, 0x10, 0xAA};
    LtIpData packet;
    packet.setVersion(LtIpPktHeader::VERSION);
    packet.setSession(99);
    packet.setFrame(frame, sizeof(frame));
    LtUdpSocket third;
    if (third.bind(kAddressC, pair.portC) != 0) {
        state.SkipWithError("third member cannot bind");
        return;
    }
    constexpr int kBurst = 20000;
    double drainMs = 0;
    uint32_t queued = 0;
    uint32_t queueDropped = 0;
    int answered = 0;
    for (auto _ : state) {
        byte first[LtIpSegmentor::MAX_DATAGRAM];
        const uint32_t before = pair.ipA().getDropCount(LtIpLogicalChannel::DROP_QUEUE_FULL);
        byte statistics[LtIpLogicalChannel::STATISTICS_SIZE];
        pair.ipA().getIpStatistics(statistics);
        uint32_t received0 = 0;
        std::memcpy(&received0, statistics + 4 * LtIpLogicalChannel::IP_RECEIVED, 4);
        const auto start = SteadyClock::now();
        for (int i = 0; i < kBurst; ++i) {
            packet.setSequence(static_cast<uint32_t>(i + 1));
            const int n = packet.build(first, sizeof(first));
            third.sendTo(kAddressA, pair.portA, first, n);
        }
        // Absorbed or dropped and counted, then the channel answers again.
        pair.a->requestOnce();
        answered = pair.a->failed() == 0 ? 1 : 0;
        drainMs = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
        pair.ipA().getIpStatistics(statistics);
        uint32_t received1 = 0;
        std::memcpy(&received1, statistics + 4 * LtIpLogicalChannel::IP_RECEIVED, 4);
        queued = received1 - received0 - 1; // without the answer to the request
        queueDropped = pair.ipA().getDropCount(LtIpLogicalChannel::DROP_QUEUE_FULL) - before;
        state.SetIterationTime(drainMs / 1000.0);
    }
    state.counters["sent"] = kBurst;
    state.counters["handled"] = queued;
    state.counters["queue_dropped"] = queueDropped;
    state.counters["lost_in_the_kernel"] = kBurst - static_cast<double>(queued) - queueDropped;
    state.counters["answers_after"] = answered;
    state.counters["burst_to_answer_ms"] = drainMs;
}
BENCHMARK(BM_IpBurstOfTwentyThousandDatagrams)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
