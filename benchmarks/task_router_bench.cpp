// Messages per second from one task to another through a router; the latency
// of one message there and back between two tasks; and several producer
// threads pushing into one task's queue.
#include "BenchSupport.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <benchmark/benchmark.h>

#include "kest/base/Message.h"
#include "kest/base/MessageQueue.h"
#include "kest/base/MessageRouter.h"
#include "kest/base/Task.h"

using namespace kest::base;

namespace {

struct Payload : Message {
    explicit Payload(int64_t v) : value(v) {}
    int64_t value;
};

// Asks the sending task to send `count` payloads through its router.
struct Burst : Message {
    explicit Burst(int64_t n) : count(n) {}
    int64_t count;
};

class ToTask : public MessageRouter {
public:
    explicit ToTask(Task& target) : _target(target) {}
    bool send(Message* message) override { return _target.getMessageQueue()->push(message); }

private:
    Task& _target;
};

class Sender : public Task {
public:
    ~Sender() override { stop(); }
    void process(Message& message) override
    {
        const int64_t count = static_cast<Burst&>(message).count;
        for (int64_t i = 0; i < count; ++i) {
            Message* payload = new Payload(i);
            if (!getMessageRouter()->send(payload)) delete payload;  // still ours
        }
    }
};

class Receiver : public Task {
public:
    ~Receiver() override { stop(); }
    void process(Message& message) override
    {
        _sum += static_cast<Payload&>(message).value;
        if (++_received == _expected) {
            std::lock_guard<std::mutex> lock(_mutex);
            _done = true;
            _condition.notify_one();
        }
    }
    void expect(int64_t count)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _received = 0;
        _expected = count;
        _done = false;
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _condition.wait(lock, [this] { return _done; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _condition;
    int64_t _received = 0;
    int64_t _expected = 0;
    int64_t _sum = 0;
    bool _done = false;
};

void BM_TaskToTaskThroughRouter(benchmark::State& state)
{
    const int64_t burst = state.range(0);
    Receiver receiver;
    Sender sender;
    ToTask router(receiver);
    sender.setMessageRouter(&router);
    receiver.start("receiver");
    sender.start("sender");
    for (auto _ : state) {
        receiver.expect(burst);
        sender.getMessageQueue()->push(new Burst(burst));
        receiver.wait();
    }
    state.SetItemsProcessed(state.iterations() * burst);
    sender.stop();
    receiver.stop();
}

// Hands each message on to the other task's queue; the reply that comes back
// to the first task wakes the benchmark thread.
class Relay : public Task {
public:
    ~Relay() override { stop(); }
    void process(Message& message) override
    {
        Payload& p = static_cast<Payload&>(message);
        if (_peer != nullptr) {
            // The queue owns what it pops: pass on a new message.
            Message* next = new Payload(p.value);
            if (!_peer->getMessageQueue()->push(next)) delete next;
            return;
        }
        std::lock_guard<std::mutex> lock(_mutex);
        _back = p.value;
        _condition.notify_one();
    }
    void setPeer(Task* peer) { _peer = peer; }
    void waitFor(int64_t value)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _condition.wait(lock, [&] { return _back == value; });
    }

private:
    Task* _peer = nullptr;
    std::mutex _mutex;
    std::condition_variable _condition;
    int64_t _back = -1;
};

void BM_RoundTripBetweenTasks(benchmark::State& state)
{
    Relay first;
    Relay second;
    // first -> second -> back to first, which then wakes the caller
    Relay* origin = &first;
    second.setPeer(&first);
    origin->start("first");
    second.start("second");
    int64_t i = 0;
    for (auto _ : state) {
        Message* ping = new Payload(++i);
        if (!second.getMessageQueue()->push(ping)) delete ping;
        origin->waitFor(i);
    }
    second.stop();
    first.stop();
}

Receiver* g_sink = nullptr;
std::atomic<int64_t> g_pushed{0};

void BM_ProducersIntoOneQueue(benchmark::State& state)
{
    if (state.thread_index() == 0) {
        g_sink = new Receiver();
        g_sink->expect(-1);
        g_pushed = 0;
        g_sink->start("sink");
    }
    // The threads start the loop together, after the set-up above.
    int64_t pushed = 0;
    for (auto _ : state) {
        Message* m = new Payload(1);
        if (g_sink->getMessageQueue()->push(m))
            ++pushed;
        else
            delete m;
    }
    g_pushed += pushed;
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        // The sink drains what is queued before it stops.
        g_sink->stop();
        delete g_sink;
        g_sink = nullptr;
    }
}

} // namespace

KEST_BENCH(BM_TaskToTaskThroughRouter)->Arg(1000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond);
KEST_BENCH(BM_RoundTripBetweenTasks)->UseRealTime()->Unit(benchmark::kMicrosecond);
KEST_BENCH(BM_ProducersIntoOneQueue)->Threads(1)->Threads(4)->Threads(8)->MinTime(0.2)->UseRealTime();
