// The configuration protocol as members see it over UDP: what the server answers, what it
// keeps of what they report, segments both ways, authentication sizes, NAT probing and floods.

#include "OXA_driver/lon_ltip_config_server/ListenerTestSupport.h"

#include "OXA_driver/lon_ltip_config_server/CDevTrans.h"
#include "OXA_driver/lon_ltip_config_server/CLtipNATDevice.h"
#include "OXA_driver/lon_ltip_config_server/CsUtils.h"

namespace {

using namespace cs_test;
using kest::lon_ltip_config_server::UpdateMsg;

// Each test talks to a running listener over real loopback sockets: a datagram goes out through
// send(), the test polls until a reply of the awaited type or a log line arrives, and then reads
// the channel or member under locked(), because the listener may be changing them meanwhile. The
// log text therefore serves as a synchronisation point as well as a result. ListenerProtocol runs
// the channel in standard mode with members A and B, each backed by its own socket. ExtendedNat
// turns standard mode off and leaves each test to set up its own members and NAT boxes. Timeouts
// follow the stack's manual clock, moved by advance(), while waitFor() and stays() wait in real
// time.
class ListenerProtocol : public ListenerFixture {
protected:
    // start() comes first because send() addresses the port it stores. The peers must exist before
    // member() is called, since A and B are configured with the addresses and ports of those
    // sockets.
    void SetUp() override
    {
        start();
        peer = std::make_unique<UdpPeer>(loopbackAddress(2));
        other = std::make_unique<UdpPeer>(loopbackAddress(3));
        a = member("A", *peer);
        b = member("B", *other);
    }
    // member() only adds devices to the channel's list, so a test that expects a membership answer
    // has to build the packet itself, after its last member is added.
    void buildMembership()
    {
        locked([&] {
            channel->BuildMembersPacket();
            return 0;
        });
    }
    std::string name(const UdpPeer& p, const char* n) const
    {
        return std::string("\"") + n + "\" (127.0.57." + std::to_string(p.address() & 0xFF) + ":" +
               std::to_string(p.port()) + ")";
    }

    std::unique_ptr<UdpPeer> peer, other;
    // The listener works on these same objects, so once it is running their fields are read and
    // written inside locked().
    CLtipDev* a = nullptr;
    CLtipDev* b = nullptr;
};

TEST_F(ListenerProtocol, AMembershipRequestGetsTheListInOnePacket)
{
    // Before anything was built there is nothing to send.
    ASSERT_TRUE(send(*peer, wire::request(100, 9)));
    // Waiting for this line proves the first request was handled before the list is built.
    // Otherwise it could be answered too, and the count of one packet below would fail.
    EXPECT_TRUE(logged("No Channel Membership packet to send to " + name(*peer, "A")));
    buildMembership();
    ASSERT_TRUE(send(*peer, wire::request(100, 9)));
    ASSERT_TRUE(peer->waitFor(4));
    EXPECT_TRUE(stays([&] { return peer->count(4) == 1; }, 200));
    const Bytes list = peer->received(4).front().bytes;
    // A 20 byte header, 16 bytes of fixed fields and 12 bytes for each of the two members: 60 in
    // all. The member count stands 12 bytes into the body.
    EXPECT_EQ(20u + 16u + 2u * 12u, list.size());
    EXPECT_EQ(2u, wire::be16(list, 20 + 12));
    const std::vector<wire::Entry> expected = {{peer->address(), peer->port(), 1}, {other->address(), other->port(), 1}};
    EXPECT_EQ(expected, wire::entriesOf(list));
    // The first request, which got no list, is not counted as served.
    EXPECT_EQ(1u, locked([&] { return channel->m_nMembershipsServed; }));
}

TEST_F(ListenerProtocol, ALargeMembershipGoesInSegmentsWithTheRequestsId)
{
    std::vector<wire::Entry> expected = {{peer->address(), peer->port(), 1}, {other->address(), other->port(), 1}};
    // With A and B this makes 44 members, and 36 + 44 * 12 = 564 bytes, more than the 548 that go
    // out in one datagram. 42 members would still fit, at 540 bytes, so lowering the loop count
    // much would stop the test from segmenting at all.
    for (int i = 0; i < 42; ++i) {
        const uint32_t address = 0x0A000100u + static_cast<uint32_t>(i);
        member("M", address, 1628);
        expected.push_back({address, 1628, 1});
    }
    buildMembership();
    ASSERT_TRUE(send(*peer, wire::request(100, 9)));
    ASSERT_TRUE(peer->waitFor(127, 2));
    // The list must not also go out whole. Both segments have arrived by now, so a count of zero
    // means something.
    EXPECT_EQ(0u, peer->count(4));
    std::vector<Bytes> segments;
    for (const auto& d : peer->received(127)) {
        EXPECT_LE(d.bytes.size(), 548u);
        EXPECT_EQ(9u, wire::be16(d.bytes, 20 + 4)) << "the request's id";
        segments.push_back(d.bytes);
    }
    const Bytes whole = wire::reassembled(segments);
    ASSERT_EQ(564u, whole.size());
    EXPECT_EQ(4, wire::typeOf(whole));
    EXPECT_EQ(expected, wire::entriesOf(whole));
}

TEST_F(ListenerProtocol, VendorVersionAndDeviceIdRequestsAreAnswered)
{
    ASSERT_TRUE(send(*peer, wire::dated(247)));
    ASSERT_TRUE(peer->waitFor(246));
    EXPECT_EQ(1u, wire::be16(peer->received(246).front().bytes, 6)) << "vendor code";
    // 0x065C is 1628, while the listener sits on a port the system chose. The reply must carry the
    // listener's port and not echo this one.
    ASSERT_TRUE(send(*peer, wire::packet(251, {0xE1, 0, 0, 0, 0x06, 0x5C, 0, 0}, 1)));
    ASSERT_TRUE(peer->waitFor(250));
    const Bytes id = peer->received(250).front().bytes;
    EXPECT_EQ(kServer, wire::be32(id, 20 + 4));
    EXPECT_EQ(0u, wire::be32(id, 20 + 8)) << "no NAT box in front of the server";
    EXPECT_EQ(port, wire::be16(id, 20 + 12));
}

TEST_F(ListenerProtocol, ARoutingRequestGetsTheStoredPacketOrARefusal)
{
    const Bytes routingOfB = wire::routing(0xE2000000u, other->address(), other->port(), {0x0C, 0, 0, 0, 0, 0x10},
                                           {0, 3, 0, 0}, {1, 0x11, 0, 0, 0, 0, 0, 0});
    locked([&] {
        // The packet and its size are separate fields and have to be set together, here as if B
        // had reported its routing earlier.
        b->m_routing = routingOfB;
        b->m_iChnlRoutingPktSize = static_cast<uint32_t>(routingOfB.size());
        return 0;
    });
    ASSERT_TRUE(send(*peer, wire::request(104, 21, other->address())));
    ASSERT_TRUE(peer->waitFor(8));
    EXPECT_EQ(routingOfB, peer->received(8).front().bytes) << "standard mode: sent as stored";
    EXPECT_EQ(1u, locked([&] { return b->m_nRoutingSent; }));
    // An address no member has.
    ASSERT_TRUE(send(*peer, wire::request(104, 22, loopbackAddress(99))));
    ASSERT_TRUE(peer->waitFor(7));
    const Bytes refused = peer->received(7).front().bytes;
    // The refusal has its code 4 bytes into the body and the id of the refused request right
    // behind it, so 22 ties it to the second request and not to 21.
    EXPECT_EQ(4u, refused[20 + 4]);
    EXPECT_EQ(22u, wire::be16(refused, 20 + 5));
    EXPECT_TRUE(logged("Request for Channel Routing for unknown device 127.0.57.99 from " + name(*peer, "A")));
}

TEST_F(ListenerProtocol, ARoutingRequestForAMemberWithoutOneAsksThatMemberOnce)
{
    // B has no stored routing here, so the server cannot answer A and turns to B with a request of
    // the same type, 104.
    ASSERT_TRUE(send(*peer, wire::request(104, 21, other->address())));
    ASSERT_TRUE(other->waitFor(104));
    const Bytes asked = other->received(104).front().bytes;
    EXPECT_EQ(other->address(), wire::be32(asked, 20 + 12)) << "for itself";
    ASSERT_TRUE(send(*peer, wire::request(104, 22, other->address())));
    EXPECT_TRUE(stays([&] { return other->count(104) == 1; }, 300)) << "one request is open already";
    EXPECT_TRUE(peer->received(8).empty());
    // Its answer is kept and given to whoever asks next.
    const Bytes routing = wire::routing(0xE2000000u, other->address(), other->port(), {}, {}, {});
    ASSERT_TRUE(send(*other, routing));
    // The acknowledgement also orders the steps: A asks again only after the server has taken B's
    // packet. A code of 0 means accepted, where the refusal of an unknown address carries 4.
    ASSERT_TRUE(other->waitFor(7)) << "a routing packet is acknowledged";
    EXPECT_EQ(0u, other->received(7).front().bytes[20 + 4]);
    ASSERT_TRUE(send(*peer, wire::request(104, 23, other->address())));
    ASSERT_TRUE(peer->waitFor(8));
    EXPECT_EQ(routing, peer->received(8).front().bytes);
}

TEST_F(ListenerProtocol, AMembersRoutingIsKeptWhenNewAndCountsStaleOnes)
{
    struct Case {
        const char* name;
        uint32_t date;
        const char* report;
        // The cases build on each other and cannot be reordered. After 0xE2000020 is kept,
        // 0xE2000001 is turned away twice with the date unchanged, and the third arrival is
        // accepted, so the kept date goes backwards.
        uint32_t kept; // routing date time afterwards
    } cases[] = {
        {"first", 0xE2000010u, "Received new Channel Routing packet from ", 0xE2000010u},
        {"the same again", 0xE2000010u, "Received current Channel Routing packet from ", 0xE2000010u},
        {"newer", 0xE2000020u, "Received new Channel Routing packet from ", 0xE2000020u},
        {"older, once", 0xE2000001u, "Received stale Channel Routing packet from ", 0xE2000020u},
        {"older, twice", 0xE2000001u, "Received stale Channel Routing packet from ", 0xE2000020u},
        {"older, the third time", 0xE2000001u, "Accepting stale Channel Routing packet from ", 0xE2000001u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Several cases expect the same text, so old lines are dropped first. Without this the
        // second stale packet would be matched by the line of the first.
        debug.clear();
        ASSERT_TRUE(send(*peer, wire::routing(c.date, peer->address(), peer->port(), {}, {}, {})));
        ASSERT_TRUE(logged(c.report));
        EXPECT_EQ(c.kept, locked([&] { return a->m_u32RoutingDateTime; }));
    }
    // A new routing packet changes the membership: everyone hears of it a second later.
    EXPECT_NE(0u, locked([&] { return channel->m_u32BroadcastDeadline; }));
    // Another member's routing from this one only asks it who it is.
    debug.clear();
    // The packet describes B but comes from A's socket. The sender decides, so nothing may be
    // stored for B.
    ASSERT_TRUE(send(*peer, wire::routing(0xE2000030u, other->address(), other->port(), {}, {}, {})));
    EXPECT_TRUE(logged("Received other device's Channel Routing packet from " + name(*peer, "A")));
    EXPECT_TRUE(locked([&] { return b->m_routing.empty(); }));
}

// A response with the request's id ends the transaction whatever it waited for.
TEST_F(ListenerProtocol, AResponseWithTheRequestIdEndsTheTransaction)
{
    ASSERT_TRUE(listener()->QueueCommand(CChannelListener::eCmdDevConfigure, a));
    ASSERT_TRUE(peer->waitFor(99));
    // The id is chosen by the server, so it is read from the request itself. The response must
    // repeat it to be matched with the open transaction.
    const unsigned id = wire::be16(peer->received(99).front().bytes, 20 + 5);
    ASSERT_TRUE(send(*peer, wire::response(3, id)));
    ASSERT_TRUE(logged("Received ACK (type: CAN'T COMPLY) Response packet from " + name(*peer, "A") +
                       " with request Id. " + std::to_string(id)));
    EXPECT_EQ(1u, locked([&] { return a->m_bCantComply; }));
    // Moves the clock on so that a transaction still open would have a chance to be sent again.
    // advance() returns after the listener has made passes on the new time, and stays() then
    // leaves real time for a packet to arrive.
    advance(2001);
    EXPECT_TRUE(stays([&] { return peer->count(99) == 1; }, 400)) << "not sent again";
    EXPECT_EQ(0u, debug.count(0, "Re-sending request to"));
}

TEST_F(ListenerProtocol, AWrongVendorModeIsResetFiveTimesThenGivenUp)
{
    const std::string at = "127.0.57.2:" + std::to_string(peer->port());
    for (int i = 1; i <= 6; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(send(*peer, wire::vendorMode(1, 1, 0)));
        if (i < 6) {
            // The log is not cleared between rounds, so the i-th wrong packet must bring the i-th
            // line and the i-th 248. The sixth brings the failure line instead.
            ASSERT_TRUE(logged("Incorrect Vendor Mode on " + at + ", resetting", static_cast<size_t>(i)));
            EXPECT_TRUE(peer->waitFor(248, static_cast<size_t>(i))) << "the mode sent again";
        } else {
            ASSERT_TRUE(logged("Failed to set proper Vendor Mode on " + at));
        }
    }
    // Giving up clears the counter, so the member starts again from zero.
    EXPECT_EQ(0u, locked([&] { return a->m_nModeFailures; }));
    // The right mode is taken.
    ASSERT_TRUE(send(*peer, wire::vendorMode(2, 1, 0)));
    ASSERT_TRUE(logged("Received Vendor Mode packet from " + name(*peer, "A")));
    EXPECT_EQ(2u, locked([&] { return a->m_nVendorMode; }));
}

TEST_F(ListenerProtocol, AMemberReportingAnotherAddressIsMarked)
{
    Bytes body = {0xE1, 0, 0, 0};
    wire::u32(body, 0x0A000001u);
    wire::u32(body, 0);
    wire::u16(body, peer->port());
    wire::u16(body, 0);
    ASSERT_TRUE(send(*peer, wire::packet(250, body, 1)));
    ASSERT_TRUE(logged(name(*peer, "A") + " MISMATCH Device IP address: 10.0.0.1:" + std::to_string(peer->port()) +
                       ", configured IP address: 127.0.57.2:" + std::to_string(peer->port()) + "."));
    EXPECT_EQ(CLtipDev::STATUS_ADDRESS_MISMATCH, locked([&] { return a->m_nStatusCode; }));
}

TEST_F(ListenerProtocol, StatisticsAreKept)
{
    Bytes body = {0xE1, 0, 0, 0, 1, 0, 0, 0};
    for (uint32_t i = 0; i < 30; ++i) wire::u32(body, 1000 + i);
    ASSERT_TRUE(send(*peer, wire::packet(112, body)));
    ASSERT_TRUE(logged("Received Device Statistics packet from "));
    // The log line does not prove that the values are stored yet, so the flag is polled before the
    // counters are compared.
    EXPECT_TRUE(eventually([&] { return locked([&] { return a->m_bStatisticsCleared; }) == 1; }));
    locked([&] {
        // The first and last of the 30 counters are checked, which would show a block read from
        // the wrong offset or cut short.
        EXPECT_EQ(1000u, a->m_statistics[0]);
        EXPECT_EQ(1029u, a->m_statistics[29]);
        return 0;
    });
}

TEST_F(ListenerProtocol, TimeOffsetsAboveOneSecondPutAMemberOutOfSync)
{
    locked([&] {
        // The servers as found when their names were resolved.
        a->m_bIgnoreNtp = 1;
        // Resolved time servers are what make an offset count:
        // WithoutUsableTimeServersNoOffsetMatters leaves them out, and there even 60000 ms changes
        // nothing.
        NtpIpAddrsEx::ServerBlock servers;
        servers.none = 0;
        servers.address1 = loopbackAddress(50);
        servers.port1 = 123;
        a->m_ntp.SetResolved(servers);
        return 0;
    });
    struct Case {
        int32_t offset;
        // The limit is exclusive both ways: 1000 and -1000 are in sync, 1001 and -1001 are not.
        // The 0 in between clears the status, so that -1001 has to set it anew.
        uint32_t status;
    } cases[] = {{1000, 0}, {-1000, 0}, {1001, CLtipDev::STATUS_OUT_OF_SYNC}, {0, 0}, {-1001, CLtipDev::STATUS_OUT_OF_SYNC}};
    size_t requests = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        debug.clear();
        ASSERT_TRUE(listener()->QueueCommand(CChannelListener::eCmdTimeSync, a));
        // The peer keeps every packet it has received, unlike the log, which is cleared in each
        // round. The expected count therefore grows, and back() picks the newest request.
        ASSERT_TRUE(peer->waitFor(241, ++requests));
        const Bytes request = peer->received(241).back().bytes;
        const uint32_t stamp = wire::be32(request, 20 + 8);
        // The response repeats the request's stamp and adds a second one shifted by the offset. A
        // negative offset works through unsigned wrap-around: adding -1000 as uint32_t gives stamp
        // - 1000.
        ASSERT_TRUE(send(*peer, wire::timeSyncResponse(stamp, stamp + static_cast<uint32_t>(c.offset))));
        ASSERT_TRUE(logged("Time offset: " + std::to_string(c.offset) + " ms"));
        EXPECT_EQ(c.status, locked([&] { return a->m_nStatusCode; }));
        EXPECT_EQ(c.status != 0 ? 1u : 0u, debug.count(0, "The device \"A\" (127.0.57.2:" +
                                                              std::to_string(peer->port()) + ") is out of time sync."));
    }
}

// No servers are set on the member, so the offset is still measured and logged but its status
// stays 0.
TEST_F(ListenerProtocol, WithoutUsableTimeServersNoOffsetMatters)
{
    ASSERT_TRUE(listener()->QueueCommand(CChannelListener::eCmdTimeSync, a));
    ASSERT_TRUE(peer->waitFor(241));
    const uint32_t stamp = wire::be32(peer->received(241).back().bytes, 20 + 8);
    ASSERT_TRUE(send(*peer, wire::timeSyncResponse(stamp, stamp + 60000)));
    ASSERT_TRUE(logged("Time offset: 60000 ms"));
    EXPECT_EQ(0u, locked([&] { return a->m_nStatusCode; }));
}

TEST_F(ListenerProtocol, ReassembledPacketsAboveTheBufferAreIgnored)
{
    // 10240 bytes is the largest size accepted. That packet is reassembled and fails only later,
    // on its unknown type 200, while one byte more is refused for its size.
    struct Case {
        size_t size;
        const char* report;
    } cases[] = {
        {10240, "Received invalid or unknown packet from "},
        {10241, "Segmented payload size 10241 larger than max 10240, packet ignored"},
    };
    unsigned requestId = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        debug.clear();
        Bytes whole = wire::packet(200, Bytes(c.size - 20, 0x5A));
        // The total size stands big-endian in the first two bytes: 10240 gives 0x28 0x00 and 10241
        // gives 0x28 0x01.
        whole[0] = static_cast<uint8_t>(c.size >> 8);
        whole[1] = static_cast<uint8_t>(c.size & 0xFF);
        // Each case has its own id, so segments of the two packets cannot be joined together.
        ++requestId;
        const size_t slice = 500;
        // 10240 bytes make 21 segments, numbered from 0: twenty of 500 bytes and one of 240. Only
        // the one that reaches the end is marked as last.
        for (size_t at = 0, number = 0; at < whole.size(); at += slice, ++number) {
            const size_t n = std::min(slice, whole.size() - at);
            const Bytes part(whole.begin() + static_cast<long>(at), whole.begin() + static_cast<long>(at + n));
            ASSERT_TRUE(send(*peer, wire::segment(requestId, static_cast<unsigned>(number), at + n >= whole.size(), part)));
        }
        EXPECT_TRUE(logged(c.report));
    }
}

// Authentication adds 16 bytes: what still fits 548 goes whole, the rest in segments.
TEST_F(ListenerProtocol, WithAuthenticationTheDigestDecidesWhatIsSegmented)
{
    // Authentication turned on while the listener runs.
    ASSERT_TRUE(send(*peer, wire::dated(247)));
    ASSERT_TRUE(peer->waitFor(246));
    locked([&] {
        channel->m_bAuthentication = 1;
        for (int i = 0; i < 16; ++i) channel->m_authenticationKey[i] = static_cast<uint8_t>(i);
        return 0;
    });
    sockaddr_in to;
    MakeSockAddrIn(peer->address(), peer->port(), to);
    // 20 + 512 = 532, and the 16 byte digest makes exactly 548, so this goes whole. One more byte
    // makes 549 and forces segments, although the packet without its digest would fit.
    const Bytes fits = wire::packet(200, Bytes(512, 1));
    const Bytes larger = wire::packet(200, Bytes(513, 2));
    ASSERT_EQ(532u, fits.size());
    locked([&] { return listener()->SendPkt(fits.data(), static_cast<int>(fits.size()), to); });
    ASSERT_TRUE(peer->waitFor(200));
    EXPECT_EQ(548u, peer->received(200).front().bytes.size());
    locked([&] { return listener()->SendPkt(larger.data(), static_cast<int>(larger.size()), to); });
    ASSERT_TRUE(peer->waitFor(127, 2));
    std::vector<Bytes> segments;
    for (const auto& d : peer->received(127)) {
        EXPECT_LE(d.bytes.size(), 548u);
        // The length in the header leaves the digest out, so each datagram is 16 bytes longer than
        // it states. Those bytes are cut off before the pieces are joined.
        ASSERT_EQ(wire::be16(d.bytes, 0) + 16u, d.bytes.size()) << "each segment signed";
        segments.push_back(Bytes(d.bytes.begin(), d.bytes.end() - 16));
    }
    EXPECT_EQ(larger, wire::reassembled(segments));
    EXPECT_EQ(1u, peer->count(200));
}

TEST_F(ListenerProtocol, AFloodIsAbsorbedAndCountedAndTheServerAnswersAfterwards)
{
    // Built before the flood, so that the request at the end has a list to be answered with.
    buildMembership();
    UdpPeer stranger(loopbackAddress(4));
    const Bytes noise = wire::dated(247);
    // The listener is held while the flood comes: its queue fills and the rest is dropped.
    CAsyncSocket& socket = listener()->Socket();
    // The lock has to span the whole flood, so locked() is not used. Nothing up to Unlock() may be
    // an ASSERT, since its early return would leave the channel locked and the listener stuck.
    channel->Lock();
    for (uint32_t sent = 0; sent < 20000;) {
        // In batches the receive thread keeps up with, so the kernel drops none of them.
        for (int i = 0; i < 200; ++i, ++sent) stranger.send(noise, kServer, port);
        // The wait is limited to 500 ms, so a batch that does not arrive in full slows the loop
        // but cannot hang it.
        eventually([&] { return socket.QueueStatistics().pushes >= sent; }, 500);
    }
    EXPECT_EQ(CAsyncSocket::QUEUE_CAPACITY, socket.Waiting());
    // A lower bound is enough here; the exact number depends on how many packets the listener took
    // out before it stopped at the lock.
    EXPECT_GT(socket.QueueStatistics().drops, 9000u);
    channel->Unlock();
    EXPECT_EQ(CAsyncSocket::QUEUE_CAPACITY, socket.HighWaterMark());
    // The whole backlog has to be worked off before the member's request is sent, so it meets an
    // empty queue and cannot be dropped.
    ASSERT_TRUE(eventually([&] { return socket.Waiting() == 0; }, 20000));
    ASSERT_TRUE(send(*peer, wire::request(100, 5)));
    EXPECT_TRUE(peer->waitFor(4));
    // The same request is answered when a member sends it; a sender the channel does not know gets
    // nothing back.
    EXPECT_TRUE(stranger.received().empty());
}

class ExtendedNat : public ListenerFixture {
protected:
    void SetUp() override
    {
        // Set before start(), so the listener handles its very first packet in this mode.
        channel->m_bStandardMode = 0;
        start();
    }
};

TEST_F(ExtendedNat, AnUnknownSenderIsAskedWhoItIsAtMostTwiceASecond)
{
    UdpPeer stranger(loopbackAddress(9));
    // The stack's clock stands still during these sends, so all five fall within the same second
    // and only the first two bring a question.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(send(stranger, wire::request(100, 1)));
    ASSERT_TRUE(stranger.waitFor(99, 2));
    EXPECT_TRUE(stays([&] { return stranger.count(99) == 2; }, 300));
    std::vector<unsigned> ids;
    for (const auto& d : stranger.received(99)) {
        EXPECT_EQ(3u, d.bytes[4]) << "the extended header of this mode";
        // The extended header puts 12 more bytes in front of the body, which starts at 32 instead
        // of 20. The ids 0 and 1 show that the suppressed questions used up none.
        ids.push_back(wire::be16(d.bytes, 32 + 5));
    }
    EXPECT_EQ((std::vector<unsigned>{0, 1}), ids);
    advance(1000);
    ASSERT_TRUE(send(stranger, wire::request(100, 1)));
    ASSERT_TRUE(stranger.waitFor(99, 3));
    EXPECT_EQ(2u, wire::be16(stranger.received(99).back().bytes, 32 + 5));
}

TEST_F(ExtendedNat, AMemberBehindTheServersBoxIsFoundByThePortItStates)
{
    UdpPeer router(loopbackAddress(2));
    CLtipNATDevice* box = nullptr;
    CLtipDev* inner = nullptr;
    locked([&] {
        box = new CLtipNATDevice(channel.get());
        box->m_u32IpAddress = loopbackAddress(60);
        channel->m_natDevices.push_back(box);
        // Puts the server behind the same box as the member, so the two share one NAT device.
        channel->m_pConfigServer = new CLtipConfigServer(channel.get(), box);
        inner = new CLtipDev(channel.get());
        inner->m_strName = "Inner";
        inner->m_u32IpAddress = router.address();
        // The router's socket has a port chosen by the system, so the configured 1628 is found
        // only in the extended header, never as the port its packets come from.
        inner->m_u16Port = 1628;
        inner->m_pNatDevice = box;
        channel->m_members.Add(inner);
        // The member is entered in both lists, the channel's and the box's, besides pointing to
        // the box itself.
        box->m_members.Add(inner);
        return 0;
    });
    // Its packets come from another port than the one it states in the extended header.
    wire::Extended extended;
    extended.localAddress = router.address();
    extended.port = 1628;
    ASSERT_TRUE(send(router, wire::packet(247, {0xE1, 0, 0, 0}, 1, 0, &extended)));
    ASSERT_TRUE(router.waitFor(246));
    locked([&] {
        // The port the packet came from is learned beside the configured one, with an expiry in
        // the future. The configured 1628 must survive.
        EXPECT_EQ(router.port(), inner->m_u16NatPort);
        EXPECT_GT(inner->m_i64NatPortExpiry, CTime::GetCurrentTime().GetTime());
        EXPECT_EQ(1628, inner->m_u16Port);
        return 0;
    });
}

} // namespace

namespace {

using namespace cs_test;

// Two members behind one NAT box learn each other at their own addresses.
TEST_F(ExtendedNat, MembersBehindTheSameBoxGetPacketsCustomisedForThem)
{
    UdpPeer x(loopbackAddress(60)); // the box's public address, forwarded to X
    CLtipNATDevice* box = nullptr;
    CLtipDev* y = nullptr;
    const Bytes routingOfY = wire::routing(0xE2000000u, loopbackAddress(60), 1700, {1, 2, 3, 4, 5, 6}, {}, {});
    locked([&] {
        box = new CLtipNATDevice(channel.get());
        box->m_strName = "Box";
        box->m_u32IpAddress = x.address();
        channel->m_natDevices.push_back(box);
        for (int i = 0; i < 2; ++i) {
            auto* d = new CLtipDev(channel.get());
            d->m_strName = i == 0 ? "X" : "Y";
            d->m_u32IpAddress = 0x0A000001u + static_cast<uint32_t>(i);
            // X takes the real port of its socket, since the server must reach it there. Y has no
            // socket; it only has to be described, so a fixed 1700 will do.
            d->m_u16Port = i == 0 ? x.port() : 1700;
            d->m_pNatDevice = box;
            channel->m_members.Add(d);
            box->m_members.Add(d);
            if (i == 1) y = d;
        }
        y->m_routing = routingOfY;
        y->m_iChnlRoutingPktSize = static_cast<uint32_t>(routingOfY.size());
        // Called directly because the channel is already locked here, and last, so that both
        // members are in the packet.
        channel->BuildMembersPacket();
        return 0;
    });
    ASSERT_TRUE(send(x, wire::request(100, 3)));
    ASSERT_TRUE(x.waitFor(4));
    const std::vector<wire::Entry> expected = {{x.address(), x.port(), 1}, {0x0A000002u, 1700, 1}};
    EXPECT_EQ(expected, wire::entriesOf(x.received(4).front().bytes));
    EXPECT_TRUE(logged("Customized Channel Membership packet for \"X\""));
    // Y's routing, asked for by its own address and port: with the extended header of this
    // mode, and Y's own address.
    ASSERT_TRUE(send(x, wire::request(104, 4, 0x0A000002u, 1700)));
    ASSERT_TRUE(x.waitFor(8));
    const Bytes routing = x.received(8).front().bytes;
    // The stored packet had no extended header. The one added carries the server's address at 20
    // and its port at 28, and moves the body to 32, where Y's address stands 12 bytes in.
    ASSERT_EQ(3u, routing[4]);
    EXPECT_EQ(kServer, wire::be32(routing, 20));
    EXPECT_EQ(port, wire::be16(routing, 28));
    EXPECT_EQ(0x0A000002u, wire::be32(routing, 32 + 12));
    EXPECT_TRUE(logged("Fixed up extended header for stored Channel Routing packet \"Y\""));
    EXPECT_TRUE(logged("Customized Channel Routing packet for \"Y\""));
    EXPECT_EQ(3u, locked([&] { return y->m_routing[4]; })) << "the stored copy is fixed up for good";
}

} // namespace
