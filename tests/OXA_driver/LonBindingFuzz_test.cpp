// Seeded fuzz test of forward configurations bound and removed again; tests/fuzz/LonBindingFuzz.cpp
// checks the same for libFuzzer.
#include "fuzz/LonBindingProperties.h"
#include "kest/FuzzText.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

// Feeds forward configurations to a test rig and expects an empty fault text, so a failure prints
// the fault beside the input that caused it. The inputs are first the given seeds, then mutations
// of them, then random lists built so that they stay valid JSON. The last test updates one output
// by hand and looks at the tables between binding and removal, which shows that the rig does bind.
TEST(LonBindingFuzz, AnyForwardsBoundAndRemovedLeaveEmptyTablesAndNoSelectorHeld)
{
    kest::testing::QuietLog quiet;
    // The unmutated seeds run first: a failing one ends the test here, before any mutation is
    // tried.
    for (const std::string& seed : kest::fuzz::lonBindingInputs().seeds)
        ASSERT_EQ("", kest::fuzz::lonBindingFault(seed)) << seed;
    // The pair holds an input and its fault; an empty second part means that no input failed.
    const auto found = kest::testing::firstFault(kest::testing::TextMutator(kest::fuzz::lonBindingInputs()),
                                                 20261227u, 300, [](const std::string& input) {
                                                     return kest::fuzz::lonBindingFault(input);
                                                 });
    EXPECT_EQ(found.second, "") << found.first;
}

TEST(LonBindingFuzz, RandomTargetListsInRandomOrderLeaveNothingBehind)
{
    // Mutated text rarely stays JSON: these inputs always are, with every target of the rig.
    kest::testing::QuietLog quiet;
    const std::vector<std::string> targets = {
        "/~/31/fb/f/dp/i/dat/value", "/~/31/fb/f/dp/j/dat/value", "/~/32/fb/f/dp/a/dat/value",
        "/~/32/fb/f/dp/b/dat/value", "/~/32/fb/f/dp/l/dat/value", "/~/33/fb/f/dp/a/dat/value",
        "/~/34/fb/f/dp/a/dat/value", "/~/35/fb/f/dp/a/dat/value", "/~/32/fb/f/dp/a",
        "/~/31/fb/f/dp/o1/dat/value"};
    const std::vector<std::string> values = {
        "true", R"({"propagate":"driver","connection":{"serviceType":"unacknowledged"}})",
        R"({"propagate":"driver","connection":{"serviceType":"repeated"}})"};
    // A fixed seed repeats the same rounds in each run, so a failing one comes back.
    std::mt19937 random(20261227u);
    for (int round = 0; round < 300; ++round) {
        std::string input = "[";
        // Zero to six steps; zero gives "[]", a run that binds nothing.
        const int steps = static_cast<int>(random() % 7);
        for (int step = 0; step < steps; ++step) {
            input += step ? ",{" : "{";
            // Zero to four targets. An empty object is a step without targets, and a target drawn
            // twice gives a duplicate key.
            const int count = static_cast<int>(random() % 5);
            for (int k = 0; k < count; ++k)
                input += (k ? ",\"" : "\"") + targets[random() % targets.size()] + "\":" + values[random() % values.size()];
            input += "}";
        }
        input += "]";
        ASSERT_EQ("", kest::fuzz::lonBindingFault(input)) << input;
    }
}

TEST(LonBindingFuzz, TheRigBindsWhatItIsGiven)
{
    // A rig that bound nothing would pass the property above without showing anything.
    kest::testing::QuietLog quiet;
    kest::lon_driver::LonDriver& driver = kest::fuzz::lonBindingDriver();
    auto* output = dynamic_cast<kest::lon_driver::DriverDp*>(driver.getDp(kest::base::Uri("/~/31/fb/f/dp/o0")));
    ASSERT_NE(nullptr, output);
    kest::json::Value targets;
    kest::json::Parser parser(&targets);
    ASSERT_EQ(kest::json::Parser::Done,
              parser.parse(R"({"/~/32/fb/f/dp/a/dat/value":true,"/~/33/fb/f/dp/a/dat/value":true})"));
    kest::fuzz::lonBindingUpdate(*output, &targets);
    // Both targets are reached under the one selector that the output now carries.
    EXPECT_EQ("100", output->getAddressStr());
    auto* source = dynamic_cast<kest::lon_driver::DriverDevice*>(driver.getDevice(31));
    ASSERT_NE(nullptr, source);
    // Two targets on devices 32 and 33 share a single address entry.
    EXPECT_EQ(1u, source->addressEntries.size());
    // A null target list takes the binding away: the entry goes and the selector is released.
    kest::fuzz::lonBindingUpdate(*output, nullptr);
    EXPECT_TRUE(source->addressEntries.empty());
    EXPECT_TRUE(driver.getSelectorRange().getUsed().empty());
}
