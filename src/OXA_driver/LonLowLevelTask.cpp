#include "OXA_driver/LonLowLevelTask.h"

#include "OXA_driver/DpDataMessage.h"
#include "OXA_driver/MessageTarget.h"
#include "kest/base/Logger.h"


namespace kest {
namespace lon_driver {

using base::Logger;

namespace {

// Where the stack's callbacks deliver.
MessageTarget<LonDriver>& targets()
{
    static MessageTarget<LonDriver> instance;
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
    targets().set(driverQueue, driver);
}

void LonLowLevelTask::clearCallbacks(const LonDriver* driver) { targets().clear(driver); }

bool LonLowLevelTask::postToDriver(base::Message* message) { return targets().post(message); }

bool LonLowLevelTask::withDriver(const std::function<void(LonDriver&)>& use) { return targets().withOwner(use); }

base::MessageQueue* LonLowLevelTask::getDriverQueue() { return targets().getQueue(); }

} // namespace lon_driver
} // namespace kest
