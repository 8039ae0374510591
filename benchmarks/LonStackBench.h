#pragma once

// Two stacks that send to each other over the channel a benchmark gives them:
// a sender that keeps acknowledged messages in flight or runs one request at
// a time, a receiver, and the figures taken from them.
#include "platform/lonstack/LonStack.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace lonstack_bench {

using namespace lonstack;

using SteadyClock = std::chrono::steady_clock;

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

// Two configured stacks, A at 1/1 and B at 1/5, each on a channel of its own
// that reaches the other.
struct Pair {
    Pair(LtLogicalChannel* first, LtLogicalChannel* second, int indexA, int indexB)
        : channelA(first), channelB(second)
    {
        for (int index : {indexA, indexB}) {
            LtUniqueId id;
            id.set(uint64_t{0x0200000000} + static_cast<uint64_t>(index));
            LtPlatform::setUniqueId(id, index);
        }
        a.reset(new Sender(channelA.get()));
        b.reset(new Receiver(channelB.get()));
        LtProgramId programId;
        a->registerApplication(indexA, a.get(), 2, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, &programId);
        b->registerApplication(indexB, b.get(), 2, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, &programId);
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

    std::unique_ptr<LtLogicalChannel> channelA;
    std::unique_ptr<LtLogicalChannel> channelB;
    std::unique_ptr<Sender> a;
    std::unique_ptr<Receiver> b;
};

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU time per thread of this process, by thread name, in seconds: the
// scheduler's own count (nanoseconds) where the kernel keeps it, else user
// plus system ticks.
std::map<std::string, double> threadCpuSeconds()
{
    std::map<std::string, double> byName;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return byName;
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const std::string dir = std::string("/proc/self/task/") + entry->d_name;
        std::string name;
        std::getline(std::ifstream(dir + "/comm"), name);
        double seconds = 0;
        unsigned long long ns = 0;
        std::ifstream schedstat(dir + "/schedstat");
        if (schedstat >> ns) {
            seconds = static_cast<double>(ns) / 1e9;
        } else {
            std::string stat;
            std::getline(std::ifstream(dir + "/stat"), stat);
            const size_t close = stat.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream fields(stat.substr(close + 2));
            std::string field;
            unsigned long long user = 0;
            unsigned long long system = 0;
            for (int i = 3; i <= 13; ++i) fields >> field; // state .. cmajflt
            fields >> user >> system;
            seconds = static_cast<double>(user + system) / tick;
        }
        byName[name] += seconds;
    }
    ::closedir(tasks);
    return byName;
}

// What each thread name used between two readings.
std::map<std::string, double> threadCpuSince(const std::map<std::string, double>& before)
{
    std::map<std::string, double> used = threadCpuSeconds();
    for (auto& entry : used) {
        auto it = before.find(entry.first);
        if (it != before.end()) entry.second -= it->second;
    }
    return used;
}

// One request at a time from the pair's sender, after 100 to warm up: the
// time of each and their median and 99th percentile.
inline void measureRoundTrips(benchmark::State& state, Pair& pair, int total)
{
    for (int i = 0; i < 100; ++i) pair.a->requestOnce();
    std::vector<double> rtt;
    rtt.reserve(static_cast<size_t>(total) * static_cast<size_t>(state.max_iterations));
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

} // namespace lonstack_bench
