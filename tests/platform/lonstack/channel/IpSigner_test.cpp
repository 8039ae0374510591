// The channel's one signer: what it marks, signs and checks, and that
// segments are signed by it exactly as small packets are.
#include "platform/lonstack/channel/IpSigner.h"

#include "platform/lonstack/LonStackTestUtil.h"
#include "platform/lonstack/ip852/LtIpPackets.h"
#include "platform/lonstack/ip852/LtMD5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace lonstack_test {
namespace {

using namespace lonstack;

// The same key goes to the signer and to LtMD5 directly, so the digest is checked independently of
// the signer's own check.
const byte kKey[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

TEST(IpSigner, eachModeSignsWithItsVariantAndMarksTheHeaderOnlyInStandardMode)
{
    // A signer that is off still reports variant 1 but adds nothing. Compatible mode signs with
    // variant 0 and leaves the header unmarked.
    struct Case {
        const char* name;
        bool authenticating;
        bool compatible;
        int variant;
        bool marks;
        int added;
    } cases[] = {
        {"off", false, false, 1, false, 0},
        {"standard", true, false, 1, true, 16},
        {"compatible", true, true, 0, false, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IpSigner signer;
        signer.setKey(kKey);
        signer.setAuthenticating(c.authenticating);
        signer.setCompatible(c.compatible);
        EXPECT_EQ(signer.variant(), c.variant);
        EXPECT_EQ(signer.marksSecure(), c.marks);
        // sign appends the digest in place after the 8 bytes it is told of, so the buffer needs at
        // least 16 bytes of room behind them.
        byte packet[64] = {1, 2, 3, 4, 5, 6, 7, 8};
        ASSERT_EQ(signer.sign(packet, 8), 8 + c.added);
        if (c.added == 0) continue;
        EXPECT_TRUE(LtMD5::checkDigest(kKey, 16, packet, 8, packet + 8, c.variant));
        // The last argument is how many bytes are there in all: 8 + 16 = 24 holds a full digest,
        // while 23 leaves only 15 bytes of it.
        EXPECT_EQ(signer.check(packet, 8, 24), IpSigner::SIGNED);
        EXPECT_EQ(signer.check(packet, 8, 23), IpSigner::WRONG) << "a digest cut short";
        // This changes the signed bytes and not the digest, so the two no longer match.
        packet[0] ^= 1;
        EXPECT_EQ(signer.check(packet, 8, 24), IpSigner::WRONG);
    }
    byte copy[16] = {};
    IpSigner signer;
    signer.setKey(kKey);
    signer.copyKey(copy);
    EXPECT_EQ(std::memcmp(copy, kKey, 16), 0);
}

// Takes what the segmentor sends.
class Sink : public CIpLink {
public:
    // The bytes are copied so that they can be examined after the call. Nothing is queued here, so
    // the reference is released at once and success is returned.
    LtSts sendPacketTo(LtMsgRef* reference, uint32_t, uint16_t, const byte* data, int length) override
    {
        sent.emplace_back(data, data + length);
        reference->release();
        return LTSTS_OK;
    }
    std::vector<std::vector<byte>> sent;
};

TEST(IpSigner, segmentsAreSignedByTheChannelsSignerAsSmallPacketsAre)
{
    ManualClockScope clock;
    for (bool compatible : {false, true}) {
        SCOPED_TRACE(compatible ? "compatible" : "standard");
        IpSigner signer;
        signer.setKey(kKey);
        signer.setAuthenticating(true);
        signer.setCompatible(compatible);
        // The segmentor is given pointers to the signer and the sink. Both are declared before it
        // and so are destroyed after it.
        Sink sink;
        LtIpSegmentor segmentor;
        segmentor.setLink(&sink);
        // Its own settings say otherwise: the signer decides.
        const byte other[16] = {};
        segmentor.setSettings(false, other, 1, false, 0, 0, 0);
        segmentor.setSigner(&signer);
        // 1200 bytes must be split into at least three packets, so the loop below checks more than
        // a first and a last one.
        std::vector<byte> whole(1200, 0x5A);
        LtIpRequest request;
        request.setRequestId(3);
        ASSERT_TRUE(segmentor.buildSegments(request, whole.data(), static_cast<int>(whole.size()), 1, 2));
        ASSERT_GE(sink.sent.size(), 3u);
        for (const std::vector<byte>& d : sink.sent) {
            LtIpPktHeader header;
            ASSERT_TRUE(header.parse(d.data(), static_cast<int>(d.size())));
            EXPECT_EQ(header.isSecure(), !compatible);
            EXPECT_EQ(signer.check(d.data(), header.getPacketSize(), static_cast<int>(d.size())), IpSigner::SIGNED);
            // The size in the header excludes the digest, so each packet sent is exactly 16 bytes
            // longer than its header says.
            EXPECT_EQ(d.size(), static_cast<size_t>(header.getPacketSize() + 16));
        }
    }
}

} // namespace
} // namespace lonstack_test
