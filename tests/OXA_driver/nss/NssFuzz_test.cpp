// Seeded mutation of network databases and of the object server's UTF-16 texts, with the
// properties the libFuzzer entries check.
#include "fuzz/NssFuzzProperties.h"
#include "kest/FuzzText.h"
#include "kest/QuietLog.h"

#include <gtest/gtest.h>

namespace {

TEST(NssFuzz, DatabasesAreTakenOrRefusedAndWalkedWithoutHarm)
{
    kest::testing::QuietLog quiet;
    // The result pairs an input with the fault found in it, and an empty fault text means that
    // none was found. The fixed seed lets a failing run be repeated.
    const auto found = kest::testing::firstFault(kest::testing::TextMutator(kest::fuzz::nssDatabaseInputs()),
                                                 20261227u, 6000, kest::fuzz::nssDatabaseFault);
    EXPECT_EQ("", found.second) << "input: " << found.first;
}

TEST(NssFuzz, TextsKeepEveryCharacterButUnpairedSurrogates)
{
    const auto found = kest::testing::firstFault(kest::testing::TextMutator(kest::fuzz::nssTextInputs()), 20261228u,
                                                 4000, kest::fuzz::nssTextFault);
    // The size is shown in place of the input, because the bytes of a UTF-16 text need not be
    // printable.
    EXPECT_EQ("", found.second) << "input of " << found.first.size() << " bytes";
}

TEST(NssFuzz, TheSeedsHoldTheProperties)
{
    kest::testing::QuietLog quiet;
    for (const std::string& seed : kest::fuzz::nssDatabaseInputs().seeds) {
        nss::NssDatabase db;
        // This asks more than the property does: a mutated text may be refused, but a seed has to
        // be accepted, or the mutations would start from text that is no database.
        EXPECT_TRUE(nss::NssDatabaseReader::readText(seed, db).ok) << seed;
        EXPECT_EQ("", kest::fuzz::nssDatabaseFault(seed));
    }
    for (const std::string& seed : kest::fuzz::nssTextInputs().seeds) EXPECT_EQ("", kest::fuzz::nssTextFault(seed));
}

} // namespace
