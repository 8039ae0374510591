// libFuzzer entry for the runner's MQTT connector: what it makes of a received message.
// The input is the topic, a NUL, then the payload. Not part of the default build.
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc
//       tests/fuzz/MqttMessageFuzz.cpp -Lbuild/<dir>/src/runner -lrunner_core
//       -Lbuild/<dir>/src/kest -lkest -lmosquittopp -lboost_program_options -o mqtt_message_fuzz
//   LD_LIBRARY_PATH=build/<dir>/src/kest ./mqtt_message_fuzz -max_len=8192
#include "kest/base/Logger.h"
#include "kest/base/Message.h"
#include "kest/base/MessageRouter.h"
#include "kest/connector/MqttIn.h"
#include "runner/MqttConnector.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

class DroppingRouter : public kest::base::MessageRouter {
public:
    bool send(kest::base::Message* message) override
    {
        delete message;
        return true;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kest::base::Logger::_logLevel = static_cast<kest::base::Logger::Level>(-1);
    static DroppingRouter router;
    static kest::connector::MqttIn in;
    static kest::runner::MqttConnector connector("127.0.0.1", 1883, "p/q", "fuzz", true);
    in.setMessageRouter(&router);
    connector.setInTask(&in);
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    std::string topic = input.substr(0, split);
    std::string payload = split == std::string::npos ? std::string() : input.substr(split + 1);
    mosquitto_message message{};
    message.topic = &topic[0];
    message.payload = payload.empty() ? nullptr : &payload[0];
    message.payloadlen = static_cast<int>(payload.size());
    connector.on_message(&message);
    return 0;
}
