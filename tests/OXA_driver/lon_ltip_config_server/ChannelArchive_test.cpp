// The saved channel: its exact layout, round trips with NAT boxes, members and packet copies,
// old archives that hold NAT members twice, and archives that are cut or lie about lengths.

#include "OXA_driver/lon_ltip_config_server/ModelTestSupport.h"

#include "OXA_driver/lon_ltip_config_server/CArchive.h"
#include "OXA_driver/lon_ltip_config_server/CsTestSupport.h"
#include "kest/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace {

using cs_test::ChannelFixture;
using cs_test::ip;
using lonstack_test::hex;
using lonstack_test::toHex;

// Stores through the shared helper, so a test can compare two channels as bytes. Comparing
// store(*load(bytes)) with bytes is the check that loading lost nothing the archive carries.
std::vector<uint8_t> store(CLtipChannel& channel)
{
    return cs_test::storeChannel(channel);
}

// Gives back whatever channel could be read, even from a damaged archive. broken, when passed,
// tells whether reading failed; callers that don't ask leave it null. The prefix test also comes
// here with an empty vector, whose data() may be null.
std::unique_ptr<CLtipChannel> load(const std::vector<uint8_t>& bytes, bool* broken = nullptr)
{
    return cs_test::loadChannel(bytes.data(), bytes.size(), broken);
}

// Gives the bytes of one member record alone, without the count that precedes members in a channel
// archive, so a test can put an archive together by hand.
std::vector<uint8_t> storedMember(CLtipDev& dev)
{
    // The file is declared before the archive that refers to it, so it is destroyed after it. The
    // data is read while the archive still exists, which relies on Serialize having put its bytes
    // into the file by then.
    CFile file;
    CArchive ar(file, true);
    dev.Serialize(ar);
    return file.GetData();
}

// All sixteen bytes differ, so a key stored shifted, reversed or cut cannot compare equal.
const uint8_t kKey[16] = {0xA5, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                          0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x5A};

// configure() sets what the byte layouts below spell out, so changing a value there means changing
// kChannelBytes and the offsets used in the tests. fill() builds on it for the round trip, prefix
// and log tests, which compare against the channel or its own bytes instead of a literal.
class ChannelArchive : public ::testing::Test, public ChannelFixture {
protected:
    // The channel of the layout examples.
    void configure()
    {
        channel->m_nNodeType = CLtipNode::TYPE_CHANNEL;
        channel->m_strDescription = "This could be your channel";
        channel->m_nChannelTimeout = 1500;
        channel->m_bStandardMode = 1;
        channel->m_bAuthentication = 1;
        std::copy(kKey, kKey + 16, channel->m_authenticationKey);
        // The server starts without a NAT box here; fill() points it at one once the box exists.
        channel->m_pConfigServer = new CLtipConfigServer(channel.get(), nullptr);
    }

    // A channel with everything the archive carries set to something.
    void fill()
    {
        configure();
        // With standard mode and compatible mode both off, the loaded channel's member limit is
        // 256, which the round trip test checks.
        channel->m_bStandardMode = 0;
        channel->m_strText2 = "second text";
        channel->m_u32PortFlag = 3;
        channel->m_u32AfterCompatible = 4;
        // Larger than 2147483647, so passing through a signed 32-bit value would show. The two
        // date times of member D are as large for the same check.
        channel->m_u32MembershipDateTime = 3900000000u;
        // The buffer and its length field are set separately and have to agree, here as for the
        // routing packet and member A's two packets.
        channel->m_membersPacket.assign(36, 0x44);
        channel->m_nMembersPacketLength = 36;
        channel->m_routingPacket.assign(50, 0x88);
        channel->m_nRoutingPacketLength = 50;
        channel->m_perf.m_nAggregationMs = 100;
        channel->m_perf.m_nEscrowMs = 900;
        channel->m_bOwnNtp = 1;
        channel->m_ntp.setFirstServer("ntp1.example");
        channel->m_ntp.setSecondServer("10.0.0.123");
        // The deadlines are nonzero so that the round trip test can tell a deadline that was
        // dropped from one that was never set.
        channel->m_u32VendorModeDeadline = 111;
        channel->m_u32BroadcastDeadline = 222;
        channel->m_u32PerfDeadline = 333;
        CLtipNATDevice* front = natBox("Front", "10.0.0.1");
        front->m_strText2 = "front box";
        CLtipNATDevice* back = natBox("Back", "10.0.0.2");
        channel->m_pConfigServer->m_pNatDevice = front;
        // Members are added box by box, and those without a box last. That is also the order in
        // which they load, so the round trip test can expect the names as A to E.
        CLtipDev* a = member("A", "172.16.0.2", 1628, front);
        a->m_registration.assign(60, 0x31);
        a->m_nRegistrationLength = 60;
        a->m_routing.assign(44, 0x32);
        a->m_iChnlRoutingPktSize = 44;
        a->m_nRoutingSizeValue = 8;
        a->m_strTimeZoneName = "CET";
        a->m_timeZone.bias = -60;
        a->m_timeZone.daylightDate[1] = 3;
        a->m_tCreated = CTime(1700000000);
        a->m_tLastReceive = CTime(1700000100);
        member("B", "172.17.0.2", 1700, back)->m_bDisabled = 1;
        member("C", "172.17.0.3", 1701, back)->m_bOwnPerf = 1;
        CLtipDev* d = member("D", "192.168.1.20", 1628);
        d->m_nDeviceType = 4;
        d->m_strText3 = "third";
        d->m_nDeviceMode = 2;
        d->m_nVendorMode = 2;
        d->m_bIgnoreNtp = 1;
        d->m_bMembershipIncluded = 1;
        d->m_u32RoutingDateTime = 3900000001u;
        d->m_u32ConfigDateTime = 3900000002u;
        d->m_bVendorCapable = 0;
        // E stays plain and comes last in the archive. Cutting off even one byte breaks its
        // record, which is why the prefix test ends with four members.
        member("E", "192.168.1.21", 1628);
    }
};

// The example channel, field by field.
const char* const kChannelBytes =
    "01000000"                                      // node type
    "02000000 435300"                               // "CS"
    "1A000000 5468697320636F756C6420626520796F7572206368616E6E656C 00" // description
    "0A01A8C0"                                      // 192.168.1.10
    "5D06"                                          // port 1629
    "00000000 00000000"                             // engine flag, a deadline
    "DC050000"                                      // time-out 1500
    "00000000"                                      // own SNTP record: no
    "01000000 00000000 00000000 7B00 7B00"          // no servers, ports 123
    "00000000 00 00000000 00"                       // server names
    "01000000"                                      // authentication
    "A5112233445566778899AABBCCDDEE5A"              // key
    "00000000 00000000 01000000 00000000"           // deadline, compatible, standard, deadline
    "00000000 00"                                   // second text
    "00000000 00000000"                             // engine value, membership date time
    "00000000 00000000"                             // no membership packet, no routing packet
    "00000000 01000000 10000000 00000000 E8030000 00000000 00000000 00000000 00000000 40000000"
    "01000000 05000000"                             // the server record
    "00000000";                                     // no NAT boxes

// Member "R1" with everything else as constructed.
const char* const kMemberBytes =
    "05000000 02000000 523100"                      // node type, "R1"
    "1401A8C0 01000000 00000000 5C06"               // 192.168.1.20, vendor-capable, enabled, 1628
    "00000000 00000000 00000000 00000000"           // times and date times
    "00000000 00 00000000 00000000 00"              // second text, device type, third text
    "00000000 00000000"                             // device and vendor modes
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000" // zone
    "00000000 00 00000000"                          // zone name, ignore-NTP
    "01000000 00000000 00000000 7B00 7B00 00000000 00 00000000 00"
    "00000000"                                      // not in the membership packet
    "00000000 00000000 00000000"                    // no registration, no routing, size value
    "00000000"                                      // channel's performance settings
    "00000000 01000000 10000000 00000000 E8030000 00000000 00000000 00000000 00000000 40000000";

// Fixes the stored format byte by byte: a field added, moved or resized fails here even if storing
// and loading still agree with each other.
TEST_F(ChannelArchive, TheExampleChannelIn203Bytes)
{
    configure();
    const std::vector<uint8_t> bytes = store(*channel);
    ASSERT_EQ(203u, bytes.size());
    // kChannelBytes ends with the NAT box count, so the tests append the member count themselves,
    // here zero.
    EXPECT_EQ(toHex(hex(std::string(kChannelBytes) + "00000000")), toHex(bytes));
    // Four bytes of node type, four of name length, "CS" with its terminating zero, and four of
    // description length: 4 + 4 + 3 + 4 = 15. The stored length leaves out the terminator, so 2 is
    // followed by three bytes.
    EXPECT_EQ("01 00 00 00 02 00 00 00 43 53 00 1A 00 00 00", toHex(bytes.data(), 15));
    // The key starts at 94: the description's 27 bytes end at 42, address and port at 48, flag and
    // deadline at 56, time-out at 60, the SNTP flag at 64, the 26 bytes of the NTP record at 90
    // and the authentication flag at 94.
    EXPECT_TRUE(std::equal(kKey, kKey + 16, bytes.begin() + 94));
    // The temporary channel from load() lives until the end of the full expression, so store() can
    // still read it.
    EXPECT_EQ(bytes, store(*load(bytes)));
}

TEST_F(ChannelArchive, OneMemberMakes405Bytes)
{
    configure();
    member("R1", "192.168.1.20", 1628);
    const std::vector<uint8_t> bytes = store(*channel);
    // The 203 bytes of the empty channel already include the member count, so one member adds just
    // its record of 202 bytes: 203 + 202 = 405.
    ASSERT_EQ(405u, bytes.size());
    EXPECT_EQ(toHex(hex(std::string(kChannelBytes) + "01000000" + kMemberBytes)), toHex(bytes));
    const auto loaded = load(bytes);
    ASSERT_EQ(1, loaded->m_members.GetSize());
    CLtipDev* r1 = loaded->m_members.GetAt(0);
    EXPECT_STREQ("R1", r1->m_strName);
    // Neither pointer can come from the bytes: loading has to link the member to the new channel,
    // and a member from the channel's own list gets no NAT box.
    EXPECT_EQ(loaded.get(), r1->m_pChannel);
    EXPECT_EQ(nullptr, r1->m_pNatDevice);
    EXPECT_EQ(bytes, store(*loaded));
}

TEST_F(ChannelArchive, RoundTripKeepsEveryFieldAndStoresNoDeadline)
{
    fill();
    const std::vector<uint8_t> first = store(*channel);
    // Starts as true so that the check below passes only if load() really wrote false.
    bool broken = true;
    const auto loaded = load(first, &broken);
    EXPECT_FALSE(broken);
    // The byte comparison covers every stored field but would miss one that is neither stored nor
    // loaded, so the fields are also checked one by one.
    EXPECT_EQ(first, store(*loaded));

    EXPECT_STREQ("This could be your channel", loaded->m_strDescription);
    EXPECT_STREQ("second text", loaded->m_strText2);
    EXPECT_EQ(3u, loaded->m_u32PortFlag);
    EXPECT_EQ(4u, loaded->m_u32AfterCompatible);
    EXPECT_EQ(3900000000u, loaded->m_u32MembershipDateTime);
    EXPECT_EQ(channel->m_membersPacket, loaded->m_membersPacket);
    EXPECT_EQ(36u, loaded->m_nMembersPacketLength);
    EXPECT_EQ(channel->m_routingPacket, loaded->m_routingPacket);
    EXPECT_TRUE(loaded->m_perf == channel->m_perf);
    EXPECT_STREQ("ntp1.example", loaded->m_ntp.GetFirstServer());
    EXPECT_STREQ("10.0.0.123", loaded->m_ntp.GetSecondServer());
    EXPECT_TRUE(std::equal(kKey, kKey + 16, loaded->m_authenticationKey));
    // The values set in fill() would add up to 666 had they been stored.
    EXPECT_EQ(0u, loaded->m_u32VendorModeDeadline + loaded->m_u32BroadcastDeadline + loaded->m_u32PerfDeadline);
    EXPECT_EQ(256u, loaded->m_nMaxMembers);

    // The NAT boxes with their members, each member once in the channel.
    ASSERT_EQ(2u, loaded->m_natDevices.size());
    CLtipNATDevice* front = loaded->m_natDevices[0];
    EXPECT_STREQ("Front", front->m_strName);
    EXPECT_STREQ("front box", front->m_strText2);
    EXPECT_EQ(ip("10.0.0.1"), front->m_u32IpAddress);
    ASSERT_NE(nullptr, loaded->m_pConfigServer);
    // The server must point at the box object that the loaded channel holds, not at a second copy
    // of it.
    EXPECT_EQ(front, loaded->m_pConfigServer->m_pNatDevice);
    EXPECT_EQ(1, front->m_members.GetSize());
    EXPECT_EQ(2, loaded->m_natDevices[1]->m_members.GetSize());
    ASSERT_EQ(5, loaded->m_members.GetSize());
    std::vector<std::string> names;
    // GetAt() gives null past the last member, which ends the loop.
    for (int i = 0; CLtipDev* d = loaded->m_members.GetAt(i); ++i) names.emplace_back(d->m_strName.c_str());
    EXPECT_EQ((std::vector<std::string>{"A", "B", "C", "D", "E"}), names);

    CLtipDev* a = loaded->FindDevByName("A");
    EXPECT_EQ(front, a->m_pNatDevice);
    EXPECT_EQ(loaded.get(), a->m_pChannel);
    EXPECT_EQ(std::vector<uint8_t>(60, 0x31), a->m_registration);
    EXPECT_EQ(60u, a->m_nRegistrationLength);
    EXPECT_EQ(std::vector<uint8_t>(44, 0x32), a->m_routing);
    EXPECT_EQ(44u, a->m_iChnlRoutingPktSize);
    EXPECT_EQ(8u, a->m_nRoutingSizeValue);
    EXPECT_STREQ("CET", a->m_strTimeZoneName);
    EXPECT_EQ(-60, a->m_timeZone.bias);
    EXPECT_EQ(3, a->m_timeZone.daylightDate[1]);
    EXPECT_EQ(1700000000, a->m_tCreated.GetTime());
    EXPECT_EQ(1700000100, a->m_tLastReceive.GetTime());
    EXPECT_EQ(1u, loaded->FindDevByName("B")->m_bDisabled);
    EXPECT_EQ(1u, loaded->FindDevByName("C")->m_bOwnPerf);
    CLtipDev* d = loaded->FindDevByName("D");
    EXPECT_EQ(nullptr, d->m_pNatDevice);
    EXPECT_EQ(4u, d->m_nDeviceType);
    EXPECT_STREQ("third", d->m_strText3);
    EXPECT_EQ(2u, d->m_nDeviceMode);
    EXPECT_EQ(2u, d->m_nVendorMode);
    EXPECT_EQ(1u, d->m_bIgnoreNtp);
    EXPECT_EQ(1u, d->m_bMembershipIncluded);
    EXPECT_EQ(3900000001u, d->m_u32RoutingDateTime);
    EXPECT_EQ(3900000002u, d->m_u32ConfigDateTime);
    EXPECT_EQ(0u, d->m_bVendorCapable);
}

TEST_F(ChannelArchive, DeadlinesAreStoredAsZero)
{
    configure();
    channel->m_u32VendorModeDeadline = 0x11111111;
    channel->m_u32BroadcastDeadline = 0x22222222;
    channel->m_u32PerfDeadline = 0x33333333;
    // The offsets below hold for this channel only, since they depend on the length of its name
    // and description: 15 + 27 + 4 + 2 + 4 = 52 for the first deadline.
    const std::vector<uint8_t> bytes = store(*channel);
    // The second, first and third deadline of the example layout.
    for (size_t at : {52u, 110u, 122u}) EXPECT_EQ("00 00 00 00", toHex(bytes.data() + at, 4)) << at;
    EXPECT_EQ(toHex(hex(std::string(kChannelBytes) + "00000000")), toHex(bytes));
}

TEST_F(ChannelArchive, OlderArchivesWithNatMembersTwiceLoadThemOnce)
{
    configure();
    CLtipNATDevice* nat = natBox("N", "10.0.0.1");
    CLtipDev* a = member("A", "172.16.0.2", 1628, nat);
    CLtipDev* b = member("B", "172.16.0.3", 1628, nat);
    // Both members are behind the box and stored with it, so the channel's own list is empty and
    // the archive ends with a member count of zero. Those last four bytes are replaced by a count
    // of 2 and the two records.
    const std::vector<uint8_t> current = store(*channel);
    // The older form: the channel's member list repeats the NAT box's members.
    std::vector<uint8_t> older(current.begin(), current.end() - 4);
    const std::vector<uint8_t> count = hex("02000000");
    older.insert(older.end(), count.begin(), count.end());
    for (CLtipDev* d : {a, b}) {
        const std::vector<uint8_t> record = storedMember(*d);
        older.insert(older.end(), record.begin(), record.end());
    }
    bool broken = true;
    const auto loaded = load(older, &broken);
    EXPECT_FALSE(broken);
    EXPECT_EQ(2, loaded->m_members.GetSize());
    EXPECT_EQ(2, loaded->m_natDevices[0]->m_members.GetSize());
    // Storing the loaded channel gives the current form again, so an older archive is converted by
    // loading and saving it once.
    EXPECT_EQ(current, store(*loaded));
}

TEST_F(ChannelArchive, ARoutingSizeValueOf3ReadsBackAs12)
{
    configure();
    CLtipDev* d = member("R1", "192.168.1.20", 1628);
    d->m_routing.assign(20, 7);
    d->m_iChnlRoutingPktSize = 20;
    // Loading changes this value, so a byte comparison of a stored and reloaded channel would not
    // hold here. The 8 in fill() comes back as 8, and the 20 bytes of the packet itself are not
    // affected.
    d->m_nRoutingSizeValue = 3;
    const auto loaded = load(store(*channel));
    EXPECT_EQ(12u, loaded->m_members.GetAt(0)->m_nRoutingSizeValue);
    EXPECT_EQ(20u, loaded->m_members.GetAt(0)->m_routing.size());
}

TEST_F(ChannelArchive, TheMemberLimitFollowsTheMode)
{
    configure();
    channel->m_bStandardMode = 0;
    channel->m_bCompatibleMode = 1;
    // The limit is not compared as a stored field but follows from the mode flags: 40 in
    // compatible mode, 256 with both modes off.
    EXPECT_EQ(40u, load(store(*channel))->m_nMaxMembers);
    channel->m_bCompatibleMode = 0;
    auto other = load(store(*channel));
    EXPECT_EQ(256u, other->m_nMaxMembers);
    // A loaded channel starts from the archive, not from what it held before.
    CFile file;
    {
        CArchive out(file, true);
        channel->m_bCompatibleMode = 1;
        channel->Serialize(out);
    }
    CArchive in(file, false);
    // other still has the limit of 256 from its first load, so 40 shows that Serialize works the
    // limit out anew when it reads into a channel already in use.
    other->Serialize(in);
    EXPECT_EQ(40u, other->m_nMaxMembers);
}

// Cuts the archive at every length from zero to one byte short. Each cut has to be reported, and
// what is left must be a consistent channel without half-read members or loose pointers.
TEST_F(ChannelArchive, EveryPrefixLoadsWhatWasReadWhole)
{
    fill();
    const std::vector<uint8_t> bytes = store(*channel);
    int lastMembers = 0;
    size_t lastNat = 0;
    for (size_t length = 0; length < bytes.size(); ++length) {
        // Exactly sized, so a read past the end shows under the address sanitizer.
        const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<long>(length));
        bool broken = false;
        const auto loaded = load(prefix, &broken);
        ASSERT_TRUE(broken) << length;
        // What is kept only grows with the bytes there are.
        ASSERT_GE(loaded->m_members.GetSize(), lastMembers) << length;
        ASSERT_GE(loaded->m_natDevices.size(), lastNat) << length;
        lastMembers = loaded->m_members.GetSize();
        lastNat = loaded->m_natDevices.size();
        // Every member that is kept must be fully linked: to this channel and, if it has a NAT
        // box, listed by that box as well.
        for (int i = 0; CLtipDev* d = loaded->m_members.GetAt(i); ++i) {
            ASSERT_EQ(loaded.get(), d->m_pChannel);
            if (d->m_pNatDevice != nullptr) {
                ASSERT_TRUE(d->m_pNatDevice->m_members.Contains(d));
            }
        }
        // Whatever the cut left of the server record, its box pointer is either null or one of the
        // boxes the channel kept.
        if (loaded->m_pConfigServer != nullptr && loaded->m_pConfigServer->m_pNatDevice != nullptr) {
            ASSERT_NE(loaded->m_natDevices.end(), std::find(loaded->m_natDevices.begin(), loaded->m_natDevices.end(),
                                                            loaded->m_pConfigServer->m_pNatDevice));
        }
    }
    EXPECT_EQ(4, lastMembers); // all but the last
    EXPECT_EQ(2u, lastNat);
}

// Each case overwrites one four-byte length field. Records read whole before the damage stay, and
// the damaged one is dropped with all that follows it.
TEST_F(ChannelArchive, LengthsThatClaimMoreThanThereIsDropTheBrokenPart)
{
    configure();
    member("R1", "192.168.1.20", 1628);
    member("R2", "192.168.1.21", 1628);
    const std::vector<uint8_t> good = store(*channel);
    const size_t firstMember = 203; // after the channel record and the member count
    // Holds because "R1" and "R2" have two letters each; a longer name would move the second
    // record and the packet lengths inside it.
    const size_t secondMember = firstMember + 202;
    struct Case {
        const char* what;
        size_t at;
        const char* bytes;
        int members;
    };
    // The patches are little-endian: FFFFFF7F is 2147483647, the largest signed value, F0FFFFFF is
    // 4294967280 or -16 if read as signed, and 00000080 is 2147483648. Offset 4 skips the node
    // type to reach the name length; 146 and 150 are the two packet lengths of a member.
    const Case cases[] = {
        {"the second member's name", secondMember + 4, "FFFFFF7F", 1},
        {"the first member's name", firstMember + 4, "F0FFFFFF", 0},
        {"a registration copy", secondMember + 146, "FFFFFFFF", 1},
        {"a routing copy", secondMember + 150, "00FFFFFF", 1},
        {"the description", 15 - 4, "00000080", 0},
        {"the membership packet", 139, "00000010", 0},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that the damage of one does not carry over to the next.
        std::vector<uint8_t> bytes = good;
        const std::vector<uint8_t> patch = hex(c.bytes);
        std::copy(patch.begin(), patch.end(), bytes.begin() + static_cast<long>(c.at));
        bool broken = false;
        const auto loaded = load(bytes, &broken);
        EXPECT_TRUE(broken) << c.what;
        EXPECT_EQ(c.members, loaded->m_members.GetSize()) << c.what;
    }
}

TEST_F(ChannelArchive, HugeCountsStopAtTheEnd)
{
    configure();
    std::vector<uint8_t> bytes = store(*channel);
    // NAT box count and member count near 4 billion, with nothing behind them.
    std::fill(bytes.end() - 8, bytes.end(), 0xFF);
    bool broken = false;
    const auto loaded = load(bytes, &broken);
    EXPECT_TRUE(broken);
    EXPECT_TRUE(loaded->m_natDevices.empty());
    EXPECT_EQ(0, loaded->m_members.GetSize());
    // The name was read before the counts, so it survives although the archive is reported as
    // broken.
    EXPECT_STREQ("CS", loaded->m_strName);
}

// Brings logged text to the upper-case digits toHex() writes, so one search finds a hex dump in
// either case. The cast to unsigned char is needed because toupper() is undefined for negative
// values.
std::string upper(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST_F(ChannelArchive, NoLogLineHoldsTheKey)
{
    // Both captures start before the channel is filled, so they also see what is logged while it
    // is built, stored and loaded.
    cs_test::DebugLines debug;
    kest::testing::LogCapture log(kest::base::Logger::TRACE2);
    fill();
    const std::vector<uint8_t> bytes = store(*channel);
    const auto loaded = load(bytes);
    // The packet and the lookups are run for what they log; their results are not used. The
    // address and port are those of member A.
    loaded->BuildMembersPacket();
    const in_addr a = cs_test::inAddr(ip("172.16.0.2"));
    loaded->FindDevByIPAddr(&a, true, true);
    loaded->FindDevByIPAddrAndPort(&a, 1628);
    // Archives cut at a third and at half of their length bring in the messages of failed loads
    // too.
    for (size_t length : {bytes.size() / 3, bytes.size() / 2}) load(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(length)));
    const std::string text = upper(log.text() + debug.all());
    const std::string spaced = toHex(kKey, 16);
    std::string plain = spaced;
    plain.erase(std::remove(plain.begin(), plain.end(), ' '), plain.end());
    // Without any captured output the searches below would pass without proving a thing.
    EXPECT_FALSE(debug.all().empty());
    EXPECT_EQ(std::string::npos, text.find(plain));
    EXPECT_EQ(std::string::npos, text.find(spaced));
    // Two digits make a byte, so this skips the key's first byte and takes the next eight, which
    // finds a partly printed key as well.
    EXPECT_EQ(std::string::npos, text.find(plain.substr(2, 16))); // any 8-byte run
    const std::string raw(reinterpret_cast<const char*>(kKey) + 1, 8);
    // The raw bytes are searched in the text as captured, not in the upper-case copy: 0x66 and
    // 0x77 are the letters f and w, which upper() would have changed, hiding a match.
    EXPECT_EQ(std::string::npos, (log.text() + debug.all()).find(raw));
}

} // namespace
