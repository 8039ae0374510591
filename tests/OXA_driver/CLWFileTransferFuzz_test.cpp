// Seeded fuzz test of the driver's file-transfer client; tests/fuzz/CLWFileTransferFuzz.cpp
// checks the same for libFuzzer.
#include "fuzz/CLWFileTransferProperties.h"
#include "kest/FuzzText.h"

#include <gtest/gtest.h>

#include <string>

TEST(CLWFileTransferFuzz, EveryTransferEndsOnceWithAStatusOfTheTable)
{
    kest::testing::QuietLog quiet;
    // The same rig serves the seeds and the mutated inputs, so a transfer also has to work after
    // whatever the one before left behind.
    kest::fuzz::FileTransferRig rig;
    // ASSERT ends the test at the first seed that fails, before the mutations start.
    for (const std::string& seed : kest::fuzz::clwFileTransferInputs().seeds)
        ASSERT_EQ("", kest::fuzz::clwFileTransferFault(rig, seed)) << seed.size() << " bytes";
    const auto found = kest::testing::firstFault(
        kest::testing::TextMutator(kest::fuzz::clwFileTransferInputs()), 20261228u, 200,
        [&rig](const std::string& input) { return kest::fuzz::clwFileTransferFault(rig, input); });
    EXPECT_EQ(found.second, "") << found.first.size() << " bytes";
}
