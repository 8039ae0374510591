// Seeded fuzzing of what the MQTT connector makes of a received message: mutated topics and
// payloads never crash it, and what it passes on is a request below the request topic.

#include "kest/FuzzText.h"
#include "runner/MqttMessageFuzz.h"

#include <gtest/gtest.h>

namespace {

TEST(MqttMessageFuzz, MutatedTopicsAndPayloads)
{
    kest::testing::QuietLog quiet;
    const kest::testing::TextMutator mutator(kest::fuzz::mqttMessageInputs());
    const auto found = kest::testing::firstFault(mutator, 20261226u, 5000, kest::fuzz::mqttMessageFault);
    EXPECT_TRUE(found.second.empty()) << found.second << " for " << ::testing::PrintToString(found.first);
    // Some of the inputs got through.
    EXPECT_GT(kest::fuzz::MqttMessageTarget::get().checker.passed, 100u);
    EXPECT_TRUE(kest::fuzz::mqttMessageFault(std::string_view()).empty());
}

} // namespace
