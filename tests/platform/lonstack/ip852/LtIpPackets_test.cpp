/*
 * Builds packets of the IP-852 classes, parses them back and checks bytes, sizes, dumps, clock
 * values and refusals. The samples come from one function, first with the plain header and then as
 * copies that went through build, create and parse and were given an extended header. The
 * round-trip and prefix tests run over that whole list, so they cover a packet class only once it
 * has a sample there. The other tests set up single packets and change chosen bytes to reach one
 * check at a time.
 */
#include "platform/lonstack/ip852/LtIpDateTimeStr.h"
#include "platform/lonstack/ip852/LtIpPackets.h"
#include "platform/lonstack/ip852/LtIpVendorPackets.h"

#include "platform/lonstack/LonStackTestUtil.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace lonstack;
using lonstack_test::exactCopy;
using lonstack_test::hex;
using lonstack_test::ManualClockScope;
using lonstack_test::toHex;

namespace {

// The buffer holds exactly size() bytes, so the helper also checks that build() fills the
// announced size and does not ask for more room.
std::vector<byte> build(const LtIpPktBase& p)
{
    std::vector<byte> out(static_cast<size_t>(p.size()));
    EXPECT_EQ(p.build(out.data(), static_cast<int>(out.size())), p.size());
    return out;
}

// One filled packet of every class, with and without the extended header.
std::vector<std::unique_ptr<LtIpPktBase>> samples()
{
    std::vector<std::unique_ptr<LtIpPktBase>> all;
    auto add = [&](LtIpPktBase* p) { all.emplace_back(p); };

    auto* data = new LtIpData;
    const byte frame[] = {0x00, 0x34, 0x01, 0x85, 0x07, 0x51};
    data->setFrame(frame, sizeof(frame));
    add(data);
    for (int type : {LT_IP_DEV_REGISTER, LT_IP_DEV_CONFIGURE}) {
        auto* r = new LtIpDevRegister(type);
        r->setDateTime(0xE1000000);
        r->setNodeType(1);
        r->setRouterType(2);
        r->setChannelTimeout(300);
        r->setIpPort(1628);
        r->setIpAddress(0x7F000002);
        r->setConfigServer(0x7F00000A, 1629);
        r->setTimeServer1(0x7F000001, 123);
        const std::vector<byte> mc = hex("E0 00 00 01 06 5C 00 00");
        r->setMulticast(mc.data(), 8);
        const byte id[6] = {1, 2, 3, 4, 5, 6};
        r->setUniqueId(LtUniqueId(id));
        r->setName("router one");
        add(r);
    }
    auto* members = new LtIpChanMembers;
    members->setDateTime(0xE1000001);
    members->setMembers({{0x7F000003, 1628, 5}, {0x7F000004, 1629, 6}, {0x0A000001, 1630, 7}});
    add(members);
    auto* response = new LtIpResponse;
    response->setResponseCode(3);
    response->setRequestId(1234);
    add(response);
    auto* routing = new LtIpChanRouting;
    routing->setUnicastAddress(0x7F000003);
    routing->setLists(hex("010203040506"), hex("00 01 05 00 00 02 07 00"), hex("03 11 22 33 00 00 00 00"));
    add(routing);
    for (int type : {LT_IP_REQ_STATISTICS, LT_IP_REQ_DEV_CONFIG, LT_IP_REQ_CHAN_MEMBERS, LT_IP_REQ_CHAN_ROUTING}) {
        auto* q = new LtIpRequest(type);
        q->setReason(8);
        q->setRequestId(123);
        q->setIpAddress(0x7F000007);
        add(q);
    }
    auto* vndRouting = new LtIpReqVndChnRouting;
    vndRouting->setIpPort(1700);
    add(vndRouting);
    auto* stats = new LtIpPktStats;
    stats->setFlags(1);
    for (int i = 0; i < LtIpPktStats::COUNTERS; ++i) stats->setCounter(i, static_cast<uint32_t>(i * 1000 + 1));
    add(stats);
    auto* segment = new LtIpSegment;
    segment->setRequestId(501);
    segment->setSegmentNumber(2);
    segment->setLast(true);
    segment->setSlice(frame, sizeof(frame));
    add(segment);
    for (int type : {LT_IP_TIME_SYNCH_REQ, LT_IP_TIME_SYNCH_RESP}) {
        auto* t = new LtIpTimeSynch(type);
        t->setRequestTimeStamp(77);
        t->setResponseTimeStamp(99);
        add(t);
    }
    auto* config = new LtIpVndConfig;
    config->setFlag(3, 1);
    config->setAggregationTime(16);
    config->setBandwidth(1000);
    config->setEscrowTime(64);
    config->setTimeZone("CET:-60:1:");
    config->setMode(2);
    add(config);
    auto* configRequest = new LtIpVndConfigRequest;
    configRequest->setValue(1);
    add(configRequest);
    auto* control = new LtIpVndControl;
    control->setCode(LtIpVndControl::CODE_REBOOT);
    add(control);
    auto* version = new LtIpVndVersion;
    version->setProduct("LonTalkStack");
    version->setVersion(1, 2, 3);
    version->setVersionSupported(2);
    add(version);
    add(new LtIpVndVersionRequest);
    auto* mode = new LtIpVndMode;
    mode->setMode(2);
    mode->setExtendedFlag(1);
    mode->setNatAddress(0x0A000009);
    add(mode);
    add(new LtIpVndModeRequest);
    auto* deviceId = new LtIpVndDeviceId;
    deviceId->setIpAddress(0x7F000002);
    deviceId->setIpPort(1628);
    add(deviceId);
    auto* deviceIdRequest = new LtIpReqVndDeviceId;
    deviceIdRequest->setIpPort(1628);
    add(deviceIdRequest);
    // This type is carried by a base packet with the body as raw bytes. The typeid check of the
    // round trip therefore expects create() to return a plain LtIpPktBase for it.
    auto* sendList = new LtIpPktBase(LT_IP_SEND_LIST);
    const std::vector<byte> body = hex("00 01 02 03");
    sendList->setBody(body.data(), 4);
    add(sendList);

    // Fixed before the loop, because the loop appends to the same vector and would otherwise run
    // on over its own copies.
    const size_t plain = all.size();
    for (size_t i = 0; i < plain; ++i) {
        std::unique_ptr<LtIpPktBase> copy = LtIpPktBase::create(all[i]->getType(), all[i]->getVendorCode());
        const std::vector<byte> bytes = build(*all[i]);
        EXPECT_TRUE(copy->parse(bytes.data(), static_cast<int>(bytes.size())));
        copy->setExtendedHeader(true);
        copy->setLocalAddress(0x0A000001);
        copy->setNatAddress(0x0A000002);
        copy->setPort(1628);
        copy->setSession(0x11223344);
        copy->setSequence(9);
        copy->setTimeStamp(0x55667788);
        all.push_back(std::move(copy));
    }
    return all;
}

TEST(LtIpPacketsTest, everyTypeRoundTripsThroughItsOwnClass)
{
    for (const auto& p : samples()) {
        SCOPED_TRACE(p->getType());
        const std::vector<byte> bytes = build(*p);
        EXPECT_EQ(static_cast<int>(bytes.size()), p->size());
        // The first two bytes hold the packet size, high byte first: 00 3C is 60.
        EXPECT_EQ((bytes[0] << 8) | bytes[1], p->size());
        std::unique_ptr<LtIpPktBase> back = LtIpPktBase::create(p->getType(), p->getVendorCode());
        auto copy = exactCopy(bytes.data(), bytes.size());
        ASSERT_TRUE(back->parse(copy.get(), static_cast<int>(bytes.size())));
        // Compares the dynamic types, so a create() that falls back to the base class fails here
        // even if the bytes come out the same.
        EXPECT_EQ(typeid(*back), typeid(*p));
        EXPECT_EQ(toHex(build(*back)), toHex(bytes));
        std::string a, b;
        p->dump(a);
        back->dump(b);
        EXPECT_EQ(a, b);
    }
}

TEST(LtIpPacketsTest, everyPrefixIsRefusedWithoutReadingPastIt)
{
    for (const auto& p : samples()) {
        const std::vector<byte> bytes = build(*p);
        // Runs from 0 to one byte short of the packet, so a 60-byte packet is tried at 60 lengths,
        // the empty one included. Each prefix is passed as its own copy, not as a pointer into the
        // full bytes.
        for (size_t length = 0; length < bytes.size(); ++length) {
            auto copy = exactCopy(bytes.data(), length);
            std::unique_ptr<LtIpPktBase> back = LtIpPktBase::create(p->getType(), p->getVendorCode());
            EXPECT_FALSE(back->parse(copy.get(), static_cast<int>(length))) << p->getType() << " prefix " << length;
        }
    }
}

TEST(LtIpPacketsTest, countsThatClaimMoreThanThePacketHoldsAreRefused)
{
    LtIpChanMembers members;
    members.setMembers({{1, 2, 3}});
    std::vector<byte> bytes = build(members);
    // Only the count changes and the size in the header stays true, so the refusal has to come
    // from checking the count against the bytes left. Offset 33 lies 13 bytes into the body, after
    // the 20-byte header.
    bytes[33] = 2; // two entries claimed, one present
    EXPECT_FALSE(LtIpChanMembers().parse(bytes.data(), static_cast<int>(bytes.size())));

    LtIpDevRegister reg;
    reg.setName("abc");
    bytes = build(reg);
    // The packet ends with the length byte and the name, so size - 4 is the byte in front of
    // "abc". Raising it from 3 to 4 asks for one byte beyond the end.
    bytes[bytes.size() - 4] = 4; // name length past the end
    EXPECT_FALSE(LtIpDevRegister().parse(bytes.data(), static_cast<int>(bytes.size())));

    LtIpChanRouting routing;
    bytes = build(routing);
    bytes[47] = 1; // one domain byte claimed
    EXPECT_FALSE(LtIpChanRouting().parse(bytes.data(), static_cast<int>(bytes.size())));
}

TEST(LtIpPacketsTest, headerParseFailsOnlyOnSizes)
{
    LtIpPktHeader h;
    // Read as size 0x0014 = 20, type 0xC8 = 200 in the fourth byte and vendor code 7 in the
    // seventh and eighth. The header parse does not judge the type number.
    const std::vector<byte> unknownType = hex("0014 01 C8 00 00 0007 00000000 00000000 00000000");
    EXPECT_TRUE(h.parse(unknownType.data(), 20));
    EXPECT_EQ(h.getType(), 200);
    EXPECT_EQ(h.getVendorCode(), 7);
    EXPECT_FALSE(h.parse(unknownType.data(), 19));
    const std::vector<byte> sizeBelowHeader = hex("0013 01 01 00 00 0000 00000000 00000000 00000000");
    EXPECT_FALSE(h.parse(sizeBelowHeader.data(), 20));
    const std::vector<byte> sizeAboveDatagram = hex("0015 01 01 00 00 0000 00000000 00000000 00000000");
    EXPECT_FALSE(h.parse(sizeAboveDatagram.data(), 20));
    // The fifth byte counts the extended header in 4-byte words: 3 words put its end at 20 + 12 =
    // 32, beyond the stated 20.
    const std::vector<byte> extendedPastEnd = hex("0014 01 01 03 00 0000 00000000 00000000 00000000");
    EXPECT_FALSE(h.parse(extendedPastEnd.data(), 20));
    // A digest after the packet is not part of it.
    std::vector<byte> signedPacket = unknownType;
    // 20 bytes of packet and 16 of digest make 36. The size field still says 20, so the body has
    // to come out empty instead of holding the 0xEE bytes.
    signedPacket.resize(36, 0xEE);
    LtIpPktBase raw;
    ASSERT_TRUE(raw.parse(signedPacket.data(), 36));
    EXPECT_TRUE(raw.getBody().empty());
    // Other extended layouts are passed over and rebuilt without them.
    const std::vector<byte> twoWords = hex("001C 01 07 02 00 0000 00000000 00000000 00000000 AAAAAAAA BBBBBBBB");
    ASSERT_TRUE(raw.parse(twoWords.data(), 28));
    EXPECT_EQ(raw.getExtHdrSize(), 0);
    EXPECT_TRUE(raw.getBody().empty());
}

TEST(LtIpPacketsTest, membershipWithTwoEntriesIs60Bytes)
{
    LtIpChanMembers members;
    members.setMembers({{0x7F000003, 1628, 1}, {0x7F000004, 1628, 1}});
    const std::vector<byte> bytes = build(members);
    EXPECT_EQ(bytes.size(), 60u);
    EXPECT_EQ(toHex(bytes.data(), 2), "00 3C");
}

TEST(LtIpPacketsTest, failedParseLeavesThePacketAsItWas)
{
    LtIpResponse response;
    response.setResponseCode(5);
    response.setRequestId(42);
    const std::vector<byte> other = build(LtIpResponse());
    // One byte is held back, so the size in the header exceeds the length given and the parse
    // fails. The fields set above must keep their values, so a caller can go on using a packet
    // after a refused datagram.
    EXPECT_FALSE(response.parse(other.data(), static_cast<int>(other.size()) - 1));
    EXPECT_EQ(response.getResponseCode(), 5);
    EXPECT_EQ(response.getRequestId(), 42);
}

TEST(LtIpPacketsTest, vendorClassesCarryVendorCodeOneAndAreMarkedInDumps)
{
    std::string text;
    LtIpVndVersion version;
    EXPECT_EQ(version.getVendorCode(), 1);
    version.dump(text);
    EXPECT_EQ(text.rfind("[project layout]", 0), 0u);
    text.clear();
    LtIpReqVndChnRouting routing;
    EXPECT_EQ(routing.getVendorCode(), 1);
    // Type 104 is shared: vendor code 1 selects the vendor class and 0 the ordinary request.
    EXPECT_EQ(typeid(*LtIpPktBase::create(104, 1)), typeid(LtIpReqVndChnRouting));
    EXPECT_EQ(typeid(*LtIpPktBase::create(104, 0)), typeid(LtIpRequest));
    LtIpChanMembers members;
    members.dump(text);
    EXPECT_EQ(text.find("[project layout]"), std::string::npos);
}

TEST(LtIpPacketsTest, dateTimeAndTimeStampComeFromThePlatformClock)
{
    ManualClockScope scope(0, 1700000000123ull);
    EXPECT_EQ(LtIpPktHeader::getTd1970(), 2208988800u);
    // 1700000000 + 2208988800 = 3908988800 seconds since 1900, which still fits in 32 unsigned
    // bits; the 123 milliseconds are dropped.
    EXPECT_EQ(LtIpPktHeader::getDateTime(), 1700000000u + 2208988800u);
    // The time stamp counts milliseconds cut to 32 bits, here 1700000000123 - 395 * 4294967296 =
    // 3487918203, so it wraps about every 49.7 days.
    EXPECT_EQ(LtIpPktHeader::currentTimeStamp(), static_cast<uint32_t>(1700000000123ull));
    LtIpDateTimeStr text;
    EXPECT_STREQ(text.getString(LtIpPktHeader::getDateTime()), "2023-11-14T22:13:20Z");
    // A value of 5 lies before 1970 and gives the all-zero text; the first second of 1970 is the
    // next case.
    EXPECT_STREQ(text.getString(5), "0000-00-00T00:00:00Z");
    EXPECT_STREQ(text.getString(2208988800u), "1970-01-01T00:00:00Z");
}

TEST(LtIpPacketsTest, buildRefusesASmallBuffer)
{
    LtIpVndConfig config;
    std::vector<byte> out(static_cast<size_t>(config.size() - 1));
    EXPECT_EQ(config.build(out.data(), static_cast<int>(out.size())), -1);
    LtIpVndConfig zone;
    // A zone of 200 characters is cut to 127 instead of being refused.
    zone.setTimeZone(std::string(200, 'z'));
    EXPECT_EQ(zone.getTimeZone().size(), 127u);
}

} // namespace
