// Seeded fuzz test of Neuron IDs and domain ids read from text; tests/fuzz/LonIdFuzz.cpp
// checks the same for libFuzzer.
#include <string>

#include <gtest/gtest.h>

#include "fuzz/LonIdProperties.h"
#include "kest/FuzzText.h"

TEST(LonIdFuzz, AnyTextGivesAnIdOrLeavesItAlone)
{
    kest::testing::QuietLog quiet;
    const auto found = kest::testing::firstFault(kest::testing::TextMutator(kest::fuzz::lonIdInputs()), 20261227u,
                                                 20000,
                                                 [](const std::string& text) { return kest::fuzz::lonIdFault(text); });
    EXPECT_EQ(found.second, "") << found.first;
}
