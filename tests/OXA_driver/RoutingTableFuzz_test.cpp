// Seeded fuzz test of the host's values of "routerTableConfig" data points;
// tests/fuzz/RoutingTableFuzz.cpp checks the same for libFuzzer.
#include "fuzz/RoutingTableProperties.h"
#include "kest/FuzzText.h"

#include <gtest/gtest.h>

#include <string>

TEST(RoutingTableFuzz, AnyValueSetsOnlyTheBitsItNamesInsideTheMap)
{
    kest::testing::QuietLog quiet;
    for (const std::string& seed : kest::fuzz::routingTableInputs().seeds)
        ASSERT_EQ("", kest::fuzz::routingTableFault(seed)) << seed;
    const auto found = kest::testing::firstFault(kest::testing::TextMutator(kest::fuzz::routingTableInputs()),
                                                 20261227u, 2000, [](const std::string& input) {
                                                     return kest::fuzz::routingTableFault(input);
                                                 });
    EXPECT_EQ(found.second, "") << found.first;
}
