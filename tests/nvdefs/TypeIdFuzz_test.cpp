#include "nvdefs/TypeId.h"

#include "kest/LogCapture.h"
#include "kest/QuietLog.h"
#include "nvdefs/TextMutator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kest::base::Logger;
using kest::nvdefs::TypeId;
using kest::testing::LogCapture;
using kest::testing::TextMutator;

// Mutated type texts never crash; the text of an id with a valid prefix reads back with
// the same kind and identifier and settles.
TEST(TypeIdFuzz, MutatedTypeTexts)
{
    kest::testing::QuietLog quiet;
    const std::vector<std::string> seeds = {
        "0000000000000000-0/SNVT_temp", "/SNVT_temp",       "9FFFFF0500000000-3/UNVT_abc",
        "80000101234500FF-6/UCPT_x",    "9FFFFF0500000000-4/UFPT_hvac", "9FFFFF0500000000-3/hvac_t",
        "XYZ/UNVT_temp",                "0000000000000000-0/"};
    const std::vector<std::string> tokens = {"/", "-", "SNVT", "UCPT", "SFPT", "0", "9", "F", "7", "\x00"};
    TextMutator mutator(20260102u, seeds, tokens, 64);
    size_t typed = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string text = mutator.next();
        TypeId id;
        id.fromString(text);
        const std::string printed = id.toString();
        id.toLonFormat();
        id.getScopeMaskedProgId();
        TypeId lowered(id);
        while (lowered.lowerScope()) {
        }
        ASSERT_TRUE(lowered.getScope() == TypeId::Scope0 || lowered.getScope() == TypeId::ScopeInvalid) << text;
        ASSERT_FALSE(id < id) << text;
        ASSERT_TRUE(id == id) << text;
        if (!id) continue;
        ++typed;
        if (!id.isPrefixValid()) {
            ASSERT_EQ(id.getScope(), TypeId::ScopeInvalid) << text;
            continue;
        }
        ASSERT_LE(id.getScope(), TypeId::Scope6) << text;
        // An all-zero masked program id reads back as the standard one, so the text
        // settles after one more round.
        TypeId again;
        again.fromString(printed);
        ASSERT_EQ(again.getId(), id.getId()) << text;
        ASSERT_EQ(again.getType(), id.getType()) << text;
        TypeId third;
        third.fromString(again.toString());
        ASSERT_EQ(third.toString(), again.toString()) << text;
    }
    EXPECT_GT(typed, 5000u);
}
