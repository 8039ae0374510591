// Host requests below devices, mutated at random, in both interface modes: no crash,
// no leak, and after every request the function blocks and data points still point
// into the configuration they belong to.

#include "kest/driver/FieldTestSupport.h"
#include "kest/driver/RequestMutator.h"

#include "kest/base/MessageQueue.h"

#include <random>
#include <string>
#include <vector>

using namespace kest;
using namespace kest::testing;
using driver::Driver;

namespace {

const std::vector<std::string> seeds = {
    R"({"method":"PUT","url":"/~/5","body":{"meta":{"id":5,"type":"/~/type/dev/test/plain","link":{"channel":"/~/20"}},)"
    R"("fb":{"f":{"meta":{"type":"/~/type/fb/test"},"dp":{"a":{"cfg":{"type":"/~/type/dpCfg","valueType":"number"},)"
    R"("dat":{"value":1}},"p":{"cfg":{"type":"/~/type/cpCfg","length":2}}}}}}})",
    R"({"method":"PUT","url":"/~/5/fb","body":{"f":{"dp":{"a":{"cfg":{"type":"/~/type/dpCfg"}}}},"g":{}}})",
    R"({"method":"PUT","url":"/~/5/fb/f","body":{"meta":{"label":"x"},"dp":{"b":{"cfg":{"type":"/~/type/dpCfg"}}}}})",
    R"({"method":"PUT","url":"/~/5/fb/g/meta","body":{"type":"/~/type/fb/test","label":"g"}})",
    R"({"method":"PUT","url":"/~/5/fb/f/meta/tag/a","body":{}})",
    R"({"method":"DELETE","url":"/~/5/fb/f/meta/label"})",
    R"({"method":"PUT","url":"/~/5/fb/f/dp","body":{"a":{"cfg":{"type":"/~/type/cpCfg"}},"c":{}}})",
    R"({"method":"DELETE","url":"/~/5/fb/f/dp"})",
    R"({"method":"PUT","url":"/~/5/fb/f/dp/a","body":{"cfg":{"type":"/~/type/dpCfg","factor":2},"dat":{"value":3}}})",
    R"({"method":"PUT","url":"/~/5/fb/f/dp/a/cfg","body":{"type":"/~/type/dpCfg","label":"l","default":4}})",
    R"({"method":"PUT","url":"/~/5/fb/f/dp/a/cfg/tag/x","body":{}})",
    R"({"method":"PUT","url":"/~/5/fb/f/dp/a/dat","body":{"value":[1,2],"status":{"alarm":true}}})",
    R"({"method":"PUT","url":"/~/5/fb/f/dp/a/dat/value","body":5,"headers":{"X-kest":{"valueType":"/~/type/value/rawHex"}}})",
    R"({"method":"PUT","url":"/~/5/fb/f/dp/a/dat/value/x","body":1})",
    R"({"method":"DELETE","url":"/~/5/fb/f/dp/a/dat/value"})",
    R"({"method":"DELETE","url":"/~/5/fb/f/dp/a"})",
    R"({"method":"DELETE","url":"/~/5/fb/f/dp/a/cfg"})",
    R"({"method":"DELETE","url":"/~/5/fb/f"})",
    R"({"method":"DELETE","url":"/~/5/fb/f/meta"})",
    R"({"method":"DELETE","url":"/~/5/fb"})",
    R"({"method":"GET","url":"/~/5/fb/"})",
    R"({"method":"GET","url":"/~/5/fb/f/cp/"})",
    R"({"method":"GET","url":"/~/5/fb/f/dp/a","headers":{"X-kest":{"maxAge":1,"valueType":"integer"}}})",
    R"({"method":"GET","url":"/~/5/fb/f/meta"})",
    R"({"method":"PUT","url":"/~/cmd/5/service/addPollRate","body":{"arg":{"dp":"fb/f/dp/a","rate":"1"}}})",
    R"({"method":"PUT","url":"/~/cmd/5/service/removePollRate","body":{"arg":{"dp":"fb/f/dp/a","rate":"1"}}})",
    R"({"method":"PUT","url":"/~/5/meta/type","body":"/~/type/dev/test/other"})",
    R"({"method":"PUT","url":"/~/5/meta/link/channel","body":"/~/21"})",
    R"({"method":"DELETE","url":"/~/21"})",
    R"({"method":"PUT","url":"/~/21","body":{"meta":{"id":21,"type":"/~/type/channel/test"}}})",
    R"({"msgID":0,"body":{"meta":{"type":"/~/type/dev/test/t"},"fb":{"t":{"dp":{"x":{}}}}}})",
};

const char* const tokens[] = {"{", "}", "[", "]", ",", ":", "null", "true", "0", "-1", "\"\"", "\"fb\"",
                              "\"dp\"", "\"cp\"", "\"dat\"", "\"cfg\"", "\"meta\"", "\"value\"", "/fb", "/dp",
                              "/a", "/f", "\"DELETE\"", "\"PUT\"", "\"/~/type/cpCfg\"", "\"msgID\":1,"};

class DeviceRestFuzz : public FieldFixture, public ::testing::WithParamInterface<Driver::DriverInterfaceMode> {};

TEST_P(DeviceRestFuzz, MutatedRequestsKeepTheObjectsInStepWithTheirConfiguration)
{
    setMode(GetParam());
    const base::Logger::Level saved = base::Logger::_logLevel;
    base::Logger::_logLevel = static_cast<base::Logger::Level>(-1);
    std::mt19937 rng(20240815u + static_cast<unsigned>(GetParam()));
    size_t processed = 0;
    size_t broken = 0;
    for (int i = 0; i < 6000; ++i) {
        if (i == 50) driver->setDriverInited();
        if (i % 500 == 0) process(request("PUT", "/~/5", seeds[0].substr(seeds[0].find("\"body\":") + 7,
                                                                        seeds[0].size() - seeds[0].find("\"body\":") - 8)));
        const std::string& seed = seeds[rng() % seeds.size()];
        const std::string text = i % 3 == 0 ? seed : mutateRequest(rng, seed, seeds, tokens);
        auto r = std::make_unique<rest::RestRequest>();
        if (!r->parse(text)) continue;
        r->setReceiveTime(nullptr);
        process(std::move(r));
        ++processed;
        for (auto& entry : driver->getDevices())
            if (!driver::checkConstraints(entry.second)) ++broken;
        if (router.size() > 1000) router.clear();
        bus->take();
        std::unique_ptr<base::Message> queued;
        while (driver->getMessageQueue()->getSize() > 0) {
            queued.reset(driver->getMessageQueue()->pop());
            if (queued) process(*queued);
        }
    }
    base::Logger::_logLevel = saved;
    EXPECT_GT(processed, 2500u);
    EXPECT_EQ(0u, broken);
}

INSTANTIATE_TEST_SUITE_P(BothModes, DeviceRestFuzz, ::testing::Values(Driver::DIM_Standard, Driver::DIM_Corvex));

} // namespace
