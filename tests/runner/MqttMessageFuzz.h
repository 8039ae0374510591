#pragma once

// What the MQTT connector makes of a received message, for the seeded fuzz test and the
// libFuzzer entry alike. An input is the topic, one NUL byte, then the payload.

#include "fuzz/FuzzSeeds.h"
#include "kest/base/Message.h"
#include "kest/base/MessageRouter.h"
#include "kest/connector/MqttIn.h"
#include "kest/rest/RestRequest.h"
#include "runner/MqttConnector.h"

#include <memory>
#include <string>
#include <string_view>

namespace kest {
namespace fuzz {

inline std::string mqttMessage(const std::string& topic, const std::string& payload)
{
    return topic + std::string(1, '\0') + payload;
}

inline const FuzzInputs& mqttMessageInputs()
{
    static const FuzzInputs inputs{
        {mqttMessage("p/q/request/1", R"({"method":"GET","msgID":1})"),
         mqttMessage("p/q/request", R"({"method":"PUT","reqID":2,"body":{"meta":{"id":1,"type":"/~/type/driver/x"},)"
                                    R"("password":"p"}})"),
         mqttMessage("p/q/request/cmd/1/service/ping", R"({"method":"PUT","body":{"processingState":"request"}})"),
         mqttMessage("p/q/request/5/fb/0/dp/x%2Fy", R"({"method":"DELETE","headers":{"X-discriminator":"command"}})"),
         mqttMessage("p/q/request/7", R"({"method":"PUT","url":"/~/elsewhere","body":[1,{"a":"}{"}]})"),
         mqttMessage("x/p/q/request/1", R"({"method":"GET"})"), mqttMessage("p/q/request/1", "[]"),
         mqttMessage("p/q/request/1", "")},
        {"p/q/request", "/", "%2F", "%25", "~", "#", "+", std::string(1, '\0'), "{", "}", "\"method\":", "\"GET\"",
         "\"PUT\"", "\"DELETE\"", "\"msgID\":", "\"reqID\":", "\"url\":", "\"body\":", "\"headers\":", ",", ":"},
        std::string("{}[]\":,/\\%~#+ \t\n0123456789abcdefpqrstu\x01\xff")};
    return inputs;
}

// Passes what the connector hands on to a check, and deletes it.
class MqttMessageChecker : public base::MessageRouter {
public:
    bool send(base::Message* message) override
    {
        std::unique_ptr<base::Message> owned(message);
        auto* request = dynamic_cast<rest::RestRequest*>(message);
        if (!request) {
            fault = "not a request";
            return true;
        }
        ++passed;
        if (request->getUri().toString().compare(0, 2, "/~") != 0) fault = "URI " + request->getUri().toString();
        if (request->getTopic().compare(0, 11, "p/q/request") != 0) fault = "topic " + request->getTopic();
        return true;
    }
    std::string fault;
    size_t passed = 0;
};

struct MqttMessageTarget {
    MqttMessageChecker checker;
    connector::MqttIn in;
    runner::MqttConnector connector{"127.0.0.1", 1883, "p/q", "fuzz", true};

    MqttMessageTarget()
    {
        in.setMessageRouter(&checker);
        connector.setInTask(&in);
    }
    static MqttMessageTarget& get()
    {
        static MqttMessageTarget target;
        return target;
    }
};

// Any message must leave the connector whole; what it passes on is a request below the
// request topic. The report is empty when all holds.
inline std::string mqttMessageFault(std::string_view input)
{
    MqttMessageTarget& target = MqttMessageTarget::get();
    const size_t split = input.find('\0');
    std::string topic(input.substr(0, split));
    std::string payload(split == std::string_view::npos ? std::string_view() : input.substr(split + 1));
    mosquitto_message message{};
    message.topic = &topic[0];
    message.payload = payload.empty() ? nullptr : &payload[0];
    message.payloadlen = static_cast<int>(payload.size());
    target.checker.fault.clear();
    target.connector.on_message(&message);
    return target.checker.fault;
}

} // namespace fuzz
} // namespace kest
