// Seeded fuzz test of the meta "address" of LON device documents; tests/fuzz/LonDeviceAddressFuzz.cpp
// checks the same for libFuzzer.
#include "fuzz/LonDeviceAddressProperties.h"
#include "kest/FuzzText.h"

#include <gtest/gtest.h>

#include <string>

TEST(LonDeviceAddressFuzz, AnyAddressIsCreatedUpdatedAndDeletedAndASecondUpdateChangesNothing)
{
    kest::testing::QuietLog quiet;
    for (const std::string& seed : kest::fuzz::lonDeviceAddressInputs().seeds)
        ASSERT_EQ("", kest::fuzz::lonDeviceAddressFault(seed)) << seed;
    const auto found = kest::testing::firstFault(kest::testing::TextMutator(kest::fuzz::lonDeviceAddressInputs()),
                                                 20261227u, 300, [](const std::string& input) {
                                                     return kest::fuzz::lonDeviceAddressFault(input);
                                                 });
    EXPECT_EQ(found.second, "") << found.first;
}
