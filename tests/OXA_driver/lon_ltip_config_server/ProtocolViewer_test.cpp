// The protocol viewer: the frame of every dump, the header, the bodies of the packet types the
// server deals with, and packets whose counts and lengths claim more than they carry.

#include "OXA_driver/lon_ltip_config_server/ProtocolViewer.h"

#include "OXA_driver/lon_ltip_config_server/CsTestSupport.h"
#include "OXA_driver/lon_ltip_config_server/CsUtils.h"
#include "kest/StdoutCapture.h"
#include "platform/lonstack/LonStackTestUtil.h"

#include <gtest/gtest.h>

#include <netinet/in.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using cs_test::DebugLines;
using cs_test::ViewerLines;

// Big-endian fields, as the packets carry them.
class Bytes {
public:
    // Keeps the low eight bits only, which lets u16() pass its value on unmasked: 0x0102 becomes
    // the bytes 01 and 02.
    Bytes& u8(unsigned v)
    {
        m_data.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Bytes& u16(unsigned v) { return u8(v >> 8).u8(v); }
    Bytes& u32(uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
    // Writes exactly size bytes: a shorter text is filled up with zeros, a longer one is cut
    // without a closing zero.
    Bytes& text(const std::string& t, size_t size)
    {
        for (size_t i = 0; i < size; ++i) u8(i < t.size() ? static_cast<unsigned char>(t[i]) : 0);
        return *this;
    }
    Bytes& fill(size_t n, unsigned v)
    {
        for (size_t i = 0; i < n; ++i) u8(v);
        return *this;
    }
    // The 20-byte header; n extended words follow when asked for.
    Bytes& header(unsigned type, unsigned extended = 0, uint32_t stamp = 0)
    {
        // The fields add up to 2+1+1+1+1+2+4+4+4 = 20 bytes. The size field stays 0, yet the
        // bodies are expected in full, so the viewer has to go by the length it is given. The
        // extended words are only announced here; the caller appends them, or leaves them out to
        // test a false claim.
        return u16(0).u8(0x21).u8(type).u8(extended).u8(0x20).u16(1).u32(7).u32(8).u32(stamp);
    }
    const std::vector<uint8_t>& data() const { return m_data; }

private:
    std::vector<uint8_t> m_data;
};

// Seconds from 1900 to 1970: 70 years with 17 leap days are 25567 days, times 86400. The packets
// count from 1900, so this is added to a Unix time.
const uint32_t k1970 = 2208988800u;

std::vector<std::string> show(const Bytes& packet, bool sending = false, const sockaddr* peer = nullptr)
{
    ViewerLines viewer;
    // Exactly sized, so a read past the packet shows under the address sanitizer.
    const std::vector<uint8_t>& data = packet.data();
    auto copy = lonstack_test::exactCopy(data.data(), data.size());
    viewer.ShowPacket(sending, peer, static_cast<uint32_t>(data.size()), copy.get());
    return viewer.lines;
}

// Compares whole lines, so the indentation of nested entries and a trailing space belong to the
// expected text.
bool has(const std::vector<std::string>& lines, const std::string& line)
{
    for (const std::string& l : lines)
        if (l == line) return true;
    return false;
}

size_t countOf(const std::vector<std::string>& lines, const std::string& line)
{
    size_t n = 0;
    for (const std::string& l : lines) n += l == line ? 1u : 0u;
    return n;
}

TEST(ProtocolViewer, FramesEveryDumpWithPeerAndTime)
{
    // The second argument is the UTC time in milliseconds; its last three digits, 123, return as
    // the fraction in the "Now" line.
    lonstack_test::ManualClockScope clock(0, 1700000000123ull);
    sockaddr_in peer;
    MakeSockAddrIn(0x7F000002, 1628, peer);
    const std::string border(80, '-');
    ViewerLines viewer;
    // A null pointer as data is allowed with size 0 and gives the line "No data".
    viewer.ShowPacket(true, reinterpret_cast<const sockaddr*>(&peer), 0, nullptr);
    EXPECT_EQ((std::vector<std::string>{"/" + border + "\\", "Send to 127.0.0.2:1628", "Now: 2023-11-14T22:13:20.123Z",
                                        "Size: 0", "No data", "\\" + border + "/"}),
              viewer.lines);

    // Bytes of length 0: no hex line, no header.
    const uint8_t none[1] = {0};
    ViewerLines empty;
    empty.ShowPacket(false, nullptr, 0, none);
    // The two borders, the peer, the time and the size: one line fewer than with a null pointer,
    // as "No data" is left out.
    EXPECT_EQ(5u, empty.lines.size());
    EXPECT_EQ("Receive from unknown address", empty.lines[1]);
    EXPECT_EQ("Size: 0", empty.lines[3]);

    // Only the family is set, in a structure too small for a real IPv6 address, so the viewer has
    // to decide by the family before it reads anything else. The text also differs from the one
    // for a missing peer.
    sockaddr other;
    std::memset(&other, 0, sizeof other);
    other.sa_family = AF_INET6;
    ViewerLines family;
    family.ShowPacket(false, &other, 0, nullptr);
    EXPECT_EQ("Receive from unknown address family", family.lines[1]);
}

TEST(ProtocolViewer, HexLinesOf32Bytes)
{
    Bytes packet;
    // 20 bytes of header and 13 more make 33, one above a full line, so the last byte must land on
    // a line of its own.
    packet.header(200).fill(13, 0xAB);
    ASSERT_EQ(33u, packet.data().size());
    const std::vector<std::string> lines = show(packet);
    ASSERT_GT(lines.size(), 6u);
    EXPECT_EQ("Size: 33", lines[3]);
    // 32 bytes of two digits with a space between them and none at the end give 95 characters. The
    // border, peer, time and size lines come first, so the dump starts at index 4.
    EXPECT_EQ(32u * 3 - 1, lines[4].size());
    // The fourth byte is the packet type: 200 is C8.
    EXPECT_EQ(0u, lines[4].find("00 00 21 C8 00 20 00 01"));
    EXPECT_EQ("AB", lines[5]);
    EXPECT_EQ("  [Header]", lines[6]);
}

TEST(ProtocolViewer, HeaderFields)
{
    lonstack_test::ManualClockScope clock(0, 1000);
    Bytes packet;
    // Written out by hand to give each field its own value. The size field claims 258 although 20
    // bytes are sent, and is shown as it stands. 0xE3 splits into the version 3 in the low five
    // bits and 0xe0 in the upper three.
    packet.u16(0x0102).u8(0xE3).u8(4).u8(0).u8(0x20).u16(1).u32(5).u32(6).u32(1500);
    const std::vector<std::string> lines = show(packet);
    EXPECT_TRUE(has(lines, "Message size: 258"));
    EXPECT_TRUE(has(lines, "Version: 3 (Version bits: 0xe0)"));
    EXPECT_TRUE(has(lines, "Packet type: Channel membership packet (4)"));
    EXPECT_TRUE(has(lines, "Extended header size: 0"));
    EXPECT_TRUE(has(lines, "Protocol flags: 0x20"));
    EXPECT_TRUE(has(lines, "Vendor code: 1"));
    EXPECT_TRUE(has(lines, "Session: 5"));
    EXPECT_TRUE(has(lines, "Sequence: 6"));
    // The stamp against the clock's UTC milliseconds.
    EXPECT_TRUE(has(lines, "Time stamp: 1500ms(500ms))"));
}

TEST(ProtocolViewer, ExtendedHeaders)
{
    Bytes nat;
    // The three words are two addresses and then a port with an unused half, 12 bytes in all. With
    // exactly this count they are shown as named fields; the two words of the next packet come out
    // as plain numbered data.
    nat.header(3, 3).u32(0xC0A8010A).u32(0x0A000001).u16(1629).u16(0xBEEF);
    std::vector<std::string> lines = show(nat);
    // A stamp of 0 is shown without a difference to the clock.
    EXPECT_TRUE(has(lines, "Time stamp: 0ms"));
    EXPECT_TRUE(has(lines, "Local IP address: 192.168.1.10"));
    EXPECT_TRUE(has(lines, "NAT IP address: 10.0.0.1"));
    EXPECT_TRUE(has(lines, "IP port: 1629"));
    EXPECT_TRUE(has(lines, "Unused: 0xbeef"));

    Bytes two;
    two.header(3, 2).u32(11).u32(12);
    lines = show(two);
    EXPECT_TRUE(has(lines, "Data[0]: 11"));
    EXPECT_TRUE(has(lines, "Data[1]: 12"));
    EXPECT_FALSE(has(lines, "IP port: 0"));

    // More words claimed than there are: zeros, never a read past the packet.
    Bytes claimed;
    // 255 is the most that the one-byte count can claim, 1020 bytes, and none of them follow. The
    // line with index 254 must still appear, once.
    claimed.header(3, 255);
    lines = show(claimed);
    EXPECT_EQ(1u, countOf(lines, "Data[254]: 0"));
}

TEST(ProtocolViewer, DateTimesFrom1900)
{
    struct Case {
        uint32_t value;
        const char* line;
    };
    // Times before 1970 can't be shown as a date and come out as zeros, with the raw number kept
    // in brackets; k1970 - 1 is the last of them and k1970 the first real date.
    for (const Case& c : {Case{k1970, "Date time: 1970-01-01T00:00:00Z(2208988800)"},
                          Case{0, "Date time: 0000-00-00T00:00:00Z(0)"},
                          Case{k1970 - 1, "Date time: 0000-00-00T00:00:00Z(2208988799)"},
                          Case{k1970 + 1700000000u, "Date time: 2023-11-14T22:13:20Z(3908988800)"}}) {
        Bytes packet;
        packet.header(7).u32(c.value).u8(0).u16(3).u8(1);
        EXPECT_TRUE(has(show(packet), c.line)) << c.line;
    }
}

TEST(ProtocolViewer, ChannelMembersStopAtThePacketEnd)
{
    Bytes packet;
    packet.header(4).u32(k1970).u32(0).u32(0).u16(65535).u16(0);
    // A complete entry takes 4+2+2+4 = 12 bytes. The next one has only 6 of them and must not be
    // shown at all, although the list claims 65535 entries.
    packet.u32(0x7F000002).u16(1628).u16(0).u32(k1970 + 60);
    packet.u32(0x7F000003).u16(1629); // a cut entry
    const std::vector<std::string> lines = show(packet);
    EXPECT_TRUE(has(lines, "  [ChannelMembers]"));
    EXPECT_TRUE(has(lines, "List Size: 65535"));
    EXPECT_EQ(1u, countOf(lines, "[Entry]"));
    EXPECT_TRUE(has(lines, "  IP address: 127.0.0.2"));
    EXPECT_TRUE(has(lines, "  Port: 1628"));
    EXPECT_TRUE(has(lines, "  Date time: 1970-01-01T00:01:00Z(2208988860)"));
}

TEST(ProtocolViewer, ChannelRoutingWithItsByteLists)
{
    Bytes packet;
    packet.header(8).u32(0).u16(1000).u16(1628).u32(0xEF000001).u32(0x7F000002);
    // The four lengths 6, 0, 2 and 40 come first and the lists follow back to back. Of the nine
    // bytes below, six go to the Neuron ID, none to the empty list and two to the subnet nodes,
    // which leaves one for the domain.
    packet.u8(0x01).u8(2).u8(0x80).u8(1).u16(6).u16(0).u16(2).u16(40);
    packet.u8(1).u8(2).u8(3).u8(4).u8(5).u8(6).u8(0xAA).u8(0xBB).u8(0x0C);
    const std::vector<std::string> lines = show(packet);
    EXPECT_TRUE(has(lines, "Multicast address: 239.0.0.1"));
    EXPECT_TRUE(has(lines, "Node type: LTIP router (1)"));
    EXPECT_TRUE(has(lines, "Neuron ID bytes: 6"));
    // The byte lists are in lower case with a space after each byte, unlike the hex dump, which
    // has upper case and no space at the end.
    EXPECT_TRUE(has(lines, "Neuron ID bytes: 01 02 03 04 05 06 "));
    EXPECT_TRUE(has(lines, "Subnet node bytes: aa bb "));
    // 40 domain bytes claimed, one there.
    EXPECT_TRUE(has(lines, "Domain bytes: 40"));
    EXPECT_TRUE(has(lines, "Domain bytes: 0c "));
}

TEST(ProtocolViewer, NodeTypesAndReasonsAndResponses)
{
    struct Case {
        unsigned type;
        unsigned code;
        const char* line;
    };
    for (const Case& c : {Case{8, 2, "Node type: IP node (2)"}, Case{8, 4, "Node type: IPIP router (4)"},
                          Case{8, 9, "Node type: Unknown (9)"}, Case{99, 1, "Reason: Verify request(1)"},
                          Case{99, 8, "Reason: Move request(8)"}, Case{99, 2, "Reason: Unknown request(2)"},
                          Case{7, 3, "Response: Can't take the configuration"},
                          Case{7, 9, "Unknown response type: 9"}}) {
        Bytes packet;
        packet.header(c.type).u32(0);
        // In type 8 the code sits 15 bytes further on, behind 2+2+4+4+3 bytes of other fields; in
        // the other types it follows the date directly.
        if (c.type == 8) packet.u16(0).u16(0).u32(0).u32(0).u8(0).u8(0).u8(0);
        // The zeros give the fields behind the code something to read, so that the packet doesn't
        // end at the byte under test.
        packet.u8(c.code).fill(16, 0);
        EXPECT_TRUE(has(show(packet), c.line)) << c.line;
    }
}

TEST(ProtocolViewer, DeviceConfigurationNames)
{
    // The claimed length and the real text are separate arguments, so a packet can announce more
    // than it carries.
    auto configure = [](unsigned nameLength, const std::string& name) {
        Bytes packet;
        packet.header(113).u32(k1970).u8(1).u8(2).u8(3).u8(4).u8(1).u8(0).u16(1500).u16(6).u16(1628).u32(0x7F000002);
        packet.u32(1).u32(2).u32(0x7F00000A).u32(0).u32(0).u16(1629).u16(123).u16(123).u16(0);
        packet.fill(8, 0xEE).u8(1).u8(2).u8(3).u8(4).u8(5).u8(6).u8(nameLength).text(name, name.size());
        return show(packet);
    };
    std::vector<std::string> lines = configure(2, "R1");
    EXPECT_TRUE(has(lines, "  [DeviceConfigure]"));
    EXPECT_TRUE(has(lines, "Channel Timeout: 1500"));
    EXPECT_TRUE(has(lines, "IP Address CS: 127.0.0.10"));
    EXPECT_TRUE(has(lines, "Port CS: 1629"));
    EXPECT_TRUE(has(lines, "MC addresses: ee ee ee ee ee ee ee ee "));
    EXPECT_TRUE(has(lines, "Neuron ID bytes: 01 02 03 04 05 06 "));
    EXPECT_TRUE(has(lines, "Name length: 2"));
    EXPECT_TRUE(has(lines, "Name: R1"));
    // A name longer than what is left shows nothing.
    lines = configure(200, "0123456789");
    EXPECT_TRUE(has(lines, "Name length: 200"));
    EXPECT_TRUE(has(lines, "Name: "));
    // A line never holds more than 79 characters.
    lines = configure(120, std::string(120, 'n'));
    // "Name: " takes 6 of the 79 characters, so 73 of the 120 letters remain.
    EXPECT_TRUE(has(lines, "Name: " + std::string(73, 'n')));
}

TEST(ProtocolViewer, VendorBodies)
{
    Bytes config;
    // The zone fills a field of 128 bytes padded with zeros, and the shown text ends where the
    // zeros begin.
    config.header(243).u32(0).u32(0x0101).u32(16).u32(1000).u32(64).u32(0).text("CET-1CEST,M3.5.0,M10.5.0/3", 128);
    std::vector<std::string> lines = show(config);
    EXPECT_TRUE(has(lines, "  [vendorConfigure]"));
    EXPECT_TRUE(has(lines, "Flags: 0x00000101"));
    EXPECT_TRUE(has(lines, "Band width (kBit): 1000"));
    EXPECT_TRUE(has(lines, "Time zone: CET-1CEST,M3.5.0,M10.5.0/3"));
    // The zone field is cut: no text.
    Bytes cut;
    // Only 100 of the 128 bytes are there. "CET" itself is complete, but a field that is cut gives
    // no text.
    cut.header(243).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).text("CET", 100);
    EXPECT_TRUE(has(show(cut), "Time zone: "));

    Bytes version;
    // The 16 characters fill the name field with no closing zero, so the viewer has to stop at the
    // field's end and not run on into the version numbers. The third of these numbers is the
    // build.
    version.header(246).u32(0).text("0123456789abcdefXYZ", 16).u16(1).u16(2).u16(300).u16(4);
    lines = show(version);
    EXPECT_TRUE(has(lines, "Product name: 0123456789abcdef"));
    EXPECT_TRUE(has(lines, "Build number: 300"));
    EXPECT_TRUE(has(lines, "Version supported: 4"));
}

TEST(ProtocolViewer, TimeSyncAndRoutingRequest)
{
    lonstack_test::ManualClockScope clock(0, 10000);
    Bytes sync;
    // The stamp of 9000 lies behind the clock's 10000, so the difference must come out as -1000
    // and not wrap round to a huge unsigned number.
    sync.header(242).u32(0).u32(k1970).u32(9000).u32(0);
    std::vector<std::string> lines = show(sync);
    EXPECT_TRUE(has(lines, "  [IpTimeSync]"));
    EXPECT_TRUE(has(lines, "Date time response: 1970-01-01T00:00:00Z(2208988800)"));
    EXPECT_TRUE(has(lines, "Time stamp request: 9000ms(-1000ms))"));
    EXPECT_TRUE(has(lines, "Time stamp response: 0ms"));

    Bytes request;
    // The fields after the date have odd sizes, one, two and one byte, so the 32-bit values behind
    // them must be read at the right place for the address to come out as 127.0.0.3.
    request.header(104).u32(0).u8(4).u16(77).u8(2).u32(123).u32(0x7F000003);
    lines = show(request);
    EXPECT_TRUE(has(lines, "  [RequestChannelRouting]"));
    EXPECT_TRUE(has(lines, "Request ID: 77"));
    EXPECT_TRUE(has(lines, "Segment ID: 2"));
    EXPECT_TRUE(has(lines, "IP/UC address: 127.0.0.3"));
}

TEST(ProtocolViewer, TypesWithoutABodyAndUnknownTypes)
{
    struct Case {
        unsigned type;
        const char* header;
        const char* name;
    };
    // Types 100 and 241 have a summary name of their own, 250 and 251 share one, and the last
    // three have none. Types 1 and 127 are still named in the header line, so a known type may
    // lack a summary name.
    for (const Case& c :
         {Case{3, "Packet type: Device registration packet - from device to server (3)", "Device Register"},
          Case{100, "Packet type: Request channel membership (100)", "Request Channel Members"},
          Case{241, "Packet type: Time sync request (241)", "Time Sync Request"},
          Case{250, "Packet type: vendor device ID (250)", "Vendor Device ID"},
          Case{251, "Packet type: vendor device ID request (251)", "Vendor Device ID"},
          Case{1, "Packet type: Data packet (1)", "???"}, Case{127, "Packet type: Segment (127)", "???"},
          Case{200, "Packet type: Unknown packet type (200)", "???"}}) {
        DebugLines debug;
        Bytes packet;
        packet.header(c.type).u32(0);
        sockaddr_in peer;
        MakeSockAddrIn(0x7F000002, 1628, peer);
        const std::vector<std::string> lines = show(packet, true, reinterpret_cast<const sockaddr*>(&peer));
        EXPECT_TRUE(has(lines, c.header)) << c.type;
        // The line "<...>" must be there exactly when the summary has no name, so both directions
        // are checked at once.
        EXPECT_EQ(std::string(c.name) == "???", has(lines, "<...>")) << c.type;
        char summary[80];
        // The type is padded to three places, so 3 is preceded by two spaces. S stands for a sent
        // packet; the test below has R for a received one.
        std::snprintf(summary, sizeof summary, " 127.0.0.2:1628 S %3u %s", c.type, c.name);
        EXPECT_EQ(1u, debug.count(2, summary)) << summary;
    }
}

TEST(ProtocolViewer, TheProcessViewerWritesOutputAndTwoChannels)
{
    DebugLines debug;
    kest::testing::StdoutCapture out;
    Bytes packet;
    packet.header(247).u32(0);
    // Uses the shared instance and not the collecting viewer of the other tests, because the point
    // here is where the lines go.
    ProtocolViewer::instance().ShowPacket(false, nullptr, static_cast<uint32_t>(packet.data().size()),
                                          packet.data().data());
    const std::string text = out.text();
    EXPECT_NE(std::string::npos, text.find("Packet type: vendor version request (247)\n"));
    // The full lines go to standard output and to debug channels 1 and 0, with a different
    // character in front on each channel. Channel 2 gets only the one-line summary, in which a
    // missing peer is named as unknown.
    EXPECT_EQ(1u, debug.count(1, " Packet type: vendor version request (247)"));
    EXPECT_EQ(1u, debug.count(0, "]Packet type: vendor version request (247)"));
    EXPECT_EQ(1u, debug.count(2, " unknown address R 247 Vendor Version Request"));
}

} // namespace
