#include "kest/base/MessageQueue.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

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
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _items.push_back(message);
            _count.store(static_cast<unsigned>(_items.size()), std::memory_order_relaxed);
        }
        _condition.notify_one();
        return true;
    }

    Message* pop() override
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _condition.wait(lock, [this] { return !_items.empty(); });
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
    std::atomic<unsigned> _count{0};
};

} // namespace

MessageQueue* MessageQueue::create() { return new MessageQueueImpl(); }

} // namespace base
} // namespace kest
