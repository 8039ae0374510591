#include "OXA_driver/DeviceCommissionTask.h"

#include "OXA_driver/MessageTarget.h"
#include "kest/base/Logger.h"

namespace kest {
namespace lon_driver {

using base::Logger;

namespace {

// One process-wide target, known by its queue.
MessageTarget<const base::MessageQueue>& target()
{
    static MessageTarget<const base::MessageQueue> instance;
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

void DeviceCommissionTask::setResultTarget(base::MessageQueue* queue) { target().set(queue, queue); }

void DeviceCommissionTask::clearResultTarget(const base::MessageQueue* queue) { target().clear(queue); }

base::MessageQueue* DeviceCommissionTask::getResultTarget() { return target().getQueue(); }

bool DeviceCommissionTask::postResult(base::Message* message) { return target().post(message); }

} // namespace lon_driver
} // namespace kest
