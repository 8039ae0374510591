// The channel and member model: look-ups, addresses, status bits, the membership packet, the
// transaction wrappers and the removal of members.

#include "OXA_driver/lon_ltip_config_server/CChannelListener.h"
#include "OXA_driver/lon_ltip_config_server/CDevTrans.h"
#include "OXA_driver/lon_ltip_config_server/ModelTestSupport.h"

#include "OXA_driver/lon_ltip_config_server/CsTestSupport.h"
#include "OXA_driver/lon_ltip_config_server/UpdateMsg.h"
#include "kest/base/Message.h"
#include "platform/lonstack/ip852/LtIpPackets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using cs_test::ChannelFixture;
using cs_test::DebugLines;
using cs_test::inAddr;
using cs_test::ip;

// Joins the GoogleTest fixture with ChannelFixture, whose channel, clock, member() and natBox()
// the tests below use unqualified.
class ChannelModel : public ::testing::Test, public ChannelFixture {
protected:
    // Parses the channel's cached bytes back into a packet, so tests check what would be read from
    // the wire. The checks are non-fatal: after a failed parse the packet is still returned, so
    // test the member count before indexing. The separate length field must agree with the
    // vector's size.
    lonstack::LtIpChanMembers membership()
    {
        lonstack::LtIpChanMembers packet;
        EXPECT_TRUE(packet.parse(channel->m_membersPacket.data(), static_cast<int>(channel->m_membersPacket.size())));
        EXPECT_EQ(channel->m_membersPacket.size(), channel->m_nMembersPacketLength);
        return packet;
    }
    // Reads the same clock that the packet headers use, so an expected date time can be compared
    // for equality while the test clock stands still.
    uint32_t now1900() const { return lonstack::LtIpPktHeader::getDateTime(); }
};

// Five members are added and two get listed. A member drops out when it is disabled, when its own
// address is zero, or when its NAT box has no address.
TEST_F(ChannelModel, MembershipPacketListsReachableMembers)
{
    CLtipNATDevice* nat = natBox("N", "10.0.0.1");
    CLtipNATDevice* dark = natBox("Dark", "0.0.0.0");
    CLtipDev* r1 = member("R1", "192.168.1.20", 1628);
    // A non-zero routing date must reach the packet unchanged, in contrast to the zero given to
    // the next member.
    r1->m_u32RoutingDateTime = 5000;
    CLtipDev* behind = member("R2", "172.16.0.2", 1700, nat);
    behind->m_u32RoutingDateTime = 0;
    CLtipDev* off = member("R3", "192.168.1.30", 1628);
    off->m_bDisabled = 1;
    CLtipDev* noAddress = member("R4", "0.0.0.0", 1628);
    CLtipDev* hidden = member("R5", "172.16.0.5", 1628, dark);
    channel->BuildMembersPacket();
    const lonstack::LtIpChanMembers packet = membership();
    // Fatal on purpose: the lines below index entries 0 and 1.
    ASSERT_EQ(2u, packet.getMembers().size());
    EXPECT_EQ(ip("192.168.1.20"), packet.getMembers()[0].address);
    EXPECT_EQ(1628, packet.getMembers()[0].port);
    EXPECT_EQ(5000u, packet.getMembers()[0].dateTime);
    // Behind a NAT box: its public address; a date time of 0 is listed as 1.
    EXPECT_EQ(ip("10.0.0.1"), packet.getMembers()[1].address);
    EXPECT_EQ(1u, packet.getMembers()[1].dateTime);
    EXPECT_EQ(now1900(), packet.dateTime());
    EXPECT_EQ(packet.dateTime(), packet.getSendListDateTime());
    // The compatible date stays 0 here because the channel is not in compatible mode;
    // ModesShapeTheHeaderAndTheDates shows the other case.
    EXPECT_EQ(0u, packet.getCompatibleDateTime());
    EXPECT_EQ(packet.dateTime(), channel->m_u32MembershipDateTime);
    EXPECT_EQ(1u, r1->m_bMembershipIncluded);
    EXPECT_EQ(1u, behind->m_bMembershipIncluded);
    // The flag has to agree with the packet: a member left out of the list ends with 0, a listed
    // one with 1.
    for (CLtipDev* left : {off, noAddress, hidden}) EXPECT_EQ(0u, left->m_bMembershipIncluded);
    // Extended-NAT mode: the extended header names the server.
    EXPECT_TRUE(packet.isExtendedHeader());
    EXPECT_EQ(ip("192.168.1.10"), packet.getLocalAddress());
    EXPECT_EQ(1629, packet.getPort());
}

// A rebuild compares the members with the cached packet and keeps both bytes and date when nothing
// differs. R2 and R3 are the hard cases: comparing a raw 0 with the listed 1, or counting the
// disabled member, would make an unchanged cache look stale.
TEST_F(ChannelModel, UnchangedMembersKeepTheCachedPacket)
{
    member("R1", "192.168.1.20", 1628);
    CLtipDev* r2 = member("R2", "192.168.1.21", 1628); // routing date time 0, listed as 1
    CLtipDev* off = member("R3", "192.168.1.22", 1628);
    off->m_bDisabled = 1;
    channel->BuildMembersPacket();
    // Taken as a copy, because the next build may rewrite the vector in place.
    const std::vector<uint8_t> first = channel->m_membersPacket;
    const uint32_t firstDate = channel->m_u32MembershipDateTime;
    DebugLines debug;
    // Moves the clock 5 seconds (5000 ms), so a needless rebuild would show up as a later date.
    clock.clock().advance(5000);
    channel->BuildMembersPacket();
    EXPECT_EQ(first, channel->m_membersPacket);
    EXPECT_EQ(firstDate, channel->m_u32MembershipDateTime);
    EXPECT_EQ(0u, debug.count(0, "Creating new Channel Membership packet"));

    // Within the same second a change still gives a later date time.
    r2->m_u16Port = 1700;
    channel->BuildMembersPacket();
    // The unchanged build kept the old date, so this first change jumps to the current clock, 5
    // seconds on. The next change comes with the clock unmoved and takes the last date plus one,
    // hence 6.
    EXPECT_EQ(firstDate + 5, channel->m_u32MembershipDateTime);
    r2->m_u16Port = 1701;
    channel->BuildMembersPacket();
    EXPECT_EQ(firstDate + 6, channel->m_u32MembershipDateTime);
    // The very first build ran before the debug capture began, so just the two port changes are
    // counted.
    EXPECT_EQ(2u, debug.count(0, "Creating new Channel Membership packet for channel CS"));
    EXPECT_EQ(1701, membership().getMembers()[1].port);
}

// The new date is the clock's time or the last date plus one, whichever is later. With the clock
// still, d becomes d + 1; with the clock set back, the result is d + 2 and not the earlier clock
// time.
TEST_F(ChannelModel, MembershipDateTimeNeverRepeatsOrGoesBack)
{
    CLtipDev* r1 = member("R1", "192.168.1.20", 1628);
    channel->BuildMembersPacket();
    const uint32_t d = channel->m_u32MembershipDateTime;
    r1->m_u32RoutingDateTime = 7;
    channel->BuildMembersPacket();
    EXPECT_EQ(d + 1, channel->m_u32MembershipDateTime);
    clock.clock().setUtcMs(1600000000000ull); // the wall clock went back
    r1->m_u32RoutingDateTime = 8;
    channel->BuildMembersPacket();
    EXPECT_EQ(d + 2, channel->m_u32MembershipDateTime);
}

// Each case makes one change after a build and expects the next build to issue a later date. The
// last two cases alter the cache itself instead of the members.
TEST_F(ChannelModel, WhatMakesTheCacheStale)
{
    // The changes are plain function pointers, so the lambdas cannot capture; the fixture and the
    // second member are handed in as arguments.
    struct Case {
        const char* what;
        void (*change)(ChannelModel&, CLtipDev*);
    };
    const Case cases[] = {
        {"a new member", [](ChannelModel& t, CLtipDev*) { t.member("R9", "192.168.1.99", 1628); }},
        {"a member disabled", [](ChannelModel&, CLtipDev* d) { d->m_bDisabled = 1; }},
        {"an address", [](ChannelModel&, CLtipDev* d) { d->m_u32IpAddress = ip("192.168.1.77"); }},
        {"a routing date", [](ChannelModel&, CLtipDev* d) { d->m_u32RoutingDateTime = 99; }},
        {"a broken cache", [](ChannelModel& t, CLtipDev*) { t.channel->m_membersPacket.resize(10); }},
        {"another date", [](ChannelModel& t, CLtipDev*) { t.channel->m_u32MembershipDateTime += 100; }},
    };
    for (const Case& c : cases) {
        // A new channel per case keeps one change from making the cache stale for the next one.
        channel = std::make_unique<CLtipChannel>();
        member("R1", "192.168.1.20", 1628);
        CLtipDev* r2 = member("R2", "192.168.1.21", 1628);
        channel->BuildMembersPacket();
        // Read before the change, because the last case moves the stored date itself by 100. The
        // rebuilt packet must still be later than the date first issued.
        const uint32_t before = channel->m_u32MembershipDateTime;
        c.change(*this, r2);
        channel->BuildMembersPacket();
        EXPECT_GT(channel->m_u32MembershipDateTime, before) << c.what;
    }
}

// With no members a build empties the packet and zeroes its length. The 30 filler bytes are there
// to prove that old content is cleared and not merely left alone.
TEST_F(ChannelModel, NoMembersNoMembershipPacket)
{
    channel->m_membersPacket.assign(30, 1);
    channel->m_nMembersPacketLength = 30;
    channel->BuildMembersPacket();
    EXPECT_TRUE(channel->m_membersPacket.empty());
    EXPECT_EQ(0u, channel->m_nMembersPacketLength);
}

TEST_F(ChannelModel, ModesShapeTheHeaderAndTheDates)
{
    member("R1", "192.168.1.20", 1628);
    channel->m_bCompatibleMode = 1;
    channel->BuildMembersPacket();
    lonstack::LtIpChanMembers packet = membership();
    EXPECT_FALSE(packet.isExtendedHeader());
    // Compatible mode drops the extended header and repeats the packet's date as the compatible
    // date, which is 0 in extended-NAT mode.
    EXPECT_EQ(packet.dateTime(), packet.getCompatibleDateTime());
    channel->m_bCompatibleMode = 0;
    channel->m_bStandardMode = 1;
    lonstack::LtIpPktHeader header;
    // A flag set in advance shows that FillPacketHeader overwrites the protocol flags in standard
    // mode instead of keeping what the caller had.
    header.setProtocolFlags(0x20);
    channel->FillPacketHeader(header);
    EXPECT_FALSE(header.isExtendedHeader());
    EXPECT_EQ(0, header.getProtocolFlags());
    channel->m_bStandardMode = 0;
    // Puts the server behind a NAT box, so that the extended header has a NAT address to carry.
    channel->m_pConfigServer = new CLtipConfigServer(channel.get(), natBox("Front", "10.9.9.9"));
    // The header still holds the standard-mode result, so this call has to switch the extended
    // form back on.
    channel->FillPacketHeader(header);
    EXPECT_TRUE(header.isExtendedHeader());
    EXPECT_EQ(ip("10.9.9.9"), header.getNatAddress());
    EXPECT_EQ(ip("10.9.9.9"), channel->GetConfigServerNatAddress());
}

// A free name comes back unchanged; a taken one gets the first free number. With R and R(1) in
// use, R gives R(2). The suffix is added to the whole name asked for, so R(1) gives R(1)(1) and is
// not counted on to R(2).
TEST_F(ChannelModel, MakeUniqueNameCountsUp)
{
    CString out;
    channel->MakeUniqueName(out, "R");
    EXPECT_STREQ("R", out);
    member("R", "192.168.1.20", 1628);
    member("R(1)", "192.168.1.21", 1628);
    channel->MakeUniqueName(out, "R");
    EXPECT_STREQ("R(2)", out);
    channel->MakeUniqueName(out, "R(1)");
    EXPECT_STREQ("R(1)(1)", out);
}

TEST_F(ChannelModel, TwoMembersAtOneAddressAreAmbiguousOnlyInExtendedNatMode)
{
    CLtipDev* first = member("A", "192.168.1.20", 1628);
    member("B", "192.168.1.20", 1629);
    const in_addr a = inAddr(ip("192.168.1.20"));
    // The members differ only by port, which this look-up does not receive, so it returns null
    // rather than guess.
    EXPECT_EQ(nullptr, channel->FindDevByIPAddr(&a, false, false));
    channel->m_bStandardMode = 1;
    // In standard mode, as in compatible mode below, the member added first is returned.
    EXPECT_EQ(first, channel->FindDevByIPAddr(&a, false, false));
    // Standard mode is switched off first, so the next result comes from compatible mode alone.
    channel->m_bStandardMode = 0;
    channel->m_bCompatibleMode = 1;
    EXPECT_EQ(first, channel->FindDevByIPAddr(&a, false, false));
    const in_addr none = inAddr(ip("192.168.1.99"));
    EXPECT_EQ(nullptr, channel->FindDevByIPAddr(&none, false, false));
}

// The second argument leaves disabled members out of the search; the third also accepts the
// private address of a member that shares the server's NAT box. A box's public address identifies
// a member only when a single candidate remains behind it.
TEST_F(ChannelModel, FindDevByIPAddrBehindNatBoxes)
{
    CLtipNATDevice* single = natBox("One", "10.0.0.1");
    CLtipDev* alone = member("Alone", "172.16.0.1", 1628, single);
    CLtipNATDevice* pair = natBox("Two", "10.0.0.2");
    CLtipDev* disabled = member("Off", "172.16.0.2", 1628, pair);
    disabled->m_bDisabled = 1;
    CLtipDev* enabled = member("On", "172.16.0.3", 1628, pair);
    const in_addr one = inAddr(ip("10.0.0.1"));
    const in_addr two = inAddr(ip("10.0.0.2"));
    EXPECT_EQ(alone, channel->FindDevByIPAddr(&one, false, false));
    // One of two enabled with an address: that one.
    EXPECT_EQ(enabled, channel->FindDevByIPAddr(&two, true, false));
    // Without excluding the disabled one, two members behind one box cannot be told apart.
    EXPECT_EQ(nullptr, channel->FindDevByIPAddr(&two, false, false));
    // With both members disabled and excluded, no candidate is left behind the box.
    enabled->m_bDisabled = 1;
    EXPECT_EQ(nullptr, channel->FindDevByIPAddr(&two, true, false));

    // A member behind the server's own NAT box is reached by its own address when asked to.
    channel->m_pConfigServer = new CLtipConfigServer(channel.get(), single);
    const in_addr own = inAddr(ip("172.16.0.1"));
    // A private address is not matched by default, even when the server shares the member's box.
    EXPECT_EQ(nullptr, channel->FindDevByIPAddr(&own, false, false));
    EXPECT_EQ(alone, channel->FindDevByIPAddr(&own, false, true));
}

TEST_F(ChannelModel, LookUpsByPortNameIdAndUniqueId)
{
    CLtipNATDevice* nat = natBox("N", "10.0.0.1");
    CLtipDev* direct = member("R1", "192.168.1.20", 1628);
    CLtipDev* behind = member("R2", "172.16.0.2", 1700, nat);
    direct->m_nDeviceId = 31;
    const in_addr natAddress = inAddr(ip("10.0.0.1"));
    const in_addr directAddress = inAddr(ip("192.168.1.20"));
    const in_addr inner = inAddr(ip("172.16.0.2"));
    // A member behind a box is found by the box's public address together with its own port.
    EXPECT_EQ(behind, channel->FindDevByIPAddrAndPort(&natAddress, 1700));
    EXPECT_EQ(direct, channel->FindDevByIPAddrAndPort(&directAddress, 1628));
    EXPECT_EQ(nullptr, channel->FindDevByIPAddrAndPort(&directAddress, 1629));
    // The private address does not match here: without the box it could belong to members behind
    // different boxes. FindDevBehindNat takes the box as well and so can use it.
    EXPECT_EQ(nullptr, channel->FindDevByIPAddrAndPort(&inner, 1700));
    EXPECT_EQ(behind, channel->FindDevBehindNat(&inner, 1700, nat));
    EXPECT_EQ(nullptr, channel->FindDevBehindNat(&inner, 1700, nullptr));

    EXPECT_EQ(direct, channel->FindDevByName("R1"));
    // The second argument is left out of the search, which lets a name be checked for a clash with
    // other members without the member finding itself.
    EXPECT_EQ(nullptr, channel->FindDevByName("R1", direct));
    EXPECT_EQ(direct, channel->FindDevByDeviceId(31));
    EXPECT_EQ(nullptr, channel->FindDevByDeviceId(32));

    // Members without a unique id never match, not even the empty id.
    EXPECT_EQ(nullptr, channel->FindDevByUniqueId(lonstack::LtUniqueId::m_emptyId));
    const lonstack::byte id[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(nullptr, channel->FindDevByUniqueId(lonstack::LtUniqueId(id)));
    behind->m_uniqueId.setData(id);
    EXPECT_EQ(behind, channel->FindDevByUniqueId(lonstack::LtUniqueId(id)));

    // An address of 0 or an empty name leaves that criterion out. When both are given, both must
    // match, which is why the name "other" fails below. The third argument excludes one box.
    EXPECT_EQ(nat, channel->FindNATDevice(0, "N"));
    EXPECT_EQ(nat, channel->FindNATDevice(ip("10.0.0.1"), ""));
    EXPECT_EQ(nullptr, channel->FindNATDevice(ip("10.0.0.1"), "", nat));
    EXPECT_EQ(nullptr, channel->FindNATDevice(ip("10.0.0.1"), "other"));
}

// A NAT port recorded for a member identifies it until the expiry time. For a member behind a box
// the box's address must fit too; a direct member is found by the port alone, from an address that
// is not a known box.
TEST_F(ChannelModel, NatPortsHoldUntilTheyExpire)
{
    CLtipNATDevice* nat = natBox("N", "10.0.0.1");
    CLtipDev* behind = member("R2", "172.16.0.2", 1700, nat);
    CLtipDev* direct = member("R1", "192.168.1.20", 1628);
    const int64_t now = CTime::GetCurrentTime().GetTime();
    behind->m_u16NatPort = 40000;
    behind->m_i64NatPortExpiry = now + 10;
    direct->m_u16NatPort = 40001;
    direct->m_i64NatPortExpiry = now + 10;
    const in_addr natAddress = inAddr(ip("10.0.0.1"));
    const in_addr other = inAddr(ip("192.168.1.77"));
    EXPECT_EQ(behind, channel->FindDevByNatPort(&natAddress, 40000));
    // Port 40001 belongs to the direct member, so asking for it at the box's address finds
    // nothing.
    EXPECT_EQ(nullptr, channel->FindDevByNatPort(&natAddress, 40001));
    EXPECT_EQ(direct, channel->FindDevByNatPort(&other, 40001));
    // Advances exactly the 10 seconds of the expiry. The ports are already gone at that instant,
    // so an entry holds while now is less than its expiry, not when they are equal.
    clock.clock().advance(10000);
    EXPECT_EQ(nullptr, channel->FindDevByNatPort(&natAddress, 40000));
    EXPECT_EQ(nullptr, channel->FindDevByNatPort(&other, 40001));
    // Losing the port leaves the member itself enabled and still counted by its box.
    EXPECT_EQ(1, nat->CountEnabledDevs());
}

// Which address is used depends on where both ends sit. Two ends behind the same NAT box use
// private addresses; otherwise the box's public address is used. The same members are checked with
// the server directly on the channel and then behind the box Front.
TEST_F(ChannelModel, AddressesOfAMember)
{
    CLtipNATDevice* front = natBox("Front", "10.0.0.1");
    CLtipNATDevice* other = natBox("Other", "10.0.0.2");
    CLtipDev* direct = member("D", "192.168.1.20", 1628);
    CLtipDev* withServer = member("S", "172.16.0.2", 1628, front);
    CLtipDev* elsewhere = member("E", "172.17.0.3", 1628, other);
    CLtipDev* neighbour = member("F", "172.17.0.4", 1628, other);

    // The server sits directly on the channel.
    for (CLtipDev* d : {direct, withServer, elsewhere})
        EXPECT_EQ(ip("192.168.1.10"), d->GetConfigServerAddress()) << d->m_strName.c_str();
    EXPECT_EQ(ip("10.0.0.2"), elsewhere->GetSendAddress());
    // The server is not yet behind Front, so this member is reached through the box's public
    // address. After the move below, the same call gives 172.16.0.2.
    EXPECT_EQ(ip("10.0.0.1"), withServer->GetSendAddress());

    channel->m_pConfigServer = new CLtipConfigServer(channel.get(), front);
    EXPECT_EQ(ip("192.168.1.20"), direct->GetReachableAddress());
    EXPECT_EQ(ip("10.0.0.2"), elsewhere->GetReachableAddress());
    EXPECT_EQ(ip("192.168.1.20"), direct->GetSendAddress());
    EXPECT_EQ(ip("172.16.0.2"), withServer->GetSendAddress());
    EXPECT_EQ(ip("10.0.0.2"), elsewhere->GetSendAddress());
    // Both members are behind the box Other, so the peer is given the private address; a peer
    // outside gets 10.0.0.2.
    EXPECT_EQ(ip("172.17.0.3"), elsewhere->GetAddressForPeer(neighbour));
    EXPECT_EQ(ip("10.0.0.2"), elsewhere->GetAddressForPeer(direct));
    // Asked about itself, a member gives its public address, although the box is of course the
    // same.
    EXPECT_EQ(ip("10.0.0.2"), elsewhere->GetAddressForPeer(elsewhere));
    EXPECT_EQ(ip("192.168.1.20"), direct->GetAddressForPeer(member("G", "192.168.1.21", 1628)));
    EXPECT_EQ(ip("10.0.0.1"), direct->GetConfigServerAddress());
    // This member shares the server's box and so gets the server's private address, while those
    // outside are given the box's 10.0.0.1.
    EXPECT_EQ(ip("192.168.1.10"), withServer->GetConfigServerAddress());
    EXPECT_EQ(ip("10.0.0.1"), elsewhere->GetConfigServerAddress());
}

// A member has an address when its own is non-zero and so is that of its box, if it has one. A box
// passed as the argument takes the place of the member's own: one behind Dark passes when asked
// about Open, and a direct one fails when asked about Dark.
TEST_F(ChannelModel, HasAddress)
{
    CLtipNATDevice* open = natBox("Open", "10.0.0.1");
    CLtipNATDevice* dark = natBox("Dark", "0.0.0.0");
    struct Case {
        const char* address;
        CLtipNATDevice* behind;
        CLtipNATDevice* asked;
        bool has;
    };
    for (const Case& c : {Case{"0.0.0.0", nullptr, nullptr, false}, Case{"192.168.1.20", nullptr, nullptr, true},
                          Case{"172.16.0.2", open, nullptr, true}, Case{"172.16.0.2", dark, nullptr, false},
                          Case{"172.16.0.2", nullptr, dark, false}, Case{"172.16.0.2", dark, open, true},
                          Case{"0.0.0.0", open, open, false}}) {
        CLtipDev d(channel.get());
        d.m_u32IpAddress = ip(c.address);
        d.m_pNatDevice = c.behind;
        EXPECT_EQ(c.has, d.HasAddress(c.asked)) << c.address;
    }
}

// The name is quoted with the address and port in brackets. A given address replaces the member's
// own but the port stays. Without a name, just address and port remain, with no quotes or
// brackets.
TEST_F(ChannelModel, NamesOfMembers)
{
    CLtipDev* named = member("R1", "192.168.1.20", 1628);
    CLtipDev* anonymous = member("", "192.168.1.21", 1700);
    CString text;
    named->GetName(text);
    EXPECT_STREQ("\"R1\" (192.168.1.20:1628)", text);
    named->GetName(text, ip("10.0.0.1"));
    EXPECT_STREQ("\"R1\" (10.0.0.1:1628)", text);
    anonymous->GetName(text);
    EXPECT_STREQ("192.168.1.21:1700", text);
}

// The cases fix which state wins when several hold: disabled beats registered, and a running
// transaction beats registered, giving 8 instead of 1.
TEST_F(ChannelModel, StatusBits)
{
    CLtipNATDevice* open = natBox("Open", "10.0.0.1");
    CLtipNATDevice* dark = natBox("Dark", "0.0.0.0");
    struct Case {
        const char* what;
        void (*set)(CLtipDev&);
        CLtipNATDevice* nat;
        int bits;
    };
    const Case cases[] = {
        {"disabled", [](CLtipDev& d) { d.m_bDisabled = 1; d.m_bRegistered = 1; }, nullptr, 32},
        {"out of time sync", [](CLtipDev& d) { d.m_nStatusCode = 500; }, nullptr, 4},
        {"address mismatch", [](CLtipDev& d) { d.m_nStatusCode = 391; }, nullptr, 8},
        {"foreign server", [](CLtipDev& d) { d.m_nStatusCode = 375; }, nullptr, 64},
        {"not responding", [](CLtipDev& d) { d.m_nStatusCode = 502; }, nullptr, 16},
        {"in a transaction", [](CLtipDev& d) { d.m_bTransActive = 1; d.m_bRegistered = 1; }, nullptr, 8},
        {"registered", [](CLtipDev& d) { d.m_bRegistered = 1; }, nullptr, 1},
        {"no address", [](CLtipDev& d) { d.m_u32IpAddress = 0; }, nullptr, 2},
        {"direct, unregistered", [](CLtipDev&) {}, nullptr, 8},
        {"behind a dark box", [](CLtipDev&) {}, dark, 2},
        {"behind an open box", [](CLtipDev&) {}, open, 8},
    };
    for (const Case& c : cases) {
        CLtipDev d(channel.get());
        // Set before the case's own change, because the "no address" case has to overwrite it.
        d.m_u32IpAddress = ip("192.168.1.20");
        d.m_pNatDevice = c.nat;
        c.set(d);
        EXPECT_EQ(c.bits, d.GetStatusBits()) << c.what;
    }
    // A member that supports only compatible mode, outside it, is disabled as incompatible.
    CLtipDev old(channel.get());
    old.m_nDeviceMode = 1;
    old.m_bRegistered = 1;
    // This query also writes: it sets the disabled and incompatible flags when the device mode
    // does not fit the channel. Calling it is therefore not free of side effects.
    EXPECT_EQ(32, old.GetStatusBits());
    EXPECT_EQ(1u, old.m_bDisabled);
    EXPECT_EQ(1, old.m_bIncompatible);
    channel->m_bCompatibleMode = 1;
    // A fresh member is needed, since the call above has already marked the first one disabled.
    CLtipDev fits(channel.get());
    fits.m_nDeviceMode = 1;
    fits.m_bRegistered = 1;
    EXPECT_EQ(1, fits.GetStatusBits());
}

// Reset drops the registration, the routing data and the state that goes with them, but the member
// keeps its name and its place in the channel.
TEST_F(ChannelModel, ResetReturnsAMemberToUnregistered)
{
    CLtipDev* d = member("R1", "192.168.1.20", 1628);
    d->m_registration.assign(40, 3);
    d->m_nRegistrationLength = 40;
    d->m_routing.assign(60, 4);
    d->m_iChnlRoutingPktSize = 60;
    d->m_nRoutingSizeValue = 12;
    d->m_u32RoutingDateTime = d->m_u32ConfigDateTime = 9;
    d->m_bRegistered = d->m_bMembershipIncluded = d->m_bTransActive = 1;
    d->m_nStatusCode = 502;
    d->m_nVendorMode = 2;
    // These two start at 0 because Reset raises them to 1, the opposite of the other fields;
    // starting at 1 would prove nothing.
    d->m_bVersionQueryNeeded = d->m_bPerfUpdateNeeded = 0;
    d->Reset();
    EXPECT_TRUE(d->m_registration.empty());
    EXPECT_TRUE(d->m_routing.empty());
    // The braced list compiles only while these fields share one type, so changing the type of one
    // of them breaks this loop.
    for (uint32_t v : {d->m_nRegistrationLength, d->m_iChnlRoutingPktSize, d->m_nRoutingSizeValue,
                       d->m_u32RoutingDateTime, d->m_u32ConfigDateTime, d->m_bRegistered, d->m_bMembershipIncluded,
                       d->m_bTransActive, d->m_nStatusCode, d->m_nVendorMode})
        EXPECT_EQ(0u, v);
    EXPECT_EQ(1u, d->m_bVersionQueryNeeded);
    EXPECT_EQ(1u, d->m_bPerfUpdateNeeded);
    EXPECT_STREQ("R1", d->m_strName);
    EXPECT_EQ(d, channel->FindDevByName("R1"));
}

// The constructor copies bandwidth and NTP server from the channel. With a null channel it falls
// back to 1000 kbit and port 123 instead of failing.
TEST_F(ChannelModel, NewMembersTakeTheirChannelsSettings)
{
    DebugLines debug;
    channel->m_perf.m_nBandwidthKbit = 64;
    channel->m_ntp.setFirstServer("10.1.1.1");
    CLtipDev withChannel(channel.get());
    EXPECT_EQ(64u, withChannel.m_perfOwn.m_nBandwidthKbit);
    EXPECT_STREQ("10.1.1.1", withChannel.m_ntp.GetFirstServer());
    EXPECT_EQ(1u, withChannel.m_bVendorCapable);
    EXPECT_EQ(5u, withChannel.m_nNodeType);
    // The node id is the object's own address, so it differs between members alive at the same
    // time and cannot be carried over to another run.
    EXPECT_EQ(static_cast<int64_t>(reinterpret_cast<intptr_t>(&withChannel)), withChannel.m_i64NodeId);
    CLtipDev alone(nullptr);
    EXPECT_EQ(1000u, alone.m_perfOwn.m_nBandwidthKbit);
    EXPECT_EQ(123, alone.m_ntp.GetBlock().port1);
    EXPECT_EQ(2u, debug.count(0, "Enter (this: 0x"));
}

// Naming a server does not resolve it. Until an address is known, the channel and the member both
// answer with the one shared NoServers record.
TEST_F(ChannelModel, NtpRecordsWithoutResolvedServersAnswerNoServers)
{
    DebugLines debug;
    CLtipDev* d = member("R1", "192.168.1.20", 1628);
    channel->m_bOwnNtp = 1;
    channel->m_ntp.setFirstServer("10.1.1.1");
    // Compares pointers, not contents: the shared record itself must come back, not an equal copy.
    EXPECT_EQ(&NtpIpAddrsEx::NoServers(), channel->GetNtpInfo());
    EXPECT_EQ(&NtpIpAddrsEx::NoServers(), d->GetNtpInfo());
    d->m_bIgnoreNtp = 1;
    EXPECT_EQ(&NtpIpAddrsEx::NoServers(), d->GetNtpInfo());
    const NtpIpAddrsEx::ServerBlock none = NtpIpAddrsEx::NoServers().GetBlock();
    EXPECT_EQ(1u, none.none);
    // The shared record has port 0, unlike a new member's own NTP record, which starts with port
    // 123.
    EXPECT_EQ(0, none.port1);
    EXPECT_EQ(0u, channel->m_ntp.GetBlock().address1);
    EXPECT_EQ(1u, channel->m_ntp.GetBlock().none);
    EXPECT_GE(debug.count(0, "]Enter"), 2u);
}

TEST_F(ChannelModel, RemoveDevDeletesOnlyWhatTheChannelHolds)
{
    DebugLines debug;
    CLtipNATDevice* nat = natBox("N", "10.0.0.1");
    CLtipDev* d = member("R1", "192.168.1.20", 1628, nat);
    // The member is now in three lists: the channel's, the disabled routers and the box's. Removal
    // must clear all three, or one would keep a dangling pointer.
    channel->m_disabledRouters.Add(d);
    CLtipDev* pointer = d;
    // The pointer is passed by address so that RemoveDev can null it after deleting the member.
    // From here on d dangles and must not be used.
    EXPECT_EQ(1, channel->RemoveDev(&pointer));
    EXPECT_EQ(nullptr, pointer);
    EXPECT_EQ(0, channel->m_members.GetSize());
    EXPECT_EQ(0, channel->m_disabledRouters.GetSize());
    EXPECT_EQ(0, nat->m_members.GetSize());
    EXPECT_EQ(1u, channel->m_bMembershipChanged);
    EXPECT_EQ(1u, debug.count(0, "Delete CLtipDev 0x"));

    // Not in the channel: nothing is deleted, whoever holds it still may.
    auto stranger = std::make_unique<CLtipDev>(channel.get());
    CLtipDev* strangerPointer = stranger.get();
    channel->m_bMembershipChanged = 0;
    // The return value is 1 and the membership is marked as changed even though the channel did
    // not hold this member. An untouched pointer is what tells the caller that nothing was
    // deleted.
    EXPECT_EQ(1, channel->RemoveDev(&strangerPointer));
    EXPECT_EQ(stranger.get(), strangerPointer);
    EXPECT_EQ(1u, channel->m_bMembershipChanged);
    EXPECT_EQ(1u, debug.count(0, "Delete CLtipDev"));

    // Taken out without deleting.
    CLtipDev* kept = member("R2", "192.168.1.21", 1628);
    CLtipDev* keptPointer = kept;
    // A second argument of 0 unlinks the member and leaves it alive. The caller then owns it,
    // hence the delete below.
    channel->RemoveDev(&keptPointer, 0);
    EXPECT_EQ(kept, keptPointer);
    EXPECT_EQ(0, channel->m_members.GetSize());
    delete kept;
    EXPECT_EQ(0u, debug.count(0, "PANIC"));
}

// Unlike the channel, a box answers 0 for a member that is not its own and leaves it alone. For
// its own member it also updates the channel's lists and the changed flag.
TEST_F(ChannelModel, ANatBoxRemovesOnlyItsOwnMembers)
{
    CLtipNATDevice* nat = natBox("N", "10.0.0.1");
    CLtipNATDevice* other = natBox("O", "10.0.0.2");
    CLtipDev* behind = member("R1", "172.16.0.2", 1628, nat);
    CLtipDev* direct = member("R2", "192.168.1.20", 1628);
    channel->m_disabledRouters.Add(behind);
    CLtipDev* pointer = direct;
    EXPECT_EQ(0, nat->RemoveDev(&pointer));
    // The assignment yields the variable itself, so each call gets the address of a freshly set
    // pointer.
    EXPECT_EQ(0, other->RemoveDev(&(pointer = behind)));
    EXPECT_EQ(1, nat->RemoveDev(&(pointer = behind)));
    EXPECT_EQ(nullptr, pointer);
    EXPECT_EQ(1, channel->m_members.GetSize());
    EXPECT_EQ(0, channel->m_disabledRouters.GetSize());
    EXPECT_EQ(1u, channel->m_bMembershipChanged);
    // A null argument is answered with 0, before anything is dereferenced.
    EXPECT_EQ(0, nat->RemoveDev(nullptr));
}

TEST(LtipDeviceList, IndexesOutOfRangeChangeNothing)
{
    LtipDeviceList list;
    // Made-up addresses are enough, as the list just stores and compares pointers.
    CLtipDev* a = reinterpret_cast<CLtipDev*>(0x10);
    CLtipDev* b = reinterpret_cast<CLtipDev*>(0x20);
    list.Add(a);
    list.Add(b);
    list.Add(a);
    EXPECT_FALSE(list.RemoveAt(-1));
    EXPECT_FALSE(list.RemoveAt(3));
    EXPECT_EQ(nullptr, list.GetAt(3));
    EXPECT_EQ(nullptr, list.GetAt(-1));
    EXPECT_TRUE(list.Remove(a)); // the first of the two
    // Entries close up after a removal: a, b, a becomes b, a, and taking out index 1 leaves b
    // alone.
    EXPECT_EQ(b, list.GetAt(0));
    EXPECT_EQ(a, list.GetAt(1));
    EXPECT_TRUE(list.RemoveAt(1));
    EXPECT_FALSE(list.Remove(a));
    EXPECT_EQ(1, list.GetSize());
}

// GetAt returns null past the current end, so a walk can use that as its stop sign without
// trusting a size read earlier. The remover is the sole writer, so the last index it computes is
// still valid when it removes it.
TEST(LtipDeviceList, AWalkEndsEarlyWhileAnotherThreadRemoves)
{
    LtipDeviceList list; // the entries are only pointers, never dereferenced
    // The values start at 0x1000 and go up by 16, so no entry is null and a null from GetAt can
    // only mean the end.
    for (int i = 0; i < 64; ++i) list.Add(reinterpret_cast<CLtipDev*>(static_cast<intptr_t>(0x1000 + i * 16)));
    std::atomic<bool> done{false};
    std::thread remover([&] {
        while (list.GetSize() > 0) list.RemoveAt(list.GetSize() - 1);
        done = true;
    });
    size_t walked = 0;
    // The walks repeat until the list is empty. The remover may finish before the first one, so
    // the number of entries walked is not checked.
    while (!done)
        for (int i = 0; list.GetAt(i) != nullptr; ++i) ++walked;
    // Joins before the list is read again and before it goes out of scope, as the thread holds
    // references to both list and flag.
    remover.join();
    EXPECT_EQ(0, list.GetSize());
    (void)walked;
}

// A transaction and a listener that say what the member asked of them.
struct FakeEngine {
    // Records into the FakeEngine it refers to, so the engine must be declared before the channel
    // and members that hold these objects and so be destroyed after them.
    struct Transaction : IDevTrans {
        explicit Transaction(FakeEngine& e) : engine(e) {}
        bool HasRequest() const override { return engine.inFlight; }
        bool Start(int type, int) override
        {
            engine.started.push_back(type);
            return engine.succeed;
        }
        bool Restart(int type) override
        {
            engine.restarted.push_back(type);
            return engine.succeed;
        }
        // Keeps the type and length of the request; the bytes are not stored.
        bool StartRequest(const uint8_t*, int length, int, int type, int) override
        {
            engine.requests.emplace_back(type, length);
            return engine.succeed;
        }
        void SetAuthenticationMode(int mode) override { engine.mode = mode; }
        void Stop() override { ++engine.stops; }
        FakeEngine& engine;
    };
    struct Listener : IChannelListener {
        explicit Listener(FakeEngine& e) : engine(e) {}
        int GetLoadFactor() override { return engine.loadFactor; }
        void SetTransactionsPending() override { ++engine.pending; }
        FakeEngine& engine;
    };

    FakeEngine()
    {
        // The makers are set for the whole process and capture this object. Channels and members
        // take their listener and transaction from them, so they must be in place before either is
        // constructed.
        ChannelEngine::SetListenerMaker([this](CLtipChannel&) { return std::make_unique<Listener>(*this); });
        ChannelEngine::SetTransactionMaker([this](CLtipDev&) { return std::make_unique<Transaction>(*this); });
    }
    // Puts the default makers back; otherwise a later test would call into a destroyed engine.
    ~FakeEngine()
    {
        ChannelEngine::SetListenerMaker(nullptr);
        ChannelEngine::SetTransactionMaker(nullptr);
    }

    bool inFlight = false;
    bool succeed = true;
    int loadFactor = 30;
    // Starts at -1, so a test can tell that the authentication mode was never set.
    int mode = -1;
    int stops = 0;
    int pending = 0;
    std::vector<int> started, restarted;
    std::vector<std::pair<int, int>> requests;
};

TEST(MemberTransactions, ActOnlyWhileARequestIsInFlight)
{
    FakeEngine engine;
    CLtipChannel channel;
    CLtipDev d(&channel);
    // Without a request in flight, starting and restarting return 0, reach neither fake method and
    // leave the member unmarked.
    EXPECT_EQ(0, d.StartTransaction(99, 0));
    EXPECT_EQ(0, d.RestartTransaction(99));
    EXPECT_TRUE(engine.started.empty());
    EXPECT_EQ(0u, d.m_bTransActive);

    engine.inFlight = true;
    EXPECT_EQ(1, d.StartTransaction(112, 0));
    // The load factor is 30, so 8 * 30 gives 240.
    EXPECT_EQ(240u, d.m_nTransTimeout); // 8 times the load factor
    EXPECT_EQ(1u, d.m_bTransActive);
    EXPECT_EQ(0u, d.m_u32CheckConfig); // statistics ask for no check
    EXPECT_EQ(1, d.RestartTransaction(99));
    EXPECT_EQ(0u, d.m_u32CheckConfig); // the flag was set already
    // Clearing resets the active flag and timeout and asks for a configuration check, which was
    // still 0 before the call.
    d.ClearTransaction();
    EXPECT_EQ(0u, d.m_bTransActive);
    EXPECT_EQ(0u, d.m_nTransTimeout);
    EXPECT_EQ(1u, d.m_u32CheckConfig);
    engine.succeed = false;
    // A request is in flight but the engine refuses, so the member must not be left marked as
    // active.
    EXPECT_EQ(0, d.StartTransaction(99, 0));
    EXPECT_EQ(0u, d.m_bTransActive);
}

TEST(MemberTransactions, RequestsMarkTheMemberAndTheListener)
{
    FakeEngine engine;
    CLtipChannel channel;
    CLtipDev d(&channel);
    const uint8_t packet[24] = {};
    // Both flags are set beforehand to show that StartRequest marks the member afresh instead of
    // skipping one that is already active.
    d.m_bTransActive = 1;
    d.m_u32CheckConfig = 1;
    // This succeeds with nothing in flight, since it brings its own packet; StartTransaction would
    // return 0 here.
    EXPECT_EQ(1, d.StartRequest(packet, 24, 0, 243, 5, 2));
    ASSERT_EQ(1u, engine.requests.size());
    EXPECT_EQ(std::make_pair(243, 24), engine.requests[0]);
    EXPECT_EQ(1, engine.pending);
    EXPECT_EQ(-1, engine.mode); // 2 keeps the channel's mode
    EXPECT_EQ(0u, d.m_u32CheckConfig); // forced, though the flag was set
    engine.loadFactor = 1000;
    d.StartRequest(packet, 24, 0, 99, 5, 1);
    // An authentication mode other than 2 is passed on to the transaction.
    EXPECT_EQ(1, engine.mode);
    EXPECT_EQ(8000u, d.m_nTransTimeout);
    // Type 99 asks for a check where type 243 above cleared it.
    EXPECT_EQ(1u, d.m_u32CheckConfig);

    d.m_bTransActive = 1;
    d.m_u32CheckConfig = 0;
    // Not forced and already active, so the mark is left as it is and the check stays 0.
    d.MarkTransaction(99, false);
    EXPECT_EQ(0u, d.m_u32CheckConfig);
    d.ClearTransaction();
    d.m_u32CheckConfig = 0;
    // The active flag was cleared just above, so the 1 expected below comes from this call: it
    // stops the transaction, marks the member and asks for a check.
    d.StopTransaction();
    EXPECT_EQ(1, engine.stops);
    EXPECT_EQ(1u, d.m_bTransActive);
    EXPECT_EQ(1u, d.m_u32CheckConfig);
}

// With no makers set, channel and member build the driver's own CChannelListener and CDevTrans.
// This relies on FakeEngine having put the defaults back.
TEST(MemberTransactions, WithoutMakersTheEngineRunsThem)
{
    CLtipChannel channel;
    ASSERT_NE(nullptr, dynamic_cast<CChannelListener*>(channel.m_pListener.get()));
    CLtipDev d(&channel);
    ASSERT_NE(nullptr, dynamic_cast<CDevTrans*>(d.m_pTrans.get()));
    EXPECT_FALSE(d.m_pTrans->HasRequest());
    const uint8_t packet[4] = {};
    EXPECT_EQ(1, d.StartRequest(packet, 4, 0, 99, 0, 2));
    // The transaction holds the request until StopTransaction drops it.
    EXPECT_TRUE(d.m_pTrans->HasRequest());
    EXPECT_EQ(8u, d.m_nTransTimeout); // load factor 1: nothing waits in the socket
    EXPECT_EQ(1u, d.m_bTransActive);
    d.StopTransaction();
    EXPECT_FALSE(d.m_pTrans->HasRequest());
}

TEST_F(ChannelModel, AddressChecksFindNoConflict)
{
    DebugLines debug;
    const in_addr zero = inAddr(0);
    const in_addr some = inAddr(ip("192.168.1.20"));
    EXPECT_EQ(0, channel->DoCheck1stLevelFullAddr(&zero, 1628, "", channel.get(), 0));
    EXPECT_EQ(0u, debug.count(0, "TBD"));
    EXPECT_EQ(0, channel->DoCheck1stLevelFullAddr(&some, 1628, "", channel.get(), 0));
    EXPECT_EQ(0, channel->DoCheck2ndLevelFullAddr(&zero, 1628, "R1", nullptr, 0));
    EXPECT_EQ(2u, debug.count(0, " **** TBD ****"));
}

// Takes what it is sent, or refuses it, as a router of the driver does.
class Sink : public kest::base::MessageRouter {
public:
    explicit Sink(bool take) : m_take(take) {}
    // A message that was accepted belongs to the sink, so it is freed here.
    ~Sink() override
    {
        for (kest::base::Message* m : taken) delete m;
    }
    bool send(kest::base::Message* message) override
    {
        // Returning false leaves the message with the sender, which then has to free it.
        if (!m_take) return false;
        taken.push_back(message);
        return true;
    }
    std::vector<kest::base::Message*> taken;

private:
    bool m_take;
};

TEST(UpdateMsg, PostedWholeToItsSink)
{
    using kest::lon_ltip_config_server::UpdateMsg;
    DebugLines debug;
    auto message = std::make_unique<UpdateMsg>();
    EXPECT_EQ(0u, message->m_nKind);
    EXPECT_TRUE(message->m_strName.empty());
    EXPECT_TRUE(message->m_uniqueId.isEmpty());
    message->m_nKind = UpdateMsg::eNewRouter;
    message->m_nChannelId = 3;
    message->m_nDeviceId = 17;
    message->m_strName = "R1";
    message->m_u32IpAddress = ip("127.0.0.2");
    message->m_u32NatAddress = ip("10.0.0.1");
    message->m_u16Port = 1628;
    const lonstack::byte id[6] = {1, 2, 3, 4, 5, 6};
    message->m_uniqueId.setData(id);
    message->m_u32CsAddress = ip("127.0.0.10");
    message->m_u32CsPort = 1629;
    // Copied before the message is moved away below; the later posts are built from this copy.
    const UpdateMsg copy(*message);
    EXPECT_EQ("R1", copy.m_strName);
    EXPECT_EQ(17, copy.m_nDeviceId);
    EXPECT_EQ(message->m_uniqueId, copy.m_uniqueId);
    EXPECT_EQ(1629u, copy.m_u32CsPort);
    EXPECT_EQ(ip("10.0.0.1"), copy.m_u32NatAddress);

    Sink taking(true);
    // The pointer is moved in, so the message must not be used after this call, whatever it
    // returns.
    EXPECT_TRUE(UpdateMsg::Post(&taking, std::move(message)));
    ASSERT_EQ(1u, taking.taken.size());
    // Goes through the common base class first, as a receiver that handles several kinds of
    // message would.
    auto* received = dynamic_cast<kest::lon_ltip_config_server::ConfigServerMessage*>(taking.taken[0]);
    ASSERT_NE(nullptr, received);
    EXPECT_EQ("R1", static_cast<UpdateMsg*>(received)->m_strName);
    // Refused or without a sink, it is freed (the leak checker watches).
    Sink refusing(false);
    EXPECT_FALSE(UpdateMsg::Post(&refusing, std::make_unique<UpdateMsg>(copy)));
    EXPECT_FALSE(UpdateMsg::Post(nullptr, std::make_unique<UpdateMsg>(copy)));
    // Each of the three posts logs its kind, including the refused one and the one without a sink.
    EXPECT_EQ(3u, debug.count(0, "]eNewRouter"));
}

TEST(UpdateMsg, KindNames)
{
    using kest::lon_ltip_config_server::UpdateMsg;
    // The index is the kind. Entries 0 and 11 lie just outside the named range 1 to 10 and give an
    // empty string, not null. A new kind needs both a new entry here and a higher loop bound.
    const char* names[] = {"",
                           "eNewRouter",
                           "eUpdateRouterName",
                           "eUpdateRouterNid",
                           "eUpdateRouterIP",
                           "eTimeSyncDevice",
                           "eUpdateDeviceStatus",
                           "eDeleteRouter",
                           "eUpdateRouterCS",
                           "eCheckRouterConfig",
                           "eUpdateChannel",
                           ""};
    for (uint32_t kind = 0; kind < 12; ++kind) EXPECT_STREQ(names[kind], UpdateMsg::KindName(kind)) << kind;
}

} // namespace
