/*
 * Sends recorded series to the host as import requests and follows each one until the host reports
 * it done or it fails. The block forwards its calls to the engine, which owns each accepted log in
 * _transfers, keyed by the log's pointer. forwardLog first sets up the forwarding into "input",
 * then sends the log and starts the loop timer. handleMsg moves a transfer on according to the
 * answer, and loop re-sends what was refused as busy, polls for what is still waiting and calls
 * the idle hooks. A second timer gathers configuration changes into one check of the "input"
 * value.
 */
#include "kest/driver/app/DataLoggerApp.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/Uri.h"
#include "kest/driver/BusCallbacks.h"
#include "kest/driver/Device.h"
#include "kest/driver/Dp.h"
#include "kest/driver/Driver.h"
#include "kest/driver/app/DataLoggerAppImpl.h"
#include "kest/rest/RestRequest.h"
#include "kest/schema/fragment/DeviceDp.h"
#include "kest/schema/fragment/Forward.h"
#include "kest/schema/fragment/dp/DriverDpCfgBase.h"
#include "kest/util/DateTimeUtils.h"
#include "kest/util/JsonUtils.h"
#include "kest/util/UriUtils.h"

#include <atomic>
#include <cstdio>
#include <vector>

namespace kest {
namespace driver {
namespace app {

using base::Logger;
using base::LogText;
using util::UriUtils;
namespace target = schema::fragment::forward::target;

const std::string DataLoggerApp::fbType_base = "/~/type/fb/";
const std::string DataLoggerApp::fbType_name = "dataLogger";
const std::string DataLoggerApp::fbType_schema = "/~/type/schema/fb/device/dataLogger/local.js";
const std::string DataLoggerApp::dpName_input = "input";

namespace {

// Appended to the block's own URI. Log imports and status polls both go to this path.
const std::string sImportPath = "/rest/import/dat/value";
const std::string sHeader = "header";
const std::string sSource = "source";
const std::string sFormat = "format";
const std::string sGeneric = "generic";
const std::string sUniqueTimestamps = "uniqueTimestamps";
const std::string sData = "data";
const std::string sDp = "dp";
const std::string sTimestamp = "timestamp";
const std::string sValue = "value";
const std::string sStatus = "status";
const std::string sToken = "token";
const std::string sDone = "done";
const std::string sOK = "OK";
const std::string sBUSY = "BUSY";
const std::string sERROR = "ERROR";
// Serves as the key of the forward in a data point's configuration and as the suffix that makes a
// member name of the "input" value from a data point URI.
const std::string sForwardDat = "/dat";
const std::string sDat = "dat";
const std::string sInputSegments[] = {"dp", "input", "dat", "value"};
// Indexed by the numeric value of the enum, so the order here and in sTransferTexts must follow
// the enums. A new enum value needs its text at the same position.
const char* const sStatusTexts[] = {"Ok", "Error", "Busy"};
const char* const sTransferTexts[] = {"Initial", "LogSent", "WaitForCompletion", "Done", "Error"};

// Handles of every data logger of the process.
std::atomic<int32_t> s_handleCounter{1000};

// Initial counts as active too: a log refused as busy is still held and will be sent again.
bool isActive(DataLoggerApp::TransferStatus status)
{
    return status != DataLoggerApp::TS_Done && status != DataLoggerApp::TS_Error;
}

} // namespace

const char* toString(DataLoggerApp::Status status)
{
    // The range check comes before the array access, so a number cast to the enum from outside 0
    // to 2 gives "invalid" instead of a read past the table.
    return status >= 0 && status <= DataLoggerApp::Status_Busy ? sStatusTexts[status] : "invalid";
}

const char* toString(DataLoggerApp::TransferStatus status)
{
    return status >= 0 && status <= DataLoggerApp::TS_Error ? sTransferTexts[status] : "(invalid)";
}

DataLoggerApp::TransferStatus toTransferStatus(const std::string& text)
{
    // Searches the table that toString reads, so the two are inverse for valid values: "LogSent"
    // is found at index 1 and becomes TS_LogSent.
    for (int32_t i = 0; i <= DataLoggerApp::TS_Error; ++i)
        if (text == sTransferTexts[i]) return static_cast<DataLoggerApp::TransferStatus>(i);
    return DataLoggerApp::TS_Initial;
}

std::string TransferContext::toString() const
{
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(log.get()));
    return std::string("TransferContext {") + " log: " + address + ", status: " + app::toString(status) +
           ", handle: " + std::to_string(handle) + ", token: " + std::to_string(token) + "}";
}

// ---------------------------------------------------------------- DataLoggerApp

DataLoggerApp::IdleHook::~IdleHook() = default;

DataLoggerApp::DataLoggerApp()
{
    if (Logger::debugOn()) Logger::debug("[DataLoggerApp::DataLoggerApp]\n");
    _impl = std::make_unique<DataLoggerAppImpl>(*this);
}

// Defined in this file because the header only forward-declares DataLoggerAppImpl, and a
// unique_ptr needs the complete type to delete it. The engine goes in the body, while the block it
// points back to still exists.
DataLoggerApp::~DataLoggerApp()
{
    if (Logger::debugOn()) Logger::debug("[DataLoggerApp::~DataLoggerApp]\n");
    _impl.reset();
}

bool DataLoggerApp::isApplicableType(const std::string& type)
{
    if (type == fbType_schema) return true;
    // A prefix test: a type shorter than the prefix compares unequal and does not throw.
    if (type.compare(0, fbType_base.size(), fbType_base) != 0) return false;
    const base::Uri uri(type);
    // "~", "type", "fb", one word, then the name.
    return uri.getParts().size() >= 5 && uri.getParts()[4] == fbType_name;
}

DataLoggerApp::Status DataLoggerApp::forwardLog(Log* log, int32_t& handle, IdleHook* hook)
{
    return _impl->forwardLog(log, handle, hook);
}

const std::map<int32_t, DataLoggerApp::TransferStatus>& DataLoggerApp::getTransferStatus() const
{
    return _impl->getTransferStatus();
}

void DataLoggerApp::clearNonPendingTransferStatus() { _impl->clearNonPendingTransferStatus(); }
void DataLoggerApp::hookDeleted(IdleHook* hook) { _impl->hookDeleted(hook); }
void DataLoggerApp::printDebug() const { _impl->printDebug(); }

// The "input" value is not checked here but when the config timer fires, so creation, updates and
// data point changes that come close together share one check.
void DataLoggerApp::afterCreate()
{
    if (Logger::debugOn())
        Logger::debug("[DataLoggerApp::afterCreate] %s\n", LogText::excerpt(getReadableName()).c_str());
    Fb::afterCreate();
    _impl->scheduleConfigCheck();
}

void DataLoggerApp::afterUpdate()
{
    if (Logger::debugOn())
        Logger::debug("[DataLoggerApp::afterUpdate] %s\n", LogText::excerpt(getReadableName()).c_str());
    Fb::afterUpdate();
    _impl->scheduleConfigCheck();
}

// The debug branch only prints the configuration. The check is requested whichever data point
// changed, and also when the data point has no configuration.
void DataLoggerApp::onDpCfgUpdate(const std::string& dpId, Dp& dp)
{
    if (Logger::debugOn()) {
        Logger::debug("[DataLoggerApp::onDpCfgUpdate] %s/%s\n", LogText::excerpt(getReadableName()).c_str(),
                      LogText::excerpt(dpId).c_str());
        if (dp.getCfg()) {
            json::Value cfg;
            dp.getCfg()->toJson(cfg);
            Logger::debug("%s\n", LogText::masked(cfg.stringify(2)).c_str());
        } else {
            Logger::debug("(no cfg)\n");
        }
    }
    _impl->scheduleConfigCheck();
}

// ---------------------------------------------------------------- engine

DataLoggerAppImpl::DataLoggerAppImpl(DataLoggerApp& app) : _app(&app) {}

// The timers stop first so that neither can call onTimer while the members are being torn down.
// Clearing _transfers frees the logs with their contexts; the hooks are not owned and are merely
// forgotten.
DataLoggerAppImpl::~DataLoggerAppImpl()
{
    _loopTimer.stop();
    _configTimer.stop();
    // Answers still on their way must not reach a deleted engine.
    if (_client) _client->cancel(this);
    _transfers.clear();
    _idleHooks.clear();
}

// Prefers the block's own driver and falls back to the global instance. The result can still be
// null, which send handles.
Driver* DataLoggerAppImpl::driver() const
{
    Driver* own = _app ? _app->getDriver() : nullptr;
    return own ? own : Driver::_getInstance();
}

// Returns the message id by which handleMsg later finds the transfer or poll, or -1 when nothing
// was sent. Without a driver the request is deleted here, since nobody else takes it over.
int64_t DataLoggerAppImpl::send(rest::RestRequest* request)
{
    Driver* target = driver();
    if (!target) {
        delete request;
        return -1;
    }
    // Remembered so that the destructor can cancel answers at the client that was used.
    _client = &target->getRestClient();
    return _client->send(request, this);
}

void DataLoggerAppImpl::startLoopTimer()
{
    // A running timer keeps its deadline, so several answers arriving within one loopMs period
    // lead to a single round instead of pushing it back.
    if (!_loopTimer.getRunning()) _loopTimer.start(this, loopMs, false);
}

// Keeps the context and the map read by callers in step, so status changes should go through here.
// Handle 0 means that none has been given yet and gets no map entry.
void DataLoggerAppImpl::setStatus(TransferContext& transfer, DataLoggerApp::TransferStatus status)
{
    transfer.status = status;
    if (transfer.handle != 0) _transferStatus[transfer.handle] = status;
}

void DataLoggerAppImpl::endTransfer(DataLoggerApp::Log* log, DataLoggerApp::TransferStatus status)
{
    auto it = _transfers.find(log);
    if (it == _transfers.end()) return;
    // The status must be recorded before the erase, because erasing destroys the context and with
    // it the log. Afterwards the log pointer must not be used any more.
    setStatus(*it->second, status);
    _transfers.erase(it);
}

// Skips handles that still have a status in this engine, so a readable result is not overwritten
// by a later transfer. After INT32_MAX the counter goes on at 1, because 0 stands for no handle.
int32_t DataLoggerAppImpl::nextHandle()
{
    int32_t handle = s_handleCounter.load();
    if (handle < 1) handle = 1;
    while (_transferStatus.count(handle)) handle = handle == INT32_MAX ? 1 : handle + 1;
    s_handleCounter.store(handle == INT32_MAX ? 1 : handle + 1);
    return handle;
}

size_t DataLoggerAppImpl::countActiveLogs() const
{
    size_t count = 0;
    for (const auto& entry : _transfers)
        if (isActive(entry.second->status)) ++count;
    return count;
}

// Returns Ok once the request is on its way, not when the import is finished; the caller follows
// the rest through getTransferStatus with the handle. The forwards are set up even when the log is
// then turned down as busy.
DataLoggerApp::Status DataLoggerAppImpl::forwardLog(DataLoggerApp::Log* log, int32_t& handle,
                                                    DataLoggerApp::IdleHook* hook)
{
    if (Logger::debugOn()) Logger::debug("[DataLoggerAppImpl::forwardLog]\n");
    handle = 0;
    // Takes ownership at once, so each early return below frees the log without further code.
    std::unique_ptr<DataLoggerApp::Log> owned(log);
    if (!owned) {
        Logger::warning("[DataLoggerAppImpl::forwardLog] log parameter is nullptr\n");
        return DataLoggerApp::Status_Error;
    }
    if (Logger::debugOn()) printDebug();
    for (const auto& entry : owned->entries)
        if (entry) ensureForward(entry->dpUri);
    // Must follow the loop above: it looks for data points that already forward into "input", so
    // it picks up the forwards just added.
    ensureArrayInput();
    if (!_app) {
        Logger::warning("[DataLoggerAppImpl::forwardLog] no object\n");
        return DataLoggerApp::Status_Error;
    }
    const size_t limit = _app->getMaxParallelLogs();
    if (countActiveLogs() > limit) {
        // Only the hook is remembered. The log is freed on this return, so the caller has to build
        // it again and pass it in after onIdle.
        if (hook) _idleHooks.insert(hook);
        return DataLoggerApp::Status_Busy;
    }
    // The engine owns the log from here on. If sending fails, sendLog has already freed it.
    handle = sendLog(owned.release());
    startLoopTimer();
    // A log that could not be sent is not in transfer.
    if (handle == 0) return DataLoggerApp::Status_Error;
    // With room left, onIdle runs before forwardLog returns, though handle is already set. A hook
    // that forwards its next log from onIdle therefore nests one forwardLog call inside the other.
    if (hook) {
        if (countActiveLogs() > limit)
            _idleHooks.insert(hook);
        else
            hook->onIdle(*_app);
    }
    if (Logger::debugOn()) printDebug();
    return DataLoggerApp::Status_Ok;
}

// Builds the body for both uses: with a log it holds one element per sample, so an entry with
// three samples gives three elements repeating the same "dp". With a null log "data" stays an
// empty array, which makes the request a status poll.
rest::RestRequest* DataLoggerAppImpl::makeImportRequest(const DataLoggerApp::Log* log) const
{
    const std::string source = _app ? _app->getUri().toString() : std::string();
    rest::RestRequest* request = Driver::createMessage(rest::POST, base::Uri(source + sImportPath), 0);
    json::Value body(json::JT_Object);
    json::Value& header = body[sHeader];
    header[sSource] = json::Value(source);
    header[sFormat] = json::Value(sGeneric);
    header[sUniqueTimestamps] = json::Value(true);
    json::Value& data = body[sData];
    data = json::Value(json::JT_Array);
    if (log) {
        for (const auto& entry : log->entries) {
            if (!entry) continue;
            for (const DataLoggerApp::LogSample& sample : entry->samples) {
                json::Value element(json::JT_Object);
                element[sDp] = json::Value(entry->dpUri);
                element[sTimestamp] = json::Value(sample.timestamp);
                element[sValue] = sample.value;
                json::Value& flags = element[sStatus];
                // Made an object before the flags are added, so a sample without flags sends {}
                // and one with the flags a and b sends {"a":true,"b":true}.
                flags = json::Value(json::JT_Object);
                for (const std::string& flag : sample.status) flags[flag] = json::Value(true);
                data.append(std::move(element));
            }
        }
    }
    request->setBody(std::move(body));
    return request;
}

// Used for the first send and for repeats. It returns the handle of this attempt, or 0 when the
// log is null or could not be sent; in the latter case the log is gone.
int32_t DataLoggerAppImpl::sendLog(DataLoggerApp::Log* log)
{
    if (Logger::debugOn()) Logger::debug("[DataLoggerAppImpl::sendLog]\n");
    if (!log) return 0;
    std::unique_ptr<TransferContext>& slot = _transfers[log];
    // Only a new slot adopts the log. On a repeat the context already owns that pointer, and
    // resetting a unique_ptr to the pointer it holds would delete the log.
    if (!slot) {
        slot = std::make_unique<TransferContext>();
        slot->log.reset(log);
    }
    TransferContext& transfer = *slot;
    transfer.status = DataLoggerApp::TS_Initial;
    // Clears what a former attempt left behind, so that its token and message id can no longer be
    // matched to this log.
    transfer.handle = 0;
    transfer.token = 0;
    transfer.msgId = -1;
    transfer.started = util::DateTimeUtils::nowMs();
    transfer.handle = nextHandle();
    // Enters the new handle in _transferStatus right away, which also keeps nextHandle from giving
    // it out again.
    setStatus(transfer, DataLoggerApp::TS_Initial);
    transfer.msgId = send(makeImportRequest(log));
    if (transfer.msgId == -1) {
        if (Logger::debugOn()) Logger::debug("[DataLoggerAppImpl::sendLog] sending failed\n");
        // The status stays readable under the handle; the log is freed.
        endTransfer(log, DataLoggerApp::TS_Error);
        // A literal 0, because endTransfer has destroyed the context that transfer refers to.
        return 0;
    }
    // The answer to an import is also searched for "done" tokens in handleMsg, so it can bring the
    // news a separate poll would ask for. The next loop round asks for a poll again if a transfer
    // still waits.
    _statusPollWanted = false;
    setStatus(transfer, DataLoggerApp::TS_LogSent);
    return transfer.handle;
}

// Matches an answer by message id, first with the open status poll, then with the transfers. An
// answer that fits neither is dropped without starting the loop timer.
void DataLoggerAppImpl::handleMsg(rest::RestRequest& answer)
{
    const int32_t status = answer.getHttpStatus();
    // Status 0 counts as success as well as 200; other codes, such as 201 or 500, are treated as
    // failures.
    const bool success = status == 0 || status == 200;
    const int64_t msgId = answer.getMsgId();
    const json::Value& body = static_cast<const rest::RestRequest&>(answer).getBody();
    if (Logger::debugOn())
        Logger::debug("[DataLoggerAppImpl::handleMsg][%s][msgId=%lld] : %s\n", success ? "OK" : "FAILED",
                      static_cast<long long>(msgId), answer.toLogExcerpt().c_str());
    if (msgId == _statusMsgId) {
        // Cleared even when the poll failed; otherwise loop would wait for this answer for good
        // and never send another poll.
        _statusMsgId = -1;
        handleStatusUpdates(success, body);
    } else {
        DataLoggerApp::Log* log = nullptr;
        for (const auto& entry : _transfers)
            if (entry.second->msgId == msgId) log = entry.first;
        if (!log) {
            if (Logger::debugOn())
                Logger::debug("[DataLoggerAppImpl::handleMsg] IGNORING msgId %lld\n", static_cast<long long>(msgId));
            return;
        }
        // The order matters: this call stores the token, and only then can the "done" list of the
        // same body complete it. With token 7 and done [7] the transfer ends within this one
        // answer.
        handleImportResponse(log, success, body);
        if (success) handleStatusUpdates(true, body);
    }
    // Needed after failures and completions too: the next round re-sends busy logs, asks for the
    // status of waiting ones and calls the idle hooks once there is room.
    startLoopTimer();
}

void DataLoggerAppImpl::handleImportResponse(DataLoggerApp::Log* log, bool success, const json::Value& body)
{
    if (Logger::debugOn())
        Logger::debug("[DataLoggerAppImpl::handleImportResponse] [%p] -> %s\n", static_cast<void*>(log),
                      util::JsonUtils::toLogExcerpt(body).c_str());
    auto it = _transfers.find(log);
    if (it == _transfers.end()) return;
    TransferContext& transfer = *it->second;
    // Error is the default, so each branch below that does not set another state ends the transfer
    // and frees the log.
    DataLoggerApp::TransferStatus next = DataLoggerApp::TS_Error;
    const json::Value* status = body.isObject() ? body.findProperty(sStatus) : nullptr;
    // Only a log in LogSent may receive an import answer. A second answer to a transfer that
    // already waits for completion ends it as an error.
    if (transfer.status != DataLoggerApp::TS_LogSent) {
        if (Logger::debugOn())
            Logger::debug("[DataLoggerAppImpl::handleImportResponse] illegal state '%s'\n",
                          app::toString(transfer.status));
    } else if (!success) {
        if (Logger::debugOn())
            Logger::debug("[DataLoggerAppImpl::handleImportResponse] response http status is not OK\n");
    } else if (!body.isObject()) {
        if (Logger::debugOn()) Logger::debug("[DataLoggerAppImpl::handleImportResponse] response is not an object\n");
    } else if (!status || !status->isString()) {
        Logger::warning("[DataLoggerAppImpl::handleImportResponse] missing 'status' (string)\n");
    } else if (status->asString() == sOK) {
        if (Logger::debugOn()) Logger::debug("[DataLoggerAppImpl::handleImportResponse] OK\n");
        const json::Value* token = body.findProperty(sToken);
        // An accepted import without an integer token is ended as an error, because the token is
        // the only thing by which its completion can be recognised.
        if (token && token->isInteger()) {
            transfer.token = token->asInt64();
            next = DataLoggerApp::TS_WaitForCompletion;
        } else {
            Logger::warning("[DataLoggerAppImpl::handleImportResponse] missing 'token' (integer)\n");
        }
    } else if (status->asString() == sBUSY) {
        if (Logger::debugOn()) Logger::debug("[DataLoggerAppImpl::handleImportResponse] BUSY - trying again later\n");
        // Keeps the log. Going back to Initial makes checkProcessLogs send it again when the loop
        // timer fires.
        next = DataLoggerApp::TS_Initial;
    } else if (status->asString() == sERROR) {
        if (Logger::debugOn()) Logger::debug("[DataLoggerAppImpl::handleImportResponse] ERROR\n");
    } else {
        Logger::warning("[DataLoggerAppImpl::handleImportResponse] unkonwn status '%s'\n",
                        LogText::excerpt(status->asString()).c_str());
    }
    if (next == DataLoggerApp::TS_Error)
        endTransfer(log, next);
    else
        setStatus(transfer, next);
}

// Completes the transfers whose tokens are listed in "done". Elements that are not integers are
// skipped without giving up the rest.
void DataLoggerAppImpl::handleStatusUpdates(bool success, const json::Value& body)
{
    if (Logger::debugOn())
        Logger::debug("[DataLoggerAppImpl::handleStatusUpdates][%s] -> %s\n", success ? "OK" : "FAILED",
                      util::JsonUtils::toLogExcerpt(body).c_str());
    // A failed poll changes no transfer. Waiting ones stay in WaitForCompletion, and the next loop
    // round wants a poll for them again.
    if (!success) return;
    if (!body.isObject()) {
        if (Logger::debugOn()) Logger::debug("[DataLoggerAppImpl::handleStatusUpdates] body is not an object\n");
        return;
    }
    const json::Value& done = body[sDone];
    if (!done.isArray()) {
        if (Logger::debugOn()) Logger::debug("[DataLoggerAppImpl::handleStatusUpdates] body.done is not an arry\n");
        return;
    }
    for (size_t i = 0; i < done.getSize(); ++i) {
        if (done[i].isInteger())
            tokenCompleted(done[i].asInt64());
        else if (Logger::debugOn())
            Logger::debug("[DataLoggerAppImpl::handleStatusUpdates] [ix=%ld] not an integer \n", static_cast<long>(i));
    }
}

void DataLoggerAppImpl::tokenCompleted(int64_t token)
{
    if (Logger::debugOn()) Logger::debug("[DataLoggerAppImpl::tokenCompleted] token: %ld\n", static_cast<long>(token));
    for (const auto& entry : _transfers) {
        if (entry.second->token != token) continue;
        transferCompleted(entry.first);
        // Must leave the loop here: the call above erases the entry the iteration stands on.
        return;
    }
    if (Logger::debugOn()) Logger::debug("[DataLoggerAppImpl::tokenCompleted] nothing found - IGNORING\n");
}

void DataLoggerAppImpl::transferCompleted(DataLoggerApp::Log* log)
{
    auto it = _transfers.find(log);
    if (it == _transfers.end()) return;
    TransferContext& transfer = *it->second;
    if (Logger::debugOn()) {
        Logger::debug("[DataLoggerAppImpl::transferCompleted] %p (%ld ms)\n", static_cast<void*>(log),
                      static_cast<long>(util::DateTimeUtils::nowMs() - transfer.started));
        // An unexpected state is only logged. The host's report counts, and the transfer ends as
        // Done either way.
        if (transfer.status != DataLoggerApp::TS_WaitForCompletion)
            Logger::debug("[DataLoggerAppImpl::transferCompleted] unexpected status '%s'\n",
                          app::toString(transfer.status));
    }
    endTransfer(log, DataLoggerApp::TS_Done);
}

// Polls by sending an import without samples. The message id is kept so that handleMsg can tell
// the answer from that of a log.
bool DataLoggerAppImpl::sendGetImportStatus()
{
    if (Logger::debugOn()) Logger::debug("[DataLoggerAppImpl::sendGetImportStatus]\n");
    const int64_t msgId = send(makeImportRequest(nullptr));
    if (msgId == -1) {
        Logger::warning("[DataLoggerAppImpl::sendGetImportStatus] Failed!\n");
        return false;
    }
    _statusMsgId = msgId;
    return true;
}

void DataLoggerAppImpl::loop()
{
    if (Logger::debugOn()) {
        Logger::debug("[DataLoggerAppImpl::loop]\n");
        printDebug();
    }
    // Works on a copy of the keys because checkProcessLogs can erase from _transfers when a repeat
    // cannot be sent. It looks each key up again before using it.
    std::vector<DataLoggerApp::Log*> logs;
    for (const auto& entry : _transfers) logs.push_back(entry.first);
    for (DataLoggerApp::Log* log : logs) checkProcessLogs(log);
    if (_statusPollWanted) {
        // At most one poll is open at a time. The wish stays set, and the answer to the open poll
        // starts the next round.
        if (_statusMsgId != -1) {
            if (Logger::debugOn())
                Logger::debug("[DataLoggerAppImpl::loop] still waiting for answer to GetImportStatus\n");
        } else if (sendGetImportStatus()) {
            _statusPollWanted = false;
        } else {
            Logger::warning("[DataLoggerAppImpl::loop] failed to send GetImportStatus\n");
            // No answer will start the loop again: try on the next round.
            startLoopTimer();
        }
    }
    // Comes last, so logs that were re-sent or dropped in this round are already counted before
    // hooks are told that there is room.
    if (_app && countActiveLogs() <= _app->getMaxParallelLogs()) notifyIdleHooks();
}

// Decides by state: a waiting transfer asks for a poll, an Initial one is sent again, and one in
// LogSent is left alone until its answer comes.
void DataLoggerAppImpl::checkProcessLogs(DataLoggerApp::Log* log)
{
    auto it = _transfers.find(log);
    if (it == _transfers.end()) return;
    TransferContext& transfer = *it->second;
    if (transfer.status == DataLoggerApp::TS_WaitForCompletion) {
        _statusPollWanted = true;
    } else if (transfer.status == DataLoggerApp::TS_Initial) {
        if (Logger::debugOn())
            Logger::debug("[DataLoggerAppImpl::checkProcessLogs] re-sending log %p\n", static_cast<void*>(log));
        // The old handle reads "Error"; the log goes again under a new one.
        setStatus(transfer, DataLoggerApp::TS_Error);
        // Replaces the handle in the context, which is why the old one had to be closed first. The
        // slot is found again under the same pointer, so the log is neither copied nor freed.
        sendLog(log);
    }
}

void DataLoggerAppImpl::notifyIdleHooks()
{
    if (_idleHooks.empty() || !_app) return;
    std::set<DataLoggerApp::IdleHook*> hooks;
    // Emptied before the calls, so a hook that registers again from onIdle through forwardLog
    // lands in the new set and waits for a later round instead of being called again in this one.
    hooks.swap(_idleHooks);
    for (DataLoggerApp::IdleHook* hook : hooks) hook->onIdle(*_app);
}

// Drops the entries that read Done or Error. Nothing else removes entries, so the map grows with
// each attempt until this is called, and a result that was not read before is lost.
void DataLoggerAppImpl::clearNonPendingTransferStatus()
{
    if (Logger::debugOn()) Logger::debug("[DataLoggerAppImpl::clearNonPendingTransferStatus]\n");
    for (auto it = _transferStatus.begin(); it != _transferStatus.end();) {
        if (isActive(it->second))
            ++it;
        else
            it = _transferStatus.erase(it);
    }
}

// Compares the pointer without following it; a hook that is not registered changes nothing.
void DataLoggerAppImpl::hookDeleted(DataLoggerApp::IdleHook* hook)
{
    if (Logger::debugOn()) Logger::debug("[DataLoggerAppImpl::hookDeleted] %p\n", static_cast<void*>(hook));
    _idleHooks.erase(hook);
}

// Writes straight to stdout, not through Logger, so it prints even when debug logging is off and
// the block's printDebug is called directly.
void DataLoggerAppImpl::printDebug() const
{
    std::string text = "============\n DataLogger\n============\n status: OK\n \n current log transfers (" +
                       std::to_string(_transfers.size()) + "):\n";
    for (const auto& entry : _transfers) text += "  " + entry.second->toString() + "\n";
    text += std::string(60, '=') + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void DataLoggerAppImpl::scheduleConfigCheck()
{
    _configCheckPending = true;
    // The first request sets the deadline. Later ones within configMs only leave the flag set, so
    // a burst of changes costs one check.
    if (!_configTimer.getRunning()) _configTimer.start(this, configMs, false);
}

// Both timers report here and are told apart by address.
void DataLoggerAppImpl::onTimer(base::Timer& timer)
{
    if (&timer == &_loopTimer) {
        loop();
        return;
    }
    if (&timer != &_configTimer) return;
    if (Logger::debugOn()) Logger::debug("[DataLoggerAppImpl::checkConfig]\n");
    // Without a configuration the flag stays set, but the timer is not started again here; the
    // next scheduleConfigCheck does that.
    if (_app && _app->getCfg() && _configCheckPending) {
        ensureArrayInput();
        // Cleared after the check, so a request raised while ensureArrayInput changes the
        // configuration counts as handled by this run.
        _configCheckPending = false;
    }
}

// ---------------------------------------------------------------- the input data point

std::string DataLoggerAppImpl::inputTarget(const std::string& dpUri) const
{
    // Works on a copy, so the block's own URI stays as it is. ensureForward stores the resulting
    // text as a key and ensureArrayInput looks it up, so both must get it from here.
    base::Uri uri = _app ? _app->getUri() : base::Uri();
    for (const std::string& segment : sInputSegments) uri.getParts().push_back(segment);
    // The data point URI and its "/dat" go in as one last segment, the same text that
    // checkArrayInput uses as the member name in the "input" value.
    uri.getParts().push_back(dpUri + sForwardDat);
    return uri.toString();
}

// Adds a forward from a logged data point into "input", or corrects an existing one. It gives up
// without an error when the URI is no data point of the block's own device or the data point has
// no configuration; the log is still sent.
void DataLoggerAppImpl::ensureForward(const std::string& dpUri)
{
    if (Logger::debugOn()) Logger::debug("[DataLoggerAppImpl::ensureForward] %s\n", LogText::excerpt(dpUri).c_str());
    if (!_app) return;
    const base::Uri uri(dpUri);
    if (!UriUtils::isDp(uri) || uri.getParts().size() != 6) {
        if (Logger::debugOn())
            Logger::debug("[DataLoggerAppImpl::ensureForward] incorrect dp url %s\n", LogText::excerpt(dpUri).c_str());
        return;
    }
    Device* device = _app->getDevice();
    if (!device) return;
    const std::string& own = UriUtils::getDocumentId(device->getUri());
    if (UriUtils::getDocumentId(uri) != own) {
        if (Logger::debugOn())
            Logger::debug("[DataLoggerAppImpl::ensureForward] can only set forward from own device (%s)\n",
                          LogText::excerpt(own).c_str());
        return;
    }
    Dp* dp = device->getDp(uri);
    if (!dp) {
        if (Logger::debugOn())
            Logger::debug("[DataLoggerAppImpl::ensureForward] no such dp: %s\n", LogText::excerpt(dpUri).c_str());
        return;
    }
    if (!dp->getCfg()) {
        if (Logger::debugOn())
            Logger::debug("[DataLoggerAppImpl::ensureForward] no dp cfg: %s\n", LogText::excerpt(dpUri).c_str());
        return;
    }
    const std::string key = inputTarget(dpUri);
    // Only a change goes through the changeable configuration (the host hears of it).
    const auto& forwards = dp->getCfg()->getCfg().getForward();
    auto forward = forwards.find(sForwardDat);
    if (forward != forwards.end() && forward->second) {
        const auto& targets = (*forward->second)();
        auto found = targets.find(key);
        // dynamic_cast gives null for a null target as well as for one of another kind, and both
        // then fall through to the change below.
        const auto* complex = found != targets.end() ? dynamic_cast<const target::Complex*>(found->second) : nullptr;
        // Already as wanted: the target is a Complex that does not propagate, so the configuration
        // is left untouched.
        if (complex && complex->getPropagate() != target::Complex::P_TRUE) return;
    }
    auto& changeable = dp->getCfgChangeable()->getCfgChangeable().getForward();
    schema::fragment::Forward*& slot = changeable[sForwardDat];
    if (!slot) slot = new schema::fragment::Forward();
    auto& targets = (*slot)();
    schema::fragment::forward::Target*& entry = targets[key];
    auto* complex = dynamic_cast<target::Complex*>(entry);
    if (!complex) {
        // Reached for a missing target, where deleting null does nothing, and for one of another
        // kind, which is replaced under the same key.
        delete entry;
        complex = new target::Complex();
        entry = complex;
    }
    // Only P_TRUE is turned off; any other setting passes the test above and is kept.
    if (complex->getPropagate() == target::Complex::P_TRUE) complex->setPropagate(target::Complex::P_FALSE);
}

// Makes sure the value of "input" is an object with a member for each data point of the device
// that forwards into it. It reads the forwards from the configurations, so forwards that
// ensureForward did not set count as well.
void DataLoggerAppImpl::ensureArrayInput()
{
    if (Logger::debugOn()) Logger::debug("[DataLoggerAppImpl::ensureArrayInput]\n");
    Device* device = _app ? _app->getDevice() : nullptr;
    if (!device) return;
    Dp* input = _app->getDpByName(DataLoggerApp::dpName_input);
    if (!input || !input->getCfg()) {
        if (Logger::debugOn()) Logger::debug("[DataLoggerAppImpl::ensureArrayInput] missing 'input'-dp\n");
        return;
    }
    // Stays null as long as nothing is missing, which then means that neither the default nor the
    // value is touched.
    std::unique_ptr<json::Value> newValue;
    for (const auto& fb : device->getFbs()) {
        if (!fb.second) continue;
        for (const auto& entry : fb.second->getDps()) {
            const Dp* dp = entry.second;
            if (!dp || !dp->getCfg()) continue;
            const auto& forwards = dp->getCfg()->getCfg().getForward();
            auto forward = forwards.find(sForwardDat);
            // Leaves out data points without targets before their URI is turned into text and the
            // target key is built.
            if (forward == forwards.end() || !forward->second || (*forward->second)().empty()) continue;
            const std::string dpUri = dp->getUri().toString();
            const auto& targets = (*forward->second)();
            if (targets.find(inputTarget(dpUri)) == targets.end()) continue;
            checkArrayInput(*input, dpUri, newValue);
        }
    }
    if (!newValue) return;
    if (Logger::debugOn())
        Logger::debug("[DataLoggerAppImpl::ensureArrayInput] >> %s\n",
                      util::JsonUtils::toLogExcerpt(*newValue).c_str());
    const json::Value* current = input->getCfg()->getCfg().getDefault();
    // The changeable configuration is only asked for when the default really differs. This must
    // come before the next line, which gives newValue away.
    if (!current || *current != *newValue) input->getCfgChangeable()->getCfgChangeable().setDefault(*newValue);
    BusCallbacks::valueReceived(input->getRID(), true, newValue.release(), false);
}

// Adds the data point's member to newValue if the current value lacks it. With a current value
// {"a/dat":1} and the URI "b", newValue becomes {"a/dat":1,"b/dat":null}; a further call for "c"
// adds to that same object.
void DataLoggerAppImpl::checkArrayInput(const Dp& input, const std::string& dpUri,
                                        std::unique_ptr<json::Value>& newValue)
{
    const json::Value* current = input.dat() ? input.dat()->getValue() : nullptr;
    if (Logger::debugOn())
        Logger::debug("[DataLoggerAppImpl::checkArrayInput] current value: %s <<-- %s\n",
                      current ? util::JsonUtils::toLogExcerpt(*current).c_str() : "null",
                      LogText::excerpt(dpUri).c_str());
    const bool isObject = current && current->isObject();
    // A missing current value or one that is no object cannot take members, so it is replaced by a
    // fresh object.
    if (!isObject && !newValue) newValue = std::make_unique<json::Value>(json::JT_Object);
    const std::string member = dpUri + sForwardDat;
    if (isObject && current->hasProperty(member)) return;
    // Starts from a copy of the current object, so values already received for other data points
    // survive the update.
    if (!newValue) newValue = std::make_unique<json::Value>(isObject ? *current : json::Value(json::JT_Object));
    (*newValue)[member] = json::Value();
}

} // namespace app
} // namespace driver
} // namespace kest
