#include "kest/rest/RestRequest.h"

#include "kest/FuzzText.h"
#include "kest/base/Logger.h"
#include "kest/util/RestUtils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

using kest::base::Logger;
using kest::rest::RestRequest;

namespace {

// Texts of the forms hosts send, as seeds for mutation.
const kest::testing::TextMutator mutator(kest::fuzz::restInputs());

} // namespace

// Random and mutated texts must never crash, leak or break the message: a text
// that parses writes back a text that parses to the same message.
TEST(RestRequestFuzz, RandomAndMutatedTexts)
{
    kest::testing::QuietLog quiet;
    std::mt19937 rng(20240611u);
    size_t parsed = 0;
    size_t typed = 0;
    for (int i = 0; i < 100000; ++i) {
        std::string text = mutator.next(rng, i);
        RestRequest r;
        bool ok = r.parse(text, (i % 7) == 0);
        r.getDiscriminator();
        kest::util::RestUtils::getMaxAge_ms(r);
        kest::util::RestUtils::getValueType(r);
        std::unique_ptr<RestRequest> answer(r.createResponse());
        std::string written = r.toString();
        r.toLogString();
        if (!ok) continue;
        ++parsed;
        if (r.getBodyAsSchemaObj()) ++typed;
        RestRequest again;
        ASSERT_TRUE(again.parse(written, false) || !r.hasMsgId()) << text;
        ASSERT_EQ(r.getMsgId(), again.getMsgId()) << text;
        ASSERT_EQ(r.getReqId(), again.getReqId()) << text;
        ASSERT_EQ(r.getMethod(), again.getMethod()) << text;
        // Invalid UTF-8 is written as \uFFFD, so the text settles after one round.
        std::string settled = again.toString();
        RestRequest third;
        ASSERT_TRUE(third.parse(settled, false) || !again.hasMsgId()) << text;
        ASSERT_EQ(settled, third.toString()) << text;
    }
    // The mutations must keep enough texts valid to reach evaluation and the factory.
    EXPECT_GT(parsed, 5000u);
    EXPECT_GT(typed, 1000u);
    std::printf("%zu of 100000 texts parsed, %zu with a typed body\n", parsed, typed);
}
