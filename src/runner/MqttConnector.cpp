#include "runner/MqttConnector.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/MessageRouter.h"
#include "kest/base/Uri.h"
#include "kest/connector/MqttIn.h"
#include "kest/driver/ControlMessage.h"
#include "kest/json/Value.h"
#include "kest/rest/RestRequest.h"
#include "kest/util/UriUtils.h"
#include "runner/Runner.h"
#include "runner/RunnerLog.h"

#include <algorithm>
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

const char* errorText(int rc)
{
    // The library's text for a failed system call says nothing; the system's does.
    return rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosqpp::strerror(rc);
}

bool debugOn() { return Logger::_logLevel >= Logger::DEBUG; }
bool traceOn() { return Logger::_logLevel >= Logger::TRACE; }

} // namespace

MqttConnector::MqttConnector(const std::string& host, int32_t port, const std::string& mqttPrefix,
                             const std::string& clientId, bool cleanSession)
    : mosqpp::mosquittopp(useLibrary(clientId), cleanSession),
      _requestTopic(mqttPrefix + sRequest),
      _responseTopic(mqttPrefix + sResponse),
      _eventTopic(mqttPrefix + sEvent),
      _host(host),
      _port(port)
{
    logAt(Logger::DEBUG, __FILE__, __LINE__, "MqttConnector::MqttConnector", "Enter %s:%d -> %s\n", host.c_str(), port,
          LogText::excerpt(mqttPrefix).c_str());
    logAt(Logger::DEBUG, __FILE__, __LINE__, "MqttConnector::MqttConnector", "Log level: %d\n",
          static_cast<int>(Logger::_logLevel.load()));
    if (mqttPrefix.empty()) logAt(Logger::WARN, __FILE__, __LINE__, "MqttConnector::MqttConnector", "mqttPrefix is empty\n");
    if (_port < 1 || _port > 65535) {
        Logger::info("[MqttConnector::MqttConnector] port %d\n", _port);
        _port = Runner::defaultMqttPort;
    }
}

MqttConnector::~MqttConnector()
{
    if (debugOn()) Logger::debug("%08x[MqttConnector::~MqttConnector]Enter\n", threadId());
    bool running = false;
    {
        // Under the pause's lock: a thread between its look at the flag and its wait would
        // otherwise miss the wake-up and sleep out its whole pause.
        std::lock_guard<std::mutex> lock(_pauseMutex);
        running = _loopRunning.exchange(false);
    }
    _pauseCondition.notify_all();
    disconnect();
    if (running && _loopThread.joinable()) {
        std::unique_lock<std::mutex> lock(_pauseMutex);
        if (!_pauseCondition.wait_for(lock, std::chrono::seconds(2), [this] { return _loopEnded; }))
            Logger::warning("[MQTT] fallback thread failed to join\n");
        lock.unlock();
        // The thread uses this object: it is waited for, however long it takes.
        _loopThread.join();
    }
    releaseLibrary();
    if (debugOn()) Logger::debug("%08x[MqttConnector::~MqttConnector]Leave\n", threadId());
}

void MqttConnector::setReconnectDelay(std::chrono::milliseconds first, std::chrono::milliseconds longest)
{
    _firstDelay = first;
    _longestDelay = std::max(first, longest);
}

void MqttConnector::initMqtt(int32_t keepAlive)
{
    if (debugOn()) Logger::debug("%08x[MqttConnector::initMqtt]Enter\n", threadId());
    _keepAlive = std::max(keepAlive, minKeepAlive);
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
    threaded_set(true);
    _loopRunning = true;
    _loopThread = std::thread(&MqttConnector::fallbackThread, this);
}

bool MqttConnector::pause(std::chrono::milliseconds time)
{
    std::unique_lock<std::mutex> lock(_pauseMutex);
    return _pauseCondition.wait_for(lock, time, [this] { return !_loopRunning.load(); });
}

void MqttConnector::fallbackThread()
{
    if (debugOn()) Logger::debug("[MqttConnector::fallbackThread] start\n");
    std::chrono::milliseconds delay = _firstDelay;
    bool linked = false;
    while (_loopRunning) {
        if (!linked) {
            if (_givenUp) {
                // Nothing more to do here but wait until the connector goes.
                pause(std::chrono::hours(1));
                continue;
            }
            linked = connectToBroker();
            if (!linked) {
                if (_terminateOnDisconnect) {
                    connectionLost();
                    continue;
                }
                if (pause(delay)) break;
                delay = std::min(delay * 2, _longestDelay);
                continue;
            }
        }
        const int rc = loop(-1, 1);
        if (_connected) delay = _firstDelay;
        if (rc == MOSQ_ERR_SUCCESS) continue;
        // The connection is gone; on_disconnect has told what follows.
        linked = false;
        if (debugOn())
            Logger::debug("[MqttConnector::fallbackThread] loop: %s (%ld)\n", errorText(rc), static_cast<long>(rc));
        if (_terminateOnDisconnect) {
            if (!_givenUp) connectionLost();
            continue;
        }
        // Without a connection the loop returns at once: a pause, not a spin.
        if (pause(delay)) break;
        delay = std::min(delay * 2, _longestDelay);
    }
    if (debugOn()) Logger::debug("[MqttConnector::fallbackThread] end\n");
    std::lock_guard<std::mutex> lock(_pauseMutex);
    _loopEnded = true;
    _pauseCondition.notify_all();
}

bool MqttConnector::connectToBroker()
{
    const std::string& host = _host.empty() ? sDefaultHost : _host;
    if (debugOn()) Logger::debug("[MqttConnector::connectToBroker] synchronous connect\n");
    const int rc = connect(host.c_str(), _port, _keepAlive);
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
    if (_givenUp.exchange(true)) return;
    Logger::info("lost connection to MQTT %s:%d - terminating now\n", _host.c_str(), _port);
    base::MessageRouter* router = _in ? _in->getMessageRouter() : nullptr;
    if (router) {
        auto* terminate = new driver::ControlMessage_terminate();
        if (router->send(terminate)) return;
        delete terminate;
    }
    Runner::exitProcess(0);
}

// ---------------------------------------------------------------- callbacks

void MqttConnector::on_connect(int rc)
{
    if (debugOn()) Logger::debug("%08x[MqttConnector::on_connect]Enter\n", threadId());
    if (rc != 0) {
        Logger::info("%08x[MqttConnector::on_connect]Error %d\n", threadId(), rc);
        return;
    }
    const std::string subscription = _requestTopic + "/#";
    const int result = subscribe(nullptr, subscription.c_str(), qos);
    if (debugOn()) Logger::debug("%08x[MqttConnector::on_connect] %s\n", threadId(), subscription.c_str());
    if (result != MOSQ_ERR_SUCCESS) {
        Logger::warning("connection to MQTT failed to %s:%d : %s (%ld)\n", _host.c_str(), _port, errorText(result),
                        static_cast<long>(result));
        return;
    }
    _connected = true;
    Logger::info("connection to MQTT established to %s:%d\n", _host.c_str(), _port);
}

void MqttConnector::on_disconnect(int rc)
{
    if (debugOn()) Logger::debug("%08x[MqttConnector::on_disconnect]Enter rc=%d\n", threadId(), rc);
    _connected = false;
    // Our own disconnect as the connector goes.
    if (!_loopRunning) return;
    if (_terminateOnDisconnect) {
        connectionLost();
        return;
    }
    Logger::info("lost connection to MQTT %s:%d\n", _host.c_str(), _port);
}

void MqttConnector::on_publish(int mid)
{
    if (debugOn()) Logger::debug("[MqttConnector::on_publish]Enter mid=%d\n", mid);
}

void MqttConnector::on_message(const struct mosquitto_message* message)
{
    static const char* const function = "MqttConnector::on_message";
    logAt(Logger::DEBUG, __FILE__, __LINE__, function, "Enter\n");
    if (!message) return;
    const std::string topic = message->topic ? message->topic : "";
    const std::string payload(static_cast<const char*>(message->payload),
                              message->payload && message->payloadlen > 0 ? static_cast<size_t>(message->payloadlen) : 0);
    if (traceOn()) {
        Logger::trace("[MqttConnector::%s]Topic: %s, Payload: %s\n", "on_message", LogText::excerpt(topic).c_str(),
                      LogText::excerpt(payload).c_str());
    }
    auto* request = new rest::RestRequest();
    if (traceOn()) Logger::trace("[MqttConnector::%s]Request: %p\n", "on_message", static_cast<void*>(request));
    request->setReceiveTime(nullptr);
    request->setTopic(topic);

    auto drop = [&](const char* why) {
        Logger::warning("%s", why);
        delete request;
        Logger::warning("MqttConnector::on_message cannot parse\n");
        Logger::warning("[MqttConnector::on_message] dropped: topic '%s', payload %s\n",
                        LogText::excerpt(topic).c_str(), LogText::excerpt(payload).c_str());
    };
    if (topic.compare(0, _requestTopic.size(), _requestTopic) != 0) {
        drop("[MqttConnector::on_message] Not correct corvex preamble\n");
        return;
    }
    request->setUri(base::Uri("/~" + topic.substr(_requestTopic.size())));
    // A REST message is a JSON object; the parser would take any JSON and drop what is not one.
    const size_t first = payload.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || payload[first] != '{' || !request->parse(payload, true)) {
        drop("[MqttConnector::on_message] Could not parse request\n");
        return;
    }
    if (debugOn()) logAt(Logger::DEBUG, __FILE__, __LINE__, function, "Request: %s\n", LogText::excerpt(request->toString()).c_str());
    logAt(Logger::DEBUG, __FILE__, __LINE__, function, "Parse OK, MsgRouter: %p\n",
          static_cast<void*>(_in ? _in->getMessageRouter() : nullptr));
    if (!_in || !_in->send(request)) {
        Logger::warning("[MqttConnector::on_message] failed to send message\n");
        delete request;
        return;
    }
    logAt(Logger::DEBUG, __FILE__, __LINE__, function, "Msg sent\n");
}

void MqttConnector::on_subscribe(int mid, int qosCount, const int* grantedQos)
{
    if (debugOn())
        Logger::debug("%08x[MqttConnector::on_subscribe]Enter mid=%d qos_count=%d granted_qos=%d (%s)\n", threadId(),
                      mid, qosCount, grantedQos && qosCount > 0 ? grantedQos[0] : -1, grantedQos ? "OK" : "INVALID");
}

void MqttConnector::on_unsubscribe(int mid)
{
    if (debugOn()) Logger::debug("%08x[MqttConnector::on_unsubscribe]Enter mid=%d\n", threadId(), mid);
}

void MqttConnector::on_log(int level, const char* text)
{
    if (traceOn())
        Logger::trace("%08x[MqttConnector::on_log]Level %d: %s\n", threadId(), level,
                      LogText::excerpt(text ? text : "").c_str());
}

void MqttConnector::on_error() { Logger::warning("[MqttConnector::on_error] (unspecified)\n"); }

// ---------------------------------------------------------------- sending

std::string MqttConnector::topicOf(const rest::RestRequest& request) const
{
    if (request.hasTopic()) return request.getTopic();
    const base::Uri& uri = request.getUri();
    if (uri.getParts().empty()) return std::string();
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

int MqttConnector::send(rest::RestRequest* request)
{
    if (!request) return MOSQ_ERR_INVAL;
    if (traceOn()) {
        Logger::trace("%08x[MqttConnector::send]Enter\n", threadId());
        const rest::RestRequest& constRequest = *request;
        Logger::trace("%08x[MqttConnector::send]Corvex: message Method: '%s', Uri: '%s', Topic: '%s', Body: '%s' \n",
                      threadId(), rest::toString(request->getMethod()).c_str(),
                      LogText::excerpt(request->getUri().toString()).c_str(), LogText::excerpt(request->getTopic()).c_str(),
                      LogText::excerpt(constRequest.getBody().stringify(2)).c_str());
    }
    const std::string topic = topicOf(*request);
    if (topic.empty()) return MOSQ_ERR_SUCCESS;
    const std::string payload = payloadOf(*request);
    if (debugOn())
        Logger::debug("[MqttConnector::send]Topic: %s, Content: '%s'\n", LogText::excerpt(topic).c_str(),
                      LogText::excerpt(payload).c_str());
    if (payload.size() > static_cast<size_t>(INT_MAX)) return MOSQ_ERR_PAYLOAD_SIZE;
    const int rc = publish(nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos, false);
    if (rc != MOSQ_ERR_SUCCESS)
        Logger::warning("[MqttConnector::send] publish on '%s' failed: %s (%ld)\n", LogText::excerpt(topic).c_str(),
                        errorText(rc), static_cast<long>(rc));
    return rc;
}

} // namespace runner
} // namespace kest
