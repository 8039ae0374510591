#pragma once

#include "kest/connector/MqttSender.h"

#include <mosquittopp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace kest {
namespace connector {
class MqttIn;
}
namespace runner {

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

    // 0 when the message was handed to the client library, else the library's error code.
    int send(rest::RestRequest* request) override;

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
    // The connection is gone (or never came): the terminate handshake towards an
    // ordinary host; only a log line otherwise.
    void connectionLost();
    // Waits the time or until the connector goes; true when it goes.
    bool pause(std::chrono::milliseconds time);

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
    // Set once the connection is given up for good (terminate sent).
    std::atomic<bool> _givenUp{false};
    std::mutex _pauseMutex;
    std::condition_variable _pauseCondition;
    bool _loopEnded = false; // under _pauseMutex
    std::thread _loopThread;
};

} // namespace runner
} // namespace kest
