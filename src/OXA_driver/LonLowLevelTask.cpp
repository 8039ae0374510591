#include "OXA_driver/LonLowLevelTask.h"

#include "OXA_driver/DpDataMessage.h"
#include "kest/base/Logger.h"
#include "kest/base/Message.h"
#include "kest/base/MessageQueue.h"

#include <mutex>

namespace kest {
namespace lon_driver {

using base::Logger;

namespace {

struct CallbackTargets {
    // Recursive: what a callback runs on the driver may post again.
    std::recursive_mutex mutex;
    base::MessageQueue* queue = nullptr;
    LonDriver* driver = nullptr;
};

CallbackTargets& targets()
{
    static CallbackTargets instance;
    return instance;
}

} // namespace

LonLowLevelTask::LonLowLevelTask() = default;

LonLowLevelTask::~LonLowLevelTask()
{
    if (!isOwnThread()) stop();
}

void LonLowLevelTask::process(base::Message& message)
{
    if (!dynamic_cast<DpDataMessage*>(&message)) {
        Logger::warning("[LonLowLevelTask::process] unknown message received\n");
        return;
    }
}

void LonLowLevelTask::setCallbacks(base::MessageQueue* driverQueue, LonDriver* driver)
{
    CallbackTargets& t = targets();
    std::lock_guard<std::recursive_mutex> lock(t.mutex);
    t.queue = driverQueue;
    t.driver = driver;
}

void LonLowLevelTask::clearCallbacks(const LonDriver* driver)
{
    CallbackTargets& t = targets();
    std::lock_guard<std::recursive_mutex> lock(t.mutex);
    if (t.driver != driver) return;
    t.queue = nullptr;
    t.driver = nullptr;
}

bool LonLowLevelTask::postToDriver(base::Message* message)
{
    if (!message) return false;
    CallbackTargets& t = targets();
    std::lock_guard<std::recursive_mutex> lock(t.mutex);
    if (t.queue && t.queue->push(message)) return true;
    delete message;
    return false;
}

bool LonLowLevelTask::withDriver(const std::function<void(LonDriver&)>& use)
{
    CallbackTargets& t = targets();
    std::lock_guard<std::recursive_mutex> lock(t.mutex);
    if (!t.driver) return false;
    use(*t.driver);
    return true;
}

base::MessageQueue* LonLowLevelTask::getDriverQueue()
{
    CallbackTargets& t = targets();
    std::lock_guard<std::recursive_mutex> lock(t.mutex);
    return t.queue;
}

} // namespace lon_driver
} // namespace kest
