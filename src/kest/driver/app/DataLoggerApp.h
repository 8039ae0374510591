#pragma once

#include "kest/base/KestApi.h"
#include "kest/driver/Fb.h"
#include "kest/json/Value.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kest {
namespace driver {
namespace app {

class DataLoggerAppImpl;

// The function block that imports the series a data logger on the bus recorded into
// the host: each log goes out as one import request of the block, and is followed by
// its token until the host reports it done. It also keeps its "input" data point the
// target of forwarding from the logged data points of its own device.
class KEST_API DataLoggerApp : public Fb {
public:
    enum Status : int32_t {
        Status_Ok = 0,
        Status_Error = 1,
        Status_Busy = 2,
    };
    enum TransferStatus : int32_t {
        TS_Initial = 0,
        TS_LogSent = 1,
        TS_WaitForCompletion = 2,
        TS_Done = 3,
        TS_Error = 4,
    };

    struct KEST_API LogSample {
        std::string timestamp;
        json::Value value;
        std::set<std::string> status;
    };
    struct KEST_API LogEntry {
        std::string dpUri;
        std::vector<LogSample> samples;
    };
    // Null entries are skipped.
    struct KEST_API Log {
        std::vector<std::unique_ptr<LogEntry>> entries;
    };

    // Told when the block can take more logs; a caller that deletes its hook first
    // calls hookDeleted.
    class KEST_API IdleHook {
    public:
        virtual ~IdleHook();
        virtual void onIdle(DataLoggerApp& app) = 0;
    };

    static const std::string fbType_base;   // "/~/type/fb/"
    static const std::string fbType_name;   // "dataLogger"
    static const std::string fbType_schema; // "/~/type/schema/fb/device/dataLogger/local.js"
    static const std::string dpName_input;  // "input"
    static constexpr uint32_t defaultParallelLogs = 1;

    DataLoggerApp();
    ~DataLoggerApp() override;

    static bool isApplicableType(const std::string& type);

    // Takes the log in every case; the handle follows the transfer (0 when refused).
    Status forwardLog(Log* log, int32_t& handle, IdleHook* hook);
    const std::map<int32_t, TransferStatus>& getTransferStatus() const;
    void clearNonPendingTransferStatus();
    void hookDeleted(IdleHook* hook);
    uint32_t getMaxParallelLogs() const { return _maxParallelLogs; }
    // 0 is taken as 1.
    void setMaxParallelLogs(uint32_t count) { _maxParallelLogs = count == 0 ? 1 : count; }
    void printDebug() const;

    void afterCreate() override;
    void afterUpdate() override;
    void onDpCfgUpdate(const std::string& dpId, Dp& dp) override;

    DataLoggerAppImpl* getImpl() { return _impl.get(); }

private:
    std::unique_ptr<DataLoggerAppImpl> _impl;
    uint32_t _maxParallelLogs = defaultParallelLogs;
};

KEST_API const char* toString(DataLoggerApp::Status status);
KEST_API const char* toString(DataLoggerApp::TransferStatus status);
// An unknown text gives "Initial".
KEST_API DataLoggerApp::TransferStatus toTransferStatus(const std::string& text);

} // namespace app
} // namespace driver
} // namespace kest
