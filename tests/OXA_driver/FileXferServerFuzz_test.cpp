// Seeded fuzz test of the host device's file server; tests/fuzz/FileXferServerFuzz.cpp checks
// the same for libFuzzer.
#include "fuzz/FileXferServerProperties.h"
#include "kest/FuzzText.h"

#include <gtest/gtest.h>

#include <string>

// Runs every seed input through the property check and then mutated inputs through the same check.
// The first faulty seed ends the test, so mutation starts only once the seeds pass; a fault found
// later is shown with its input's size.
TEST(FileXferServerFuzz, NothingOutsideTheFilesAndOnlyTheTablesCodes)
{
    kest::testing::QuietLog quiet;
    for (const std::string& seed : kest::fuzz::fileXferServerInputs().seeds)
        ASSERT_EQ("", kest::fuzz::fileXferServerFault(seed));
    const auto found = kest::testing::firstFault(kest::testing::TextMutator(kest::fuzz::fileXferServerInputs()),
                                                 20261227u, 400,
                                                 [](const std::string& input) { return kest::fuzz::fileXferServerFault(input); });
    EXPECT_EQ(found.second, "") << found.first.size() << " bytes";
}
