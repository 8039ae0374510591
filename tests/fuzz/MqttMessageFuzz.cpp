// libFuzzer entry: what the runner's MQTT connector makes of a received message (the topic,
// a NUL, then the payload). Built and run by scripts/fuzz.sh.
#include "fuzz/FuzzEntry.h"
#include "runner/MqttMessageFuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return kest::fuzz::initialize(kest::fuzz::mqttMessageInputs());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kest::fuzz::check([](std::string_view text) { return kest::fuzz::mqttMessageFault(text); }, data, size);
}
