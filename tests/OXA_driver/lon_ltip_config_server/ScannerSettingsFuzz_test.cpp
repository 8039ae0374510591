// Seeded fuzz test of the configuration-server scanner's settings; tests/fuzz/ScannerSettingsFuzz.cpp
// checks the same for libFuzzer.
#include "fuzz/ScannerSettingsProperties.h"
#include "kest/FuzzText.h"

#include <gtest/gtest.h>

#include <string>

TEST(ScannerSettingsFuzz, AnySettingsGiveAModelInsideItsRangesAndKeepAKeyFromText)
{
    // QuietLog lives until the test ends, so both loops run under it.
    kest::testing::QuietLog quiet;
    // The seeds are checked unchanged before they are mutated. An empty string from
    // scannerSettingsFault means no fault.
    for (const std::string& seed : kest::fuzz::scannerSettingsInputs().seeds)
        EXPECT_EQ("", kest::fuzz::scannerSettingsFault(seed)) << seed;
    // The generator's start value is fixed, so a failing run can be repeated; the result pairs the
    // text with its fault.
    const auto found = kest::testing::firstFault(kest::testing::TextMutator(kest::fuzz::scannerSettingsInputs()),
                                                 20261227u, 20000, [](const std::string& text) {
                                                     return kest::fuzz::scannerSettingsFault(text);
                                                 });
    EXPECT_EQ(found.second, "") << found.first;
}
