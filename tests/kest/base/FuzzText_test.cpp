// The seeded fuzz tests' text source stands on any seed set: an empty seed, no tokens or no
// alphabet still give texts, never a division by zero.

#include "kest/FuzzText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kest::testing::TextMutator;

TEST(TextMutator, SparseInputsStillGiveTexts)
{
    struct Case {
        const char* name;
        std::vector<std::string> seeds;
        std::vector<std::string> tokens;
        std::string alphabet;
    } cases[] = {
        {"an empty seed", {""}, {"/~/"}, "0123456789"},
        {"an empty seed beside others", {"", "/~/12"}, {"/~/"}, "0123"},
        {"no tokens", {"/~/12"}, {}, "0123"},
        {"no alphabet", {"/~/12"}, {"/~/"}, ""},
        {"no seeds", {}, {"/~/"}, "0123"},
        {"nothing at all", {}, {}, ""},
    };
    for (const Case& c : cases) {
        TextMutator mutator(c.seeds, c.tokens, c.alphabet, 64);
        std::mt19937 rng(7);
        bool any = false;
        for (int round = 0; round < 2000; ++round) any = !mutator.next(rng, round).empty() || any;
        // Out of nothing only empty texts come.
        EXPECT_EQ(any, !(c.seeds.empty() && c.tokens.empty() && c.alphabet.empty())) << c.name;
    }
}
