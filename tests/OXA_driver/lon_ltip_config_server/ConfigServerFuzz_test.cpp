// The configuration server's parsers of outside input over mutated seeds: the channel archive
// loads into a whole model whose store is stable, the viewer shows any datagram safely, and
// the listener handles any datagram, a refused one without a trace in the model.

#include "fuzz/ConfigServerFuzz.h"
#include "kest/FuzzText.h"
#include "kest/QuietLog.h"
#include "platform/lonstack/LonStackTestUtil.h"

#include <gtest/gtest.h>

namespace {

TEST(ConfigServerFuzz, ArchivesLoadIntoWholeModelsThatStoreStably)
{
    kest::testing::QuietLog quiet;
    // The inputs hold well-formed seeds and what the mutator needs to vary them. Each seed is
    // checked unchanged first, so a failure there points at the property or the seed and not at a
    // mutation.
    const kest::fuzz::FuzzInputs& inputs = kest::fuzz::channelArchiveInputs();
    for (const std::string& seed : inputs.seeds) EXPECT_EQ("", kest::fuzz::channelArchiveFault(seed));
    // firstFault gives a pair: the bytes that broke the property and the text of the fault. An
    // empty text means that no tried input failed.
    const auto found = kest::testing::firstFault(kest::testing::TextMutator(inputs), 20260514u, 3000,
                                                 [](const std::string& bytes) {
                                                     return kest::fuzz::channelArchiveFault(bytes);
                                                 });
    // The failing bytes are printed as hex because mutated input may hold NULs and unprintable
    // characters. The dump is what is needed to replay the case.
    EXPECT_EQ(found.second, "") << lonstack_test::toHex(
        reinterpret_cast<const lonstack::byte*>(found.first.data()), found.first.size());
}

TEST(ConfigServerFuzz, TheViewerShowsAnyDatagram)
{
    kest::testing::QuietLog quiet;
    const kest::fuzz::FuzzInputs& inputs = kest::fuzz::protocolViewerInputs();
    for (const std::string& seed : inputs.seeds) EXPECT_EQ("", kest::fuzz::protocolViewerFault(seed));
    // The empty datagram is tried by name, so this edge does not depend on what the mutator
    // happens to produce.
    EXPECT_EQ("", kest::fuzz::protocolViewerFault(""));
    const auto found = kest::testing::firstFault(kest::testing::TextMutator(inputs), 20260515u, 4000,
                                                 [](const std::string& bytes) {
                                                     return kest::fuzz::protocolViewerFault(bytes);
                                                 });
    EXPECT_EQ(found.second, "") << lonstack_test::toHex(
        reinterpret_cast<const lonstack::byte*>(found.first.data()), found.first.size());
}

TEST(ConfigServerFuzz, TheListenerHandlesAnyDatagram)
{
    kest::testing::QuietLog quiet;
    const kest::fuzz::FuzzInputs& inputs = kest::fuzz::listenerInputs();
    for (const std::string& seed : inputs.seeds) EXPECT_EQ("", kest::fuzz::listenerFault(seed));
    // Datagrams of 0, 1 and 20 bytes, tried whatever the mutator makes of the seeds.
    for (const char* tiny : {"", "\x01", "12345678901234567890"}) EXPECT_EQ("", kest::fuzz::listenerFault(tiny));
    const auto found = kest::testing::firstFault(kest::testing::TextMutator(inputs), 20260601u, 2000,
                                                 [](const std::string& bytes) {
                                                     return kest::fuzz::listenerFault(bytes);
                                                 });
    EXPECT_EQ(found.second, "") << lonstack_test::toHex(
        reinterpret_cast<const lonstack::byte*>(found.first.data()), found.first.size());
}

// A seed signed with the channel's key gets in, so the property looks at what it changes.
TEST(ConfigServerFuzz, ASignedRegistrationChangesTheModelAndAnUnsignedOneDoesNot)
{
    kest::testing::QuietLog quiet;
    std::string reg = kest::fuzz::ListenerRig::registrationSeed(3);
    kest::fuzz::ListenerRig rig(true);
    // The model is compared through its stored form, so a change counts here only if it would be
    // stored.
    const std::string before = kest::fuzz::storedChannel(rig.channel);
    rig.receive(reg);
    EXPECT_EQ(before, kest::fuzz::storedChannel(rig.channel));
    // The byte must change before the digest is taken, since the digest covers the whole
    // registration. Changing it afterwards would make the two disagree.
    reg[5] = '\x20';
    uint8_t digest[16];
    lonstack::LtMD5::digest(kest::fuzz::fuzzKey(), 16, reinterpret_cast<const uint8_t*>(reg.data()),
                            static_cast<int>(reg.size()), digest, 1);
    // The 16 digest bytes follow the registration directly. The explicit length keeps NUL bytes
    // inside the digest from cutting the string short.
    rig.receive(reg + std::string(reinterpret_cast<const char*>(digest), 16));
    EXPECT_NE(before, kest::fuzz::storedChannel(rig.channel));
    // Beyond the changed model, the rig's listener must have sent something by now.
    EXPECT_GT(rig.listener.sent, 0u);
}

} // namespace
