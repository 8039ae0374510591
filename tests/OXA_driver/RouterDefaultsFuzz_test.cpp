// Seeded fuzz test of the router defaults file; tests/fuzz/RouterDefaultsFuzz.cpp checks the
// same for libFuzzer.
#include <string>

#include <gtest/gtest.h>

#include "fuzz/RouterDefaultsProperties.h"
#include "kest/FuzzText.h"

TEST(RouterDefaultsFuzz, AnyFileGivesTheInterfacesValuesOfTheirKindOrNone)
{
    kest::testing::QuietLog quiet;
    const auto found = kest::testing::firstFault(kest::testing::TextMutator(kest::fuzz::routerDefaultsInputs()),
                                                 20261228u, 20000, [](const std::string& text) {
                                                     return kest::fuzz::routerDefaultsFault(text);
                                                 });
    EXPECT_EQ(found.second, "") << found.first;
}
