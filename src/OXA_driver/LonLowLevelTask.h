#pragma once

#include "kest/base/Task.h"

#include <functional>

namespace kest {
namespace base {
class Message;
class MessageQueue;
}
namespace lon_driver {

class LonDriver;

// The task that performs the data points' reads and writes on the LonTalk stack, one at a
// time. It also keeps where the stack's callbacks deliver what they build: the driver's
// queue and the driver, set by the driver before any callback can run and cleared, under
// the same lock the callbacks hold while they post, before the driver goes.
class LonLowLevelTask : public base::Task {
public:
    LonLowLevelTask();
    ~LonLowLevelTask() override;

    void process(base::Message& message) override;

    static void setCallbacks(base::MessageQueue* driverQueue, LonDriver* driver);
    // Only when they still name this driver; a callback posting meanwhile finishes first.
    static void clearCallbacks(const LonDriver* driver);
    // Into the driver's queue; a message that cannot be posted (no queue, refused) is
    // deleted and the answer is false.
    static bool postToDriver(base::Message* message);
    // Runs `use` on the driver while the targets cannot be cleared; false without a driver.
    static bool withDriver(const std::function<void(LonDriver&)>& use);
    static base::MessageQueue* getDriverQueue();
};

} // namespace lon_driver
} // namespace kest
