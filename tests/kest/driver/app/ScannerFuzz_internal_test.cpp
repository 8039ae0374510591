// Host requests to a scanner and device documents reported by its bus code, mutated at
// random: no crash, no leak, and "existing" never lists a device the driver lacks.

#include "kest/driver/app/ScanTestSupport.h"
#include "kest/FuzzText.h"
#include "fuzz/FuzzSeeds.h"

#include "kest/json/Parser.h"

#include <random>
#include <string>

namespace kest {
namespace testing {
namespace {

// Both kinds of input start from these seeds: a text is tried as a request first and as a device
// document second.
const TextMutator mutator(fuzz::scannerInputs());

class ScannerFuzz : public ScanFixture {};

TEST_F(ScannerFuzz, MutatedInputsKeepExistingTrue)
{
    QuietLog quiet;
    // A fixed seed feeds the same texts in each run, so a failure can be repeated.
    std::mt19937 rng(20261226u);
    size_t requests = 0;
    size_t reports = 0;
    size_t stale = 0;
    for (int i = 0; i < 4000; ++i) {
        // In rounds 0, 200, 400 and so on, the first seed goes in unmutated and is drained before
        // the round's own text.
        if (i % 200 == 0) {
            auto put = std::make_unique<rest::RestRequest>();
            if (put->parse(mutator.seeds().front())) process(std::move(put));
            drain();
        }
        const std::string text = i % 3 == 0 ? mutator.seeds()[rng() % mutator.seeds().size()] : mutator.next(rng, i);
        auto r = std::make_unique<rest::RestRequest>();
        if (r->parse(text)) {
            r->setReceiveTime(nullptr);
            process(std::move(r));
            ++requests;
        } else if (driver::Channel* c = driver->getChannel(std::string("20"))) {
            // Text that is no request counts as a report only if it is valid JSON and fromJson
            // accepts it.
            json::Value value;
            json::Parser parser(&value);
            auto document = std::make_unique<schema::Device>();
            base::JsonParsingStack stack;
            if (parser.parse(text) == json::Parser::Done && document->fromJson(value, stack)) {
                // Ids run from fz0 to fz6, so the same device is reported repeatedly with varying
                // content.
                c->deviceDetected("fz" + std::to_string(i % 7), document.release(), "");
                ++reports;
            }
        }
        drain();
        router.clear();
        driver::Device* device = driver->getDevice(30);
        auto* s = device ? dynamic_cast<driver::app::ScannerApp*>(device->getFbByName("s")) : nullptr;
        const json::Value* existing = s ? s->getDpValueObj("existing") : nullptr;
        if (!existing || !existing->isObject()) continue;
        for (const char* list : {"installed", "autoinstall"}) {
            const json::Value& ids = (*existing)[list];
            for (size_t k = 0; k < ids.getSize(); ++k)
                if (ids[k].isInteger() && !driver->getDevice(ids[k].asInt32())) ++stale;
        }
    }
    // Without these floors, a run whose inputs were nearly all refused would pass with little
    // tested.
    EXPECT_GT(requests, 1000u);
    EXPECT_GT(reports, 20u);
    EXPECT_EQ(0u, stale);
}

} // namespace
} // namespace testing
} // namespace kest
