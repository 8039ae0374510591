#pragma once

#include "kest/base/Message.h"
#include "kest/base/MessageQueue.h"

#include <functional>
#include <mutex>

namespace kest {
namespace lon_driver {

// Where messages built on other threads go: a queue and the object it belongs to. Posting
// holds the lock that clearing takes, so once clear returns nothing reaches the queue.
// Recursive: what runs on the owner may post again.
template <class Owner>
class MessageTarget {
public:
    void set(base::MessageQueue* queue, Owner* owner)
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        _queue = queue;
        _owner = owner;
    }
    // Only while the target still belongs to that owner.
    void clear(const Owner* owner)
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        if (_owner != owner) return;
        _queue = nullptr;
        _owner = nullptr;
    }
    // A message that cannot be posted (no queue, refused) is deleted; false then.
    bool post(base::Message* message)
    {
        if (!message) return false;
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        if (_queue && _queue->push(message)) return true;
        delete message;
        return false;
    }
    // Runs `use` on the owner while the target cannot be cleared; false without one.
    bool withOwner(const std::function<void(Owner&)>& use)
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        if (!_owner) return false;
        use(*_owner);
        return true;
    }
    base::MessageQueue* getQueue()
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        return _queue;
    }

private:
    std::recursive_mutex _mutex;
    base::MessageQueue* _queue = nullptr;
    Owner* _owner = nullptr;
};

} // namespace lon_driver
} // namespace kest
