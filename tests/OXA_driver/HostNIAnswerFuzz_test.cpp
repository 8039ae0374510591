// Seeded fuzz test of the host network interface's answers: requests answered at any length
// or refused, and responses of any code and length; tests/fuzz/HostNIAnswerFuzz.cpp checks
// the same for libFuzzer.
#include "fuzz/HostNIAnswerProperties.h"
#include "kest/FuzzText.h"
#include "platform/lonstack/sim/Install.h"

#include <gtest/gtest.h>

#include <string>

TEST(HostNIAnswerFuzz, ARequestTakesOnlyWhatItsAnswerHeldAndEachResponseGoesWhereItsCodeSays)
{
    kest::testing::QuietLog quiet;
    lonstack::sim::install();
    kest::fuzz::HostNIAnswerRig rig;
    ASSERT_EQ(5u, rig.fullVersion.size());
    ASSERT_GE(rig.version, 1) << "the rig read what whole answers hold";
    for (const std::string& seed : kest::fuzz::hostNiAnswerInputs().seeds)
        ASSERT_EQ("", kest::fuzz::hostNiAnswerFault(rig, seed));
    const auto found = kest::testing::firstFault(kest::testing::TextMutator(kest::fuzz::hostNiAnswerInputs()),
                                                 20261227u, 200, [&rig](const std::string& input) {
                                                     return kest::fuzz::hostNiAnswerFault(rig, input);
                                                 });
    EXPECT_EQ(found.second, "") << kest::fuzz::answerHex(reinterpret_cast<const uint8_t*>(found.first.data()),
                                                         found.first.size());
}
