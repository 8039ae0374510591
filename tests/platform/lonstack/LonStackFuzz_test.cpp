// Seeded mutation of real packets and frames: every parser must refuse or
// accept without reading past its input (AddressSanitizer), and whatever it
// accepts must build again and read back the same.
#include "platform/lonstack/ip852/LtIpPackets.h"
#include "platform/lonstack/ip852/LtIpSegmentor.h"
#include "platform/lonstack/ip852/LtIpVendorPackets.h"
#include "platform/lonstack/values/LtAddressConfiguration.h"
#include "platform/lonstack/values/LtDomainConfiguration.h"
#include "platform/lonstack/values/LtNetworkVariableConfiguration.h"
#include "platform/lonstack/values/LtStatus.h"
#include "platform/lonstack/wire/LtFrame.h"

#include "platform/lonstack/LonStackTestUtil.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace lonstack;
using lonstack_test::exactCopy;
using lonstack_test::hex;
using lonstack_test::mutate;

namespace {

using Bytes = std::vector<byte>;

// Each entry becomes one packet through hex(), which skips the blanks, so the spacing only marks
// fields. In the first entry the leading 003C is 60, the number of bytes the string yields.
// Adjacent literals join into one packet, so a comma lost between two entries would merge them.
const char* const kPacketSeeds[] = {
    "003C 01 04 00 00 0000 00000007 00000009 0000000B E0000001 E0000002 00000000 0002 0000 "
    "7F000003 065C 0000 E0000003 7F000004 065D 0000 00000001",
    "0030 01 68 03 00 0000 00000000 00000000 00000000 0A000001 0A000002 065C 0000 E0000001 04 0102 03 00000010 7F000005",
    "004E 01 03 00 00 0000 00000000 00000000 00000000 E0000001 00 00 00 02 00 00 05DC 0006 065C 7F000002 E0000002 "
    "E0000003 7F00000A 00000000 00000000 065D 0000 0000 0000 010203040506 03 6E 69 00",
    "003A 01 08 00 00 0000 00000000 00000000 00000000 E0000001 0000 065C 00000000 7F000003 00 01 00 01 0006 0000 0004 "
    "0000 0A0B0C0D0E0F 00010500",
    "001C 01 07 00 20 0000 00000000 00000000 00000000 E0000001 04 0102 00",
    "0030 01 F6 00 00 0001 00000000 00000000 00000000 E0000001 4C6F6E54616C6B537461636B00000000 0001 0002 0003 0002",
    "0024 01 7F 00 00 0000 00000000 00000000 00000000 E0000001 01F5 00 01 00 34 01 85 07 51 00 00",
    "001A 01 01 00 00 0000 00000000 00000000 00000000 00 34 01 85 07 51",
};

// These serve twice: their mutations go to the frame codec and also to the value parsers in
// checkValues.
const char* const kFrameSeeds[] = {
    "80 39 01 85 03 89 2A 51",
    "00 1E 02 87 00 01 02 03 04 05 06 11 22 33 0B 51",
    "00 08 04 03 01 85 09 02 26",
    "00 04 01 85 07 45 02 0F F0",
    "00 14 01 85 07 55 01 0F 51 00",
    "00 24 01 85 07 43 01 02 03 04 05 06 07 08",
};

// Parses in two stages, header first, because the type and vendor code found there select the
// packet class that parses the whole input. A refusal at either stage is a valid outcome and ends
// the check.
void checkPacket(const Bytes& input)
{
    auto copy = exactCopy(input.data(), input.size());
    LtIpPktHeader header;
    if (!header.parse(copy.get(), static_cast<int>(input.size()))) return;
    std::unique_ptr<LtIpPktBase> packet = LtIpPktBase::create(header.getType(), header.getVendorCode());
    if (!packet->parse(copy.get(), static_cast<int>(input.size()))) return;
    std::string dump;
    packet->dump(dump);
    Bytes built(static_cast<size_t>(packet->size()));
    // Accepted input may describe a packet larger than the limit; such a packet is dumped but not
    // built.
    if (packet->size() > LtIpPktHeader::MAX_PACKET_SIZE) return;
    ASSERT_EQ(packet->build(built.data(), static_cast<int>(built.size())), packet->size());
    std::unique_ptr<LtIpPktBase> again = LtIpPktBase::create(packet->getType(), packet->getVendorCode());
    ASSERT_TRUE(again->parse(built.data(), static_cast<int>(built.size())));
    Bytes rebuilt(static_cast<size_t>(again->size()));
    ASSERT_EQ(again->build(rebuilt.data(), static_cast<int>(rebuilt.size())), again->size());
    // Compares two builds rather than the first build with the input, so input that parses but is
    // written differently by build() does not fail. What build() writes must survive another parse
    // unchanged.
    EXPECT_EQ(built, rebuilt);
}

// Stricter than checkPacket: a frame that decodes must encode to exactly the input bytes.
void checkFrame(const Bytes& input)
{
    auto copy = exactCopy(input.data(), input.size());
    LtFrame frame;
    if (!LtFrameCodec::decode(copy.get(), static_cast<int>(input.size()), frame)) return;
    byte out[LtFrame::MAX_SIZE];
    const int n = LtFrameCodec::encode(frame, out, sizeof(out));
    // Has to come before the comparison, since a negative n would make the range out to out + n
    // invalid.
    ASSERT_EQ(n, static_cast<int>(input.size()));
    EXPECT_EQ(Bytes(out, out + n), input);
}

// The results are ignored on purpose: random bytes may be accepted or refused, and what counts is
// that no parser reads outside the exact-size copy.
void checkValues(const Bytes& input)
{
    auto copy = exactCopy(input.data(), input.size());
    const int length = static_cast<int>(input.size());
    LtStatus status;
    status.fromLonTalk(copy.get(), length);
    LtDomainConfiguration domain;
    domain.fromLonTalk(copy.get(), length);
    LtAddressConfiguration address;
    address.fromLonTalk(copy.get(), length, 1);
    address.fromLonTalk(copy.get(), length, 2);
    LtNetworkVariableConfiguration nv;
    nv.fromLonTalk(copy.get(), length, 1, 0);
    nv.fromLonTalkForm2(copy.get(), length);
}

TEST(LonStackFuzzTest, mutatedPacketsFramesAndRecordsAreHandledSafely)
{
    std::vector<Bytes> packets, frames;
    for (const char* seed : kPacketSeeds) packets.push_back(hex(seed));
    for (const char* seed : kFrameSeeds) frames.push_back(hex(seed));
    // A fixed seed makes every run produce the same mutations, so a failure can be repeated.
    std::mt19937 rng(20260112);
    // Lives across all rounds, so whatever state it keeps from one mutated packet meets the next
    // one.
    LtIpSegmentor segmentor;
    for (int i = 0; i < 4000; ++i) {
        const Bytes packet = mutate(rng, packets[rng() % packets.size()], packets);
        checkPacket(packet);
        segmentor.receivedPacket(LtPktInfo(packet.data(), static_cast<int>(packet.size()), 1, 2), 1, 2);
        const Bytes frame = mutate(rng, frames[rng() % frames.size()], frames);
        checkFrame(frame);
        checkValues(frame);
        // A failed ASSERT in a helper returns only from that helper, so the loop has to ask for it
        // here to stop at the first broken input.
        if (HasFatalFailure()) return;
    }
}

} // namespace
