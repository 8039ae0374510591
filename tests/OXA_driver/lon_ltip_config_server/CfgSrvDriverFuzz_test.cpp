// The configuration server in the driver over mutated inputs: update messages of any kind and
// fields, and service commands with any arguments.

#include "fuzz/CfgSrvDriverProperties.h"
#include "kest/FuzzText.h"
#include "kest/QuietLog.h"
#include "kest/util/BinaryUtils.h"

#include <gtest/gtest.h>

namespace {

// Feeds update messages and service commands to a driver rig and expects an empty fault text for
// each input. Both tests run the given seeds one by one, then pass a mutator built from the same
// inputs to firstFault. Failing update messages are printed through this helper because they are
// binary, while commands are printed as they are.
std::string hex(const std::string& bytes)
{
    return kest::util::BinaryUtils::toString(
        kest::base::Buffer(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size())), " ");
}

TEST(CfgSrvDriverFuzz, UpdateMessagesKeepTheMembersWholeAndEnabledDocumentsInPlace)
{
    kest::testing::QuietLog quiet;
    kest::fuzz::CfgSrvDriverRig rig;
    const kest::fuzz::FuzzInputs& inputs = kest::fuzz::cfgSrvUpdateInputs();
    for (const std::string& seed : inputs.seeds) EXPECT_EQ("", kest::fuzz::cfgSrvUpdateFault(rig, seed)) << hex(seed);
    // The result pairs an input with its fault text; an empty second part means that no fault was
    // found.
    const auto found = kest::testing::firstFault(kest::testing::TextMutator(inputs), 20261227u, 400,
                                                 [&](const std::string& bytes) {
                                                     // The rig is captured by reference and has already
                                                     // taken the seeds, so a reported input may depend on
                                                     // what ran before it.
                                                     return kest::fuzz::cfgSrvUpdateFault(rig, bytes);
                                                 });
    EXPECT_EQ(found.second, "") << hex(found.first);
}

TEST(CfgSrvDriverFuzz, ServiceCommandsWithAnyArgumentsEndDoneOrInError)
{
    kest::testing::QuietLog quiet;
    kest::fuzz::CfgSrvDriverRig rig;
    const kest::fuzz::FuzzInputs& inputs = kest::fuzz::cfgSrvCommandInputs();
    for (const std::string& seed : inputs.seeds) EXPECT_EQ("", kest::fuzz::cfgSrvCommandFault(rig, seed)) << seed;
    const auto found = kest::testing::firstFault(kest::testing::TextMutator(inputs), 20261228u, 400,
                                                 [&](const std::string& text) {
                                                     return kest::fuzz::cfgSrvCommandFault(rig, text);
                                                 });
    EXPECT_EQ(found.second, "") << found.first;
}

} // namespace
