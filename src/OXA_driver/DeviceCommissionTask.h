#pragma once

#include "kest/base/Task.h"

namespace kest {
namespace base {
class Message;
class MessageQueue;
}
namespace lon_driver {

// The task that runs the long network-management procedures on field devices, one at a
// time, away from the driver's thread. Its results go to one process-wide target, the
// driver's queue.
class DeviceCommissionTask : public base::Task {
public:
    DeviceCommissionTask();
    ~DeviceCommissionTask() override;

    void process(base::Message& message) override;

    static void setResultTarget(base::MessageQueue* queue);
    // Only when the target is still that queue; a result being posted finishes first.
    static void clearResultTarget(const base::MessageQueue* queue);
    static base::MessageQueue* getResultTarget();
    // A result that cannot be posted (no target, refused) is deleted; false then.
    static bool postResult(base::Message* message);
};

} // namespace lon_driver
} // namespace kest
