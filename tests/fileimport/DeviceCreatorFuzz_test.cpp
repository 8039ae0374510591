/*
 * Builds device templates from damaged input and checks that the result stays well formed. The
 * first test mutates whole XIF texts, reads each with a new importer and hands that to a creator;
 * the second sends mutated self-documentation straight to GetFbsFromSelfdoc. Both draw their texts
 * from a TextMutator fed with seeds and the shared grammar tokens. Both also change the static log
 * level for the loop and must reach the line that restores it, so a failure leaves the loop by
 * break and not by return.
 */
#include "fileimport/DeviceCreator.h"

#include "fileimport/DeviceCreatorTestSupport.h"
#include "fileimport/XifTestSupport.h"
#include "kest/base/Logger.h"
#include "nvdefs/TextMutator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using kest::base::Logger;
using kest::fileimport::DeviceCreator;
using kest::schema::Device;
using kest::testing::TestCreator;
using kest::testing::TestImporter;
namespace fs = std::filesystem;

namespace {

// Pieces of the self-documentation and record grammar the builder reads.
const std::vector<std::string> grammarTokens = {
    "&3.4@", "0NodeObject,", "3[2]Lamp;", "[4]", "@0~2#1", "@1|2?", "@0/1/2#", "@2.1", "&1,1,0\\x80,49",
    "&2,5,0\\x84,7", "&0,,3\\xA0,1", "&3", "\\x80", "\\x84", "\\xBF", ",", ";", "~", "-", "|", "?", "#", "\"",
    "4294967295", "2147483648", "65535", "\n\n", "NVVAL\n00 0A 0B 0C\n",
    "FILE t 7 2\n\"1,0,0\\x80,49,2;\n\"2,0,0\\x84,17,6,3;\n\n", "FILE v 8 1\n01 02 03 04 05 06\n\n",
    "VAR nciX 9 0 0 3\n0 1 63 0 0 1 0 1 0 1 0 1 1\n\"&0,,0\\x80,1\n0 * 1\n4 0 2 0 0\n\n",
    "VAR nvoY 10 0 0 2\n0 1 63 1 0 1 0 1 0 1 0 1 0\n\"@0~1#2?\n95 * 1\n4 0 2 0 0\n\n",
};

// What every build must give, whatever the input.
void checkTemplate(const Device& device)
{
    // A failed ASSERT leaves checkTemplate alone, not the calling test, so the caller has to look
    // at HasFailure itself.
    const auto virtualFb = device.getFb().find(DeviceCreator::str_virtualFbLabel);
    ASSERT_NE(virtualFb, device.getFb().end());
    EXPECT_EQ(virtualFb->second->getMeta().getHandle(), DeviceCreator::s_VIRTUAL_FUNCTIONBLOCK_INDEX);
    // The one block above MaxListSize is the virtual block; self-documentation alone may yield up
    // to MaxListSize.
    EXPECT_LE(device.getFb().size(), static_cast<size_t>(DeviceCreator::MaxListSize) + 1);
    for (const auto& fb : device.getFb()) {
        ASSERT_NE(nullptr, fb.second);
        EXPECT_EQ(kest::testing::textOr(fb.second->getMeta().getLabel()), fb.first);
        for (const auto& dp : fb.second->getDp()) {
            ASSERT_NE(nullptr, dp.second);
            const auto& cfg = dp.second->getCfg();
            EXPECT_GE(cfg.getLength(), 0);
            EXPECT_LE(cfg.getLength(), 65535);
            EXPECT_TRUE(cfg.hasValueType());
            EXPECT_TRUE(dp.second->getDat().hasValue());
            // The flag and the kind of configuration object must agree in both directions.
            EXPECT_EQ(cfg.isCp(), kest::testing::cpCfgOf(*dp.second) != nullptr);
        }
    }
}

} // namespace

TEST(DeviceCreatorFuzz, MutatedFilesBuildSafely)
{
    std::vector<std::string> seeds;
    for (const std::string& name : kest::testing::allXifFixtures())
        seeds.push_back(kest::testing::fileText(kest::testing::xifFixture(name)));
    // The builder's own files weigh as much as the reader's; the file of damaged numbers
    // builds thousands of items and is a case of its own.
    const size_t readerSeeds = seeds.size();
    // Whole sets are appended until the list is at least twice its first size, so it can
    // overshoot: 30 reader seeds and 12 builder seeds end as 30 + 3 * 12 = 66.
    std::vector<std::string> builderSeeds;
    for (const auto& entry : fs::directory_iterator(kest::testing::builderResFolder() + "/type/dev/LON"))
        if (entry.path().filename() != "huge_numbers.xif")
            builderSeeds.push_back(kest::testing::fileText(entry.path().string()));
    while (seeds.size() < 2 * readerSeeds) seeds.insert(seeds.end(), builderSeeds.begin(), builderSeeds.end());
    ASSERT_GT(seeds.size(), 50u);
    kest::testing::TextMutator mutator(20240116, seeds, grammarTokens, 16384);
    auto types = kest::testing::builderTypes();

    const Logger::Level saved = Logger::_logLevel;
    Logger::_logLevel = Logger::ERROR;
    const int rounds = 3000;
    // Guards against a run that checks nothing: the sum over 3000 rounds must exceed 3000, more
    // than one data point a round on average.
    size_t items = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string text = mutator.next();
        TestImporter importer;
        // The return value is not checked, since a damaged text may be refused; the build below
        // must hold for whatever the importer kept.
        importer.readText(text);
        // Typed in odd rounds, as the LON driver builds; untyped in even ones.
        const bool typed = round % 2 == 1;
        TestCreator creator(typed ? types.get() : nullptr, kest::testing::builderResFolder().c_str(),
                            typed ? "fb" : nullptr, typed);
        Device device;
        creator.getDeviceFromImporter(device, importer, "fuzz.xif");
        checkTemplate(device);
        for (const auto& fb : device.getFb()) items += fb.second->getDp().size();
        // Multiples of 50 are even, so these 60 repeats are untyped builds. Creator and importer
        // are reused, so state left by the first build would show as a difference.
        if (round % 50 == 0) {
            // The same text always builds the same template.
            Device again;
            creator.getDeviceFromImporter(again, importer, "fuzz.xif");
            EXPECT_EQ(kest::testing::summary(device, true), kest::testing::summary(again, true));
        }
        if (::testing::Test::HasFailure()) break;
    }
    Logger::_logLevel = saved;
    // Enough of the mutated files still hold data points and properties.
    EXPECT_GT(items, static_cast<size_t>(rounds)) << items;
}

TEST(DeviceCreatorFuzz, RandomSelfDocumentationMakesBoundedBlocks)
{
    const std::vector<std::string> seeds = {"&3.4@0NodeObject,3[2]Lamp;", "&3.4@5[2],0,77", "&3.x@ 1A , 2B",
                                            "&3.4@7[0]X,7[2Y"};
    kest::testing::TextMutator mutator(7, seeds, grammarTokens, 2000);
    auto types = kest::testing::builderTypes();
    const kest::base::ProgId id("80:00:01:01:02:81:04:01");
    const Logger::Level saved = Logger::_logLevel;
    Logger::_logLevel = Logger::ERROR;
    for (int round = 0; round < 2000; ++round) {
        const std::string text = mutator.next();
        SCOPED_TRACE(text);
        TestCreator creator(round % 2 ? types.get() : nullptr, nullptr, "fb", true);
        Device device;
        const int32_t count = creator.GetFbsFromSelfdoc(device, text, id);
        EXPECT_GE(count, 0);
        EXPECT_LE(count, DeviceCreator::MaxListSize);
        // Fewer blocks than the count are fine, since a repeated label replaces its block:
        // "&3.4@1A,2A" counts 2 and leaves 1.
        EXPECT_LE(device.getFb().size(), static_cast<size_t>(count));
        if (::testing::Test::HasFailure()) break;
    }
    Logger::_logLevel = saved;
}
