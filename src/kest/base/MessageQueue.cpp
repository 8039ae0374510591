#include "kest/base/MessageQueue.h"

#include <atomic>
#include <cassert>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "kest/base/Message.h"

namespace kest {
namespace base {

namespace {

class MessageQueueImpl : public MessageQueue {
public:
    ~MessageQueueImpl() override
    {
        for (Message* message : _items) delete message;
    }

    bool push(Message* message) override
    {
        assert(_walker.load() != std::this_thread::get_id() && "a forEach visitor pushes into its own queue");
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _items.push_back(message);
            _count.store(static_cast<unsigned>(_items.size()), std::memory_order_relaxed);
            // One signal per sleep: a consumer that is awake, or already woken, takes
            // what comes without another.
            wake = _sleeping;
            _sleeping = false;
        }
        if (wake) _condition.notify_one();
        return true;
    }

    Message* pop() override
    {
        assert(_walker.load() != std::this_thread::get_id() && "a forEach visitor pops from its own queue");
#ifndef NDEBUG
        // One consumer: a second thread waiting in pop() at the same time is a fault of the caller.
        struct OneConsumer {
            explicit OneConsumer(std::atomic<int>& n) : _n(n)
            {
                const int others = _n.fetch_add(1);
                assert(others == 0 && "two threads pop one queue");
                (void)others;
            }
            ~OneConsumer() { _n.fetch_sub(1); }
            std::atomic<int>& _n;
        } consumer(_consumers);
#endif
        std::unique_lock<std::mutex> lock(_mutex);
        while (_items.empty()) {
            _sleeping = true;
            _condition.wait(lock);
        }
        Message* message = _items.front();
        _items.pop_front();
        _count.store(static_cast<unsigned>(_items.size()), std::memory_order_relaxed);
        return message;
    }

    // Read without the lock; the atomic keeps the momentary value free of a data race.
    unsigned getSize() override { return _count.load(std::memory_order_relaxed); }

    bool forEach(const Visitor& visitor, bool forward) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Marks the walking thread, so that a visitor that pushes or pops fails its check
        // instead of locking itself out.
        struct Walking {
            explicit Walking(std::atomic<std::thread::id>& w) : _w(w) { _w = std::this_thread::get_id(); }
            ~Walking() { _w = std::thread::id(); }
            std::atomic<std::thread::id>& _w;
        } walking(_walker);
        const int count = static_cast<int>(_items.size());
        for (int step = 0; step < count; ++step) {
            const int index = forward ? step : count - 1 - step;
            Message* message = _items[static_cast<size_t>(index)];
            if (message == nullptr) continue;
            if (!visitor(message, index, count)) return false;
        }
        return true;
    }

private:
    std::deque<Message*> _items;
    std::condition_variable _condition;
    std::mutex _mutex;
    bool _sleeping = false;  // the consumer waits for a signal; guarded by _mutex
    std::atomic<unsigned> _count{0};
    std::atomic<std::thread::id> _walker{};
    std::atomic<int> _consumers{0};
};

} // namespace

MessageQueue* MessageQueue::create() { return new MessageQueueImpl(); }

} // namespace base
} // namespace kest
