// Two stacks on one in-process segment with no latency, on the real clock:
// acknowledged transactions with 16 in flight, request/response round trips,
// timer lateness under that load, and what an idle pair of stacks costs.
// Run pinned to one core: taskset -c 2 ./lonstack_engine_bench
// LONSTACK_BENCH_TX sets the transactions per iteration (default 20000).
#include <benchmark/benchmark.h>

#include "platform/lonstack/LonStack.h"
#include "platform/lonstack/platform/TimerService.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace lonstack;

namespace {

using SteadyClock = std::chrono::steady_clock;

int transactionsPerIteration()
{
    const char* text = std::getenv("LONSTACK_BENCH_TX");
    const int n = text != nullptr ? std::atoi(text) : 0;
    return n > 0 ? n : 20000;
}

double micros(SteadyClock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1));
    return values[at];
}

// The sending node: keeps a number of acknowledged messages in flight, or
// runs one request at a time.
class Sender : public LtaBase {
public:
    explicit Sender(LtLogicalChannel* channel) : LtaBase("sender", 240, 10000, channel, 200, 200) {}
    ~Sender() override { stopApp(); }

    // Sends until total have completed, keeping inFlight outstanding.
    void runAcknowledged(int total, int inFlight)
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _completed = 0;
            _failed = 0;
            _target = total;
            _sent = 0;
        }
        for (int i = 0; i < inFlight; ++i) sendOne(LT_ACKD, 0x10);
        std::unique_lock<std::mutex> lock(_mutex);
        _done.wait(lock, [this] { return _completed >= _target; });
    }
    // One request; returns when it completed.
    void requestOnce()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _completed = 0;
            _target = 1;
            _sent = _target; // no follow-up
        }
        sendMessage(LT_REQUEST, 0x51);
        std::unique_lock<std::mutex> lock(_mutex);
        _done.wait(lock, [this] { return _completed >= 1; });
    }
    int failed()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _failed;
    }

    void msgCompletes(LtMsgTag* tag, bool success) override
    {
        delete tag;
        bool more = false;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            ++_completed;
            if (!success) ++_failed;
            more = _sent < _target;
        }
        if (more) sendOne(LT_ACKD, 0x10);
        _done.notify_all();
    }
    void respArrives(LtMsgTag*, LtRespIn* response) override { release(response); }
    void msgArrives(LtMsgIn* message) override { release(message); }

private:
    void sendOne(int service, int code)
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_sent >= _target) return;
            ++_sent;
        }
        sendMessage(service, code);
    }
    void sendMessage(int service, int code)
    {
        LtMsgOut* message = msgAlloc();
        if (message == nullptr) return;
        message->setTag(new LtMsgTag(1));
        message->setServiceType(service);
        message->setCode(code);
        message->getAddress().setSubnetNode(0, 1, 5, 512, 3);
        send(message);
    }

    std::mutex _mutex;
    std::condition_variable _done;
    int _completed = 0;
    int _failed = 0;
    int _target = 0;
    int _sent = 0;
};

class Receiver : public LtaBase {
public:
    explicit Receiver(LtLogicalChannel* channel) : LtaBase("receiver", 240, 10000, channel, 200, 200) {}
    ~Receiver() override { stopApp(); }
    void msgArrives(LtMsgIn* message) override { release(message); }
};

// Two configured stacks, A at 1/1 and B at 1/5, on segment "bench".
struct Pair {
    Pair()
    {
        std::string error;
        LtNetworkDescription::loadText(R"({"segments": {"bench": {}},
            "interfaces": {"B1": {"segment": "bench"}, "B2": {"segment": "bench"}}})",
                                       error);
        LtPlatform::setPersistPath("");
        for (int index : {61, 62}) {
            LtUniqueId id;
            id.set(uint64_t{0x0200000000} + static_cast<uint64_t>(index));
            LtPlatform::setUniqueId(id, index);
        }
        channelA.reset(new LtLtLogicalChannel("B1", nullptr, nullptr, 1, false));
        channelB.reset(new LtLtLogicalChannel("B2", nullptr, nullptr, 1, false));
        a.reset(new Sender(channelA.get()));
        b.reset(new Receiver(channelB.get()));
        LtProgramId programId;
        a->registerApplication(61, a.get(), 2, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, &programId);
        b->registerApplication(62, b.get(), 2, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, &programId);
        a->setMessageOutMaximum(100, 100);
        configure(*a, 1);
        configure(*b, 5);
    }
    ~Pair()
    {
        a.reset();
        b.reset();
        channelA.reset();
        channelB.reset();
    }
    static void configure(LtDeviceStack& stack, int node)
    {
        const byte id = 0x11;
        LtDomain domain;
        domain.setDomain(&id, 1);
        stack.updateDomainConfiguration(0, LtDomainConfiguration(0, &domain, nullptr, 1, node, 0), false, false);
        stack.goConfigured();
        stack.setOffline(false);
    }

    std::unique_ptr<LtLtLogicalChannel> channelA;
    std::unique_ptr<LtLtLogicalChannel> channelB;
    std::unique_ptr<Sender> a;
    std::unique_ptr<Receiver> b;
};

void BM_AcknowledgedSixteenInFlight(benchmark::State& state)
{
    Pair pair;
    const int total = transactionsPerIteration();
    pair.a->runAcknowledged(200, 16); // warm-up
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        pair.a->runAcknowledged(total, 16);
        state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * total);
    state.counters["failed"] = pair.a->failed();
}
BENCHMARK(BM_AcknowledgedSixteenInFlight)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_RequestResponseRoundTrip(benchmark::State& state)
{
    Pair pair;
    const int total = transactionsPerIteration() / 4;
    for (int i = 0; i < 100; ++i) pair.a->requestOnce();
    std::vector<double> rtt;
    rtt.reserve(static_cast<size_t>(total) * 3);
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        for (int i = 0; i < total; ++i) {
            const auto t0 = SteadyClock::now();
            pair.a->requestOnce();
            rtt.push_back(micros(SteadyClock::now() - t0));
        }
        state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * total);
    state.counters["p50_us"] = percentile(rtt, 0.50);
    state.counters["p99_us"] = percentile(rtt, 0.99);
}
BENCHMARK(BM_RequestResponseRoundTrip)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_TimerLatenessUnderLoad(benchmark::State& state)
{
    Pair pair;
    const int total = transactionsPerIteration();
    std::vector<double> lateness;
    std::mutex mutex;
    for (auto _ : state) {
        std::atomic<bool> loading{true};
        std::thread load([&] {
            while (loading.load()) pair.a->runAcknowledged(2000, 16);
        });
        // Timers 3 ms ahead, one every 2 ms, for the length of the load.
        std::atomic<int> pending{0};
        const auto start = SteadyClock::now();
        for (int i = 0; i < total / 40; ++i) {
            const uint64_t deadline = LtPlatform::getClock().monotonicMs() + 3;
            pending.fetch_add(1);
            TimerService::instance().schedule(deadline, [&, deadline] {
                const double late = micros(SteadyClock::now().time_since_epoch()) - static_cast<double>(deadline) * 1000.0;
                std::lock_guard<std::mutex> lock(mutex);
                lateness.push_back(late / 1000.0);
                pending.fetch_sub(1);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        while (pending.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        loading = false;
        load.join();
        state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - start).count());
    }
    std::lock_guard<std::mutex> lock(mutex);
    state.counters["p50_ms"] = percentile(lateness, 0.50);
    state.counters["p99_ms"] = percentile(lateness, 0.99);
    state.counters["max_ms"] = percentile(lateness, 1.0);
}
BENCHMARK(BM_TimerLatenessUnderLoad)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_IdleStackCpu(benchmark::State& state)
{
    Pair pair;
    pair.a->runAcknowledged(100, 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // let everything settle
    double percent = 0;
    for (auto _ : state) {
        const double cpu0 = cpuSeconds();
        const auto start = SteadyClock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double wall = std::chrono::duration<double>(SteadyClock::now() - start).count();
        percent = 100.0 * (cpuSeconds() - cpu0) / wall;
        state.SetIterationTime(wall);
    }
    state.counters["cpu_percent"] = percent;
}
BENCHMARK(BM_IdleStackCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
