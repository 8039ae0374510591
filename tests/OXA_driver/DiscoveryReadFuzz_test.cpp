// Seeded fuzz test of the reads of a discovery against simulated devices whose answers have
// any length; tests/fuzz/DiscoveryReadFuzz.cpp checks the same for libFuzzer.
#include "fuzz/DiscoveryReadProperties.h"
#include "kest/FuzzText.h"

#include <gtest/gtest.h>

#include <string>

TEST(DiscoveryReadFuzz, AReadTakesOnlyWhatTheAnswerHoldsAndAFailedOneChangesNothing)
{
    kest::testing::QuietLog quiet;
    lonstack::sim::install();
    kest::fuzz::DiscoveryRig rig;
    for (const std::string& seed : kest::fuzz::discoveryReadInputs().seeds)
        ASSERT_EQ("", kest::fuzz::discoveryReadFault(rig, seed));
    const auto found = kest::testing::firstFault(kest::testing::TextMutator(kest::fuzz::discoveryReadInputs()),
                                                 20261227u, 200, [&rig](const std::string& input) {
                                                     return kest::fuzz::discoveryReadFault(rig, input);
                                                 });
    EXPECT_EQ(found.second, "") << kest::fuzz::hexOf(reinterpret_cast<const uint8_t*>(found.first.data()),
                                                      found.first.size());
}
