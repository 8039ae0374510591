// The broker away while many requests are in flight: towards an ordinary host the run ends
// (exit code 1) and delivers what it can within its stop's bound; towards a corvex host it
// waits, however long, and every request is answered. Long: run once by the test command.

#include "runner/RunnerDelivery.h"

using namespace kest::testing;

namespace {

class RunnerDeliveryOutage : public ::testing::TestWithParam<DeliveryCase> {};

TEST_P(RunnerDeliveryOutage, EveryRequestIsAnsweredAsTheModeAllows) { runDeliveryCase(GetParam()); }

// Duplicates only as QoS 1 allows: a publish whose acknowledgement the broker took with it
// goes out again.
const DeliveryCase kCases[] = {
    {"KestBrokerBackWithinTheBound", false, Interruption::BrokerAway, 5000, 1, Expect::TakenAtLeastOnce, 30},
    {"KestBrokerAwayPastTheBound", false, Interruption::BrokerAway, 60000, 1, Expect::GivenUp, 3},
    {"CorvexBrokerAway5s", true, Interruption::BrokerAway, 5000, 0, Expect::AtLeastOnce},
    {"CorvexBrokerAway60s", true, Interruption::BrokerAway, 60000, 0, Expect::AtLeastOnce},
};

INSTANTIATE_TEST_SUITE_P(, RunnerDeliveryOutage, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DeliveryCase>& param) { return param.param.name; });

} // namespace
