#pragma once

#include "kest/connector/MqttSender.h"
#include "runner/AnswerWait.h"

#include <mosquittopp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kest {
namespace base {
class MessageQueue;
}
namespace connector {
class MqttIn;
}
namespace runner {

struct AcknowledgedIds;

// The runner's one connection to the MQTT broker. Every message below the request topic
// becomes a REST request for the in task; every message the out task hands to send() is
// published as JSON on the response topic, or on the event topic for status 500, followed
// by the rest of its URI.
//
// One loop thread of its own connects, runs the client library's loop (which calls every
// callback) and, while there is no connection, waits before it tries again. Towards an
// ordinary host a lost (or never made) connection ends the driver through the terminate
// handshake; towards a corvex host the connector reconnects with a growing pause, and the
// broker then delivers what the host sent meanwhile to the persistent session.
//
// Every publish is made once: one that the library keeps while the broker is away goes out
// when it is back. The connector counts the publishes the broker has not acknowledged yet
// and reports those of stored messages, once acknowledged, to the persistence task. A stop
// first closes the intake (no new subscription; what the library has already acknowledged
// is still handed on), waits for the acknowledgements, then seals: the connection ends
// between two turns of the loop, so what the broker sends later stays with the broker.
class MqttConnector : public mosqpp::mosquittopp, public connector::MqttSender {
public:
    static constexpr int32_t qos = 1;
    static constexpr int32_t minKeepAlive = 60;
    static const std::string sRequest;  // "/request"
    static const std::string sResponse; // "/response"
    static const std::string sEvent;    // "/event"
    static const std::string sDefaultHost;
    static const std::string sDiscriminatorHeader; // "X-discriminator"

    MqttConnector(const std::string& host, int32_t port, const std::string& mqttPrefix, const std::string& clientId,
                  bool cleanSession);
    ~MqttConnector() override;
    MqttConnector(const MqttConnector&) = delete;
    MqttConnector& operator=(const MqttConnector&) = delete;

    // --- set before initMqtt ---
    // Not owned.
    void setInTask(connector::MqttIn* in) { _in = in; }
    void setUsername(const std::string& username) { _username = username; }
    void setPassword(const std::string& password) { _password = password; }
    void setTerminateOnDisconnect(bool on) { _terminateOnDisconnect = on; }
    // The first pause before a new connection attempt; it doubles up to the longest.
    void setReconnectDelay(std::chrono::milliseconds first, std::chrono::milliseconds longest);

    // Sets the credentials and starts the loop thread, which connects.
    void initMqtt(int32_t keepAlive);
    void startLoop();

    // 0 when the message was handed to the client library (also while the broker is away:
    // the library sends it when it is back), else the library's error code.
    int send(rest::RestRequest* request) override;
    // Only a lack of memory: every other refusal would be repeated.
    bool canRetry(int error) const override;

    // --- delivery ---
    // Where the acknowledgements of stored messages go (the persistence task's queue);
    // not owned. Set before initMqtt.
    void setDeliveryQueue(base::MessageQueue* queue) { _deliveryQueue = queue; }
    size_t getUnacknowledged();
    // Waits until the broker has acknowledged every publish; false after the time.
    bool waitAcknowledged(std::chrono::milliseconds time);

    // --- stopping ---
    void closeIntake();
    // The messages handed to the in task so far.
    uint64_t getArrivals() const { return _arrivals.load(); }
    // On the loop thread: when no message arrived since `arrivals` were counted (or with
    // force), the connection ends and nothing more is taken. False when one did, or the
    // loop did not answer in time.
    bool seal(uint64_t arrivals, bool force, std::chrono::milliseconds time);
    bool isSealed() const { return _sealed.load(); }

    // The payload published for a message: its ids, status, error, method, class and body.
    static std::string payloadOf(const rest::RestRequest& request);
    // The topic a message is published on; empty for none.
    std::string topicOf(const rest::RestRequest& request) const;

    const std::string& getRequestTopic() const { return _requestTopic; }
    const std::string& getResponseTopic() const { return _responseTopic; }
    const std::string& getEventTopic() const { return _eventTopic; }
    const std::string& getHost() const { return _host; }
    int32_t getPort() const { return _port; }
    bool isConnected() const { return _connected.load(); }

    // --- the client library's callbacks, on the loop thread ---
    void on_connect(int rc) override;
    void on_disconnect(int rc) override;
    void on_publish(int mid) override;
    void on_message(const struct mosquitto_message* message) override;
    void on_subscribe(int mid, int qosCount, const int* grantedQos) override;
    void on_unsubscribe(int mid) override;
    void on_log(int level, const char* text) override;
    void on_error() override;

private:
    void fallbackThread();
    // One connection attempt; false when it failed.
    bool connectToBroker();
    void awaitAnswer(uint64_t publishedBefore);
    // The connection is gone (or never came): the terminate handshake towards an
    // ordinary host; only a log line otherwise.
    void connectionLost();
    // Waits the time, until the connector goes or a seal is asked for.
    void pause(std::chrono::milliseconds time);
    // A seal asked for is answered here, between two turns of the loop.
    void answerSeal(bool linked);
    int publishNow(const std::string& topic, const std::string& payload, int64_t storeId);
    void track(int mid, int64_t storeId);
    // A stored message is done with: acknowledged, or impossible to publish.
    void settle(int64_t storeId);

    std::string _requestTopic;
    std::string _responseTopic;
    std::string _eventTopic;
    connector::MqttIn* _in = nullptr;
    std::string _host;
    int32_t _port;
    std::string _username;
    std::string _password;
    bool _terminateOnDisconnect = false;
    int32_t _keepAlive = minKeepAlive;
    std::chrono::milliseconds _firstDelay{250};
    std::chrono::milliseconds _longestDelay{8000};

    std::atomic<bool> _loopRunning{false};
    std::atomic<bool> _connected{false};
    // Set once the connection is given up for good (terminate sent); the connector goes on
    // connecting only to deliver what is left, without subscribing.
    std::atomic<bool> _givenUp{false};
    std::atomic<bool> _intakeClosed{false};
    std::atomic<bool> _sealed{false};
    std::atomic<uint64_t> _arrivals{0};
    // The loop thread waits awake a little for the answer to a request it has just handed
    // on (awaitAnswer); the first two are the loop thread's own.
    bool _handedOn = false;
    AnswerWait _answerWait;
    // On a single core the wait would only hold the driver back.
    const bool _mayWait = std::thread::hardware_concurrency() > 1;
    std::atomic<uint64_t> _published{0};
    std::atomic<int64_t> _lastPublished{0};
    std::mutex _pauseMutex;
    std::condition_variable _pauseCondition;
    bool _loopEnded = false; // under _pauseMutex, as are the seal's fields
    bool _sealAsked = false;
    bool _sealAnswered = false;
    bool _sealForce = false;
    bool _sealResult = false;
    uint64_t _sealArrivals = 0;
    std::thread _loopThread;

    // What is handed over while the loop thread makes a connection is published once
    // connect returns: the library takes a message published meanwhile as sent and never
    // sends it on that connection.
    struct Deferred {
        std::string topic;
        std::string payload;
        int64_t storeId;
    };
    std::mutex _connectMutex;
    // Under _connectMutex, as is _deferred. True until the first connect has been tried:
    // what the library held from before it could overtake what is published right after.
    bool _connecting = true;
    std::vector<Deferred> _deferred;

    // Publishes in flight: message id -> store id (0 for a message not stored); and the
    // deferred ones, counted as unacknowledged too.
    std::mutex _deliveryMutex;
    std::condition_variable _deliveryCondition;
    std::unordered_multimap<int, int64_t> _unacknowledged;
    // Acknowledgements that came before their publish call had returned.
    std::unordered_multiset<int> _earlyAcks;
    size_t _deferredCount = 0;
    std::atomic<base::MessageQueue*> _deliveryQueue{nullptr};
    std::shared_ptr<AcknowledgedIds> _acknowledged;
};

} // namespace runner
} // namespace kest
