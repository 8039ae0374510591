#pragma once

#include "platform/lonstack/values/ByteCodec.h"

#include <string>

namespace lonstack {

// The common header of every IP-852 packet. [P ip852-packets, S]
//   0 u16 packet size (without a digest), 2 u8 version (bits 4-0) and version
//   bits (7-5), 3 u8 type, 4 u8 extended header size in 32-bit words, 5 u8
//   protocol flags, 6 u16 vendor code, 8 u32 session, 12 u32 sequence, 16 u32
//   time stamp; with 3 extended words: 20 u32 local address, 24 u32 NAT
//   address, 28 u16 port, 30 u16 0.
class LtIpPktHeader {
public:
    static constexpr int BASE_SIZE = 20;
    static constexpr int EXTENDED_WORDS = 3;
    static constexpr int EXTENDED_SIZE = BASE_SIZE + 4 * EXTENDED_WORDS;
    static constexpr int MAX_PACKET_SIZE = 0xFFFF;
    static constexpr int VERSION = 1;           // [S]
    static constexpr byte SECURE_FLAG = 0x20;   // [P cs-protocol]
    static constexpr int VENDOR_STANDARD = 0;   // [P cs-protocol]
    static constexpr int VENDOR_PROJECT = 1;    // [P cs-protocol]
    static constexpr uint32_t TD_1970 = 2208988800u; // seconds from 1900 to 1970 [P driver-utils, ip852-packets]

    explicit LtIpPktHeader(int type = 0);
    virtual ~LtIpPktHeader() = default;
    LtIpPktHeader(const LtIpPktHeader&) = default;
    LtIpPktHeader& operator=(const LtIpPktHeader&) = default;

    // Now, in seconds since 1900, from the platform clock.
    static uint32_t getDateTime();
    static uint32_t getTd1970() { return TD_1970; }
    // Now, in UTC milliseconds modulo 2^32.
    static uint32_t currentTimeStamp();

    // Header only. Fails only on sizes: fewer than 20 bytes, an extended
    // header past the end, or a packet size below the header or above length.
    virtual bool parse(const byte* data, int length);
    // The packet's size: here the header's.
    virtual int size() const { return headerSize(); }
    // Writes size() bytes; -1 when capacity is smaller.
    virtual int build(byte* out, int capacity) const;
    // Appends readable lines.
    virtual void dump(std::string& out) const;

    int headerSize() const { return BASE_SIZE + 4 * _extendedWords; }
    int getPacketSize() const { return _packetSize; }
    int getVersion() const { return _version; }
    void setVersion(int version) { _version = version & 0x1F; }
    int getVersionBits() const { return _versionBits; }
    int getType() const { return _type; }
    void setType(int type) { _type = type & 0xFF; }
    int getExtHdrSize() const { return _extendedWords; }
    bool isExtendedHeader() const { return _extendedWords == EXTENDED_WORDS; }
    // On: the 3-word extended header of extended-NAT mode; off: none.
    void setExtendedHeader(bool on) { _extendedWords = on ? EXTENDED_WORDS : 0; }
    int getProtocolFlags() const { return _protocolFlags; }
    void setProtocolFlags(int flags) { _protocolFlags = flags & 0xFF; }
    bool isSecure() const { return (_protocolFlags & SECURE_FLAG) != 0; }
    void setSecure(bool on) { _protocolFlags = on ? (_protocolFlags | SECURE_FLAG) : (_protocolFlags & ~SECURE_FLAG); }
    int getVendorCode() const { return _vendorCode; }
    void setVendorCode(int code) { _vendorCode = code & 0xFFFF; }
    uint32_t getSession() const { return _session; }
    void setSession(uint32_t session) { _session = session; }
    uint32_t getSequence() const { return _sequence; }
    void setSequence(uint32_t sequence) { _sequence = sequence; }
    uint32_t getTimeStamp() const { return _timeStamp; }
    void setTimeStamp(uint32_t stamp) { _timeStamp = stamp; }
    uint32_t getLocalAddress() const { return _localAddress; }
    void setLocalAddress(uint32_t address) { _localAddress = address; }
    uint32_t getNatAddress() const { return _natAddress; }
    void setNatAddress(uint32_t address) { _natAddress = address; }
    int getPort() const { return _port; }
    void setPort(int port) { _port = port & 0xFFFF; }

protected:
    // Reads the header; the number of header bytes, or -1.
    int parseHeader(const byte* data, int length);
    void buildHeader(ByteWriter& w, int packetSize) const;
    void dumpHeader(std::string& out, int packetSize) const;

private:
    int _packetSize;
    int _version;
    int _versionBits;
    int _type;
    int _extendedWords;
    int _protocolFlags;
    int _vendorCode;
    uint32_t _session;
    uint32_t _sequence;
    uint32_t _timeStamp;
    uint32_t _localAddress;
    uint32_t _natAddress;
    int _port;
};

// Appends "label: value\n" lines for dumps.
void dumpLine(std::string& out, const char* label, unsigned long value);
void dumpHexLine(std::string& out, const char* label, unsigned long value);
void dumpAddressLine(std::string& out, const char* label, uint32_t address);
void dumpTextLine(std::string& out, const char* label, const std::string& text);
void dumpBytesLine(std::string& out, const char* label, const byte* data, size_t length);

} // namespace lonstack
