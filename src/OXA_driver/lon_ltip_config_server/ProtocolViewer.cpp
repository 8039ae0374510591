/*
 * Prints a readable dump of each packet sent or received. ShowPacket writes the raw bytes in hex,
 * then sets a cursor over the packet; header reads the common fields and the packet type, and the
 * type selects the function that prints the body. The u8, u16, u32, text and byteList readers move
 * that shared cursor, so the order of the print statements is the packet layout and cannot be
 * changed freely. Finished lines go out through Show, which ProtocolViewer sends to standard
 * output and the logs.
 */
#include "OXA_driver/lon_ltip_config_server/ProtocolViewer.h"

#include "OXA_driver/lon_ltip_config_server/DebugLog.h"
#include "platform/lonstack/platform/LtPlatform.h"

#include <netinet/in.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Buffer sizes including the closing nul: line shows at most 79 characters and wideLine 127.
const int kLine = 80;
const int kWideLine = 128;
// 70 years with 17 leap days are 25567 days, times 86400 seconds.
const uint32_t kSeconds1900To1970 = 2208988800u;
// A full hex line takes 95 characters (32 pairs and 31 spaces), so ShowPacket hands it straight to
// Show instead of through line, which would cut it.
const int kHexPerLine = 32;

// Null for an unknown type lets header print the bare number instead.
const char* typeText(uint32_t type)
{
    switch (type) {
    case 1: return "Data packet (1)";
    case 3: return "Device registration packet - from device to server (3)";
    case 4: return "Channel membership packet (4)";
    case 6: return "Send list packet (6)";
    case 7: return "Response packet [ Ack ] (7)";
    case 8: return "Channel routing packet (8)";
    case 96: return "Request statistics (96)";
    case 99: return "Request device configuration (99)";
    case 100: return "Request channel membership (100)";
    case 102: return "Request send list (102)";
    case 104: return "Request channel routing (104)";
    case 112: return "Statistic (112)";
    case 113: return "Device configure packet - response from device or server (113)";
    case 127: return "Segment (127)";
    case 241: return "Time sync request (241)";
    case 242: return "Time sync response (242)";
    case 243: return "vendor configuration (243)";
    case 244: return "vendor configuration request (244)";
    case 245: return "vendor control (245)";
    case 246: return "vendor version (246)";
    case 247: return "vendor version request (247)";
    case 248: return "mode packet (for backward compatibility) (248)";
    case 249: return "Mode request packet (249)";
    case 250: return "vendor device ID (250)";
    case 251: return "vendor device ID request (251)";
    default: return nullptr;
    }
}

// Short names for the one-line log entry. The set is smaller than typeText's: types 1 and 6, for
// example, come out as question marks.
const char* packetName(uint32_t type)
{
    switch (type) {
    case 3: return "Device Register";
    case 4: return "Channel Member";
    case 7: return "Response";
    case 8: return "Channel Routing";
    case 99: return "Request Device Configuration";
    case 100: return "Request Channel Members";
    case 104: return "Request Channel Routing";
    case 113: return "Device Configuration";
    case 241: return "Time Sync Request";
    case 242: return "Time Sync Response";
    case 243: return "Vendor Configuration";
    case 244: return "Vendor Configuration Request";
    case 245: return "Vendor Control";
    case 246: return "Vendor Version";
    case 247: return "Vendor Version Request";
    case 248: return "Vendor Mode";
    case 249: return "Vendor Mode Request";
    case 250:
    case 251: return "Vendor Device ID";
    default: return "???";
    }
}

std::string peerText(const sockaddr* peer)
{
    if (peer == nullptr) return "unknown address";
    if (peer->sa_family != AF_INET) return "unknown address family";
    sockaddr_in in;
    // Copying instead of casting the pointer avoids alignment and aliasing trouble. The family is
    // tested first because only an AF_INET address has this layout.
    std::memcpy(&in, peer, sizeof in);
    // In host order the top byte is the first dotted part, so the shifts below work on any
    // machine. The longest result is 21 characters, well within the buffer.
    const uint32_t a = ntohl(in.sin_addr.s_addr);
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%i", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF,
                  static_cast<int>(ntohs(in.sin_port)));
    return text;
}

std::string nowText()
{
    const uint64_t ms = lonstack::LtPlatform::getClock().utcMs();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts{};
    // gmtime_r fills the caller's structure, so threads do not share a static result. It counts
    // years from 1900 and months from 0, hence the additions below.
    if (gmtime_r(&seconds, &parts) == nullptr) return "0000-00-00T00:00:00Z";
    char text[40];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", static_cast<unsigned>(parts.tm_year + 1900),
                  static_cast<unsigned>(parts.tm_mon + 1), static_cast<unsigned>(parts.tm_mday),
                  static_cast<unsigned>(parts.tm_hour), static_cast<unsigned>(parts.tm_min),
                  static_cast<unsigned>(parts.tm_sec), static_cast<unsigned>(ms % 1000));
    return text;
}

} // namespace

// Like u16 and u32, gives 0 and leaves the cursor in place when too few bytes remain. A truncated
// packet therefore prints zeros instead of being read past its end, and a real zero looks the same
// as an absent field.
uint8_t LtIpProtocolViewer::u8()
{
    if (left() < 1) return 0;
    return m_pBytes[m_u32Position++];
}

uint16_t LtIpProtocolViewer::u16()
{
    if (left() < 2) return 0;
    const uint8_t* p = m_pBytes + m_u32Position;
    m_u32Position += 2;
    // Most significant byte first: 0x12 0x34 gives 0x1234.
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t LtIpProtocolViewer::u32()
{
    if (left() < 4) return 0;
    const uint8_t* p = m_pBytes + m_u32Position;
    m_u32Position += 4;
    // The casts come before the shifts because a byte of 0x80 or more, promoted to int and shifted
    // by 24, would not fit a signed int.
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Reads a fixed-size field that may be padded with nuls. A nul at position 5 of a 16-byte field
// gives 5 characters, yet the cursor moves all 16 so that the next field lines up. If the whole
// field is not there, the result is empty and the cursor stays.
std::string LtIpProtocolViewer::text(uint32_t size)
{
    if (left() < size) return std::string();
    const char* from = reinterpret_cast<const char*>(m_pBytes + m_u32Position);
    m_u32Position += size;
    const void* nul = std::memchr(from, 0, size);
    return std::string(from, nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - from) : size);
}

void LtIpProtocolViewer::line(const char* format, ...)
{
    char text[kLine];
    va_list arguments;
    va_start(arguments, format);
    // Longer text is cut to fit, always with a closing nul. Packet text must come in as an
    // argument for %s, never as the format, since a percent sign in it would be taken as a
    // conversion.
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    Show(text);
}

void LtIpProtocolViewer::wideLine(const char* format, ...)
{
    char text[kWideLine];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    Show(text);
}

// Prints seconds counted from 1900 as a UTC date, with the raw number in brackets so that nothing
// is lost when the date cannot be shown.
void LtIpProtocolViewer::dateTime(const char* label, uint32_t value)
{
    // Smaller values, 0 included, would wrap in the unsigned subtraction, so they get the all-zero
    // date. 2209075200 leaves 86400, the start of the second day of 1970.
    if (value >= kSeconds1900To1970) {
        const std::time_t seconds = static_cast<std::time_t>(value - kSeconds1900To1970);
        std::tm parts{};
        if (gmtime_r(&seconds, &parts) != nullptr) {
            wideLine("%s%04u-%02u-%02uT%02u:%02u:%02uZ(%u)", label, static_cast<unsigned>(parts.tm_year + 1900),
                     static_cast<unsigned>(parts.tm_mon + 1), static_cast<unsigned>(parts.tm_mday),
                     static_cast<unsigned>(parts.tm_hour), static_cast<unsigned>(parts.tm_min),
                     static_cast<unsigned>(parts.tm_sec), value);
            return;
        }
    }
    wideLine("%s0000-00-00T00:00:00Z(%u)", label, value);
}

// Prints a millisecond stamp and its distance from the present; negative means in the past. Zero
// is printed alone, without a distance.
void LtIpProtocolViewer::timeStamp(const char* label, uint32_t value)
{
    if (value == 0) {
        wideLine("%s0ms", label);
        return;
    }
    // Only the low 32 bits of the clock are kept, to match the stamp. The signed difference then
    // holds across a wrap: stamp 0xFFFFFFF0 seen at 0x10 gives -32 ms.
    const uint32_t now = static_cast<uint32_t>(lonstack::LtPlatform::getClock().utcMs());
    wideLine("%s%ums(%dms))", label, value, static_cast<int32_t>(value - now));
}

void LtIpProtocolViewer::address(const char* label, uint32_t value)
{
    line("%s%u.%u.%u.%u", label, value >> 24, (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

void LtIpProtocolViewer::byteList(const char* label, uint32_t count)
{
    // A count beyond the packet shows what there is.
    if (count > left()) count = left();
    // A growing string, not a fixed buffer, since each byte takes three characters and the counts
    // come from the packet.
    std::string text(label);
    for (uint32_t i = 0; i < count; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x ", m_pBytes[m_u32Position + i]);
        text += hex;
    }
    // Moves by the limited count, so the cursor stops at the packet's end at the latest and later
    // reads give zeros.
    m_u32Position += count;
    Show(text.c_str());
}

// Prints the frame, peer, time, size and hex bytes even when there is nothing to decode; null
// bytes are reported as no data whatever the length says. The bytes are only borrowed for the
// duration of the call.
void LtIpProtocolViewer::ShowPacket(bool sending, const sockaddr* peer, uint32_t length, const uint8_t* bytes)
{
    // Held to the end, because the cursor and packet type are members shared by all callers, and
    // the lines of two packets would otherwise mix.
    CLocalLock lock(*this);
    const std::string peerName = peerText(peer);
    const std::string border(80, '-');
    Show(("/" + border + "\\").c_str());
    Show(((sending ? "Send to " : "Receive from ") + peerName).c_str());
    Show(("Now: " + nowText()).c_str());
    line("Size: %i", static_cast<int>(length));
    if (bytes == nullptr) {
        Show("No data");
    } else {
        std::string hex;
        for (uint32_t i = 0; i < length; ++i) {
            char two[4];
            // The separating space is left out at the start of a line. The buffer just fits a
            // space, two digits and the nul.
            std::snprintf(two, sizeof two, hex.empty() ? "%02X" : " %02X", bytes[i]);
            hex += two;
            // Byte 31 completes the first line. A packet of 40 bytes gives one line of 32 and,
            // after the loop, one of 8.
            if ((i + 1) % kHexPerLine == 0) {
                Show(hex.c_str());
                hex.clear();
            }
        }
        if (!hex.empty()) Show(hex.c_str());
    }
    if (bytes != nullptr && length != 0) {
        m_pBytes = bytes;
        m_u32Length = length;
        m_u32Position = 0;
        // Must come before the switch: it sets m_u32PacketType and leaves the cursor at the first
        // byte of the body.
        header();
        switch (m_u32PacketType) {
        case 4: channelMembers(); break;
        case 7: response(); break;
        case 8: channelRouting(); break;
        case 99: requestDeviceConfig(); break;
        case 104: requestChannelRouting(); break;
        case 113: deviceConfigure(); break;
        case 242: timeSync(); break;
        case 243: vendorConfigure(); break;
        case 246: vendorVersion(); break;
        // For these types the header alone is printed. Other types without a decoder, such as 1,
        // get the placeholder below.
        case 3: case 100: case 241: case 244: case 245: case 247: case 248: case 249: case 250: case 251: break;
        default: Show("<...>"); break;
        }
        // Both formats take the same three arguments in the same order, so a change to one must be
        // made to the other.
        DebugLog(2, sending ? " %s S %3i %s" : " %s R %3i %s", peerName.c_str(), static_cast<int>(m_u32PacketType),
                 packetName(m_u32PacketType));
        // The caller's buffer may go away after the return, so no pointer to it is kept.
        m_pBytes = nullptr;
        m_u32Length = 0;
        m_u32Position = 0;
    }
    Show(("\\" + border + "/").c_str());
}

// Reads 20 fixed bytes, then the extended header. The message size found in the packet is only
// printed; reading is bounded by the length given to ShowPacket.
void LtIpProtocolViewer::header()
{
    Show("  [Header]");
    line("Message size: %u", static_cast<unsigned>(u16()));
    const uint8_t version = u8();
    // One byte holds two things: 0x41 shows version 1 and version bits 0x40.
    line("Version: %i (Version bits: 0x%02x)", version & 0x1F, version & 0xE0);
    m_u32PacketType = u8();
    const char* type = typeText(m_u32PacketType);
    if (type != nullptr)
        line("Packet type: %s", type);
    else
        line("Packet type: Unknown packet type (%i)", static_cast<int>(m_u32PacketType));
    const uint8_t extended = u8();
    line("Extended header size: %i", extended);
    line("Protocol flags: 0x%02x", u8());
    line("Vendor code: %u", static_cast<unsigned>(u16()));
    // Shown as signed: values from 0x80000000 up appear negative, 0xFFFFFFFF as -1.
    line("Session: %i", static_cast<int>(u32()));
    line("Sequence: %i", static_cast<int>(u32()));
    timeStamp("Time stamp: ", u32());
    // The extended size counts 4-byte words. Three words are the 12 bytes of two addresses, a port
    // and an unused half; any other size is printed word by word, which still brings the cursor to
    // the body.
    if (extended == 3) {
        address("Local IP address: ", u32());
        address("NAT IP address: ", u32());
        line("IP port: %i", u16());
        line("Unused: 0x%04x", u16());
    } else {
        for (int i = 0; i < extended; ++i) line("Data[%i]: %i", i, static_cast<int>(u32()));
    }
}

void LtIpProtocolViewer::channelMembers()
{
    Show("  [ChannelMembers]");
    dateTime("Date time: ", u32());
    dateTime("Send List Date time: ", u32());
    line("Mbz: 0x%08x", u32());
    const uint16_t count = u16();
    line("List Size: %i", count);
    line("Mbz10: %i", u16());
    // An entry takes 12 bytes (4 + 2 + 2 + 4), and the loop ends at the stated count or when no
    // whole entry is left. A count of 5 with 30 bytes left shows two entries.
    for (uint32_t i = 0; i < count && left() >= 12; ++i) {
        Show("[Entry]");
        address("  IP address: ", u32());
        line("  Port: %u", static_cast<unsigned>(u16()));
        line("  Mbz: %u", static_cast<unsigned>(u16()));
        dateTime("  Date time: ", u32());
    }
}

void LtIpProtocolViewer::channelRouting()
{
    Show("  [ChannelRouting]");
    dateTime("Date time: ", u32());
    line("Multicast port: %i", u16());
    line("Unicast port: %i", u16());
    address("Multicast address: ", u32());
    address("Unicast address: ", u32());
    line("IP flags: 0x%02x", u8());
    line("Router type: %i", u8());
    line("LonTalk flags: 0x%02x", u8());
    // Kept in a variable because a second read would take the next byte.
    const uint8_t node = u8();
    switch (node) {
    case 1: line("Node type: LTIP router (%i)", node); break;
    case 2: line("Node type: IP node (%i)", node); break;
    case 3: line("Node type: IP proxy (%i)", node); break;
    case 4: line("Node type: IPIP router (%i)", node); break;
    default: line("Node type: Unknown (%i)", node); break;
    }
    // The sizes of the three lists come ahead of the lists themselves, so each is kept until its
    // byteList call. The calls must follow the same order, as each list starts where the one
    // before ended.
    const uint16_t neuronIds = u16();
    line("Neuron ID bytes: %i", neuronIds);
    line("Mbz: %i", u16());
    const uint16_t subnetNodes = u16();
    line("Subnet node bytes: %i", subnetNodes);
    const uint16_t domains = u16();
    line("Domain bytes: %i", domains);
    byteList("Neuron ID bytes: ", neuronIds);
    byteList("Subnet node bytes: ", subnetNodes);
    byteList("Domain bytes: ", domains);
}

void LtIpProtocolViewer::deviceConfigure()
{
    Show("  [DeviceConfigure]");
    dateTime("Time stamp: ", u32());
    line("IP Flags: %i", u8());
    line("Router Type: %i", u8());
    line("LON Talk Flags: %i", u8());
    line("IP Node Type: %i", u8());
    const uint8_t multicast = u8();
    line("MC Address Count: %i", multicast);
    line("Mbz: %i", u8());
    line("Channel Timeout: %i", u16());
    const uint16_t neuronIds = u16();
    line("Neuron ID Bytes: %i", neuronIds);
    line("IP Unicast Port: %i", u16());
    address("IP/UC address: ", u32());
    line("Channel Member Time stamp: %i", static_cast<int>(u32()));
    line("Send List Time stamp: %i", static_cast<int>(u32()));
    address("IP Address CS: ", u32());
    address("IP Address TS1: ", u32());
    address("IP Address TS2: ", u32());
    line("Port CS: %u", static_cast<unsigned>(u16()));
    line("Port TS1: %u", static_cast<unsigned>(u16()));
    line("Port TS2: %u", static_cast<unsigned>(u16()));
    line("mbz: %u", static_cast<unsigned>(u16()));
    // Each multicast entry takes 8 bytes, so a count of 2 prints 16.
    byteList("MC addresses: ", static_cast<uint32_t>(multicast) * 8);
    byteList("Neuron ID bytes: ", neuronIds);
    const uint8_t nameLength = u8();
    line("Name length: %u", static_cast<unsigned>(nameLength));
    // The length byte comes from the packet and must be checked before the pointer is used, since
    // this code reads the buffer directly instead of through text. A length beyond the packet
    // prints an empty name.
    if (nameLength <= left()) {
        std::string name(reinterpret_cast<const char*>(m_pBytes + m_u32Position), nameLength);
        // Moves by the stated length, not by the shorter name that remains after cutting at the
        // first nul.
        m_u32Position += nameLength;
        name = name.substr(0, std::strlen(name.c_str()));
        if (name.size() > 79) name.resize(79);
        line("Name: %s", name.c_str());
    } else {
        Show("Name: ");
    }
}

// Uses wideLine because the time zone field can be longer than line would show.
void LtIpProtocolViewer::vendorConfigure()
{
    Show("  [vendorConfigure]");
    dateTime("Date time: ", u32());
    wideLine("Flags: 0x%08x", u32());
    wideLine("Aggregation Time: %d", static_cast<int>(u32()));
    wideLine("Band width (kBit): %d", static_cast<int>(u32()));
    wideLine("Escrow timer: %d", static_cast<int>(u32()));
    wideLine("TOS bits: %d", static_cast<int>(u32()));
    // The temporary string lives until the call returns, so its c_str stays valid while wideLine
    // formats it. With fewer than 128 bytes left the zone is empty.
    wideLine("Time zone: %s", text(128).c_str());
}

void LtIpProtocolViewer::vendorVersion()
{
    Show("  [vendorVersion]");
    dateTime("Date time: ", u32());
    // A fixed field of 16 bytes: the version numbers start after it however short the name is.
    line("Product name: %s", text(16).c_str());
    line("Major version: %d", u16());
    line("Minor version: %d", u16());
    line("Build number: %d", u16());
    line("Version supported: %d", u16());
}

// The two pairs use different units: the first is in seconds since 1900, the second in
// milliseconds, hence the two print functions.
void LtIpProtocolViewer::timeSync()
{
    Show("  [IpTimeSync]");
    dateTime("Date time: ", u32());
    dateTime("Date time response: ", u32());
    timeStamp("Time stamp request: ", u32());
    timeStamp("Time stamp response: ", u32());
}

// The 16 bytes are packed without padding (4, 1, 2, 1, 4, 4), so the request ID starts at the odd
// offset 5. Reading byte by byte makes that harmless.
void LtIpProtocolViewer::requestChannelRouting()
{
    Show("  [RequestChannelRouting]");
    dateTime("Date time: ", u32());
    line("Reason: %u", static_cast<unsigned>(u8()));
    line("Request ID: %u", static_cast<unsigned>(u16()));
    line("Segment ID: %u", static_cast<unsigned>(u8()));
    line("Since time stamp: %u", u32());
    address("IP/UC address: ", u32());
}

void LtIpProtocolViewer::requestDeviceConfig()
{
    Show("  [RequestDeviceConfig]");
    dateTime("Time stamp: ", u32());
    // Read once, as the text and the number printed beside it both need it.
    const uint8_t reason = u8();
    switch (reason) {
    case 0: line("Reason: Normal request(%i)", reason); break;
    case 1: line("Reason: Verify request(%i)", reason); break;
    case 4: line("Reason: All request(%i)", reason); break;
    case 8: line("Reason: Move request(%i)", reason); break;
    default: line("Reason: Unknown request(%i)", reason); break;
    }
    line("Request ID: %i", u16());
    line("Segment ID: %i", u8());
    line("Since time stamp: %i", static_cast<int>(u32()));
    address("IP/UC address: ", u32());
}

void LtIpProtocolViewer::response()
{
    Show("  [Response]");
    dateTime("Date time: ", u32());
    const uint8_t code = u8();
    switch (code) {
    case 0: Show("Response: Success"); break;
    case 1: Show("Response: Can't change"); break;
    case 2: Show("Response: Bad message"); break;
    case 3: Show("Response: Can't take the configuration"); break;
    case 4: Show("Response: Device refused"); break;
    case 5: Show("Response: Not supported"); break;
    // An unlisted code is printed as a number, and the fields after it are still read.
    default: line("Unknown response type: %i", code); break;
    }
    line("Request ID: %i", u16());
    line("Segment: %i", u8());
}

ProtocolViewer& ProtocolViewer::instance()
{
    // Built once on first use, even if several threads arrive together.
    static ProtocolViewer viewer;
    return viewer;
}

// Receives each finished line while ShowPacket holds the viewer's lock, so slow output here also
// holds up other threads that want to show a packet.
void ProtocolViewer::Show(const char* line)
{
    std::printf("%s\n", line);
    // The line goes in as an argument, not as the format, because names taken from a packet may
    // contain percent signs.
    CS_TRACE(0, "%s", line);
    DebugLog(1, " %s", line);
}

namespace {
// Binding this reference builds the viewer during static initialisation instead of at the first
// packet.
const ProtocolViewer& g_protocolViewerAtLoad = ProtocolViewer::instance();
} // namespace
