#pragma once

#include "kest/base/KestApi.h"

#include <functional>

namespace kest {
namespace base {

class Message;

// Thread-safe first-in-first-out queue of Message pointers; a null pointer is a legal
// element (it wakes the consumer). The queue owns the queued messages.
class KEST_API MessageQueue {
public:
    // (message, index, count) -> continue the walk. Null elements are not visited.
    using Visitor = std::function<bool(Message* message, int index, int count)>;

    // A new, empty queue; the caller owns it.
    static MessageQueue* create();

    virtual ~MessageQueue() = default;

    // Appends at the back (null allowed) and wakes one reader. Always true.
    virtual bool push(Message* message) = 0;
    // Waits while empty, then removes and returns the front element (may be null).
    // Only the one consumer thread pops.
    virtual Message* pop() = 0;
    // A momentary count of queued elements, nulls included.
    virtual unsigned getSize() = 0;
    // Walks the queue under its lock, front to back (forward) or back to front. Returns
    // false when the visitor stopped the walk. The visitor must not push or pop here.
    virtual bool forEach(const Visitor& visitor, bool forward) = 0;
};

} // namespace base
} // namespace kest
