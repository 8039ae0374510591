// Seeded fuzz test of the schema-object factory; tests/fuzz/SchemaFactoryFuzz.cpp checks the same for libFuzzer.
#include <string>

#include <gtest/gtest.h>

#include "fuzz/FuzzProperties.h"
#include "kest/FuzzText.h"

TEST(SchemaFactoryFuzz, ObjectsCopyCompareAndWriteConsistently)
{
    kest::testing::QuietLog quiet;
    const auto found = kest::testing::firstFault(kest::testing::TextMutator(kest::fuzz::factoryInputs()), 20241204u, 3000,
                                                 [](const std::string& text) { return kest::fuzz::factoryFault(text); });
    EXPECT_EQ(found.second, "") << found.first;
}
