// Seeded fuzz test of application-image names; tests/fuzz/ImagePathFuzz.cpp checks the same
// for libFuzzer.
#include <string>

#include <gtest/gtest.h>

#include "fuzz/ImagePathProperties.h"
#include "kest/FuzzText.h"

TEST(ImagePathFuzz, AnyNameIsTakenBelowTheResourcesOrRefused)
{
    kest::testing::QuietLog quiet;
    const auto found =
        kest::testing::firstFault(kest::testing::TextMutator(kest::fuzz::imagePathInputs()), 20261228u, 5000,
                                  [](const std::string& text) { return kest::fuzz::imagePathFault(text); });
    EXPECT_EQ(found.second, "") << found.first;
}
