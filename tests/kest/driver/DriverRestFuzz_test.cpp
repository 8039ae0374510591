// Host requests of every form, mutated at random, through the driver's dispatch in both
// interface modes: no crash, no leak, and the driver keeps answering.

#include "kest/driver/DriverTestSupport.h"

#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace kest;
using namespace kest::testing;
using driver::Driver;

namespace {

// Requests of the forms the host sends, over the documents the fixture holds.
const std::vector<std::string> seeds = {
    R"({"method":"PUT","url":"/~/7","body":{"meta":{"id":7,"type":"/~/type/network/x","link":{"iface":"/~/30"}}}})",
    R"({"method":"PUT","url":"/~/20","body":{"meta":{"id":20,"type":"/~/type/channel/x","status":{"offline":true}}}})",
    R"({"method":"PUT","url":"/~/-5","msgID":3,"body":{"meta":{"id":42,"type":"/~/type/dev/x","link":{"channel":"/~/20"}}}})",
    R"({"method":"PUT","url":"/~/5/meta","body":{"id":6,"type":"/~/type/dev/x","tag":{"a":{}}}})",
    R"({"method":"PUT","url":"/~/5/meta/status/maintenance","body":true})",
    R"({"method":"DELETE","url":"/~/5/meta/status"})",
    R"({"method":"PUT","url":"/~/5/extension","body":{"k":"v"}})",
    R"({"method":"PUT","url":"/~/5/extension/k","body":"w"})",
    R"({"method":"DELETE","url":"/~/5/extension/k"})",
    R"({"method":"PUT","url":"/~/7/meta/link/iface","body":"/~/31"})",
    R"({"method":"PUT","url":"/~/30","body":{"meta":{"id":30,"type":"/~/type/iface/tty","hardwarePath":"/dev/x"}}})",
    R"({"method":"PUT","url":"/~/32","body":{"meta":{"id":32,"type":"/~/type/service/x","host":"/~/31"}}})",
    R"({"method":"PUT","url":"/~/31","body":{"meta":{"id":31,"type":"/~/type/host","hostType":"local"}}})",
    R"({"method":"DELETE","url":"/~/30"})",
    R"({"method":"GET","url":"/~/"})",
    R"({"method":"GET","url":"/~/about"})",
    R"({"method":"GET","url":"/~/5/meta","reqID":4})",
    R"({"method":"PUT","url":"/~/cmd/5/state/a","body":{"processingState":"pending","arg":{"x":"1"}}})",
    R"({"method":"PUT","url":"/~/cmd/5/state","body":{"b":{"processingState":"request"}}})",
    R"({"method":"PUT","url":"/~/cmd/5/service/authenticate","body":{"arg":{"user":"u","password":"p","persistent":"true"}}})",
    R"({"method":"DELETE","url":"/~/cmd/5/state/a"})",
    R"({"method":"GET","url":"/~/cmd/5/state"})",
    R"({"method":"PUT","url":"/~/1/meta","body":{"id":1,"type":"/~/type/driver/x","host":"/~/31"}})",
    R"({"method":"PUT","url":"/~/1/x","body":{"y":1}})",
    R"({"method":"DELETE","url":"/~/20"})",
    R"({"method":"POST","url":"/~/5","body":{}})",
    R"({"msgID":0,"body":{"meta":{}}})",
    R"({"method":"PUT","url":"/~/5/fb/f/rest/e/dat/value","body":1})",
    R"({"method":"GET","url":"/~/5/fb/f/rest/e/dat/value","reqID":9})",
    R"({"method":"PUT","url":"/~/cmd/5/state/a/processingState","body":"done"})",
    R"({"method":"PUT","url":"/~/cmd/5/state/a/lastUpdate","body":"2024"})",
    R"({"method":"PUT","url":"/~/cmd/5/state/a/arg","body":{"x":"1","y":2}})",
    R"({"method":"PUT","url":"/~/cmd/5/state/a/arg/x","body":null})",
    R"({"method":"PUT","url":"/~/cmd/5/state/a/result/p/0/q","body":{"r":[1]}})",
    R"({"method":"PUT","url":"/~/cmd//service/getDoc","body":{"arg":{"id":"5"}}})",
    R"({"method":"PUT","url":"/~/cmd//service/getStateCmd","body":{"arg":{"id":"5","cmd":"a"}}})",
    R"({"method":"PUT","url":"/~/cmd//service/getRelated","body":{"arg":{"id":"30"}}})",
    R"({"method":"PUT","url":"/~/cmd//service/debugMem","body":{"arg":{"enable":"true"}}})",
    R"({"method":"PUT","url":"/~/cmd//service/driverInited","body":{"processingState":"cancel"}})",
    R"({"method":"PUT","url":"/~/cmd//service/ping","body":{}})",
};

const char* const tokens[] = {"{", "}", "[", "]", ",", ":", "\"url\"", "\"/~/5\"", "\"/~/cmd/5\"", "\"meta\"",
                              "\"status\"", "\"link\"", "\"id\"", "-2", "0", "null", "true", "\"/~/-2\"",
                              "\"DELETE\"", "\"GET\"", "\"PUT\"", "\"extension\"", "\"type\"", "\"/~/type/dev/x\"",
                              "\"msgID\"", "\"headers\"", "{\"X-discriminator\":\"command\"}"};

std::string mutate(std::mt19937& rng, std::string text)
{
    const int rounds = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < rounds; ++k) {
        const size_t at = text.empty() ? 0 : rng() % text.size();
        switch (rng() % 5) {
        case 0:
            if (!text.empty()) text[at] = static_cast<char>(text[at] ^ (1 << (rng() % 8)));
            break;
        case 1: text.erase(at, rng() % 12); break;
        case 2: text.insert(at, tokens[rng() % (sizeof(tokens) / sizeof(tokens[0]))]); break;
        case 3: text.insert(at, text.substr(at, rng() % 24)); break;
        default: {
            const std::string& other = seeds[rng() % seeds.size()];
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
    const base::Logger::Level saved = base::Logger::_logLevel;
    base::Logger::_logLevel = static_cast<base::Logger::Level>(-1);
    std::mt19937 rng(20240702u + static_cast<unsigned>(GetParam()));
    size_t processed = 0;
    for (int i = 0; i < 10000; ++i) {
        if (i == 100) driver->setDriverInited();
        const std::string text = i % 4 == 0 ? seeds[rng() % seeds.size()] : mutate(rng, seeds[rng() % seeds.size()]);
        auto r = std::make_unique<rest::RestRequest>();
        if (!r->parse(text)) continue;
        r->setReceiveTime(nullptr);
        process(std::move(r));
        ++processed;
        if (router.size() > 1000) router.clear();
    }
    base::Logger::_logLevel = saved;
    EXPECT_GT(processed, 3500u);
    // Still working: a whole document in, its announcement out.
    router.clear();
    host("PUT", "/~/900", docText(kNetworkType, 900));
    EXPECT_NE(nullptr, driver->getNetwork("900"));
    std::printf("%zu requests processed, %zu networks, %zu channels, %zu devices\n", processed,
                driver->getNetworks().size(), driver->getChannels().size(), driver->getDevices().size());
}

INSTANTIATE_TEST_SUITE_P(BothModes, DriverRestFuzz, ::testing::Values(Driver::DIM_Standard, Driver::DIM_Corvex));

} // namespace
