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
const std::vector<std::string> seeds = {
    R"({"method":"PUT","url":"/~/dev1","msgID":5,"headers":{"X-discriminator":"standard","X-kest":{"maxAge":30}},)"
    R"("body":{"meta":{"type":"/~/type/dev/LON/x","id":1,"tag":{"a":{"b":true}},"status":{"dirty":true}},)"
    R"("fb":{"f1":{"dp":{"d1":{"dat":{"value":1.5}}}}}}})",
    R"({"method":"PUT","url":"/~/dev1/fb/f1/dp/d1/dat","body":{"value":[1,2,{"x":"y"}],"status":{"a":true}}})",
    R"({"method":"POST","url":"/~/dev1/fb/f1/cp/c1","body":{"cfg":{"type":"cp","length":2,"address":null}}})",
    R"({"method":"PUT","url":"/~/dev1/fb/f1","body":{"meta":{"tag":{}},"dp":{}}})",
    R"({"url":"/~/cmd/c1/state/s1","reqID":7,"Status":{"a":1},"body":{"processingState":"x"}})",
    R"({"method":"PUT","url":"/~/cmd/c1","body":{"meta":{"type":"/~/type/command"}}})",
    R"({"method":"POST","url":"/~/s1","body":{"meta":{"type":"/~/type/service/x"},"credentials":{"user":"u","password":true}}})",
    R"({"method":"PUT","url":"/~/h1","body":{"meta":{"type":"/~/type/host"}},"query":{"q":1},"queryString":"a=b"})",
    R"({"method":"PUT","url":"/~/n1","body":{"meta":{"type":"/~/type/niface"}}})",
    R"({"method":"PUT","url":"/~/c1","body":{"meta":{"type":"/~/type/channel"}}})",
    R"({"method":"PUT","url":"/~/net1","body":{"meta":{"type":"/~/type/network"}}})",
    R"({"method":"PUT","url":"/~/drv","body":{"meta":{"type":"/~/type/driver"}}})",
    R"({"method":"PUT","url":"/~/i1","body":{"meta":{"type":"/~/type/iface"}}})",
    R"({"method":"DELETE","url":"/rest/~/dev1","msgID":"5","reqID":1.5,"headers":{"X-discriminator":7}})",
    R"({"msgID":3,"result":{"ok":true},"headers":{"X-discriminator":"App"}})",
    R"([1,2])",
    R"("text")",
};

const kest::testing::TextMutator mutator(
    seeds,
    {"{", "}", "[", "]", ",", ":", "\"method\"", "\"url\"", "\"body\"", "\"meta\"", "\"type\"", "\"/~/type/dev\"",
     "\"/~/dev1/fb/f1/dp/d1\"", "null", "true", "false", "-1", "1e999", "9223372036854775808", "\"\\u0000\"",
     "\"\\ud800\"", "\"PUT\"", "\"msgID\"", "\"reqID\"", "\"headers\"", "\"X-kest\"", "\"maxAge\"", "0.5"},
    std::string("{}[]\":,.-+eE0123456789 \\/ubtnrfa~%\x01\xff"));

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
