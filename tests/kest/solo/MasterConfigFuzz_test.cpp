// Seeded random configuration files through the stand-alone host: no crash, no leak,
// and whatever the file holds the driver gets its documents and then "driverInited".

#include "kest/LogCapture.h"
#include "kest/TempDir.h"
#include "kest/driver/DriverTestSupport.h"
#include "kest/json/Value.h"
#include "kest/solo/Database.h"
#include "kest/solo/Master.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace kest;
using namespace kest::testing;

namespace {

// Both accepted shapes are here, the bare array and the object with "http", along with entries
// that are already odd: null, a number, a negative id, the largest int32 id, and an id or type of
// the wrong JSON kind.
const std::vector<std::string> seeds = {
    R"([{"method":"POST","url":"/~","body":{"meta":{"type":"/~/type/host"}}},
        {"method":"PUT","url":"/~/$0","body":{"meta":{"type":"/~/type/driver/x","host":"/~/$0"}}},
        {"method":"PUT","url":"/~/cmd/9","body":{"meta":{"type":"/~/type/command/x"}}}])",
    R"({"http":[{"method":"POST","url":"/~","body":{"meta":{"type":"/~/type/channel/x","link":"$0$1$"}}},
        {"method":"DELETE","url":"/~/$0"},{"method":"GET","url":"/~/$0"}]})",
    R"([{"method":"PUT","url":"/~/5/meta","body":{}},{"method":"PUT","url":"/~/-3","headers":{"X-discriminator":2},
        "body":{"meta":{"type":"/~/type/dev/x","id":"x"}}},null,7,{"body":[]}])",
    R"([{"method":"PUT","url":"/~/2","body":{"meta":{"type":"/~/type/dev/x","password":"$0"}}},
        {"method":"PUT","url":"/~/2147483647","body":{"meta":{"type":["/~/type/dev"]}}}])",
};

// Pieces of JSON syntax and words the host looks for, so that an insertion often gets past the
// parser. The long back-reference has a number too big for 64 bits.
const char* const tokens[] = {"{", "}", "[", "]", ",", ":", "\"$0\"", "\"$1\"", "\"$99999999999999999999\"",
                              "\"/~\"", "\"/~/cmd/1\"", "\"meta\"", "\"type\"", "\"/~/type/driver\"", "null",
                              "\"http\"", "\"PUT\"", "\"POST\"", "-1", "\"url\"", "\"body\""};

// Makes one to three random edits on its own copy: insert a token, erase up to eight characters,
// overwrite one byte, or cut off the tail.
std::string mutate(std::mt19937& rng, std::string text)
{
    for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k) {
        // An earlier edit may have emptied the text, and a modulo by zero must not happen;
        // position 0 is still valid for insert, erase and substr.
        const size_t at = text.empty() ? 0 : rng() % text.size();
        switch (rng() % 4) {
        case 0: text.insert(at, tokens[rng() % (sizeof tokens / sizeof tokens[0])]); break;
        case 1: text.erase(at, 1 + rng() % 8); break;
        case 2:
            if (!text.empty()) text[at] = static_cast<char>(rng() % 256);
            break;
        default: text = text.substr(0, at); break;
        }
    }
    return text;
}

TEST(MasterConfigFuzz, EveryFileEndsInDriverInitedForTheStoredDriver)
{
    TempDir dir("kest_solofuzz");
    // The fixed seed gives the same files on each run, so a failing round can be repeated.
    std::mt19937 rng(142);
    for (int round = 0; round < 1500; ++round) {
        // The first four rounds replay the seeds unchanged; mutation starts at round 4.
        const std::string text = round < static_cast<int>(seeds.size()) ? seeds[static_cast<size_t>(round)]
                                                                        : mutate(rng, seeds[rng() % seeds.size()]);
        // Declared before the master, so that it outlives the master that points to it.
        CapturingRouter router;
        solo::Master master(dir.write("cfg.json", text));
        master.setMessageRouter(&router);
        {
            LogCapture quiet(base::Logger::ERROR);
            solo::StartMsg start;
            master.process(start);
        }
        const std::vector<std::string> sent = router.lines();
        ASSERT_FALSE(sent.empty()) << text;
        const int32_t driverId = master.getDriverId();
        // The id is taken from the host and not from the text, as a mutated file may have lost its
        // driver document or changed its id.
        EXPECT_EQ(sent.back(), "PUT /~/cmd/" + std::to_string(driverId) +
                                   R"(/service/driverInited {"processingState":"request"})")
            << text;
        for (const std::string& line : sent) EXPECT_EQ(line.rfind("PUT /~/", 0), 0u) << line;
        const solo::Database::Object* driver = master.getDatabase().find(0, driverId);
        // The announced driver must really be in the store, with a driver type and a meta id equal
        // to its place.
        ASSERT_NE(driver, nullptr) << text;
        EXPECT_EQ(driver->type.rfind("/~/type/driver", 0), 0u) << text;
        EXPECT_EQ((*driver->value)["meta"]["id"].asInt32(), driverId) << text;
    }
}

} // namespace
