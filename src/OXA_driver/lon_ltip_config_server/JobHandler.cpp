/*
 * Queues jobs in order of arrival and carries them out through the virtual operations of the
 * derived class. addJob only queues and triggers the job timer; doJob takes the front job while
 * the listener is idle, and execute picks the operation by type.
 */
#include "OXA_driver/lon_ltip_config_server/JobHandler.h"

#include "OXA_driver/lon_ltip_config_server/DebugLog.h"

namespace kest {
namespace lon_ltip_config_server {

JobHandler::~JobHandler() = default;

void JobHandler::addJob(int32_t type, int32_t id)
{
    m_jobs.push_back(std::make_unique<jobEntry>(type, id));
    CS_TRACE(0, "Jobs in Queue: %i", static_cast<int>(m_jobs.size()));
    triggerJobTimer();
}

void JobHandler::doJob()
{
    if (m_jobs.empty() || !isListenerIdle()) return;
    // Copied first, because pop_front destroys the entry.
    const int32_t type = m_jobs.front()->jobType;
    const int32_t id = m_jobs.front()->deviceId;
    m_jobs.pop_front();
    CS_TRACE(0, "Jobs in Queue: %i", static_cast<int>(m_jobs.size()));
    // Only neighbours merge: of (3, 7), (3, 7), (1, 7), (3, 7) this call removes two, and the last
    // stays behind the disable job.
    while (!m_jobs.empty() && m_jobs.front()->jobType == type && m_jobs.front()->deviceId == id) {
        m_jobs.pop_front();
        CS_TRACE(0, "Jobs in Queue: %i", static_cast<int>(m_jobs.size()));
    }
    execute(type, id);
}

void JobHandler::execute(int32_t type, int32_t id)
{
    CS_TRACE(0, "Execute job type: %i, KEST ID: %i", static_cast<int>(type), static_cast<int>(id));
    switch (type) {
    case eJobDisableDevice: disableDevice(id); break;
    case eJobDeleteDevice: deleteDevice(id); break;
    case eJobEnableDevice: enableDevice(id); break;
    case eJobTimeSync: timeSync(); break;
    case eJobTimeSyncDevice: timeSyncDev(id); break;
    case eJobCheckDeviceConfig: checkDeviceConfig(id); break;
    default: break;
    }
}

} // namespace lon_ltip_config_server
} // namespace kest
