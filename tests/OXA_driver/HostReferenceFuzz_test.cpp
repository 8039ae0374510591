// Seeded fuzz test of the host's object references and the answers to the driver's
// questions; tests/fuzz/HostReferenceFuzz.cpp checks the same for libFuzzer.
#include <string>

#include <gtest/gtest.h>

#include "fuzz/HostReferenceProperties.h"
#include "kest/FuzzText.h"

TEST(HostReferenceFuzz, AnyTextIsAReferenceToItsIdOrAsksNothing)
{
    kest::testing::QuietLog quiet;
    const auto found = kest::testing::firstFault(kest::testing::TextMutator(kest::fuzz::hostReferenceInputs()),
                                                 20261227u, 5000, [](const std::string& text) {
                                                     return kest::fuzz::hostReferenceFault(text);
                                                 });
    EXPECT_EQ(found.second, "") << found.first;
}

TEST(HostReferenceFuzz, TheSeedsHoldTheProperties)
{
    for (const std::string& seed : kest::fuzz::hostReferenceInputs().seeds)
        EXPECT_EQ("", kest::fuzz::hostReferenceFault(seed)) << seed;
}
