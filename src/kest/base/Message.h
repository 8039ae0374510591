#pragma once

#include "kest/base/KestApi.h"

namespace kest {
namespace base {

// Base of everything that travels through a MessageQueue. A queued message belongs
// to the queue; the task that pops it deletes it after processing.
class KEST_API Message {
public:
    Message() = default;
    Message(const Message&) {}
    Message& operator=(const Message&) { return *this; }
    virtual ~Message() = default;
};

} // namespace base
} // namespace kest
