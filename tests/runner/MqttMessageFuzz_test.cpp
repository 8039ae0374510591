// Seeded fuzzing of what the MQTT connector makes of a received message: mutated topics and
// payloads never crash it, and what it passes on is a request below the request topic.

#include "kest/base/Logger.h"
#include "kest/base/MessageRouter.h"
#include "kest/connector/MqttIn.h"
#include "kest/rest/RestRequest.h"
#include "runner/MqttConnector.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace kest;

namespace {

// Takes and checks every request, then deletes it.
class CheckingRouter : public base::MessageRouter {
public:
    bool send(base::Message* message) override
    {
        std::unique_ptr<base::Message> owned(message);
        auto* request = dynamic_cast<rest::RestRequest*>(message);
        EXPECT_NE(request, nullptr);
        if (!request) return true;
        ++passed;
        const std::string uri = request->getUri().toString();
        EXPECT_EQ(uri.compare(0, 2, "/~"), 0) << uri;
        EXPECT_EQ(request->getTopic().compare(0, 11, "p/q/request"), 0) << request->getTopic();
        return true;
    }
    size_t passed = 0;
};

std::string mutate(std::string text, std::mt19937& random)
{
    static const char pieces[] = "{}[]\":,/\\%~#+ \t\n\0x1";
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < edits; ++i) {
        const size_t at = text.empty() ? 0 : random() % (text.size() + 1);
        const char piece = pieces[random() % (sizeof pieces - 1)];
        switch (random() % 3) {
        case 0: text.insert(at, 1, piece); break;
        case 1:
            if (at < text.size()) text.erase(at, 1 + random() % 3);
            break;
        default:
            if (at < text.size()) text[at] = static_cast<char>(random() % 256);
            break;
        }
    }
    return text;
}

TEST(MqttMessageFuzz, MutatedTopicsAndPayloads)
{
    const base::Logger::Level saved = base::Logger::_logLevel;
    base::Logger::_logLevel = static_cast<base::Logger::Level>(-1);
    CheckingRouter router;
    connector::MqttIn in;
    in.setMessageRouter(&router);
    runner::MqttConnector connector("127.0.0.1", 1883, "p/q", "fuzz", true);
    connector.setInTask(&in);

    const std::vector<std::string> topics = {"p/q/request", "p/q/request/1", "p/q/request/cmd/1/service/ping",
                                             "p/q/request/5/fb/0/dp/x%2Fy", "x/p/q/request/1", "p/q/requestX"};
    const std::vector<std::string> payloads = {
        R"({"method":"GET","msgID":1})",
        R"({"method":"PUT","reqID":2,"body":{"meta":{"id":1,"type":"/~/type/driver/x"},"password":"p"}})",
        R"({"method":"DELETE","headers":{"X-discriminator":"command"}})",
        R"({"method":"PUT","url":"/~/elsewhere","body":[1,{"a":"}{"}]})",
        "[]", "", "null",
    };
    std::mt19937 random(20261226);
    for (int i = 0; i < 4000; ++i) {
        std::string topic = topics[random() % topics.size()];
        std::string payload = payloads[random() % payloads.size()];
        if (random() % 2) topic = mutate(topic, random);
        if (random() % 4 != 0) payload = mutate(payload, random);
        mosquitto_message message{};
        message.topic = &topic[0];
        message.payload = payload.empty() ? nullptr : &payload[0];
        message.payloadlen = static_cast<int>(payload.size());
        connector.on_message(&message);
    }
    connector.on_message(nullptr);
    base::Logger::_logLevel = saved;
    // Some of the intact seeds got through.
    EXPECT_GT(router.passed, 100u);
}

} // namespace
