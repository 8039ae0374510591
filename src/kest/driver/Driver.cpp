/*
 * Runs a field-bus driver as one task that takes a message at a time, passes it to the handler for
 * its kind and then commits the documents that changed. init() has to come before bus traffic: it
 * creates the bus interface, then the strategy that uses it, and last lets bus callbacks into the
 * task's queue. Reads and writes go out through the strategy and come back as callback messages.
 * Handlers share the call context, which is set before a step and cleared after the commit.
 * Messages to the host leave through the task's router.
 */
#include "kest/driver/Driver.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/MessageQueue.h"
#include "kest/base/MessageRouter.h"
#include "kest/base/TimerEventMessage.h"
#include "kest/base/TimerService.h"
#include "kest/database/DatabaseMsg.h"
#include "kest/driver/AppMessage.h"
#include "kest/driver/BusCallbacks.h"
#include "kest/driver/BusCommunicationStrategy_HiLoPrio.h"
#include "kest/driver/BusInterface.h"
#include "kest/driver/Channel.h"
#include "kest/driver/Command.h"
#include "kest/driver/ControlMessage.h"
#include "kest/driver/Device.h"
#include "kest/driver/DriverImpl.h"
#include "kest/driver/Dp.h"
#include "kest/driver/Fb.h"
#include "kest/driver/Network.h"
#include "kest/driver/NetworkInterface.h"
#include "kest/driver/app/ScannerApp.h"
#include "kest/driver/RelatedObjectListenerImpl.h"
#include "kest/driver/RelatedObjectTable.h"
#include "kest/driver/RestClient.h"
#include "kest/driver/SysLogger.h"
#include "kest/json/Value.h"
#include "kest/rest/RestRequest.h"
#include "kest/schema/fragment/Cmd.h"
#include "kest/util/UriUtils.h"

#include <cctype>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <unistd.h>

namespace kest {
namespace driver {

using base::Logger;
using base::LogText;

const std::string Driver::str_unknown = "unknown";

Driver* Driver::s_instance = nullptr;

namespace {

// The escaped command name is appended to this, so a command "ping" gives "/service/ping";
// calculateUri() of the command makes the full URI from it.
const std::string sServicePrefix = "/service/";

} // namespace

// Sends through whatever router the task has at the time, so that the driver's own
// requests follow the router the runner sets after construction.
class Driver::OwnRouter : public base::MessageRouter {
public:
    explicit OwnRouter(Driver& driver) : _driver(driver) {}
    bool send(base::Message* message) override
    {
        // Without a router the result is false and the message is left untouched, so it is not
        // deleted here.
        base::MessageRouter* router = _driver.getMessageRouter();
        return router && router->send(message);
    }

private:
    Driver& _driver;
};

// Members are built in the order the header declares them, not in the order of this list.
// _ownRouter is declared before _pendingRequests, which takes its pointer; swapping the two
// declarations would pass on a pointer that is not set yet.
Driver::Driver()
    : _impl(new DriverImpl(*this)), _timerService(base::TimerService::getInstance()), _ownRouter(new OwnRouter(*this)),
      _pendingRequests(new PendingRestRequestHandler(_ownRouter.get())), _relatedObjectTable(new RelatedObjectTable()),
      _relatedObjectListener(new RelatedObjectListenerImpl()), _sysLogger(new SysLogger(this))
{
    _relatedObjectTable->setListener(_relatedObjectListener.get());
    setDriver(this);
    s_instance = this;
}

Driver::~Driver()
{
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[Driver::~Driver] ---=== DRIVER DESTRUCTOR ===---\n");
    // The loop works on everything below; it must be over first.
    stop();
    _timerService->getTimerThread().stop();
    _timerService->clearTargetQueue(getMessageQueue());
    // The callback queue is shared by the process. It is taken out only while it is still this
    // driver's, so that a driver which registered later keeps receiving its callbacks.
    if (BusCallbacks::GetDriverMessageQueue() == getMessageQueue()) BusCallbacks::setDriverMessageQueue(nullptr);
    _continueTimer.stop();
    // The documents drop their subscriptions on their way out: they go before the table.
    for (auto& entry : _devices) delete entry.second;
    for (auto& entry : _channels) delete entry.second;
    for (auto& entry : _networks) delete entry.second;
    // The maps hold plain owning pointers: clear() frees no object, it only drops the pointers
    // that the loops above have already deleted.
    _devices.clear();
    _channels.clear();
    _networks.clear();
    _relatedObjectTable->removeAll(getRID());
    setDriver(nullptr);
    // The strategy was handed the bus interface in init(), so it goes first and never outlives
    // what it points to.
    delete _busCommunicationStrategy;
    _busCommunicationStrategy = nullptr;
    delete _busInterface;
    _busInterface = nullptr;
    // When a second driver was constructed meanwhile, the pointer is already that driver's and
    // must stay.
    if (s_instance == this) s_instance = nullptr;
}

Driver* Driver::_getInstance() { return s_instance; }

RestClient& Driver::getRestClient()
{
    // Created without a lock, so the first call must not come from two threads at once. The
    // pending requests it refers to exist since construction.
    if (!_restClient) _restClient.reset(new RestClient(*_pendingRequests));
    return *_restClient;
}

const char* Driver::toString(DriverFlag flag)
{
    // There is no default branch, so a compiler can warn when a new flag is missing here. A
    // combination such as 3 matches no case and gives "(unknown)".
    switch (flag) {
    case DF_EnableFormatting: return "DF_EnableFormatting";
    case DF_EnableInheritFbs: return "DF_EnableInheritFbs";
    case DF_DisableMinPropagationThreshold: return "DF_DisableMinPropagationThreshold";
    case DF_EnableReturnRawValueChanges: return "DF_EnableReturnRawValueChanges";
    }
    return "(unknown)";
}

void Driver::setDriverFlag(DriverFlag flag, bool on)
{
    // Only a real change is logged at info level; setting a flag to the state it already has does
    // nothing. With flags 5 (1 and 4), switching off 4 gives 5 & ~4 = 1.
    if (on && !hasDriverFlag(flag)) {
        Logger::info("Enabling driver flag %s\n", toString(flag));
        _driverFlags |= flag;
    } else if (!on && hasDriverFlag(flag)) {
        Logger::info("Disabling driver flag %s\n", toString(flag));
        _driverFlags &= ~static_cast<uint32_t>(flag);
    }
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("Driver flags: %ld\n", static_cast<long>(_driverFlags));
}

const std::map<std::string, base::JsonSchema*>& Driver::getRelatedObjectCache() const
{
    return _relatedObjectTable->getCache();
}

// ---------------------------------------------------------------- the task

void Driver::init()
{
    setDriver(this);
    _timerService->setTargetQueue(getMessageQueue());
    _timerService->init();
    // A plug-in's factory may return null. The driver then runs without a bus: the null is stored,
    // and the calls that need a strategy check for it.
    BusInterface* busInterface = createBusInterface();
    if (busInterface) {
        busInterface->setDriver(this);
        busInterface->init();
    }
    // Stored only after its init(), so getBusInterface() does not return it during that call. It
    // must be stored before the strategy is set up, which receives _busInterface below.
    setBusInterface(busInterface);
    BusCommunicationStrategy* strategy = createBusCommunicationStrategy();
    if (strategy) {
        strategy->setDriver(this);
        strategy->setBusInterface(_busInterface);
        strategy->init();
    }
    setBusCommunicationStrategy(strategy);
    // Comes last, so that callbacks reach this queue only when interface and strategy are in
    // place.
    BusCallbacks::setDriverMessageQueue(getMessageQueue());
}

// The last guard between a handler and the task's loop: whatever the step throws ends here, and
// the result is false. The request is given only for REST messages, where it adds its method, URI
// and excerpt to the log.
template <class F>
bool Driver::guarded(F step, const rest::RestRequest* request)
{
    const char* failure = nullptr;
    // Declared outside the try block because `failure` may point into it. The caught exception is
    // gone once its catch block ends, so its text has to be copied.
    std::string text;
    try {
        step();
        return true;
    } catch (const char* thrown) {
        failure = thrown ? thrown : "(null)";
    } catch (const std::string& thrown) {
        text = thrown;
        failure = text.c_str();
    } catch (const std::exception& e) {
        text = e.what();
        failure = text.c_str();
    } catch (...) {
        failure = "(unknown exception)";
    }
    Logger::error("Cannot process message: %s\n", LogText::excerpt(failure).c_str());
    if (!request) return false;
    Logger::error("message: %s %s %s\n", rest::toString(request->getMethod()).c_str(),
                  LogText::excerpt(request->getUri().toString()).c_str(), request->toLogExcerpt().c_str());
    // The host protocol has no answer for a failed request; say so, since the host waits.
    if (request->hasReqId())
        Logger::warning("[Driver::process] no answer is sent for reqID %lld\n",
                        static_cast<long long>(request->getReqId()));
    return false;
}

void Driver::process(base::Message& message)
{
    // The tests run from top to bottom and the first matching type wins. The context is set before
    // the step, so the handler can already ask what caused it. A message of no listed type runs no
    // handler, but the commit still follows.
    if (dynamic_cast<base::TimerEventMessage*>(&message)) {
        _callContext.setTimer(true);
        guarded([&] { _timerService->process(message); }, nullptr);
    } else if (auto* callback = dynamic_cast<BusCallbackMessage*>(&message)) {
        _callContext.setMessage(&message);
        guarded([&] { processBusCallback(*callback); }, nullptr);
    } else if (auto* request = dynamic_cast<rest::RestRequest*>(&message)) {
        _callContext.setRestRequest(request);
        processTimedRestRequest(*request);
    } else if (auto* control = dynamic_cast<ControlMessage*>(&message)) {
        _callContext.setMessage(&message);
        guarded([&] { processControlMessage(*control); }, nullptr);
    } else if (auto* app = dynamic_cast<AppMessage*>(&message)) {
        _callContext.setMessage(&message);
        guarded([&] { app->execute(*_impl); }, nullptr);
    } else if (auto* report = dynamic_cast<database::DatabaseReportMsg*>(&message)) {
        _callContext.setMessage(&message);
        guarded([&] { report->execute(*_impl); }, nullptr);
    }
    // Guarded on its own, so changes made before a step failed are still committed, and a failing
    // commit does not end the task. The context is still set here and is cleared afterwards.
    guarded([&] { commit(); }, nullptr);
    // The message is deleted after this returns.
    _callContext.clear();
}

void Driver::processTimedRestRequest(rest::RestRequest& request)
{
    // The time the request has used before its handling starts, which is its wait in the queue.
    // The same clock is read again at the end, and the difference is the handling itself.
    const int32_t queued = request.getProcessingTime(nullptr);
    const rest::Method method = request.getMethod();
    std::string uri;
    if (Logger::_logLevel >= Logger::DEBUG) {
        uri = LogText::excerpt(request.getUri().toString());
        Logger::debug("[Driver::process] %s %s --> start after %d ms\n", rest::toString(method).c_str(), uri.c_str(),
                      queued);
    }
    // A failed request has been logged by guarded() and gets no completion line.
    if (!guarded([&] { processRestRequest(request); }, &request)) return;
    const int32_t total = request.getProcessingTime(nullptr);
    const int32_t processing = total - queued;
    // Slow requests show up without debug logging. With queue 40 ms and total 1240 ms the handling
    // took 1200 ms and is logged as INFO; 999 ms is still DEBUG, 1000 ms is INFO.
    const Logger::Level level = processing < 1000 ? Logger::DEBUG : Logger::INFO;
    if (Logger::_logLevel < level) return;
    // Empty when debug logging was off at the start; the text is built only now that the line will
    // really be written.
    if (uri.empty()) uri = LogText::excerpt(request.getUri().toString());
    Logger::log(level, "[Driver::process] completion time %s %s --> Total=%d ms (queue=%d ms, proc=%d ms)\n",
                rest::toString(method).c_str(), uri.c_str(), total, queued, processing);
}

// ---------------------------------------------------------------- commit

void Driver::keysUpdated() {}

void Driver::commitCfg()
{
    // The qualified name matters: a plain commit() would call Driver::commit(), which calls this
    // method again without end.
    if (!isInterfaceMode(DIM_Corvex)) Document::commit();
}

void Driver::commitNetworks()
{
    for (auto& entry : _networks) entry.second->commit();
}

void Driver::commitChannels()
{
    for (auto& entry : _channels) entry.second->commit();
}

void Driver::commitDevices()
{
    for (auto& entry : _devices) entry.second->commit();
}

void Driver::commit()
{
    commitCfg();
    commitNetworks();
    commitChannels();
    // Only the devices on the list are committed, not the whole map, since this runs after every
    // message and there can be many devices.
    _impl->commitListedDevices();
    if (_impl->getDirtyDeviceCount() == 0) return;
    if (Logger::_logLevel >= Logger::DEBUG) {
        Logger::debug("[Driver::commit]**********************************************\n");
        Logger::debug("[Driver::commit]***     MISMATCHING DIRTY DEVICE COUNT     ***\n");
        Logger::debug("[Driver::commit]**********************************************\n");
    }
    // A count above zero after the listed devices were committed means that counter and list
    // disagree. Counter and flags are both set back, whatever the log level, so that the next
    // commit starts from zero.
    _impl->setDirtyDeviceCount(0);
    for (auto& entry : _devices) entry.second->setCfgChanged(false);
}

// ---------------------------------------------------------------- timers

void Driver::startContinueTimer() { _continueTimer.start(this, _continueCallsTimeout, false); }

void Driver::stopContinueTimer() { _continueTimer.stop(); }

void Driver::setContinueCallsTimeout(int32_t ms)
{
    _continueCallsTimeout = ms;
    // A running timer is started again to take the new period at once; a stopped one stays stopped
    // and uses it at its next start.
    if (_continueTimer.getRunning()) startContinueTimer();
}

void Driver::setCommandRetryTime(int32_t ms)
{
    _commandRetryTime = ms;
    // No period: the timers stop by themselves at their next expiry.
    if (ms <= 0) return;
    // Reaches the devices registered at this moment.
    for (auto& entry : _devices) entry.second->startCommandRetryTimer(ms);
}

bool Driver::beforeTimer(base::Timer& timer)
{
    _callContext.setTimer(true);
    // Timers are told apart by address. Only the continue timer is dealt with here, and it counts
    // as handled even when there is no strategy to continue.
    if (&timer != &_continueTimer) return false;
    if (_busCommunicationStrategy) _busCommunicationStrategy->continueCalls();
    return true;
}

void Driver::onTimer(base::Timer&)
{
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("unhandled timer\n");
}

// ---------------------------------------------------------------- bus

void Driver::setBusInterface(BusInterface* busInterface)
{
    // Passing the current object again must not delete it, or the driver would keep a pointer to
    // freed memory.
    if (busInterface != _busInterface) delete _busInterface;
    _busInterface = busInterface;
}

void Driver::setBusCommunicationStrategy(BusCommunicationStrategy* strategy)
{
    if (strategy != _busCommunicationStrategy) delete _busCommunicationStrategy;
    _busCommunicationStrategy = strategy;
}

void Driver::readFromBus(Dp& dp, bool lowPrio)
{
    if (_busCommunicationStrategy) _busCommunicationStrategy->readFromBus(dp, lowPrio);
}

void Driver::writeToBus(Dp& dp, bool lowPrio, int32_t timeLimit, const json::Value& value)
{
    if (_busCommunicationStrategy) _busCommunicationStrategy->writeToBus(dp, lowPrio, timeLimit, value);
}

void Driver::processBusCallback(BusCallbackMessage& message)
{
    // Each kind goes to a virtual method of its own, so a plug-in can replace one without touching
    // the others. An unknown kind is only traced.
    if (auto* proceed = dynamic_cast<BusCallbackMessage_continueCalls*>(&message))
        processBusCallback_continueCalls(*proceed);
    else if (auto* acknowledge = dynamic_cast<BusCallbackMessage_writeAcknowledge*>(&message))
        processBusCallback_writeAcknowledge(*acknowledge);
    else if (auto* received = dynamic_cast<BusCallbackMessage_valueReceived*>(&message))
        processBusCallback_valueReceived(*received);
    else if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[Driver::processBusCallback] (unknown)\n");
}

void Driver::processBusCallback_continueCalls(BusCallbackMessage_continueCalls&)
{
    if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[Driver::processBusCallback_continueCalls]\n");
    if (_busCommunicationStrategy) _busCommunicationStrategy->continueCalls();
}

namespace {
// Callbacks carry a number instead of a pointer, because the data point may be gone by the time
// the message is taken from the queue. A number that belongs to another kind of object gives null
// through the cast.
Dp* findDp(int64_t rid) { return dynamic_cast<Dp*>(base::Unique::find(rid)); }
} // namespace

void Driver::processBusCallback_writeAcknowledge(BusCallbackMessage_writeAcknowledge& message)
{
    if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[Driver::processBusCallback_writeAcknowledge]\n");
    Dp* dp = findDp(message.getRID());
    if (dp) dp->busWriteAcknowledge(message.getSuccess());
}

void Driver::processBusCallback_valueReceived(BusCallbackMessage_valueReceived& message)
{
    Dp* dp = findDp(message.getRID());
    if (Logger::_logLevel >= Logger::DEBUG) {
        // Read before releaseValue() below takes the value out of the message.
        const json::Value* value = message.getValue();
        // Without its data point nobody knows whether the value is a secret.
        const std::string shown = !value ? "(null)" : dp ? dp->logValue(value) : "***";
        Logger::debug("[Driver::processBusCallback_valueReceived] dp-RID:%lld, success=%ld, invalid=%ld, value=%s\n",
                      static_cast<long long>(message.getRID()), static_cast<long>(message.getSuccess()),
                      static_cast<long>(message.getInvalid()), shown.c_str());
    }
    if (!dp) return;
    Device* device = dp->getDevice();
    // A value from the bus does not by itself make the device count as changed.
    const bool changed = device && device->getCfgChanged();
    // The message gives up its value here, so nothing after this line may read it from the
    // message.
    dp->busValueReceived(message.getSuccess(), message.releaseValue(), message.getInvalid());
    dp->commit();
    // Put back only after the commit of the data point. A device that was unchanged is unchanged
    // again, and one with changes still waiting keeps its mark.
    if (device) device->setCfgChanged(changed);
}

// ---------------------------------------------------------------- control

void Driver::processControlMessage(ControlMessage& message) { message.execute(*this); }

void Driver::onDriverInitialized() {}

void Driver::onTerminate(ControlMessage_terminate&) {}

void Driver::handleTerminate(ControlMessage_terminate& message)
{
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[Driver::handleTerminate]\n");
    onTerminate(message);
    // When the router takes the response, the method returns and the process goes on. Otherwise no
    // one can be told, and the process ends here without running destructors.
    if (sendMessage(new ControlResponse_terminate())) return;
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[Driver::handleTerminate] _exit(0)\n");
    // _exit skips the stdio buffers: what was written so far must not be lost.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
}

// ---------------------------------------------------------------- factories

BusCommunicationStrategy* Driver::createBusCommunicationStrategy() { return new BusCommunicationStrategy_HiLoPrio(); }
BusInterface* Driver::createBusInterface() { return new BusInterface(); }
Network* Driver::createNetwork(const schema::Network*) { return new Network(); }
Channel* Driver::createChannel(const schema::Channel*) { return new Channel(); }
Device* Driver::createDevice(const schema::Device* document)
{
    static const std::string localInterface = "/NI/local.json";
    // Without document or meta the type is empty and a plain Device results. The reference keeps
    // the temporary string alive until the end of the method.
    const std::string& type = document && document->getMeta() ? document->getMeta()->getType() : std::string();
    // The size test comes first, because the subtraction would wrap around for a shorter type.
    // "x/NI/local.json" has 15 characters and the suffix 14, so the comparison starts at index 1
    // and matches.
    if (type.size() >= localInterface.size() &&
        type.compare(type.size() - localInterface.size(), localInterface.size(), localInterface) == 0)
        return new NetworkInterfaceDevice();
    return new Device();
}
Fb* Driver::createFb(Device& device, const std::string&, const schema::fragment::DeviceFb* fragment)
{
    static const std::string scanner = "scanner";
    static const std::string scannerSegment = "/scanner/";
    // The scanner is possible only on a network interface device; without a fragment there is no
    // type to look at.
    if (device.getCategory() != Device::Cat_NetworkInterface || !fragment) return new Fb();
    const std::string& type = fragment->getMeta().getType();
    bool endsWithScanner = type.size() >= scanner.size();
    // Compares the last seven characters regardless of case: for "abcScanner" it starts at index
    // 3, and 'S' becomes 's'. The cast is needed because tolower() is undefined for negative char
    // values.
    for (size_t i = 0; endsWithScanner && i < scanner.size(); ++i)
        endsWithScanner = std::tolower(static_cast<unsigned char>(type[type.size() - scanner.size() + i])) == scanner[i];
    // Unlike the ending, the "/scanner/" segment must be in lower case.
    if (endsWithScanner || type.find(scannerSegment) != std::string::npos) return new app::ScannerApp();
    return new Fb();
}
Dp* Driver::createDp(Fb&, const std::string&, const schema::fragment::DeviceDp*) { return new Dp(); }
Command* Driver::createCommand(const std::string&, const schema::fragment::Cmd*) { return new Command(); }
void Driver::onUnrelatedObjectUpdate(const base::Uri&, const base::JsonSchema&) {}
void Driver::onUnrelatedObjectDelete(const base::Uri&) {}
AbstractKeyDB* Driver::getKeyDB() { return nullptr; }
database::Database* Driver::createDatabase() { return nullptr; }

// ---------------------------------------------------------------- sending

bool Driver::sendMessage(base::Message* message)
{
    if (!message) return false;
    base::MessageRouter* router = getMessageRouter();
    if (router && router->send(message)) return true;
    // The message is used up in either case, so callers such as sendRestResponse() can ignore the
    // result but must not touch the pointer afterwards.
    delete message;
    return false;
}

rest::RestRequest* Driver::createMessage(int32_t method, const base::Uri& uri, int32_t status)
{
    auto* message = new rest::RestRequest();
    message->setMethod(static_cast<rest::Method>(method));
    message->setUri(uri);
    message->setHttpStatus(status);
    return message;
}

void Driver::sendRestResponse(const rest::RestRequest& request, int32_t status)
{
    if (!isInterfaceMode(DIM_Corvex)) return;
    rest::RestRequest* message = createMessage(status == 200 ? rest::DELETE : rest::PUT, request.getUri(), status);
    sendMessage(message);
}

bool Driver::sendServiceCommandResponse(Command& command)
{
    const schema::fragment::Cmd* cmd = command.getCmd();
    if (!cmd) return false;
    // The name is escaped because it becomes part of a URI text. The result of sendMessage() is
    // not passed on: true means that there was a fragment to answer with.
    rest::RestRequest* message =
        createMessage(rest::PUT, command.calculateUri(sServicePrefix + base::Uri::escapePart(command.getName())), 200);
    json::Value body;
    cmd->toJson(body);
    message->swapBody(body);
    sendMessage(message);
    return true;
}

void Driver::postStateCommand(const std::string& name, const std::string& documentId,
                              const schema::fragment::Cmd& fragment)
{
    // The empty URI is a placeholder that sendStateCommand() fills in.
    rest::RestRequest* request = createMessage(rest::POST, base::Uri(), 0);
    json::Value body;
    fragment.toJson(body);
    request->swapBody(body);
    sendStateCommand(name, documentId, request);
}

void Driver::deleteStateCommand(const std::string& name, const std::string& documentId)
{
    sendStateCommand(name, documentId, createMessage(rest::DELETE, base::Uri(), 0));
}

void Driver::sendStateCommand(const std::string& name, const std::string& documentId, rest::RestRequest* request)
{
    // Holds the request from the start, so it is freed if building the URI throws.
    std::unique_ptr<rest::RestRequest> owned(request);
    if (!owned) return;
    base::Uri uri;
    // Id and name are set as whole parts, so they are not escaped here as the name in
    // sendServiceCommandResponse() is. Id "17" and name "x" give "/~/cmd/17/state/x".
    uri.getParts() = {util::UriUtils::str_tilde, util::UriUtils::str_command, documentId,
                      util::UriUtils::str_command_state, name};
    owned->setUri(uri);
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("POST %s\n", owned->toLogExcerpt().c_str());
    getRestClient().send(owned.release(), nullptr);
}

// ---------------------------------------------------------------- service commands

void Driver::afterServiceCommand(Command& command)
{
    DriverImpl& impl = *_impl;
    // The handlers are tried in this order, and the first that returns true ends the search. The
    // document's own handling sees only commands that all of them declined.
    if (impl.handlePing(command) || impl.handleGetDoc(command) || impl.handleGetStateCmd(command) ||
        impl.handleGetRelated(command) || impl.handleSetLogLevel(command) || impl.handleDriverInited(command) ||
        impl.handleDebugMem(command))
        return;
    Document::afterServiceCommand(command);
}

// ---------------------------------------------------------------- initialisation

void Driver::setDriverInited()
{
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[Driver::setDriverInited]\n");
    Logger::info("Driver initialization complete\n");
    // Set before the calls below, so that code they run already finds isDriverInitialized() true.
    _driverInitialized = true;
    // Runs the handler for reading the about object with a blank request, although the host has
    // not asked for it.
    rest::RestRequest empty;
    processRestGetAbout(empty);
    onDriverInitialized();
    // Comes after onDriverInitialized(), so channels that a plug-in adds in that hook are told as
    // well.
    for (auto& entry : _channels) entry.second->handleDriverInited();
}

void Driver::resetDriverInited()
{
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[Driver::resetDriverInited]\n");
    Logger::info("Driver initialization complete\n");
    _driverInitialized = true;
}

} // namespace driver
} // namespace kest
