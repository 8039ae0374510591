#include "OXA_driver/DeviceCommissionTask.h"

#include "kest/base/Logger.h"
#include "kest/base/Message.h"
#include "kest/base/MessageQueue.h"

#include <mutex>

namespace kest {
namespace lon_driver {

using base::Logger;

namespace {

struct ResultTarget {
    std::mutex mutex;
    base::MessageQueue* queue = nullptr;
};

ResultTarget& target()
{
    static ResultTarget instance;
    return instance;
}

} // namespace

DeviceCommissionTask::DeviceCommissionTask() = default;

DeviceCommissionTask::~DeviceCommissionTask()
{
    if (!isOwnThread()) stop();
}

void DeviceCommissionTask::process(base::Message&)
{
    Logger::warning("[DeviceCommissionTask::process] unknown message received\n");
}

void DeviceCommissionTask::setResultTarget(base::MessageQueue* queue)
{
    ResultTarget& t = target();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.queue = queue;
}

void DeviceCommissionTask::clearResultTarget(const base::MessageQueue* queue)
{
    ResultTarget& t = target();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.queue == queue) t.queue = nullptr;
}

base::MessageQueue* DeviceCommissionTask::getResultTarget()
{
    ResultTarget& t = target();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.queue;
}

bool DeviceCommissionTask::postResult(base::Message* message)
{
    if (!message) return false;
    ResultTarget& t = target();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.queue && t.queue->push(message)) return true;
    delete message;
    return false;
}

} // namespace lon_driver
} // namespace kest
