// Host requests of every form, mutated at random, through the driver's dispatch in both
// interface modes: no crash, no leak, and the driver keeps answering.

#include "kest/driver/DriverTestSupport.h"

#include "fuzz/FuzzSeeds.h"
#include "kest/QuietLog.h"
#include "kest/json/Parser.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace kest;
using namespace kest::testing;
using driver::Driver;

namespace {

// Both lists, and every seed in the first, must be non-empty: their sizes are used below as
// divisors when a random entry or position is picked.
const std::vector<std::string>& seeds = fuzz::driverRestInputs().seeds;
const std::vector<std::string>& tokens = fuzz::driverRestInputs().tokens;

// Makes one to three edits, each on the result of the one before. The generator is passed by
// reference so that every call moves the same sequence on.
std::string mutate(std::mt19937& rng, std::string text)
{
    const int rounds = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < rounds; ++k) {
        // Stays inside the text, or is 0 for an empty one, which avoids a division by zero and
        // keeps substr, erase and insert from throwing.
        const size_t at = text.empty() ? 0 : rng() % text.size();
        switch (rng() % 5) {
        case 0:
            // Flips a single bit of one byte, so the result may be a control character or invalid
            // UTF-8.
            if (!text.empty()) text[at] = static_cast<char>(text[at] ^ (1 << (rng() % 8)));
            break;
        // Removes up to 11 characters; erase stops at the end of the text by itself.
        case 1: text.erase(at, rng() % 12); break;
        case 2: text.insert(at, tokens[rng() % tokens.size()]); break;
        // Repeats up to 23 characters in place: with "abcd", position 1 and length 2, "bc" is
        // inserted before itself and gives "abcbcd".
        case 3: text.insert(at, text.substr(at, rng() % 24)); break;
        default: {
            const std::string& other = seeds[rng() % seeds.size()];
            // Joins the head of this text to the tail of a random seed, which mixes two kinds of
            // request.
            text = text.substr(0, at) + other.substr(rng() % other.size());
            break;
        }
        }
    }
    return text;
}

class DriverRestFuzz : public DriverFixture,
                       public ::testing::WithParamInterface<Driver::DriverInterfaceMode> {};

TEST_P(DriverRestFuzz, MutatedRequestsNeverBreakTheDriver)
{
    setMode(GetParam());
    // The level is static and shared by the whole test program, so it is put back after the loop;
    // otherwise later tests would run with the changed one.
    const base::Logger::Level saved = base::Logger::_logLevel;
    base::Logger::_logLevel = static_cast<base::Logger::Level>(-1);
    // A fixed seed makes a failure repeatable, and adding the mode gives each mode its own
    // sequence.
    std::mt19937 rng(20240702u + static_cast<unsigned>(GetParam()));
    size_t processed = 0;
    for (int i = 0; i < 10000; ++i) {
        // The first 100 requests meet a driver that is not yet initialised, the remaining 9900 one
        // that is.
        if (i == 100) driver->setDriverInited();
        // Every fourth request is an unchanged seed, so valid documents keep arriving for the
        // mutated requests to act on.
        const std::string text = i % 4 == 0 ? seeds[rng() % seeds.size()] : mutate(rng, seeds[rng() % seeds.size()]);
        auto r = std::make_unique<rest::RestRequest>();
        // Text that is not a request never reaches the driver and is not counted.
        if (!r->parse(text)) continue;
        r->setReceiveTime(nullptr);
        process(std::move(r));
        ++processed;
        if (router.size() > 1000) router.clear();
    }
    base::Logger::_logLevel = saved;
    // Guards against a run that tests nothing. Of the 10000 texts 2500 are unchanged seeds, so
    // even if all of those parse, more than 1000 mutated ones must parse too.
    EXPECT_GT(processed, 3500u);
    // Still working: a whole document in, its announcement out.
    router.clear();
    host("PUT", "/~/900", docText(kNetworkType, 900));
    EXPECT_NE(nullptr, driver->getNetwork("900"));
    std::printf("%zu requests processed, %zu networks, %zu channels, %zu devices\n", processed,
                driver->getNetworks().size(), driver->getChannels().size(), driver->getDevices().size());
}

// URIs of up to 200 KB below documents, values and commands, with bodies as deep as a body
// may be: every request is refused or applied without any tree growing past the bound.
TEST_P(DriverRestFuzz, LongUrisNeverBreakTheDriver)
{
    setMode(GetParam());
    QuietLog quiet;
    std::mt19937 rng(20261227u + static_cast<unsigned>(GetParam()));
    giveDriverDocument(1);
    host("PUT", "/~/20", docText(kChannelType, 20));
    host("PUT", "/~/7", docText(kNetworkType, 7));
    host("PUT", "/~/5",
         docText(kDeviceType, 5, R"("link":{"channel":"/~/20"})",
                 R"("fb":{"f":{"dp":{"a":{"cfg":{"type":"/~/type/dpCfg"},"dat":{"value":{}}}}}},"extension":{"k":"v"})"));
    host("PUT", "/~/cmd/5/state/a", R"({"processingState":"pending"})");
    // The data point and the command above have to exist, or the long URIs below them would stop
    // at a missing object instead of reaching the code that walks into a value.
    ASSERT_NE(nullptr, driver->getDp(base::Uri("/~/5/fb/f/dp/a")));
    const char* const bases[] = {"/~/5/extension/k",       "/~/5/meta/tag",        "/~/5/fb/f/dp/a/dat/value",
                                 "/~/cmd/5/state/a/result", "/~/cmd/5/state/a/arg", "/~/7/meta",
                                 "/~/1/x",                  "/~/5/fb/f/dp/a/dat",   "/~/5"};
    // Mixes names, numbers that could pass for array indexes, an empty segment that makes "//",
    // and an escaped slash.
    const char* const segments[] = {"x", "0", "12", "", "meta", "password", "%2F", "dat"};
    const std::string deepBody = std::string(500, '[') + "1" + std::string(500, ']');
    const char* const bodies[] = {"1", "{\"a\":{\"b\":[1,2]}}", "null", "\"s\""};
    driver->setDriverInited();
    for (int i = 0; i < 160; ++i) {
        // From a few segments to 100,000, evenly over the orders of magnitude.
        const size_t count = static_cast<size_t>(std::pow(10.0, 1.0 + 4.0 * static_cast<double>(rng() % 1000) / 1000.0));
        std::string url = bases[rng() % (sizeof bases / sizeof bases[0])];
        for (size_t k = 0; k < count; ++k) url += std::string("/") + segments[rng() % (sizeof segments / sizeof segments[0])];
        // About 25% DELETE, 15% GET (a fifth of the remaining three quarters) and 60% PUT.
        const char* method = rng() % 4 == 0 ? "DELETE" : rng() % 5 == 0 ? "GET" : "PUT";
        const std::string body = rng() % 3 == 0 ? deepBody : bodies[rng() % (sizeof bodies / sizeof bodies[0])];
        auto r = std::make_unique<rest::RestRequest>();
        // The request is built as text so that the long URL also passes the parser. A failure
        // prints only the URL's size, as the URL itself may be huge.
        ASSERT_TRUE(r->parse(std::string(R"({"method":")") + method + R"(","url":")" + url + R"(","body":)" + body + "}"))
            << url.size();
        r->setReceiveTime(nullptr);
        process(std::move(r));
        router.clear();
    }
    // Still working, and nothing it holds grew deeper than a body may nest.
    host("PUT", "/~/901", docText(kNetworkType, 901));
    EXPECT_NE(nullptr, driver->getNetwork("901"));
    // The device must have survived: at least ten segments are added to each base, so no DELETE
    // names "/~/5" itself.
    ASSERT_NE(nullptr, driver->getDevice(5));
    const std::string text = driver->getDevice(5)->getCfg()->stringify();
    size_t depth = 0, deepest = 0;
    // Tracks nesting by counting brackets: "{[1]}" gives 2. Brackets inside strings would count as
    // well, but no segment or body above puts one there.
    for (const char c : text) {
        if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
        if (c == ']' || c == '}') --depth;
    }
    // Leaves room for a deep body stored below a nested path, plus some fixed levels of the
    // document itself, but not for a level per segment of the longest URIs.
    EXPECT_LE(deepest, 2u * static_cast<size_t>(json::Parser::kMaxDepth) + 16u);
}

// Each test above runs once per mode, with GetParam() giving the mode.
INSTANTIATE_TEST_SUITE_P(BothModes, DriverRestFuzz, ::testing::Values(Driver::DIM_Standard, Driver::DIM_Corvex));

} // namespace
