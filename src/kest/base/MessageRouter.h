#pragma once

#include "kest/base/KestApi.h"

namespace kest {
namespace base {

class Message;

// Sink for messages that leave a task.
class KEST_API MessageRouter {
public:
    virtual ~MessageRouter() = default;

    // True: the router took the message over (it now belongs to the destination).
    // False: it was not taken and still belongs to the caller.
    virtual bool send(Message* message) = 0;
};

} // namespace base
} // namespace kest
