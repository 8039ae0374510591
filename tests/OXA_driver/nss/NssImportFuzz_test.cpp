// The NSS import over seeded random databases, with the properties the libFuzzer entry checks.
#include "fuzz/NssImportProperties.h"
#include "kest/QuietLog.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

TEST(NssImportFuzz, RandomDatabasesImportTwiceToTheSameSoundDocuments)
{
    kest::testing::QuietLog quiet;
    std::mt19937 random(20261227u);
    for (int run = 0; run < 120; ++run) {
        // The length runs from 64 to 511 bytes, as the remainder is at most 447. Length and bytes
        // come from one generator with a fixed seed, so a run's input depends on the runs before
        // it, and the run number is enough to find it again.
        std::string bytes(static_cast<size_t>(64 + random() % 448), '\0');
        for (char& b : bytes) b = static_cast<char>(random() & 0xff);
        const std::string fault = kest::fuzz::nssImportFault(bytes);
        ASSERT_EQ("", fault) << "run " << run;
    }
}

TEST(NssImportFuzz, TheSeedsHoldTheProperties)
{
    kest::testing::QuietLog quiet;
    for (const std::string& seed : kest::fuzz::nssImportInputs().seeds) EXPECT_EQ("", kest::fuzz::nssImportFault(seed));
}

} // namespace
