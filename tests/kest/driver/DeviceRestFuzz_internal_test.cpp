// Host requests below devices, mutated at random, in both interface modes: no crash,
// no leak, and after every request the function blocks and data points still point
// into the configuration they belong to.

#include "kest/driver/FieldTestSupport.h"
#include "kest/FuzzText.h"

#include "kest/base/MessageQueue.h"

#include <random>
#include <string>

using namespace kest;
using namespace kest::testing;
using driver::Driver;

namespace {

// The first seed has a second role: the test sends it as the PUT that creates the device, so it
// must stay at the front of the inputs.
const TextMutator mutator(fuzz::deviceRestInputs());

class DeviceRestFuzz : public FieldFixture, public ::testing::WithParamInterface<Driver::DriverInterfaceMode> {};

TEST_P(DeviceRestFuzz, MutatedRequestsKeepTheObjectsInStepWithTheirConfiguration)
{
    setMode(GetParam());
    QuietLog quiet;
    // A fixed seed, shifted by the mode, makes a failure repeatable while the modes get different
    // sequences.
    std::mt19937 rng(20240815u + static_cast<unsigned>(GetParam()));
    const std::string& putDevice = mutator.seeds().front();
    size_t processed = 0;
    size_t broken = 0;
    for (int i = 0; i < 6000; ++i) {
        // The first 50 rounds run before the driver counts as initialised, the rest after.
        if (i == 50) driver->setDriverInited();
        // Every 500th round restores the device, other multiples of 3 send an unchanged seed, and
        // the rest are mutated. Round 1500 fits both rules and restores.
        const std::string text = i % 500 == 0 ? putDevice : i % 3 == 0 ? mutator.seeds()[rng() % mutator.seeds().size()]
                                                                        : mutator.next(rng, i);
        auto r = std::make_unique<rest::RestRequest>();
        if (!r->parse(text)) continue;
        r->setReceiveTime(nullptr);
        process(std::move(r));
        ++processed;
        for (auto& entry : driver->getDevices())
            if (!driver::checkConstraints(entry.second)) ++broken;
        if (router.size() > 1000) router.clear();
        bus->take();
        std::unique_ptr<base::Message> queued;
        // Requests can queue messages of their own; they are handled before the next round.
        while (driver->getMessageQueue()->getSize() > 0) {
            queued.reset(driver->getMessageQueue()->pop());
            if (queued) process(*queued);
        }
    }
    // 2008 rounds send unmutated text, so passing needs several hundred mutated ones that parse.
    EXPECT_GT(processed, 2500u);
    EXPECT_EQ(0u, broken);
}

INSTANTIATE_TEST_SUITE_P(BothModes, DeviceRestFuzz, ::testing::Values(Driver::DIM_Standard, Driver::DIM_Corvex));

} // namespace
