// Seeded fuzz test of the XML parser; tests/fuzz/XmlFuzz.cpp checks the same for libFuzzer.
#include <string>

#include <gtest/gtest.h>

#include "fuzz/FuzzProperties.h"
#include "kest/FuzzText.h"

TEST(XmlFuzz, TextAndStreamGiveTheSameEvents)
{
    kest::testing::QuietLog quiet;
    const auto found = kest::testing::firstFault(kest::testing::TextMutator(kest::fuzz::xmlInputs()), 20241202u, 3000,
                                                 [](const std::string& text) { return kest::fuzz::xmlFault(text); });
    EXPECT_EQ(found.second, "") << found.first;
}
