// Seeded fuzz test of the values at a LON data point; tests/fuzz/LonDataPointFuzz.cpp checks
// the same for libFuzzer.
#include "fuzz/LonDataPointProperties.h"
#include "kest/FuzzText.h"

#include <gtest/gtest.h>

#include <string>

TEST(LonDataPointFuzz, AnyBytesAndValuesConvertToWhatTheirTypeHoldsAndRetypeOnlyToKnownTypes)
{
    kest::testing::QuietLog quiet;
    for (const std::string& seed : kest::fuzz::lonDataPointInputs().seeds)
        ASSERT_EQ("", kest::fuzz::lonDataPointFault(seed)) << seed;
    // The rig re-types at all: the first seed names a type of the test's files.
    ASSERT_EQ("", kest::fuzz::lonDataPointFault(kest::fuzz::lonDataPointInputs().seeds.front()));
    EXPECT_EQ("/~/type/value/LON/9FFFFF0000000000-3/UNVT_flow",
              kest::fuzz::lonDataPoint("/~/5/fb/f/dp/nvoVar")->getValueType());
    const auto found = kest::testing::firstFault(kest::testing::TextMutator(kest::fuzz::lonDataPointInputs()),
                                                 20261227u, 400, [](const std::string& input) {
                                                     return kest::fuzz::lonDataPointFault(input);
                                                 });
    EXPECT_EQ(found.second, "") << found.first;
}
