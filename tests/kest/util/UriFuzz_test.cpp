// Seeded fuzz test of URI parsing, the URI utilities and URL decoding; tests/fuzz/UriFuzz.cpp checks the same for libFuzzer.
#include <string>

#include <gtest/gtest.h>

#include "fuzz/FuzzProperties.h"
#include "kest/FuzzText.h"

TEST(UriFuzz, GrammarAndDecodingTakeAnyText)
{
    kest::testing::QuietLog quiet;
    const auto found = kest::testing::firstFault(kest::testing::TextMutator(kest::fuzz::uriInputs()), 20241203u, 4000,
                                                 [](const std::string& text) { return kest::fuzz::uriFault(text); });
    EXPECT_EQ(found.second, "") << found.first;
}
