// Admission of signed datagrams, on a channel whose socket never touches the
// network: the digest of either variant is taken (the other one counted),
// a wrong or missing digest drops the packet whatever its type.
#include "platform/lonstack/IpChannelFuzzRig.h"
#include "platform/lonstack/IpSequenceSteps.h"
#include "platform/lonstack/LonStackTestUtil.h"

#include <gtest/gtest.h>

namespace lonstack_test {
namespace {

using lonstack::LtIpLogicalChannel;

// A membership packet from the server, with a digest made as the case says.
std::vector<byte> signedMembers(int variant, bool spoil, bool withDigest)
{
    lonstack::LtIpChanMembers members;
    members.setVersion(lonstack::LtIpPktHeader::VERSION);
    members.setSecure(true);
    members.setMembers({{IpChannelFuzzRig::kOwn, IpChannelFuzzRig::kPort, 5},
                        {IpChannelFuzzRig::kMember, IpChannelFuzzRig::kPort, 5}});
    std::vector<byte> bytes(static_cast<size_t>(members.size()) + 16);
    const int n = members.build(bytes.data(), members.size());
    lonstack::LtMD5::digest(IpChannelFuzzRig::key(), 16, bytes.data(), n, bytes.data() + n, variant);
    if (spoil) bytes[static_cast<size_t>(n)] ^= 0x01;
    if (!withDigest) bytes.resize(static_cast<size_t>(n));
    // First byte: from the server, authentication on.
    bytes.insert(bytes.begin(), 1 | 4);
    return bytes;
}

TEST(IpAdmission, digestsOfEitherVariantAreTakenAndOthersDropped)
{
    struct Case {
        const char* name;
        int variant;
        bool spoil, withDigest, taken;
        LtIpLogicalChannel::Drop counted;
    } cases[] = {
        {"the channel's variant", 1, false, true, true, LtIpLogicalChannel::DROP_COUNT},
        {"the other variant", 0, false, true, true, LtIpLogicalChannel::DROP_WRONG_ALGORITHM},
        {"a wrong digest", 1, true, true, false, LtIpLogicalChannel::DROP_DIGEST},
        {"no digest", 1, false, false, false, LtIpLogicalChannel::DROP_DIGEST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IpChannelFuzzRig rig;
        const std::vector<byte> input = signedMembers(c.variant, c.spoil, c.withDigest);
        rig.feed(input.data(), input.size());
        EXPECT_EQ(rig.channel().getMembers().size(), c.taken ? 2u : 0u);
        for (int d = 0; d < LtIpLogicalChannel::DROP_COUNT; ++d)
            EXPECT_EQ(rig.channel().getDropCount(static_cast<LtIpLogicalChannel::Drop>(d)), d == c.counted ? 1u : 0u)
                << d;
    }
}

TEST(IpAdmission, eachSequenceIsTakenOnceAndThoseTooOldToTellAreDropped)
{
    IpChannelFuzzRig rig;
    const std::vector<byte> members = IpChannelFuzzRig::membership();
    rig.feed(members.data(), members.size());
    ASSERT_EQ(rig.channel().getMembers().size(), 2u);
    uint32_t dropped = 0;
    for (const IpSequenceStep& step : ipSequenceSteps()) {
        const std::vector<byte> d = IpChannelFuzzRig::memberData(step.session, step.sequence);
        rig.feed(d.data(), d.size());
        if (!step.taken) ++dropped;
        EXPECT_EQ(rig.channel().getDropCount(LtIpLogicalChannel::DROP_DUPLICATE), dropped) << step.name;
    }
}

} // namespace
} // namespace lonstack_test
