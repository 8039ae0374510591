// Two stacks on IP-852 channels over loopback UDP (127.0.0.2 and 127.0.0.3,
// free ports), on the real clock: query-status round trips (beside a bare UDP
// ping-pong of the same pair of addresses), a steady flow of
// data packets both ways with its loss and CPU use (beside the same datagrams
// over bare sockets, the reference), and a burst of datagrams
// from a third member, after which the channel must answer again.
// LONSTACK_BENCH_SECONDS sets the length of the steady flow (default 60 s);
// LONSTACK_BENCH_TX the number of round trips (default 2000).
#include <benchmark/benchmark.h>

#include "LonStackBench.h"
#include "kest/LoopbackPort.h"
#include "platform/lonstack/sim/Install.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

// The endpoints, and a description in which A and B are members, and C too
// where a benchmark sends from it (so that A takes its datagrams).
struct Endpoints {
    uint16_t portA = freePort(kAddressA);
    uint16_t portB = freePort(kAddressB);
    uint16_t portC = freePort(kAddressC);
    explicit Endpoints(bool withC)
    {
        const std::string ea = LtIpLogicalChannel::endpointText(kAddressA, portA);
        const std::string eb = LtIpLogicalChannel::endpointText(kAddressB, portB);
        const std::string ec = LtIpLogicalChannel::endpointText(kAddressC, portC);
        const std::string membersOfA = withC ? R"(")" + eb + R"(", ")" + ec + R"(")" : R"(")" + eb + R"(")";
        std::string error;
        LtPlatform::setPersistPath("");
        lonstack::sim::install();
        LtNetworkDescription::loadText(R"({"ip852": {")" + ea + R"(": {"members": [)" + membersOfA + R"(]}, ")" + eb +
                                           R"(": {"members": [")" + ea + R"("]}}})",
                                       error);
    }
};

struct IpPair : Endpoints, Pair {
    explicit IpPair(bool withC)
        : Endpoints(withC),
          Pair(new LtIpLogicalChannel(71, kAddressA, portA, nullptr, nullptr, 0, nullptr),
               new LtIpLogicalChannel(72, kAddressB, portB, nullptr, nullptr, 0, nullptr), 71, 72)
    {
    }
    LtIpLogicalChannel& ipA() { return *dynamic_cast<LtIpLogicalChannel*>(channelA.get()); }
    LtIpLogicalChannel& ipB() { return *dynamic_cast<LtIpLogicalChannel*>(channelB.get()); }
};

// A to B alone: a channel with more members would send each request to all of them.
void BM_IpQueryStatusRoundTrip(benchmark::State& state)
{
    IpPair pair(false);
    const int total = fromEnvironment("LONSTACK_BENCH_TX", 2000);
    measureRoundTrips(state, pair, total);
    state.counters["failed"] = pair.a->failed();
}
BENCHMARK(BM_IpQueryStatusRoundTrip)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The steady flow both ways: kPerMs packets each way every millisecond for the
// given time, then up to 2 s for the last ones to land. Sets the counters of
// rate, loss and process CPU; gives the CPU of each thread (by name), all in
// percent of one core.
struct FlowFigures {
    double cpuPercent = 0;
    std::map<std::string, double> threads;
    double of(const char* name) const
    {
        const auto it = threads.find(name);
        return it != threads.end() ? it->second : 0.0;
    }
};

template <class SendA, class SendB, class ReceivedByA, class ReceivedByB>
FlowFigures runPacedFlow(benchmark::State& state, int seconds, SendA sendA, SendB sendB, ReceivedByA receivedByA,
                         ReceivedByB receivedByB)
{
    constexpr int kPerMs = 5;
    uint64_t sentA = 0;
    uint64_t sentB = 0;
    FlowFigures figures;
    for (auto _ : state) {
        const double cpu0 = cpuSeconds();
        const auto threads0 = threadCpuSeconds();
        const auto start = SteadyClock::now();
        auto tick = start;
        while (SteadyClock::now() - start < std::chrono::seconds(seconds)) {
            for (int i = 0; i < kPerMs; ++i) {
                sentA += sendA() ? 1u : 0u;
                sentB += sendB() ? 1u : 0u;
            }
            tick += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(tick);
        }
        const auto settle = SteadyClock::now() + std::chrono::seconds(2);
        while ((receivedByB() < sentA || receivedByA() < sentB) && SteadyClock::now() < settle)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const double wall = std::chrono::duration<double>(SteadyClock::now() - start).count();
        figures.cpuPercent = 100.0 * (cpuSeconds() - cpu0) / wall;
        figures.threads = threadCpuSince(threads0);
        for (auto& entry : figures.threads) entry.second *= 100.0 / wall;
        state.SetIterationTime(wall);
    }
    state.counters["sent_each_way_per_s"] = static_cast<double>(sentA) / seconds;
    state.counters["lost_a_to_b"] = static_cast<double>(sentA - std::min<uint64_t>(sentA, receivedByB()));
    state.counters["lost_b_to_a"] = static_cast<double>(sentB - std::min<uint64_t>(sentB, receivedByA()));
    state.counters["cpu_percent_of_one_core"] = figures.cpuPercent;
    return figures;
}

// Sends unacknowledged messages to 1/x in domain 11 and counts what arrives.
// With completions, each message is tagged and completes as the driver's do;
// without, the sender asks for none.
class Talker : public LtaBase {
public:
    Talker(LtLogicalChannel* channel, const char* name, bool completions)
        : LtaBase(name, 240, 10000, channel, 200, 200), _completions(completions)
    {
    }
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
        if (_completions) message->setTag(new LtMsgTag(1));
        else message->setCompletionWanted(false);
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
    const bool _completions;
    std::atomic<uint64_t> _received{0};
};

void ipFlow(benchmark::State& state, bool completions)
{
    const int seconds = fromEnvironment("LONSTACK_BENCH_SECONDS", 60);
    Endpoints endpoints(false);
    LtIpLogicalChannel channelA(73, kAddressA, endpoints.portA, nullptr, nullptr, 0, nullptr);
    LtIpLogicalChannel channelB(74, kAddressB, endpoints.portB, nullptr, nullptr, 0, nullptr);
    Talker a(&channelA, "talkerA", completions);
    Talker b(&channelB, "talkerB", completions);
    if (!a.start(73, 1) || !b.start(74, 5)) {
        state.SkipWithError("stacks did not start");
        return;
    }
    const FlowFigures flow =
        runPacedFlow(state, seconds, [&a] { return a.sendTo(5); }, [&b] { return b.sendTo(1); },
                     [&a] { return a.received(); }, [&b] { return b.received(); });
    // Each side has its receive thread and its application thread; the
    // strand workers and the timer thread serve both, and the flow is the
    // same both ways, so each side is given half of them.
    double shared = 0;
    double sending = 0;
    for (const auto& entry : flow.threads) {
        if (entry.first.rfind("lt-", 0) == 0) shared += entry.second;
        else if (entry.first.rfind("ip852-rx", 0) != 0 && entry.first.rfind("app ", 0) != 0)
            sending += entry.second;
    }
    state.counters["cpu_rx_thread_a"] = flow.of("ip852-rx 73");
    state.counters["cpu_rx_thread_b"] = flow.of("ip852-rx 74");
    state.counters["cpu_app_thread_a"] = flow.of("app talkerA");
    state.counters["cpu_app_thread_b"] = flow.of("app talkerB");
    state.counters["cpu_workers_and_timer"] = shared;
    state.counters["cpu_sending_loop"] = sending;
    state.counters["cpu_side_a"] = flow.of("ip852-rx 73") + flow.of("app talkerA") + shared / 2;
    state.counters["cpu_side_b"] = flow.of("ip852-rx 74") + flow.of("app talkerB") + shared / 2;
}

void BM_IpDataBothWaysAtFiveThousandPerSecond(benchmark::State& state) { ipFlow(state, true); }
BENCHMARK(BM_IpDataBothWaysAtFiveThousandPerSecond)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_IpDataBothWaysWithoutCompletions(benchmark::State& state) { ipFlow(state, false); }
BENCHMARK(BM_IpDataBothWaysWithoutCompletions)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The reference for the flow above: the same datagrams at the same pace over two
// bare UDP sockets, each read by a thread of its own that polls and then takes
// whatever is waiting. What the kernel alone costs for this traffic here.
class BareEndpoint {
public:
    BareEndpoint(uint32_t address, const char* name) : _fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(address);
        socklen_t length = sizeof(local);
        _bound = _fd >= 0 && ::bind(_fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0 &&
                 ::getsockname(_fd, reinterpret_cast<sockaddr*>(&_local), &length) == 0;
        if (_bound) _reader = std::thread([this, name] { read(name); });
    }
    ~BareEndpoint()
    {
        _running = false;
        if (_reader.joinable()) _reader.join();
        if (_fd >= 0) ::close(_fd);
    }
    bool bound() const { return _bound; }
    bool sendTo(const BareEndpoint& to)
    {
        static const byte datagram[36] = {};
        return ::sendto(_fd, datagram, sizeof(datagram), 0, reinterpret_cast<const sockaddr*>(&to._local),
                        sizeof(to._local)) == static_cast<ssize_t>(sizeof(datagram));
    }
    uint64_t received() const { return _received.load(); }

private:
    void read(const char* name)
    {
        LtPlatform::nameThisThread(name);
        byte buffer[2048];
        pollfd wait{_fd, POLLIN, 0};
        while (_running.load()) {
            if (::poll(&wait, 1, 500) <= 0) continue;
            while (::recv(_fd, buffer, sizeof(buffer), MSG_DONTWAIT) >= 0) _received.fetch_add(1);
        }
    }

    int _fd;
    bool _bound = false;
    sockaddr_in _local{};
    std::atomic<bool> _running{true};
    std::atomic<uint64_t> _received{0};
    std::thread _reader;
};

void BM_BareUdpBothWaysAtFiveThousandPerSecond(benchmark::State& state)
{
    const int seconds = fromEnvironment("LONSTACK_BENCH_SECONDS", 60);
    BareEndpoint a(kAddressA, "bare-rx a");
    BareEndpoint b(kAddressB, "bare-rx b");
    if (!a.bound() || !b.bound()) {
        state.SkipWithError("bare sockets cannot bind");
        return;
    }
    const FlowFigures flow =
        runPacedFlow(state, seconds, [&] { return a.sendTo(b); }, [&] { return b.sendTo(a); },
                     [&a] { return a.received(); }, [&b] { return b.received(); });
    state.counters["cpu_rx_thread_a"] = flow.of("bare-rx a");
    state.counters["cpu_rx_thread_b"] = flow.of("bare-rx b");
    // Here the sending loop makes the sends itself; each side is given half of it.
    const double sending = flow.cpuPercent - flow.of("bare-rx a") - flow.of("bare-rx b");
    state.counters["cpu_sending_loop"] = sending;
    state.counters["cpu_side_a"] = flow.of("bare-rx a") + sending / 2;
    state.counters["cpu_side_b"] = flow.of("bare-rx b") + sending / 2;
}
BENCHMARK(BM_BareUdpBothWaysAtFiveThousandPerSecond)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The reference for the round trip: a datagram of a query's size from A to B, where a
// thread answers each with one of a status's size, A waiting for it; what the kernel and
// one wake on each side cost.
void BM_BareUdpPingPong(benchmark::State& state)
{
    const int total = fromEnvironment("LONSTACK_BENCH_TX", 2000);
    auto open = [](uint32_t address, sockaddr_in& bound) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(address);
        socklen_t length = sizeof(local);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
            if (fd >= 0) ::close(fd);
            return -1;
        }
        return fd;
    };
    sockaddr_in addressA{};
    sockaddr_in addressB{};
    const int a = open(kAddressA, addressA);
    const int b = open(kAddressB, addressB);
    if (a < 0 || b < 0) {
        if (a >= 0) ::close(a);
        if (b >= 0) ::close(b);
        state.SkipWithError("bare sockets cannot bind");
        return;
    }
    // One byte of 0xFF ends the answering thread.
    std::thread answering([b] {
        byte buffer[2048];
        static const byte status[60] = {};
        for (;;) {
            sockaddr_in from{};
            socklen_t length = sizeof(from);
            const ssize_t n = ::recvfrom(b, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n == 1 && buffer[0] == 0xFF) return;
            if (n > 0) ::sendto(b, status, sizeof(status), 0, reinterpret_cast<const sockaddr*>(&from), length);
        }
    });
    timeval limit{1, 0};
    ::setsockopt(a, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    static const byte query[30] = {1};
    byte buffer[2048];
    auto once = [&] {
        ::sendto(a, query, sizeof(query), 0, reinterpret_cast<const sockaddr*>(&addressB), sizeof(addressB));
        return ::recv(a, buffer, sizeof(buffer), 0) > 0;
    };
    int failed = 0;
    for (int i = 0; i < 100; ++i) failed += once() ? 0 : 1;
    std::vector<double> rtt;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        for (int i = 0; i < total; ++i) {
            const auto t0 = SteadyClock::now();
            failed += once() ? 0 : 1;
            rtt.push_back(micros(SteadyClock::now() - t0));
        }
        state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - start).count());
    }
    const byte end = 0xFF;
    ::sendto(a, &end, 1, 0, reinterpret_cast<const sockaddr*>(&addressB), sizeof(addressB));
    answering.join();
    ::close(a);
    ::close(b);
    state.SetItemsProcessed(state.iterations() * total);
    state.counters["p50_us"] = percentile(rtt, 0.50);
    state.counters["p99_us"] = percentile(rtt, 0.99);
    state.counters["failed"] = failed;
}
BENCHMARK(BM_BareUdpPingPong)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_IpBurstOfTwentyThousandDatagrams(benchmark::State& state)
{
    IpPair pair(true);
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
