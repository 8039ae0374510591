#pragma once

#include "kest/base/KestApi.h"
#include "kest/base/Message.h"

namespace kest {
namespace connector {

// A mark sent down the out path: when an out task takes it, every message queued before
// it has been handed to the connection. A stop waits for it.
class KEST_API OutFence : public base::Message {
public:
    // On the out task's thread.
    virtual void reached() = 0;
};

} // namespace connector
} // namespace kest
