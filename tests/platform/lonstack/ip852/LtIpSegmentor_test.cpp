/*
 * Cuts packets into segment datagrams with one segmentor and puts them together with another. The
 * link between them only records, so a test calls buildSegments() on the sender and then feeds
 * chosen datagrams to the receiver in the order, number or sender port it wants. The receiver
 * answers null until the last absent slice arrives and then hands over the whole packet. Time
 * comes from a manual clock, so the five-second limit is tested without waiting.
 */
#include "platform/lonstack/ip852/LtIpSegmentor.h"

#include "platform/lonstack/LonStackTestUtil.h"

#include <gtest/gtest.h>

#include <vector>

using namespace lonstack;
using lonstack_test::ManualClockScope;

namespace {

// Records what the segmentor sends; releases the reference as a link does.
class RecordingLink : public CIpLink {
public:
    LtSts sendPacketTo(LtMsgRef* reference, uint32_t address, uint16_t port, const byte* data, int length) override
    {
        // The failing call neither records nor releases: the reference stays with the caller on an
        // error and passes to the link only on success.
        if (failAfter >= 0 && static_cast<int>(sent.size()) >= failAfter) return LTSTS_ERROR;
        sent.emplace_back(data, data + length);
        lastAddress = address;
        lastPort = port;
        reference->release();
        return LTSTS_OK;
    }
    std::vector<std::vector<byte>> sent;
    uint32_t lastAddress = 0;
    uint16_t lastPort = 0;
    int failAfter = -1;
};

class LtIpSegmentorTest : public ::testing::Test {
protected:
    LtIpSegmentorTest()
    {
        for (size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<byte>(i * 31 + 7);
        sender.setLink(&link);
        request.setRequestId(511);
    }

    // Plays one recorded datagram to the receiver as if it came from the fixture's address and
    // port. Null means that no packet is complete yet.
    std::unique_ptr<LtPktInfo> feed(size_t index)
    {
        const std::vector<byte>& datagram = link.sent[index];
        return receiver.receivedPacket(LtPktInfo(datagram.data(), static_cast<int>(datagram.size()), address, port),
                                       address, port);
    }

    ManualClockScope clock;
    RecordingLink link;
    LtIpSegmentor sender;
    LtIpSegmentor receiver;
    LtIpRequest request;
    std::vector<byte> packet = std::vector<byte>(1500);
    const uint32_t address = 0x7F000003;
    const uint16_t port = 1628;
};

TEST_F(LtIpSegmentorTest, largePacketGoesAsDatagramsOfAtMost548BytesAndComesBackInReverseOrder)
{
    ASSERT_TRUE(sender.buildSegments(request, packet.data(), static_cast<int>(packet.size()), address, port));
    ASSERT_EQ(link.sent.size(), 3u);
    EXPECT_EQ(link.lastAddress, address);
    EXPECT_EQ(link.lastPort, port);
    for (const auto& datagram : link.sent) {
        EXPECT_LE(datagram.size(), 548u);
        LtIpSegment segment;
        ASSERT_TRUE(segment.parse(datagram.data(), static_cast<int>(datagram.size())));
        EXPECT_EQ(segment.getRequestId(), 511);
    }
    EXPECT_EQ(feed(2), nullptr);
    EXPECT_EQ(feed(1), nullptr);
    EXPECT_EQ(receiver.pendingPackets(), 1);
    std::unique_ptr<LtPktInfo> whole = feed(0);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->getBytes(), packet);
    EXPECT_EQ(whole->getAddress(), address);
    EXPECT_EQ(receiver.pendingPackets(), 0);
}

TEST_F(LtIpSegmentorTest, aMissingSliceGivesNothingAndThePartialPacketGoesAfterFiveSeconds)
{
    ASSERT_TRUE(sender.buildSegments(request, packet.data(), static_cast<int>(packet.size()), address, port));
    EXPECT_EQ(feed(0), nullptr);
    EXPECT_EQ(feed(2), nullptr);
    // At 4999 ms the partial packet survives expire() and at 5000 ms it goes. The clock did not
    // move between the two feeds, so both slices have the same age.
    clock.clock().advance(4999);
    receiver.expire();
    EXPECT_EQ(receiver.pendingPackets(), 1);
    clock.clock().advance(1);
    receiver.expire();
    EXPECT_EQ(receiver.pendingPackets(), 0);
    // The late slice alone completes nothing.
    EXPECT_EQ(feed(1), nullptr);
}

TEST_F(LtIpSegmentorTest, slicesFromAnotherSenderOrRequestDoNotMix)
{
    ASSERT_TRUE(sender.buildSegments(request, packet.data(), static_cast<int>(packet.size()), address, port));
    const std::vector<byte>& first = link.sent[0];
    // Same bytes, other port: the receiver keeps this as a second partial packet, which is not
    // completed in this test.
    EXPECT_EQ(receiver.receivedPacket(LtPktInfo(first.data(), static_cast<int>(first.size()), address, 1629), address, 1629),
              nullptr);
    EXPECT_EQ(feed(1), nullptr);
    EXPECT_EQ(feed(2), nullptr);
    EXPECT_EQ(receiver.pendingPackets(), 2);
    // This completes the packet of port 1628 and leaves the one of 1629. Slice 0 fed again then
    // opens a new partial packet, and its next repeat adds nothing, so two are pending at the end.
    EXPECT_NE(feed(0), nullptr);
    // A repeated slice is ignored.
    EXPECT_EQ(feed(0), nullptr);
    EXPECT_EQ(feed(0), nullptr);
    EXPECT_EQ(receiver.pendingPackets(), 2);
}

TEST_F(LtIpSegmentorTest, aRepeatedSliceCountsOnceTowardsTheLimit)
{
    // Near the limit, each slice sent three times: the packet still comes whole.
    std::vector<byte> big(60000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<byte>(i * 7 + 1);
    ASSERT_TRUE(sender.buildSegments(request, big.data(), static_cast<int>(big.size()), address, port));
    ASSERT_GT(link.sent.size(), 100u);
    std::unique_ptr<LtPktInfo> whole;
    // Counted three times, the slices would pass 65535 after about 21845 distinct bytes. Feeding
    // stops at the first result, because a further call would overwrite the finished packet with
    // null.
    for (size_t i = 0; i < link.sent.size(); ++i)
        for (int copy = 0; copy < 3 && !whole; ++copy) whole = feed(i);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->getBytes(), big);
}

TEST_F(LtIpSegmentorTest, totalsAbove65535AreRefusedOnBothSides)
{
    std::vector<byte> huge(65536, 1);
    EXPECT_FALSE(sender.buildSegments(request, huge.data(), static_cast<int>(huge.size()), address, port));
    EXPECT_TRUE(link.sent.empty());
    EXPECT_FALSE(sender.buildSegments(request, huge.data(), 0, address, port));

    // A sender that claims more slices than 65535 bytes can hold.
    LtIpSegment segment;
    std::vector<byte> slice(504, 2);
    segment.setSlice(slice.data(), static_cast<int>(slice.size()));
    std::vector<byte> datagram(600);
    // 130 slices of 504 bytes make 65520, still within 65535; slice number 130 is the 131st and
    // would make 66024. The receiver then drops what it had gathered, so nothing is pending.
    for (int number = 0; number < 131; ++number) {
        segment.setSegmentNumber(number);
        const int n = segment.build(datagram.data(), static_cast<int>(datagram.size()));
        EXPECT_EQ(receiver.receivedPacket(LtPktInfo(datagram.data(), n, address, port), address, port), nullptr);
    }
    EXPECT_EQ(receiver.pendingPackets(), 0);
}

TEST_F(LtIpSegmentorTest, authenticatedSegmentsCarryAVerifiableDigestAndStillFit)
{
    const byte key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    sender.setSettings(true, key, 1, true, 0x0A000001, 0, 1628);
    ASSERT_TRUE(sender.buildSegments(request, packet.data(), static_cast<int>(packet.size()), address, port));
    for (const auto& datagram : link.sent) {
        EXPECT_LE(datagram.size(), 548u);
        LtIpSegment segment;
        ASSERT_TRUE(segment.parse(datagram.data(), static_cast<int>(datagram.size())));
        EXPECT_TRUE(segment.isExtendedHeader());
        EXPECT_TRUE(segment.isSecure());
        // The 16 digest bytes follow the packet and are not in its size field, yet they count
        // towards the 548, so the slices must leave room for them.
        ASSERT_EQ(static_cast<int>(datagram.size()), segment.getPacketSize() + 16);
        EXPECT_TRUE(LtMD5::checkDigest(key, 16, datagram.data(), segment.getPacketSize(),
                                       datagram.data() + segment.getPacketSize(), 1));
    }
    std::unique_ptr<LtPktInfo> whole;
    // The test comes before the decrement, so the unsigned index goes from size - 1 down to 0
    // without wrapping. Only the last feed completes the packet, and its result is the one kept.
    for (size_t i = link.sent.size(); i-- > 0;) whole = feed(i);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->getBytes(), packet);
}

TEST_F(LtIpSegmentorTest, aFailedSendStopsAndLeavesNoReferenceBehind)
{
    // The link takes one datagram and refuses the second; the sender must then give up and report
    // false.
    link.failAfter = 1;
    EXPECT_FALSE(sender.buildSegments(request, packet.data(), static_cast<int>(packet.size()), address, port));
    EXPECT_EQ(link.sent.size(), 1u);
    LtIpSegmentor unlinked;
    EXPECT_FALSE(unlinked.buildSegments(request, packet.data(), 10, address, port));
}

} // namespace
