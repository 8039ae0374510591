// Messages per second from one task to another through a router.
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
        for (int64_t i = 0; i < count; ++i) getMessageRouter()->send(new Payload(i));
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

} // namespace

BENCHMARK(BM_TaskToTaskThroughRouter)->Arg(1000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond);
