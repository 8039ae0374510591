// Seeded fuzz test of the JSON parser and writer; tests/fuzz/JsonFuzz.cpp checks the same for libFuzzer.
#include <string>

#include <gtest/gtest.h>

#include "fuzz/FuzzProperties.h"
#include "kest/FuzzText.h"

TEST(JsonFuzz, TextAndStreamAgreeAndWrittenTextsReadBack)
{
    kest::testing::QuietLog quiet;
    const auto found = kest::testing::firstFault(kest::testing::TextMutator(kest::fuzz::jsonInputs()), 20241201u, 4000,
                                                 [](const std::string& text) { return kest::fuzz::jsonFault(text); });
    EXPECT_EQ(found.second, "") << found.first;
}
