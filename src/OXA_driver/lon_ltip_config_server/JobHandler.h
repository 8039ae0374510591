#pragma once

#include <cstdint>
#include <list>
#include <memory>

namespace kest {
namespace lon_ltip_config_server {

// The queue of member jobs of a configuration-server channel. Jobs wait until the channel's
// listener is idle; a run of identical jobs is carried out once.
class JobHandler {
public:
    enum EJobType : int32_t {
        eJobDisableDevice = 1,
        eJobDeleteDevice = 2,
        eJobEnableDevice = 3,
        eJobTimeSync = 4,
        eJobTimeSyncDevice = 5,
        eJobCheckDeviceConfig = 6,
    };

    struct jobEntry {
        jobEntry(int32_t type, int32_t id) : jobType(type), deviceId(id) {}
        virtual ~jobEntry() = default;
        int32_t jobType;
        int32_t deviceId;
    };

    JobHandler() = default;
    virtual ~JobHandler();
    JobHandler(const JobHandler&) = delete;
    JobHandler& operator=(const JobHandler&) = delete;

    virtual void deleteDevice(int32_t id) = 0;
    virtual void disableDevice(int32_t id) = 0;
    virtual void enableDevice(int32_t id) = 0;
    virtual bool isListenerIdle() = 0;
    virtual void timeSync() = 0;
    virtual void timeSyncDev(int32_t id) = 0;
    virtual void checkDeviceConfig(int32_t id) = 0;
    virtual void triggerJobTimer() = 0;

    void addJob(int32_t type, int32_t id);
    // Runs the first job (once for its run of duplicates) when the listener is idle.
    void doJob();
    void execute(int32_t type, int32_t id);
    size_t queuedJobs() const { return m_jobs.size(); }

private:
    std::list<std::unique_ptr<jobEntry>> m_jobs;
};

} // namespace lon_ltip_config_server
} // namespace kest
