// Seeded fuzz test of the application image reader; tests/fuzz/ApbFileFuzz.cpp checks the
// same for libFuzzer.
#include "fuzz/ApbFileProperties.h"
#include "kest/FuzzText.h"

#include <gtest/gtest.h>

#include <string>

TEST(ApbFileFuzz, AnyImageIsReadAsItsBytesSayNeverPastItsEnd)
{
    const auto& inputs = kest::fuzz::apbFileInputs();
    for (const std::string& seed : inputs.seeds) {
        ASSERT_EQ("", kest::fuzz::apbFileFault(seed)) << seed.size();
        // Every file cut short, header and records.
        for (size_t cut = 0; cut < seed.size(); ++cut)
            ASSERT_EQ("", kest::fuzz::apbFileFault(seed.substr(0, cut))) << seed.size() << " cut at " << cut;
    }
    const auto found =
        kest::testing::firstFault(kest::testing::TextMutator(inputs), 20261227u, 400,
                                  [](const std::string& input) { return kest::fuzz::apbFileFault(input); });
    EXPECT_EQ(found.second, "") << found.first.size();
}
