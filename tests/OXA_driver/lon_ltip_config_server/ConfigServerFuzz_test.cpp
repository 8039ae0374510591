// The configuration server's parsers of outside input over mutated seeds: the channel archive
// loads into a whole model whose store is stable, and the viewer shows any datagram safely.

#include "fuzz/ConfigServerFuzz.h"
#include "kest/FuzzText.h"
#include "kest/QuietLog.h"
#include "platform/lonstack/LonStackTestUtil.h"

#include <gtest/gtest.h>

namespace {

TEST(ConfigServerFuzz, ArchivesLoadIntoWholeModelsThatStoreStably)
{
    kest::testing::QuietLog quiet;
    const kest::fuzz::FuzzInputs& inputs = kest::fuzz::channelArchiveInputs();
    for (const std::string& seed : inputs.seeds) EXPECT_EQ("", kest::fuzz::channelArchiveFault(seed));
    const auto found = kest::testing::firstFault(kest::testing::TextMutator(inputs), 20260514u, 3000,
                                                 [](const std::string& bytes) {
                                                     return kest::fuzz::channelArchiveFault(bytes);
                                                 });
    EXPECT_EQ(found.second, "") << lonstack_test::toHex(
        reinterpret_cast<const lonstack::byte*>(found.first.data()), found.first.size());
}

TEST(ConfigServerFuzz, TheViewerShowsAnyDatagram)
{
    kest::testing::QuietLog quiet;
    const kest::fuzz::FuzzInputs& inputs = kest::fuzz::protocolViewerInputs();
    for (const std::string& seed : inputs.seeds) EXPECT_EQ("", kest::fuzz::protocolViewerFault(seed));
    EXPECT_EQ("", kest::fuzz::protocolViewerFault(""));
    const auto found = kest::testing::firstFault(kest::testing::TextMutator(inputs), 20260515u, 4000,
                                                 [](const std::string& bytes) {
                                                     return kest::fuzz::protocolViewerFault(bytes);
                                                 });
    EXPECT_EQ(found.second, "") << lonstack_test::toHex(
        reinterpret_cast<const lonstack::byte*>(found.first.data()), found.first.size());
}

} // namespace
