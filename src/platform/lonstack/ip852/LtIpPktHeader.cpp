/*
 * Reads, writes and prints the header that all packets share, and holds the line formatters the
 * packet dumps use. Parsing collects everything in local variables and stores it only after the
 * size checks, so a refused header changes nothing. The number of extended words is kept at 0 or 3
 * throughout, and headerSize() and buildHeader both depend on that to agree on 20 or 32 bytes. The
 * two time functions give the clock in the forms that the date time and time stamp fields carry.
 */
#include "platform/lonstack/ip852/LtIpPktHeader.h"

#include "platform/lonstack/platform/LtPlatform.h"

#include <cstdio>

namespace lonstack {

// The packet size starts at 0 and only parsing sets it; building works the size out anew and
// leaves this field alone.
LtIpPktHeader::LtIpPktHeader(int type)
    : _packetSize(0), _version(VERSION), _versionBits(0), _type(type & 0xFF), _extendedWords(0), _protocolFlags(0),
      _vendorCode(VENDOR_STANDARD), _session(0), _sequence(0), _timeStamp(0), _localAddress(0), _natAddress(0),
      _port(0)
{
}

uint32_t LtIpPktHeader::getDateTime()
{
    // Unix time is moved to the 1900 epoch: 1000000000 s becomes 3208988800. The 32-bit result
    // starts again from 0 in February 2036, so comparing two values across that point needs care.
    return static_cast<uint32_t>(LtPlatform::getClock().utcMs() / 1000 + TD_1970);
}

// The low 32 bits start over about every 49.7 days, so only differences between stamps that are
// close together mean anything.
uint32_t LtIpPktHeader::currentTimeStamp() { return static_cast<uint32_t>(LtPlatform::getClock().utcMs()); }

int LtIpPktHeader::parseHeader(const byte* data, int length)
{
    ByteReader in(data, length);
    const int packetSize = in.u16();             // [P ip852-packets] u16 packet size
    const byte version = in.u8();                // [P ip852-packets] version bits 4-0, version bits 7-5
    const byte type = in.u8();                   // [P ip852-packets] packet type
    const byte extendedWords = in.u8();          // [P ip852-packets] extended header size in words
    const byte flags = in.u8();                  // [P cs-protocol] protocol flags, 0x20 secure
    const int vendorCode = in.u16();             // [P ip852-packets] vendor code
    const uint32_t session = in.u32();           // [P ip852-packets] session
    const uint32_t sequence = in.u32();          // [P ip852-packets] sequence
    const uint32_t timeStamp = in.u32();         // [P ip852-packets] time stamp, ms
    uint32_t localAddress = 0, natAddress = 0;
    int port = 0;
    if (extendedWords == EXTENDED_WORDS) {
        localAddress = in.u32(); // [P ip852-packets] local address
        natAddress = in.u32();   // [P ip852-packets] NAT address
        port = in.u16();         // [P ip852-packets] port
        in.u16();                // [P ip852-packets] 0
    } else {
        // The words are skipped but still count in the header length: with 5 extended words the
        // body starts at byte 40.
        in.skip(4 * extendedWords); // words of other layouts are passed over
    }
    // One check after all reads is enough, because nothing has been stored yet.
    if (!in.ok()) return -1;
    const int headerLength = in.position();
    // A packet size equal to the header length is accepted and means an empty body. One above
    // length means the datagram was cut short, while a smaller one is fine, as a digest may follow
    // the packet.
    if (packetSize < headerLength || packetSize > length) return -1;
    _packetSize = packetSize;
    _version = version & 0x1F;
    // The byte 0x21 splits into version 1 and version bits 1; buildHeader joins them again as (1
    // << 5) | 1.
    _versionBits = version >> 5;
    _type = type;
    // Other extended layouts are passed over and rebuilt without them.
    _extendedWords = extendedWords == EXTENDED_WORDS ? EXTENDED_WORDS : 0;
    _protocolFlags = flags;
    _vendorCode = vendorCode;
    _session = session;
    _sequence = sequence;
    _timeStamp = timeStamp;
    _localAddress = localAddress;
    _natAddress = natAddress;
    _port = port;
    return headerLength;
}

bool LtIpPktHeader::parse(const byte* data, int length) { return parseHeader(data, length) >= 0; }

// Makes no size check of its own; both build methods compare the capacity with size() before
// calling it.
void LtIpPktHeader::buildHeader(ByteWriter& w, int packetSize) const
{
    // Headers are built with the extended words of extended-NAT mode or none.
    const bool extended = _extendedWords == EXTENDED_WORDS;
    w.u16(static_cast<unsigned>(packetSize));
    w.u8(static_cast<unsigned>((_versionBits << 5) | _version));
    w.u8(static_cast<unsigned>(_type));
    w.u8(extended ? static_cast<unsigned>(EXTENDED_WORDS) : 0u);
    w.u8(static_cast<unsigned>(_protocolFlags));
    w.u16(static_cast<unsigned>(_vendorCode));
    w.u32(_session);
    w.u32(_sequence);
    w.u32(_timeStamp);
    if (extended) {
        w.u32(_localAddress);
        w.u32(_natAddress);
        w.u16(static_cast<unsigned>(_port));
        w.u16(0);
    }
}

int LtIpPktHeader::build(byte* out, int capacity) const
{
    const int total = size();
    if (total > MAX_PACKET_SIZE || capacity < total) return -1;
    ByteWriter w(out, capacity);
    buildHeader(w, total);
    return w.result();
}

void LtIpPktHeader::dumpHeader(std::string& out, int packetSize) const
{
    dumpLine(out, "Message size", static_cast<unsigned long>(packetSize));
    dumpLine(out, "Version", static_cast<unsigned long>(_version));
    dumpLine(out, "Packet type", static_cast<unsigned long>(_type));
    dumpLine(out, "Extended header size", static_cast<unsigned long>(_extendedWords));
    dumpHexLine(out, "Protocol flags", static_cast<unsigned long>(_protocolFlags));
    dumpLine(out, "Vendor code", static_cast<unsigned long>(_vendorCode));
    dumpLine(out, "Session", _session);
    dumpLine(out, "Sequence", _sequence);
    dumpLine(out, "Time stamp", _timeStamp);
    if (_extendedWords == EXTENDED_WORDS) {
        dumpAddressLine(out, "Local IP address", _localAddress);
        dumpAddressLine(out, "NAT IP address", _natAddress);
        dumpLine(out, "IP port", static_cast<unsigned long>(_port));
    }
}

// Shows the packet size from the last parse, which is 0 for a header that was never parsed.
void LtIpPktHeader::dump(std::string& out) const { dumpHeader(out, _packetSize); }

void dumpLine(std::string& out, const char* label, unsigned long value)
{
    char line[128];
    // snprintf cuts the line at 127 characters, and the newline would go first, so labels have to
    // stay short.
    std::snprintf(line, sizeof(line), "%s: %lu\n", label, value);
    out += line;
}

void dumpHexLine(std::string& out, const char* label, unsigned long value)
{
    char line[128];
    // Pads to two digits, so 5 is shown as 0x05; larger values take as many digits as they need.
    std::snprintf(line, sizeof(line), "%s: 0x%02lx\n", label, value);
    out += line;
}

void dumpAddressLine(std::string& out, const char* label, uint32_t address)
{
    char line[128];
    // The address is a number with its first part in the top byte, so the bytes are taken from
    // high to low.
    std::snprintf(line, sizeof(line), "%s: %u.%u.%u.%u\n", label, (address >> 24) & 0xFFu, (address >> 16) & 0xFFu,
                  (address >> 8) & 0xFFu, address & 0xFFu);
    out += line;
}

void dumpTextLine(std::string& out, const char* label, const std::string& text)
{
    out += label;
    out += ": ";
    // Each byte outside printable ASCII becomes one dot, so a newline inside a name cannot split
    // the dump line and the length stays visible. Bytes from 0x80 up fail the test whether char is
    // signed or not.
    for (char c : text) out += (c >= 0x20 && c < 0x7F) ? c : '.';
    out += '\n';
}

void dumpBytesLine(std::string& out, const char* label, const byte* data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    out += label;
    out += ':';
    // With length 0 the data pointer is not touched, so an empty vector prints just the label and
    // colon.
    for (size_t i = 0; i < length; ++i) {
        out += ' ';
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0x0F];
    }
    out += '\n';
}

} // namespace lonstack
