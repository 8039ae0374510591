// Seeded fuzz test of number, address and hexadecimal parsing; tests/fuzz/NumberFuzz.cpp checks the same for libFuzzer.
#include <string>

#include <gtest/gtest.h>

#include "fuzz/FuzzProperties.h"
#include "kest/FuzzText.h"

TEST(NumberFuzz, ConversionsAndAddressesReadBack)
{
    kest::testing::QuietLog quiet;
    const auto found = kest::testing::firstFault(kest::testing::TextMutator(kest::fuzz::numberInputs()), 20241205u, 4000,
                                                 [](const std::string& text) { return kest::fuzz::numberFault(text); });
    EXPECT_EQ(found.second, "") << found.first;
}
