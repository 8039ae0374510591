// Seeded fuzz test of the Neuron-ID allocator's answers; tests/fuzz/AllocatorAnswerFuzz.cpp
// checks the same for libFuzzer.
#include <string>

#include <gtest/gtest.h>

#include "fuzz/AllocatorAnswerProperties.h"
#include "kest/FuzzText.h"

TEST(AllocatorAnswerFuzz, AnyLineIsAnIdOfItsDigitsOrRefused)
{
    kest::testing::QuietLog quiet;
    // The fixed seed repeats the same mutated inputs on each run, so a fault can be reproduced.
    const auto found = kest::testing::firstFault(kest::testing::TextMutator(kest::fuzz::allocatorAnswerInputs()),
                                                 20261228u, 20000, [](const std::string& text) {
                                                     return kest::fuzz::allocatorAnswerFault(text);
                                                 });
    // The pair holds the input and its fault; an empty fault means that no input failed.
    EXPECT_EQ(found.second, "") << found.first;
}

TEST(AllocatorAnswerFuzz, TheSeedsHoldTheProperties)
{
    // EXPECT lets the loop go on, so one run reports all failing seeds.
    for (const std::string& seed : kest::fuzz::allocatorAnswerInputs().seeds)
        EXPECT_EQ("", kest::fuzz::allocatorAnswerFault(seed)) << seed;
}
