#pragma once

#include "kest/base/Timer.h"
#include "kest/driver/RestClient.h"
#include "kest/driver/app/DataLoggerApp.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace kest {
namespace json {
class Value;
}
namespace driver {

class Dp;
class Driver;

namespace app {

// One log on its way into the host.
struct TransferContext {
    std::unique_ptr<DataLoggerApp::Log> log;
    DataLoggerApp::TransferStatus status = DataLoggerApp::TS_Initial;
    int32_t handle = 0;
    int64_t token = 0;
    int64_t msgId = -1;
    int64_t started = 0;

    std::string toString() const;
};

// The transfer engine of a data logger: import requests, their answers and the
// status polls, and the forwarding into the "input" data point.
class DataLoggerAppImpl : public RestResponseHandler, public base::ITimerListener {
public:
    static constexpr long loopMs = 3000;
    static constexpr long configMs = 1000;

    explicit DataLoggerAppImpl(DataLoggerApp& app);
    // Stops both timers, forgets pending answers and frees every log still held.
    ~DataLoggerAppImpl() override;
    DataLoggerAppImpl(const DataLoggerAppImpl&) = delete;
    DataLoggerAppImpl& operator=(const DataLoggerAppImpl&) = delete;

    DataLoggerApp::Status forwardLog(DataLoggerApp::Log* log, int32_t& handle, DataLoggerApp::IdleHook* hook);
    int32_t sendLog(DataLoggerApp::Log* log);
    void handleMsg(rest::RestRequest& answer) override;
    void handleImportResponse(DataLoggerApp::Log* log, bool success, const json::Value& body);
    void handleStatusUpdates(bool success, const json::Value& body);
    bool sendGetImportStatus();
    void loop();
    void checkProcessLogs(DataLoggerApp::Log* log);
    void tokenCompleted(int64_t token);
    void transferCompleted(DataLoggerApp::Log* log);

    void ensureForward(const std::string& dpUri);
    void ensureArrayInput();
    void checkArrayInput(const Dp& input, const std::string& dpUri, std::unique_ptr<json::Value>& newValue);
    // The target under which the data point of that URI forwards into "input".
    std::string inputTarget(const std::string& dpUri) const;

    void scheduleConfigCheck();
    void onTimer(base::Timer& timer) override;
    size_t countActiveLogs() const;
    void notifyIdleHooks();
    void clearNonPendingTransferStatus();
    void hookDeleted(DataLoggerApp::IdleHook* hook);
    void printDebug() const;

    const std::map<int32_t, DataLoggerApp::TransferStatus>& getTransferStatus() const { return _transferStatus; }
    base::Timer& getLoopTimer() { return _loopTimer; }
    base::Timer& getConfigTimer() { return _configTimer; }
    int64_t getStatusMsgId() const { return _statusMsgId; }
    bool getStatusPollWanted() const { return _statusPollWanted; }
    size_t getTransferCount() const { return _transfers.size(); }
    size_t getIdleHookCount() const { return _idleHooks.size(); }

private:
    void setStatus(TransferContext& transfer, DataLoggerApp::TransferStatus status);
    // An ended transfer gives back its log; its status stays readable by its handle.
    void endTransfer(DataLoggerApp::Log* log, DataLoggerApp::TransferStatus status);
    int32_t nextHandle();
    int64_t send(rest::RestRequest* request);
    rest::RestRequest* makeImportRequest(const DataLoggerApp::Log* log) const;
    void startLoopTimer();
    Driver* driver() const;

    DataLoggerApp* _app;
    base::Timer _loopTimer;
    base::Timer _configTimer;
    int64_t _statusMsgId = -1;
    bool _statusPollWanted = false;
    std::map<DataLoggerApp::Log*, std::unique_ptr<TransferContext>> _transfers;
    std::set<DataLoggerApp::IdleHook*> _idleHooks;
    std::map<int32_t, DataLoggerApp::TransferStatus> _transferStatus;
    bool _configCheckPending = false;
    RestClient* _client = nullptr;
};

} // namespace app
} // namespace driver
} // namespace kest
