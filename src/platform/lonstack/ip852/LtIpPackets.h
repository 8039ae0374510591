/*
 * Wire forms of the single packet types: each class holds the fields of one body layout and turns
 * them into bytes and back. The work starts in LtIpPktBase, whose parse and build handle the
 * header and then call the body hooks. Apart from LtIpData, the classes sit on LtIpDatedPkt, which
 * handles the leading date time and passes the rest to parseFields, fieldsSize, buildFields and
 * dumpFields. These four describe the same bytes, so a change to a layout has to be made in all of
 * them together. LtIpPktBase::create picks the class from the type and vendor code before anything
 * is parsed.
 */
#pragma once

#include "platform/lonstack/ip852/LtIpPktBase.h"
#include "platform/lonstack/values/LtUniqueId.h"

#include <string>
#include <vector>

namespace lonstack {

// 1: one LonTalk frame (link PDU without CRC). [S]
class LtIpData : public LtIpPktBase {
public:
    LtIpData() : LtIpPktBase(LT_IP_DATA) {}
    // The frame is the opaque body of LtIpPktBase itself, so parsing, building and dumping need no
    // overrides here, and no date time stands before the frame.
    const std::vector<byte>& getFrame() const { return getBody(); }
    // Copies the bytes; a null pointer or a length of 0 or less leaves an empty frame, as setBody
    // clears the body then.
    void setFrame(const byte* frame, int length) { setBody(frame, length); }
};

// 3 registration and 113 device configure. [P cs-protocol, ip852-packets fields]
class LtIpDevRegister : public LtIpDatedPkt {
public:
    static constexpr int MULTICAST_ENTRY_SIZE = 8;
    static constexpr int MAX_NAME_LENGTH = 255;

    // Types 3 and 113 share this one layout, so the type passed in is what tells them apart;
    // create hands over the received one.
    explicit LtIpDevRegister(int type = LT_IP_DEV_REGISTER);

    int getIpFlags() const { return _ipFlags; }
    // Keeps the low 8 bits and drops the rest without an error: 0x123 is stored as 0x23. The other
    // masking setters in these classes work the same way with 8 or 16 bits, so a caller that needs
    // a range check has to make it first.
    void setIpFlags(int flags) { _ipFlags = flags & 0xFF; }
    int getRouterType() const { return _routerType; }
    void setRouterType(int type) { _routerType = type & 0xFF; }
    int getLonTalkFlags() const { return _lonTalkFlags; }
    void setLonTalkFlags(int flags) { _lonTalkFlags = flags & 0xFF; }
    int getNodeType() const { return _nodeType; }
    void setNodeType(int type) { _nodeType = type & 0xFF; }
    int getChannelTimeout() const { return _channelTimeout; }
    // 65535 ms is the longest timeout that fits; 70000 would be stored as 70000 - 65536 = 4464.
    void setChannelTimeout(int ms) { _channelTimeout = ms & 0xFFFF; }
    int getIpPort() const { return _port; }
    void setIpPort(int port) { _port = port & 0xFFFF; }
    uint32_t getIpAddress() const { return _address; }
    void setIpAddress(uint32_t address) { _address = address; }
    uint32_t getChanMembershipDateTime() const { return _membershipDateTime; }
    void setChanMembershipDateTime(uint32_t value) { _membershipDateTime = value; }
    uint32_t getSendListDateTime() const { return _sendListDateTime; }
    void setSendListDateTime(uint32_t value) { _sendListDateTime = value; }
    uint32_t getConfigServerAddress() const { return _csAddress; }
    int getConfigServerPort() const { return _csPort; }
    // Address and port are replaced together, so a new address cannot be left with the port of the
    // old server. Only the port is masked, as the address already fills its 32 bits.
    void setConfigServer(uint32_t address, int port) { _csAddress = address; _csPort = port & 0xFFFF; }
    uint32_t getTimeServer1Address() const { return _ts1Address; }
    int getTimeServer1Port() const { return _ts1Port; }
    void setTimeServer1(uint32_t address, int port) { _ts1Address = address; _ts1Port = port & 0xFFFF; }
    uint32_t getTimeServer2Address() const { return _ts2Address; }
    int getTimeServer2Port() const { return _ts2Port; }
    void setTimeServer2(uint32_t address, int port) { _ts2Address = address; _ts2Port = port & 0xFFFF; }
    // 8 bytes per multicast entry.
    const std::vector<byte>& getMulticast() const { return _multicast; }
    bool setMulticast(const byte* data, int length);
    const std::vector<byte>& getUniqueIdBytes() const { return _uniqueId; }
    void setUniqueIdBytes(const byte* data, int length);
    // The first 6 unique-id bytes; false when there are fewer.
    bool getUniqueId(LtUniqueId& out) const;
    // Passes on exactly one id of LtUniqueId::LENGTH bytes; a longer run of id bytes has to go
    // through setUniqueIdBytes.
    void setUniqueId(const LtUniqueId& id) { setUniqueIdBytes(id.getData(), LtUniqueId::LENGTH); }
    // The name bytes as sent (a terminator counts when present).
    const std::string& getName() const { return _name; }
    bool setName(const std::string& name);

protected:
    bool parseFields(ByteReader& in) override;
    // Has to match what buildFields writes, with the variable parts but without the 4 bytes of the
    // date time, which LtIpDatedPkt::bodySize adds. If the two differ, LtIpPktBase::build returns
    // -1.
    int fieldsSize() const override;
    void buildFields(ByteWriter& w) const override;
    void dumpFields(std::string& out) const override;

private:
    // Held as int but kept to 8 or 16 bits by the setters, so the values are never negative after
    // a set.
    int _ipFlags, _routerType, _lonTalkFlags, _nodeType, _channelTimeout, _port;
    uint32_t _address, _membershipDateTime, _sendListDateTime, _csAddress, _ts1Address, _ts2Address;
    int _csPort, _ts1Port, _ts2Port;
    std::vector<byte> _multicast;
    std::vector<byte> _uniqueId;
    std::string _name;
};

// 4: the channel's members. [P channel-model, ip852-packets]
class LtIpChanMembers : public LtIpDatedPkt {
public:
    // Bytes per member in the packet, which is not sizeof(Member); size calculations have to use
    // this constant.
    static constexpr int ENTRY_SIZE = 12;
    struct Member {
        uint32_t address = 0;
        // A plain field without a masking setter, so a caller filling in a Member has to keep the
        // port within 16 bits itself.
        int port = 0;
        uint32_t dateTime = 0;
    };

    LtIpChanMembers() : LtIpDatedPkt(LT_IP_CHAN_MEMBERS), _sendListDateTime(0), _compatibleDateTime(0) {}

    uint32_t getSendListDateTime() const { return _sendListDateTime; }
    void setSendListDateTime(uint32_t value) { _sendListDateTime = value; }
    // The third date field (compatible mode).
    uint32_t getCompatibleDateTime() const { return _compatibleDateTime; }
    void setCompatibleDateTime(uint32_t value) { _compatibleDateTime = value; }
    const std::vector<Member>& getMembers() const { return _members; }
    // False (nothing changed) for more than 65535 members.
    bool setMembers(const std::vector<Member>& members);

protected:
    bool parseFields(ByteReader& in) override;
    // Two date times, 4 more bytes and the entries: 3 members give 8 + 4 + 36 = 48, and with the
    // date time and a 20-byte header a packet of 72 bytes. The packet size limit of 65535 is
    // reached long before the member limit of setMembers: with that header 5458 members still fit,
    // and build returns -1 for more.
    int fieldsSize() const override { return 8 + 4 + ENTRY_SIZE * static_cast<int>(_members.size()); }
    void buildFields(ByteWriter& w) const override;
    void dumpFields(std::string& out) const override;

private:
    uint32_t _sendListDateTime;
    uint32_t _compatibleDateTime;
    std::vector<Member> _members;
};

// 7: the answer to a request. [P ip852-packets]
class LtIpResponse : public LtIpDatedPkt {
public:
    LtIpResponse() : LtIpDatedPkt(LT_IP_RESPONSE), _code(0), _requestId(0), _segment(0) {}

    int getResponseCode() const { return _code; }
    void setResponseCode(int code) { _code = code & 0xFF; }
    int getRequestId() const { return _requestId; }
    void setRequestId(int id) { _requestId = id & 0xFFFF; }
    int getSegment() const { return _segment; }
    void setSegment(int segment) { _segment = segment & 0xFF; }

protected:
    bool parseFields(ByteReader& in) override;
    // One byte of code, two of request id and one of segment; the whole packet is 28 bytes with
    // the plain header.
    int fieldsSize() const override { return 4; }
    void buildFields(ByteWriter& w) const override;
    void dumpFields(std::string& out) const override;

private:
    int _code, _requestId, _segment;
};

// 8: a member's routing: 28 fixed bytes, then three lists whose inner layout
// is kept as opaque bytes. [P ip852-packets fixed part]
class LtIpChanRouting : public LtIpDatedPkt {
public:
    LtIpChanRouting();

    int getMulticastPort() const { return _multicastPort; }
    void setMulticastPort(int port) { _multicastPort = port & 0xFFFF; }
    int getUnicastPort() const { return _unicastPort; }
    void setUnicastPort(int port) { _unicastPort = port & 0xFFFF; }
    uint32_t getMulticastAddress() const { return _multicastAddress; }
    void setMulticastAddress(uint32_t address) { _multicastAddress = address; }
    uint32_t getUnicastAddress() const { return _unicastAddress; }
    void setUnicastAddress(uint32_t address) { _unicastAddress = address; }
    int getIpFlags() const { return _ipFlags; }
    void setIpFlags(int flags) { _ipFlags = flags & 0xFF; }
    int getRouterType() const { return _routerType; }
    void setRouterType(int type) { _routerType = type & 0xFF; }
    int getLonTalkFlags() const { return _lonTalkFlags; }
    void setLonTalkFlags(int flags) { _lonTalkFlags = flags & 0xFF; }
    int getNodeType() const { return _nodeType; }
    void setNodeType(int type) { _nodeType = type & 0xFF; }
    // Neuron IDs, subnet/node entries and domain entries. [D inner layout]
    const std::vector<byte>& getNeuronIds() const { return _neuronIds; }
    const std::vector<byte>& getSubnetNodes() const { return _subnetNodes; }
    const std::vector<byte>& getDomains() const { return _domains; }
    // False (nothing changed) when a list has more than 65535 bytes.
    bool setLists(const std::vector<byte>& neuronIds, const std::vector<byte>& subnetNodes,
                  const std::vector<byte>& domains);

protected:
    bool parseFields(ByteReader& in) override;
    int fieldsSize() const override;
    void buildFields(ByteWriter& w) const override;
    void dumpFields(std::string& out) const override;

private:
    int _multicastPort, _unicastPort;
    uint32_t _multicastAddress, _unicastAddress;
    int _ipFlags, _routerType, _lonTalkFlags, _nodeType;
    // One list alone may have 65535 bytes, but so may the whole packet. Lists that setLists
    // accepts can therefore still be too large together with the header, and build then returns
    // -1.
    std::vector<byte> _neuronIds, _subnetNodes, _domains;
};

// 96 statistics, 99 device configuration, 100 membership and 104 routing
// requests. [P ip852-packets for 99 and 104; D 96 and 100 take the same 16 bytes]
class LtIpRequest : public LtIpDatedPkt {
public:
    static constexpr int REASON_CLEAR = 8; // 96: clear the counters [D]

    // One layout serves types 96, 99, 100 and 104, so the type has to be given for anything but a
    // device configuration request.
    explicit LtIpRequest(int type = LT_IP_REQ_DEV_CONFIG);

    int getReason() const { return _reason; }
    void setReason(int reason) { _reason = reason & 0xFF; }
    int getRequestId() const { return _requestId; }
    // The segmentor copies this id into every segment of an answer, and reassembly uses it as part
    // of its key. Ids that differ by a multiple of 65536 become the same here and could not be
    // told apart there.
    void setRequestId(int id) { _requestId = id & 0xFFFF; }
    int getSegment() const { return _segment; }
    void setSegment(int segment) { _segment = segment & 0xFF; }
    uint32_t getSince() const { return _since; }
    void setSince(uint32_t since) { _since = since; }
    uint32_t getIpAddress() const { return _address; }
    void setIpAddress(uint32_t address) { _address = address; }

protected:
    bool parseFields(ByteReader& in) override;
    // Reason 1, request id 2, segment 1, since 4 and address 4 bytes. LtIpReqVndChnRouting builds
    // on this number, so a change here moves its port as well.
    int fieldsSize() const override { return 12; }
    void buildFields(ByteWriter& w) const override;
    void dumpFields(std::string& out) const override;

private:
    int _reason, _requestId, _segment;
    uint32_t _since, _address;
};

// 104 with vendor code 1: the request, then the port asked for. [D]
class LtIpReqVndChnRouting : public LtIpRequest {
public:
    LtIpReqVndChnRouting();

    int getIpPort() const { return _port; }
    void setIpPort(int port) { _port = port & 0xFFFF; }
    // Makes dump start with the project layout line; parsing and building do not look at it.
    bool isProjectLayout() const override { return true; }

protected:
    bool parseFields(ByteReader& in) override;
    // The call is qualified so that it takes the 12 bytes of the base and does not call itself.
    // The result is 16, and the plain packet has 20 + 4 + 16 = 40 bytes.
    int fieldsSize() const override { return LtIpRequest::fieldsSize() + 4; }
    void buildFields(ByteWriter& w) const override;
    void dumpFields(std::string& out) const override;

private:
    int _port;
};

// 112: a member's 30 statistics counters. [D]
class LtIpPktStats : public LtIpDatedPkt {
public:
    static constexpr int COUNTERS = 30;
    static constexpr int FLAG_CLEARED = 0x01;

    LtIpPktStats();

    int getFlags() const { return _flags; }
    void setFlags(int flags) { _flags = flags & 0xFF; }
    bool wasCleared() const { return (_flags & FLAG_CLEARED) != 0; }
    // An index outside 0 to 29 gives 0, which a caller cannot tell from a counter that stands at
    // 0.
    uint32_t getCounter(int index) const { return index >= 0 && index < COUNTERS ? _counters[index] : 0; }
    void setCounter(int index, uint32_t value)
    {
        // An index out of range is ignored without a sign to the caller, which keeps the write
        // inside the fixed array.
        if (index >= 0 && index < COUNTERS) _counters[index] = value;
    }
    bool isProjectLayout() const override { return true; }

protected:
    bool parseFields(ByteReader& in) override;
    // Independent of how many counters were set: 4 + 4 * 30 = 124, so the packet always has 148
    // bytes with the plain header.
    int fieldsSize() const override { return 4 + 4 * COUNTERS; }
    void buildFields(ByteWriter& w) const override;
    void dumpFields(std::string& out) const override;

private:
    int _flags;
    uint32_t _counters[COUNTERS];
};

// 127: one slice of a packet too large for one datagram. [D]
class LtIpSegment : public LtIpDatedPkt {
public:
    static constexpr int FLAG_LAST = 0x01;
    // LtIpSegmentor::sliceSize subtracts this to find the room for data. It has to equal
    // bodySize() with an empty slice, which is 4 for the date time plus 4 from fieldsSize; if a
    // field is added, both must grow.
    static constexpr int FIELDS_SIZE = 8; // date time, request id, number, flags

    LtIpSegment() : LtIpDatedPkt(LT_IP_SEGMENT), _requestId(0), _number(0), _flags(0) {}

    int getRequestId() const { return _requestId; }
    void setRequestId(int id) { _requestId = id & 0xFFFF; }
    int getSegmentNumber() const { return _number; }
    // One byte, so 256 would become 0 again; this is why LtIpSegmentor refuses packets that need
    // more than 256 slices.
    void setSegmentNumber(int number) { _number = number & 0xFF; }
    bool isLast() const { return (_flags & FLAG_LAST) != 0; }
    // Touches only bit 0, so other flag bits that are already set survive.
    void setLast(bool last) { _flags = last ? (_flags | FLAG_LAST) : (_flags & ~FLAG_LAST); }
    const std::vector<byte>& getSlice() const { return _slice; }
    void setSlice(const byte* data, int length);
    bool isProjectLayout() const override { return true; }

protected:
    bool parseFields(ByteReader& in) override;
    // The 4 bytes are used up by request id, number and flags, so no length goes with the slice:
    // it ends where the packet size in the header says the packet ends.
    int fieldsSize() const override { return 4 + static_cast<int>(_slice.size()); }
    void buildFields(ByteWriter& w) const override;
    void dumpFields(std::string& out) const override;

private:
    int _requestId, _number, _flags;
    std::vector<byte> _slice;
};

// 241 request and 242 response of time synchronisation: 242 [P ip852-packets], 241 [D].
class LtIpTimeSynch : public LtIpDatedPkt {
public:
    // Request and response share the layout and differ in type only; without an argument a request
    // is made.
    explicit LtIpTimeSynch(int type = LT_IP_TIME_SYNCH_REQ)
        : LtIpDatedPkt(type), _responseDateTime(0), _requestStamp(0), _responseStamp(0)
    {
    }

    uint32_t getResponseDateTime() const { return _responseDateTime; }
    void setResponseDateTime(uint32_t value) { _responseDateTime = value; }
    uint32_t getRequestTimeStamp() const { return _requestStamp; }
    void setRequestTimeStamp(uint32_t value) { _requestStamp = value; }
    uint32_t getResponseTimeStamp() const { return _responseStamp; }
    void setResponseTimeStamp(uint32_t value) { _responseStamp = value; }

protected:
    bool parseFields(ByteReader& in) override;
    // Three stamps of 4 bytes each, after the packet's own date time.
    int fieldsSize() const override { return 12; }
    void buildFields(ByteWriter& w) const override;
    void dumpFields(std::string& out) const override;

private:
    uint32_t _responseDateTime, _requestStamp, _responseStamp;
};

} // namespace lonstack
