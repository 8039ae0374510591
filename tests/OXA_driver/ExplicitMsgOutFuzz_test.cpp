// Seeded fuzz test of the message-out values the host writes to the explicit-messaging block;
// tests/fuzz/ExplicitMsgOutFuzz.cpp checks the same for libFuzzer.
#include "fuzz/ExplicitMsgOutProperties.h"
#include "kest/FuzzText.h"

#include <gtest/gtest.h>

#include <string>

TEST(ExplicitMsgOutFuzz, AnyValueFillsOnlyWhatItNamesOrSendsNothing)
{
    kest::testing::QuietLog quiet;
    for (const std::string& seed : kest::fuzz::explicitMsgOutInputs().seeds)
        ASSERT_EQ("", kest::fuzz::explicitMsgOutFault(seed)) << seed.size();
    const auto found = kest::testing::firstFault(kest::testing::TextMutator(kest::fuzz::explicitMsgOutInputs()),
                                                 20261227u, 20000, [](const std::string& input) {
                                                     return kest::fuzz::explicitMsgOutFault(input);
                                                 });
    EXPECT_EQ(found.second, "") << found.first.size();
}
