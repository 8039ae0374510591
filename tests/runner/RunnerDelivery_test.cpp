// Nothing lost, nothing doubled: many requests in flight through the runner and a real
// mosquitto, in both MQTT run modes, when the run is stopped, interrupted or killed. The
// broker's long absences are in RunnerDeliveryLong_long_test.cpp.

#include "runner/RunnerDelivery.h"

using namespace kest::testing;

namespace {

class RunnerDelivery : public ::testing::TestWithParam<DeliveryCase> {};

TEST_P(RunnerDelivery, EveryRequestIsAnsweredAsTheModeAllows) { runDeliveryCase(GetParam()); }

// The host's requests were acknowledged by the runner's library when they arrived: a clean
// stop answers every one of them, once. kill -9 loses nothing stored (towards a corvex
// host the answers are sent again after the restart), only what was not stored.
const DeliveryCase kCases[] = {
    {"KestCtrlC", false, Interruption::Interrupt, 0, 0, Expect::ExactlyOnce},
    {"KestSigterm", false, Interruption::Terminate, 0, 0, Expect::ExactlyOnce},
    {"KestKill", false, Interruption::Kill, 0, 128 + SIGKILL, Expect::AtMostOnce},
    {"CorvexCtrlC", true, Interruption::Interrupt, 0, 0, Expect::ExactlyOnce},
    {"CorvexSigterm", true, Interruption::Terminate, 0, 0, Expect::ExactlyOnce},
    {"CorvexKill", true, Interruption::Kill, 0, 128 + SIGKILL, Expect::AtLeastOnce},
};

INSTANTIATE_TEST_SUITE_P(, RunnerDelivery, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DeliveryCase>& param) { return param.param.name; });

} // namespace
