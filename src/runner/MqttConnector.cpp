/*
 * Links an MQTT broker with the runner: messages below the request topic become RestRequests for
 * the in task, and requests passed to send are published as responses or events. One thread
 * connects, runs the library's loop with its callbacks and pauses between attempts, while send may
 * be called from other threads. A published message is tracked until the broker acknowledges it,
 * and its store id is then reported to the persistence task. _pauseMutex guards the loop's sleep
 * and the seal, _connectMutex the connect phase and _deliveryMutex the acknowledgements; where
 * locks nest, _connectMutex comes before _deliveryMutex, and the lock of the acknowledged ids
 * comes last.
 */
#include "runner/MqttConnector.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/MessageQueue.h"
#include "kest/base/MessageRouter.h"
#include "kest/base/Uri.h"
#include "kest/connector/MqttIn.h"
#include "kest/database/DatabaseMsg.h"
#include "kest/driver/ControlMessage.h"
#include "kest/json/Value.h"
#include "kest/rest/RestRequest.h"
#include "kest/util/UriUtils.h"
#include "runner/Runner.h"
#include "runner/RunnerLog.h"

#include <algorithm>
#include <utility>
#include <vector>
#include <cerrno>
#include <climits>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace kest {
namespace runner {

using base::LogText;
using base::Logger;

// The store ids acknowledged since the persistence task last took them: one message in
// its queue carries all that come meanwhile.
struct AcknowledgedIds {
    std::mutex mutex;
    std::vector<int64_t> ids;
    // True from the posting of an AcknowledgedMsg until its takeIds; guarded by the same mutex as
    // the ids.
    bool posted = false;
};

constexpr int32_t MqttConnector::qos;
constexpr int32_t MqttConnector::minKeepAlive;
const std::string MqttConnector::sRequest = "/request";
const std::string MqttConnector::sResponse = "/response";
const std::string MqttConnector::sEvent = "/event";
const std::string MqttConnector::sDefaultHost = "127.0.0.1";
const std::string MqttConnector::sDiscriminatorHeader = "X-discriminator";

namespace {

const char* const sFieldMsgId = "msgID";
const char* const sFieldReqId = "reqID";
const char* const sFieldStatus = "status";
const char* const sFieldError = "error";
const char* const sFieldMethod = "method";
const char* const sFieldHeaders = "headers";
const char* const sFieldBody = "body";

// The library is set up once for all connectors and cleaned up when the last one goes.
std::mutex gLibraryMutex;
int gLibraryUsers = 0;

// Called in the initialiser of the base class, because the library has to be set up before its
// client object is made. The pointer returned is valid only as long as the caller's clientId.
const char* useLibrary(const std::string& clientId)
{
    std::lock_guard<std::mutex> lock(gLibraryMutex);
    if (gLibraryUsers++ == 0) mosqpp::lib_init();
    return clientId.c_str();
}

void releaseLibrary()
{
    std::lock_guard<std::mutex> lock(gLibraryMutex);
    if (--gLibraryUsers == 0) mosqpp::lib_cleanup();
}

// Reads errno, so it has to be called before another system call can overwrite the value.
const char* errorText(int rc)
{
    // The library's text for a failed system call says nothing; the system's does.
    return rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosqpp::strerror(rc);
}

// One turn of the loop waits at most this long, so that a seal is answered soon.
const int sLoopTimeoutMs = 100;
int64_t steadyNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    // Eases the load of the spin on the core without giving up the thread, whose wake-up is the
    // cost to be avoided.
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// After the connection was given up: new attempts, only to deliver what is left, within
// the stop's bound.
const std::chrono::milliseconds sLongestDelayGivenUp(1000);

class AcknowledgedMsg : public database::DeliveredMsg {
public:
    explicit AcknowledgedMsg(std::shared_ptr<AcknowledgedIds> ids) : _ids(std::move(ids)) {}
    // Flag and ids change under one lock, so no id is lost in between: one settled before is in
    // the returned list, one settled after finds posted false and posts a new message. Ids 7, 8
    // and 9 settled before the call come back together.
    std::vector<int64_t> takeIds() override
    {
        std::lock_guard<std::mutex> lock(_ids->mutex);
        _ids->posted = false;
        return std::exchange(_ids->ids, {});
    }

private:
    // Shared, since the message may still lie in the store's queue when the connector is gone.
    std::shared_ptr<AcknowledgedIds> _ids;
};

} // namespace

MqttConnector::MqttConnector(const std::string& host, int32_t port, const std::string& mqttPrefix,
                             const std::string& clientId, bool cleanSession)
    : mosqpp::mosquittopp(useLibrary(clientId), cleanSession),
      _requestTopic(mqttPrefix + sRequest),
      _responseTopic(mqttPrefix + sResponse),
      _eventTopic(mqttPrefix + sEvent),
      _host(host),
      _port(port),
      _acknowledged(std::make_shared<AcknowledgedIds>())
{
    logAt(Logger::DEBUG, __FILE__, __LINE__, "MqttConnector::MqttConnector", "Enter %s:%d -> %s\n", host.c_str(), port,
          LogText::excerpt(mqttPrefix).c_str());
    logAt(Logger::DEBUG, __FILE__, __LINE__, "MqttConnector::MqttConnector", "Log level: %d\n",
          static_cast<int>(Logger::_logLevel.load()));
    if (mqttPrefix.empty()) logAt(Logger::WARN, __FILE__, __LINE__, "MqttConnector::MqttConnector", "mqttPrefix is empty\n");
    // Ports 0 and 65536, for example, are both replaced by the default; the log line shows the
    // value that was refused.
    if (_port < 1 || _port > 65535) {
        Logger::info("[MqttConnector::MqttConnector] port %d\n", _port);
        _port = Runner::defaultMqttPort;
    }
}

MqttConnector::~MqttConnector()
{
    if (Logger::debugOn()) Logger::debug("%08x[MqttConnector::~MqttConnector]Enter\n", threadId());
    bool running = false;
    {
        // Under the pause's lock: a thread between its look at the flag and its wait would
        // otherwise miss the wake-up and sleep out its whole pause.
        std::lock_guard<std::mutex> lock(_pauseMutex);
        // The old value tells whether a loop was ever started; without initMqtt there is no thread
        // to join.
        running = _loopRunning.exchange(false);
    }
    _pauseCondition.notify_all();
    // Comes after the flag is cleared, so that on_disconnect takes it for our own and does not
    // report a lost connection.
    disconnect();
    if (running && _loopThread.joinable()) {
        std::unique_lock<std::mutex> lock(_pauseMutex);
        // The two seconds only decide whether the warning is logged. The lock is given back before
        // the join because the thread needs it to set _loopEnded.
        if (!_pauseCondition.wait_for(lock, std::chrono::seconds(2), [this] { return _loopEnded; }))
            Logger::warning("[MQTT] fallback thread failed to join\n");
        lock.unlock();
        // The thread uses this object: it is waited for, however long it takes.
        _loopThread.join();
    }
    releaseLibrary();
    if (Logger::debugOn()) Logger::debug("%08x[MqttConnector::~MqttConnector]Leave\n", threadId());
}

void MqttConnector::setReconnectDelay(std::chrono::milliseconds first, std::chrono::milliseconds longest)
{
    _firstDelay = first;
    // The longest delay is never below the first: 5 s and 1 s give a constant 5 s.
    _longestDelay = std::max(first, longest);
}

void MqttConnector::initMqtt(int32_t keepAlive)
{
    if (Logger::debugOn()) Logger::debug("%08x[MqttConnector::initMqtt]Enter\n", threadId());
    _keepAlive = std::max(keepAlive, minKeepAlive);
    // An empty name or password is passed as null, which the library takes as none. A failure is
    // only logged, and the loop starts all the same.
    const int rc = username_pw_set(_username.empty() ? nullptr : _username.c_str(),
                                   _password.empty() ? nullptr : _password.c_str());
    if (rc != MOSQ_ERR_SUCCESS)
        Logger::warning("[MQTT] %s: %s (%ld)\n", "username_pw_set", errorText(rc), static_cast<long>(rc));
    startLoop();
}

void MqttConnector::startLoop()
{
    if (_loopRunning) {
        Logger::warning("[MqttConnector::startLoop] fallback thread already running\n");
        return;
    }
    Logger::info("[MQTT] fallback to frequently calling loop()\n");
    // The library's own thread is not used, so it has to be told that several threads call it:
    // send publishes while this loop runs.
    threaded_set(true);
    // Set before the thread starts, which would otherwise find it false and end at once.
    _loopRunning = true;
    _loopThread = std::thread(&MqttConnector::fallbackThread, this);
}

void MqttConnector::pause(std::chrono::milliseconds time)
{
    std::unique_lock<std::mutex> lock(_pauseMutex);
    // The predicate ends the pause early for a stop or a seal, and sends a spurious wake-up back
    // to sleep for the time left.
    _pauseCondition.wait_for(lock, time, [this] { return !_loopRunning.load() || _sealAsked; });
}

// Runs on the loop thread between two calls of loop(), so no on_message is under way and the
// arrival count stands still while it is compared.
void MqttConnector::answerSeal(bool linked)
{
    bool sealNow = false;
    {
        std::lock_guard<std::mutex> lock(_pauseMutex);
        if (!_sealAsked) return;
        _sealAsked = false;
        // If the caller had seen 12 arrivals and the count is now 13, the seal is refused unless
        // forced, and the caller can deal with the new message and ask again.
        sealNow = _sealed || _sealForce || _arrivals.load() == _sealArrivals;
        // Set before the disconnect below, so that on_disconnect returns early and does not end
        // the run.
        if (sealNow) _sealed = true;
        _sealResult = sealNow;
        _sealAnswered = true;
    }
    _pauseCondition.notify_all();
    // Before the next read: a message still coming is not acknowledged, the broker keeps it.
    if (sealNow && linked) disconnect();
}

void MqttConnector::fallbackThread()
{
    if (Logger::debugOn()) Logger::debug("[MqttConnector::fallbackThread] start\n");
    std::chrono::milliseconds delay = _firstDelay;
    bool linked = false;
    auto wait = [&] {
        // Without a connection the loop returns at once: a pause, not a spin.
        pause(delay);
        // With a first delay of 1 s and a longest of 30 s the pauses are 1, 2, 4, 8, 16 and then
        // 30 s. Once given up, the pauses that follow are capped at 1 s.
        delay = std::min(delay * 2, _givenUp ? std::min(_longestDelay, sLongestDelayGivenUp) : _longestDelay);
    };
    while (_loopRunning) {
        // Stands before every read, so a seal is looked at once per turn, whether there is a
        // connection or not.
        answerSeal(linked);
        if (!linked) {
            if (_sealed) {
                // Sealed, the thread has nothing left to do but wait for the destructor, which
                // ends the pause at once; the hour is just a long sleep.
                pause(std::chrono::hours(1));
                continue;
            }
            // Given up, a connection is made again only for what the library still holds:
            // another runner may have taken the client id over.
            if (_givenUp && getUnacknowledged() == 0) {
                pause(sLongestDelayGivenUp);
                continue;
            }
            linked = connectToBroker();
            if (!linked) {
                if (_terminateOnDisconnect) connectionLost();
                wait();
                continue;
            }
        }
        // Read before loop(), since the answer may go out while the callback is still returning.
        // The count has then moved already and awaitAnswer does not wait; read afterwards, it
        // would wait the full time for an answer already sent.
        const uint64_t publishedBefore = _published.load(std::memory_order_acquire);
        _handedOn = false;
        const int rc = loop(sLoopTimeoutMs, 1);
        if (rc == MOSQ_ERR_SUCCESS && _handedOn) awaitAnswer(publishedBefore);
        // Reset only when on_connect has set _connected, not when connect() returns: a broker that
        // accepts the connection and then drops it still meets growing pauses.
        if (_connected) delay = _firstDelay;
        if (rc == MOSQ_ERR_SUCCESS) continue;
        // The connection is gone; on_disconnect has told what follows.
        linked = false;
        if (Logger::debugOn())
            Logger::debug("[MqttConnector::fallbackThread] loop: %s (%ld)\n", errorText(rc), static_cast<long>(rc));
        if (_sealed) continue;
        if (_terminateOnDisconnect) connectionLost();
        wait();
    }
    if (Logger::debugOn()) Logger::debug("[MqttConnector::fallbackThread] end\n");
    std::lock_guard<std::mutex> lock(_pauseMutex);
    // Set under the lock, as both the destructor and seal wait on it; a seal asked too late for an
    // answer is released by this.
    _loopEnded = true;
    _pauseCondition.notify_all();
}

void MqttConnector::awaitAnswer(uint64_t publishedBefore)
{
    if (!_mayWait) return;
    const int64_t handed = steadyNanos();
    // After a miss the next request is not waited for. If that one was handed on at 15,000,000 ns
    // and its answer went out at 15,150,000, the 150,000 between them lie within the limit of
    // 200,000, and the following request is waited for again.
    if (!_answerWait.begin(handed, _lastPublished.load(std::memory_order_relaxed))) return;
    // Any publish ends the wait, not only the answer to this request. The acquire pairs with the
    // release in publishNow.
    while (_published.load(std::memory_order_acquire) == publishedBefore) {
        if (steadyNanos() - handed >= AnswerWait::waitNs) {
            _answerWait.missed(handed);
            return;
        }
        // Several pauses between two looks keep the spin from constantly pulling at the counter
        // that the sending thread has to write.
        for (int i = 0; i < 32; ++i) cpuRelax();
    }
}

bool MqttConnector::connectToBroker()
{
    const std::string& host = _host.empty() ? sDefaultHost : _host;
    if (Logger::debugOn()) Logger::debug("[MqttConnector::connectToBroker] synchronous connect\n");
    {
        std::lock_guard<std::mutex> lock(_connectMutex);
        // From here on send puts its messages into _deferred. As publishNow runs only under this
        // lock, no publish overlaps the connect, and as connect() itself runs without the lock, a
        // slow connect does not block the senders.
        _connecting = true;
    }
    const int rc = connect(host.c_str(), _port, _keepAlive);
    {
        // Before any later publish; without a connection they wait in the library as usual.
        std::lock_guard<std::mutex> lock(_connectMutex);
        // Cleared and emptied under one lock: a send arriving now waits until the deferred
        // messages are out, which keeps the order.
        _connecting = false;
        for (const Deferred& message : _deferred) {
            publishNow(message.topic, message.payload, message.storeId);
            {
                // Lowered only after publishNow has tracked the message, which may thus count
                // twice for a moment but never drops out of the count. Otherwise waitAcknowledged
                // could see 0 with a message still on its way.
                std::lock_guard<std::mutex> delivery(_deliveryMutex);
                --_deferredCount;
            }
            _deliveryCondition.notify_all();
        }
        _deferred.clear();
    }
    if (rc == MOSQ_ERR_SUCCESS) {
        // Each answer is one small packet: sent at once, not held back to be joined with
        // the next, which would cost a round trip of delayed acknowledgements every time.
        const int on = 1;
        ::setsockopt(socket(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return true;
    }
    Logger::warning("[MQTT] %s: %s (%ld)\n", "connect", errorText(rc), static_cast<long>(rc));
    return false;
}

void MqttConnector::connectionLost()
{
    // Both on_disconnect and the loop may report the same loss; the exchange lets only the first
    // one through.
    if (_givenUp.exchange(true)) return;
    Logger::info("lost connection to MQTT %s:%d - terminating now\n", _host.c_str(), _port);
    base::MessageRouter* router = _in ? _in->getMessageRouter() : nullptr;
    if (router) {
        auto* terminate = new driver::ControlMessage_terminate();
        // The router owns the message once it returns true. If it refuses, or there is no router,
        // nobody else can end the run, and the process exits here.
        if (router->send(terminate)) return;
        delete terminate;
    }
    Runner::exitProcess(Runner::exitConnectionLost);
}

// ---------------------------------------------------------------- callbacks

void MqttConnector::on_connect(int rc)
{
    if (Logger::debugOn()) Logger::debug("%08x[MqttConnector::on_connect]Enter\n", threadId());
    if (rc != 0) {
        Logger::info("%08x[MqttConnector::on_connect]Error %d\n", threadId(), rc);
        return;
    }
    if (_intakeClosed || _givenUp) {
        // Only what is left goes out; nothing new is asked for.
        _connected = true;
        Logger::info("connection to MQTT established to %s:%d, to deliver what is left\n", _host.c_str(), _port);
        return;
    }
    // Subscribed anew on each connect, as a clean session leaves the broker no memory of it. With
    // the prefix "site1" the filter "site1/request/#" matches "site1/request" itself and all
    // levels below it.
    const std::string subscription = _requestTopic + "/#";
    const int result = subscribe(nullptr, subscription.c_str(), qos);
    if (Logger::debugOn()) Logger::debug("%08x[MqttConnector::on_connect] %s\n", threadId(), subscription.c_str());
    if (result != MOSQ_ERR_SUCCESS) {
        Logger::warning("connection to MQTT failed to %s:%d : %s (%ld)\n", _host.c_str(), _port, errorText(result),
                        static_cast<long>(result));
        // Leaves _connected false, so the delay between attempts is not reset.
        return;
    }
    _connected = true;
    Logger::info("connection to MQTT established to %s:%d\n", _host.c_str(), _port);
}

void MqttConnector::on_disconnect(int rc)
{
    if (Logger::debugOn()) Logger::debug("%08x[MqttConnector::on_disconnect]Enter rc=%d\n", threadId(), rc);
    // Cleared for our own disconnects too, before the check that tells them from a lost
    // connection.
    _connected = false;
    // Our own disconnect as the connector goes or seals.
    if (!_loopRunning || _sealed) return;
    if (_terminateOnDisconnect) {
        connectionLost();
        return;
    }
    Logger::info("lost connection to MQTT %s:%d\n", _host.c_str(), _port);
}

void MqttConnector::on_publish(int mid)
{
    if (Logger::debugOn()) Logger::debug("[MqttConnector::on_publish]Enter mid=%d\n", mid);
    {
        std::lock_guard<std::mutex> lock(_deliveryMutex);
        const auto found = _unacknowledged.find(mid);
        if (found == _unacknowledged.end()) {
            // The acknowledgement can overtake the sender, which has its message id from publish
            // but has not reached track yet. The id is kept for track to find.
            _earlyAcks.insert(mid);
            return;
        }
        // Reported before it stops counting as unacknowledged: a stop that saw the count
        // reach 0 finds the report ahead of its own messages in the store's queue.
        settle(found->second);
        _unacknowledged.erase(found);
    }
    _deliveryCondition.notify_all();
}

// Meets on_publish in either order. If message 5 with store id 42 is not acknowledged yet, the
// pair is stored and on_publish settles it; if 5 is already among the early ones, 42 is settled
// here and nothing is stored.
void MqttConnector::track(int mid, int64_t storeId)
{
    {
        std::lock_guard<std::mutex> lock(_deliveryMutex);
        const auto early = _earlyAcks.find(mid);
        if (early == _earlyAcks.end()) {
            _unacknowledged.emplace(mid, storeId);
            return;
        }
        _earlyAcks.erase(early);
        settle(storeId);
    }
    _deliveryCondition.notify_all();
}

// Reports a stored message as done, whether it was acknowledged or can never be sent. Its callers
// may hold _deliveryMutex, so it must not take that lock itself.
void MqttConnector::settle(int64_t storeId)
{
    base::MessageQueue* queue = _deliveryQueue.load();
    // Store id 0 marks a message with nothing to report to the store.
    if (storeId == 0 || !queue) return;
    std::lock_guard<std::mutex> lock(_acknowledged->mutex);
    _acknowledged->ids.push_back(storeId);
    // The message already posted has not been taken yet and will carry this id as well.
    if (_acknowledged->posted) return;
    _acknowledged->posted = true;
    queue->push(new AcknowledgedMsg(_acknowledged));
}

size_t MqttConnector::getUnacknowledged()
{
    std::lock_guard<std::mutex> lock(_deliveryMutex);
    // Deferred messages have no message id yet, but count as open so that a stop does not overlook
    // them.
    return _unacknowledged.size() + _deferredCount;
}

bool MqttConnector::waitAcknowledged(std::chrono::milliseconds time)
{
    std::unique_lock<std::mutex> lock(_deliveryMutex);
    return _deliveryCondition.wait_for(lock, time,
                                       [this] { return _unacknowledged.empty() && _deferredCount == 0; });
}

// Works at the next connect, where on_connect then skips the subscription. One that already stands
// is not ended; seal is what stops the reading.
void MqttConnector::closeIntake() { _intakeClosed = true; }

// Asks the loop thread to stop reading, provided nothing has arrived beyond the count the caller
// knows, or in any case with force. False means refused or not answered in time, and the caller
// may ask again.
bool MqttConnector::seal(uint64_t arrivals, bool force, std::chrono::milliseconds time)
{
    std::unique_lock<std::mutex> lock(_pauseMutex);
    // With no loop running there is no reader to ask, so the seal holds at once.
    if (_sealed || !_loopRunning || _loopEnded) {
        _sealed = true;
        return true;
    }
    _sealAsked = true;
    _sealAnswered = false;
    _sealForce = force;
    _sealArrivals = arrivals;
    // The loop may answer before the lock is taken again; _sealAnswered keeps that answer for the
    // predicate of the wait.
    lock.unlock();
    _pauseCondition.notify_all();
    lock.lock();
    if (!_pauseCondition.wait_for(lock, time, [this] { return _sealAnswered || _loopEnded; })) {
        // Withdrawn, so that the loop does not seal later on after the caller has been told false.
        _sealAsked = false;
        return false;
    }
    // The loop ended without an answer, so nothing is read any more and the seal holds.
    if (!_sealAnswered) _sealed = true;
    return _sealed.load();
}

// Runs on the client library's thread, which must not see an exception: what one
// message makes fail is logged and the next is taken.
void MqttConnector::on_message(const struct mosquitto_message* message) try
{
    static const char* const function = "MqttConnector::on_message";
    logAt(Logger::DEBUG, __FILE__, __LINE__, function, "Enter\n");
    if (!message) return;
    if (_sealed) {
        if (Logger::debugOn()) Logger::debug("[MqttConnector::on_message] stopped - left to the broker\n");
        return;
    }
    // Counted before the message is judged, so one that is dropped below also changes the number
    // seal compares.
    ++_arrivals;
    const std::string topic = message->topic ? message->topic : "";
    // The payload is bytes with a length and no terminating zero; a null pointer or a length of 0
    // gives an empty text, which parse then judges.
    const std::string payload(static_cast<const char*>(message->payload),
                              message->payload && message->payloadlen > 0 ? static_cast<size_t>(message->payloadlen) : 0);
    if (Logger::traceOn()) {
        Logger::trace("[MqttConnector::%s]Topic: %s, Payload: %s\n", "on_message", LogText::excerpt(topic).c_str(),
                      LogText::messageExcerpt(payload, topic).c_str());
    }
    auto* request = new rest::RestRequest();
    if (Logger::traceOn()) Logger::trace("[MqttConnector::%s]Request: %p\n", "on_message", static_cast<void*>(request));
    request->setReceiveTime(nullptr);
    request->setTopic(topic);

    // One line for a message that gives no request: what it came on and why.
    auto drop = [&](const std::string& why) {
        delete request;
        Logger::warning("[MqttConnector::on_message] dropped a message on '%s': %s; payload %s\n",
                        LogText::excerpt(topic).c_str(), why.c_str(), LogText::messageExcerpt(payload, topic).c_str());
    };
    if (topic.compare(0, _requestTopic.size(), _requestTopic) != 0) {
        drop("not below the request topic");
        return;
    }
    // Under the prefix "site1" the topic "site1/request/devices/7" becomes the URI "/~/devices/7".
    request->setUri(base::Uri("/~" + topic.substr(_requestTopic.size())));
    std::string reason;
    if (!request->parse(payload, true, reason)) {
        drop(reason);
        return;
    }
    // Logged before the request is sent on, since afterwards it belongs to the in task and may
    // already be gone.
    if (Logger::debugOn())
        logAt(Logger::DEBUG, __FILE__, __LINE__, function, "Request: %s\n", request->toLogExcerpt().c_str());
    logAt(Logger::DEBUG, __FILE__, __LINE__, function, "Parse OK, MsgRouter: %p\n",
          static_cast<void*>(_in ? _in->getMessageRouter() : nullptr));
    // A false leaves the request with this method, which deletes it.
    if (!_in || !_in->send(request)) {
        Logger::warning("[MqttConnector::on_message] failed to send message\n");
        delete request;
        return;
    }
    // Set only for a request really handed on: it makes fallbackThread wait awake for the answer
    // after this turn of the loop.
    _handedOn = true;
    logAt(Logger::DEBUG, __FILE__, __LINE__, function, "Msg sent\n");
} catch (const std::exception& e) {
    Logger::error("[MqttConnector::on_message] a message failed: %s\n", LogText::excerpt(e.what()).c_str());
} catch (...) {
    Logger::error("[MqttConnector::on_message] a message failed: (unknown exception)\n");
}

void MqttConnector::on_subscribe(int mid, int qosCount, const int* grantedQos)
{
    // A granted QoS of -1 in the line means that the list was null or empty.
    if (Logger::debugOn())
        Logger::debug("%08x[MqttConnector::on_subscribe]Enter mid=%d qos_count=%d granted_qos=%d (%s)\n", threadId(),
                      mid, qosCount, grantedQos && qosCount > 0 ? grantedQos[0] : -1, grantedQos ? "OK" : "INVALID");
}

void MqttConnector::on_unsubscribe(int mid)
{
    if (Logger::debugOn()) Logger::debug("%08x[MqttConnector::on_unsubscribe]Enter mid=%d\n", threadId(), mid);
}

void MqttConnector::on_log(int level, const char* text)
{
    if (Logger::traceOn())
        Logger::trace("%08x[MqttConnector::on_log]Level %d: %s\n", threadId(), level,
                      LogText::excerpt(text ? text : "").c_str());
}

void MqttConnector::on_error() { Logger::warning("[MqttConnector::on_error] (unspecified)\n"); }

// ---------------------------------------------------------------- sending

std::string MqttConnector::topicOf(const rest::RestRequest& request) const
{
    // A topic set on the request wins over one built from its URI. With neither, the result is
    // empty, and send takes that as nothing to publish.
    if (request.hasTopic()) return request.getTopic();
    const base::Uri& uri = request.getUri();
    if (uri.getParts().empty()) return std::string();
    // With the prefix "site1", status 500 goes out below "site1/event" and any other status below
    // "site1/response".
    std::string topic = request.getHttpStatus() == 500 ? _eventTopic : _responseTopic;
    base::Uri rest;
    if (util::UriUtils::getSubPath(uri, 1, rest) && !rest.getParts().empty()) {
        rest.setAbsolute(true);
        topic += rest.toString();
    }
    return topic;
}

std::string MqttConnector::payloadOf(const rest::RestRequest& request)
{
    // Fields the request does not have are left out instead of written as null; the discriminator
    // header appears only for a value other than Standard.
    json::Value payload(json::JT_Object);
    if (request.hasMsgId()) payload[sFieldMsgId] = json::Value(static_cast<long long>(request.getMsgId()));
    if (request.hasReqId()) payload[sFieldReqId] = json::Value(static_cast<long long>(request.getReqId()));
    if (request.hasHttpStatus()) payload[sFieldStatus] = json::Value(request.getHttpStatus());
    if (request.hasError()) payload[sFieldError] = json::Value(request.getError());
    if (request.getMethod() != rest::NONE) payload[sFieldMethod] = json::Value(rest::toString(request.getMethod()));
    const rest::RestRequest::Discriminator discriminator = request.getDiscriminator();
    if (discriminator != rest::RestRequest::Standard)
        payload[sFieldHeaders][sDiscriminatorHeader] = json::Value(static_cast<int>(discriminator));
    const json::Value& body = request.getBody();
    if (!body.isNull()) payload[sFieldBody] = body;
    return payload.stringify(2);
}

// Only reads the request and does not delete it. Success means that the message was accepted,
// deferred or had no topic, not that the broker has it.
int MqttConnector::send(rest::RestRequest* request)
{
    if (!request) return MOSQ_ERR_INVAL;
    if (Logger::traceOn()) {
        Logger::trace("%08x[MqttConnector::send]Enter\n", threadId());
        const rest::RestRequest& constRequest = *request;
        Logger::trace("%08x[MqttConnector::send]Corvex: message Method: '%s', Uri: '%s', Topic: '%s', Body: '%s' \n",
                      threadId(), rest::toString(request->getMethod()).c_str(),
                      LogText::excerpt(request->getUri().toString()).c_str(),
                      LogText::excerpt(request->getTopic()).c_str(), constRequest.bodyToLogExcerpt().c_str());
    }
    const std::string topic = topicOf(*request);
    if (topic.empty()) {
        // Without a topic the message can never go out, so the store is told it is done and does
        // not keep it.
        settle(request->getStoreId());
        return MOSQ_ERR_SUCCESS;
    }
    const std::string payload = payloadOf(*request);
    if (Logger::debugOn())
        Logger::debug("[MqttConnector::send]Topic: %s, Content: '%s'\n", LogText::excerpt(topic).c_str(),
                      LogText::messageExcerpt(payload, topic).c_str());
    std::lock_guard<std::mutex> lock(_connectMutex);
    // Published with the lock held, so a connect cannot begin in the middle of it.
    if (!_connecting) return publishNow(topic, payload, request->getStoreId());
    // A failure when the message is published later is only logged there, since the sender has
    // already been told success.
    _deferred.push_back({topic, payload, request->getStoreId()});
    std::lock_guard<std::mutex> delivery(_deliveryMutex);
    ++_deferredCount;
    return MOSQ_ERR_SUCCESS;
}

int MqttConnector::publishNow(const std::string& topic, const std::string& payload, int64_t storeId)
{
    // Stays the result when the payload is longer than an int can tell the library; the cast would
    // otherwise give a wrong length.
    int rc = MOSQ_ERR_PAYLOAD_SIZE;
    int mid = 0;
    if (payload.size() <= static_cast<size_t>(INT_MAX))
        rc = publish(&mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos, false);
    // Stored before the count is released, so a loop thread that sees the new count sees this time
    // too. Both move for a failed publish as well, which ends the wait for an answer that will not
    // come.
    _lastPublished.store(steadyNanos(), std::memory_order_relaxed);
    _published.fetch_add(1, std::memory_order_release);
    // Without a connection the library keeps a message of QoS 1 and sends it once the
    // broker is back: sending it again would make two.
    if (rc == MOSQ_ERR_SUCCESS || (rc == MOSQ_ERR_NO_CONN && qos > 0)) {
        if (rc != MOSQ_ERR_SUCCESS && Logger::debugOn())
            Logger::debug("[MqttConnector::send] no connection: mid=%d goes out when the broker is back\n", mid);
        // Also for a message kept by the library without a connection: it counts as unacknowledged
        // until the broker has confirmed it after a reconnect.
        track(mid, storeId);
        return MOSQ_ERR_SUCCESS;
    }
    Logger::warning("[MqttConnector::send] publish on '%s' failed: %s (%ld)\n", LogText::excerpt(topic).c_str(),
                    errorText(rc), static_cast<long>(rc));
    // A stored message that can never go out is not kept for ever.
    if (!canRetry(rc)) settle(storeId);
    return rc;
}

// Lack of memory can pass, so the store keeps such a message; after any other error publishNow
// settles it.
bool MqttConnector::canRetry(int error) const { return error == MOSQ_ERR_NOMEM; }

} // namespace runner
} // namespace kest
