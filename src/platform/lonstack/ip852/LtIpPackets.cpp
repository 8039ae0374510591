#include "platform/lonstack/ip852/LtIpPackets.h"

namespace lonstack {

namespace {

std::vector<byte> takeBytes(ByteReader& in, int count)
{
    const byte* data = in.view(count);
    return data == nullptr ? std::vector<byte>() : std::vector<byte>(data, data + count);
}

void putBytes(ByteWriter& w, const std::vector<byte>& data) { w.bytes(data.data(), static_cast<int>(data.size())); }

} // namespace

// ---- 3 / 113 ----------------------------------------------------------------

LtIpDevRegister::LtIpDevRegister(int type)
    : LtIpDatedPkt(type), _ipFlags(0), _routerType(0), _lonTalkFlags(0), _nodeType(0), _channelTimeout(0), _port(0),
      _address(0), _membershipDateTime(0), _sendListDateTime(0), _csAddress(0), _ts1Address(0), _ts2Address(0),
      _csPort(0), _ts1Port(0), _ts2Port(0)
{
}

bool LtIpDevRegister::setMulticast(const byte* data, int length)
{
    if (length < 0 || length % MULTICAST_ENTRY_SIZE != 0 || length / MULTICAST_ENTRY_SIZE > 255 ||
        (data == nullptr && length > 0))
        return false;
    _multicast.assign(data, data + length);
    return true;
}

void LtIpDevRegister::setUniqueIdBytes(const byte* data, int length)
{
    if (data == nullptr || length <= 0)
        _uniqueId.clear();
    else
        _uniqueId.assign(data, data + (length > 0xFFFF ? 0xFFFF : length));
}

bool LtIpDevRegister::getUniqueId(LtUniqueId& out) const
{
    if (_uniqueId.size() < static_cast<size_t>(LtUniqueId::LENGTH)) return false;
    out.setData(_uniqueId.data());
    return true;
}

bool LtIpDevRegister::setName(const std::string& name)
{
    if (name.size() > static_cast<size_t>(MAX_NAME_LENGTH)) return false;
    _name = name;
    return true;
}

bool LtIpDevRegister::parseFields(ByteReader& in)
{
    LtIpDevRegister r(getType());
    r._ipFlags = in.u8();             // [P ip852-packets] 4 IP flags
    r._routerType = in.u8();          // [P ip852-packets] 5 router type
    r._lonTalkFlags = in.u8();        // [P ip852-packets] 6 LonTalk flags
    r._nodeType = in.u8();            // [P ip852-packets] 7 node type
    const int multicastCount = in.u8(); // [P ip852-packets] 8 multicast count m
    in.u8();                          // [P ip852-packets] 9 0
    r._channelTimeout = in.u16();     // [P ip852-packets] 10 channel time-out
    const int uniqueIdCount = in.u16(); // [P ip852-packets] 12 unique-id byte count k
    r._port = in.u16();               // [P ip852-packets] 14 port
    r._address = in.u32();            // [P ip852-packets] 16 address
    r._membershipDateTime = in.u32(); // [P ip852-packets] 20 membership date time
    r._sendListDateTime = in.u32();   // [P ip852-packets] 24 send-list date time
    r._csAddress = in.u32();          // [P ip852-packets] 28 CS address
    r._ts1Address = in.u32();         // [P ip852-packets] 32 TS1 address
    r._ts2Address = in.u32();         // [P ip852-packets] 36 TS2 address
    r._csPort = in.u16();             // [P ip852-packets] 40 CS port
    r._ts1Port = in.u16();            // [P ip852-packets] 42 TS1 port
    r._ts2Port = in.u16();            // [P ip852-packets] 44 TS2 port
    in.u16();                         // [P ip852-packets] 46 0
    r._multicast = takeBytes(in, MULTICAST_ENTRY_SIZE * multicastCount); // [P ip852-packets] 8m bytes
    r._uniqueId = takeBytes(in, uniqueIdCount);                          // [P ip852-packets] k bytes
    const int nameLength = in.u8();                                      // [P ip852-packets] name length L
    const byte* name = in.view(nameLength);                              // [P ip852-packets] L bytes
    if (!in.ok()) return false;
    r._name.assign(reinterpret_cast<const char*>(name), static_cast<size_t>(nameLength));
    static_cast<LtIpPktHeader&>(r) = *this;
    r.setDateTime(dateTime());
    *this = r;
    return true;
}

int LtIpDevRegister::fieldsSize() const
{
    return 44 + static_cast<int>(_multicast.size() + _uniqueId.size()) + 1 + static_cast<int>(_name.size());
}

void LtIpDevRegister::buildFields(ByteWriter& w) const
{
    w.u8(static_cast<unsigned>(_ipFlags));
    w.u8(static_cast<unsigned>(_routerType));
    w.u8(static_cast<unsigned>(_lonTalkFlags));
    w.u8(static_cast<unsigned>(_nodeType));
    w.u8(static_cast<unsigned>(_multicast.size() / MULTICAST_ENTRY_SIZE));
    w.u8(0);
    w.u16(static_cast<unsigned>(_channelTimeout));
    w.u16(static_cast<unsigned>(_uniqueId.size()));
    w.u16(static_cast<unsigned>(_port));
    w.u32(_address);
    w.u32(_membershipDateTime);
    w.u32(_sendListDateTime);
    w.u32(_csAddress);
    w.u32(_ts1Address);
    w.u32(_ts2Address);
    w.u16(static_cast<unsigned>(_csPort));
    w.u16(static_cast<unsigned>(_ts1Port));
    w.u16(static_cast<unsigned>(_ts2Port));
    w.u16(0);
    putBytes(w, _multicast);
    putBytes(w, _uniqueId);
    w.u8(static_cast<unsigned>(_name.size()));
    w.bytes(reinterpret_cast<const byte*>(_name.data()), static_cast<int>(_name.size()));
}

void LtIpDevRegister::dumpFields(std::string& out) const
{
    dumpLine(out, "IP flags", static_cast<unsigned long>(_ipFlags));
    dumpLine(out, "Router type", static_cast<unsigned long>(_routerType));
    dumpLine(out, "LonTalk flags", static_cast<unsigned long>(_lonTalkFlags));
    dumpLine(out, "Node type", static_cast<unsigned long>(_nodeType));
    dumpLine(out, "Channel timeout", static_cast<unsigned long>(_channelTimeout));
    dumpLine(out, "IP port", static_cast<unsigned long>(_port));
    dumpAddressLine(out, "IP address", _address);
    dumpLine(out, "Channel membership date time", _membershipDateTime);
    dumpLine(out, "Send list date time", _sendListDateTime);
    dumpAddressLine(out, "Config server address", _csAddress);
    dumpLine(out, "Config server port", static_cast<unsigned long>(_csPort));
    dumpAddressLine(out, "Time server 1 address", _ts1Address);
    dumpLine(out, "Time server 1 port", static_cast<unsigned long>(_ts1Port));
    dumpAddressLine(out, "Time server 2 address", _ts2Address);
    dumpLine(out, "Time server 2 port", static_cast<unsigned long>(_ts2Port));
    dumpBytesLine(out, "Multicast", _multicast.data(), _multicast.size());
    dumpBytesLine(out, "Unique id", _uniqueId.data(), _uniqueId.size());
    dumpTextLine(out, "Name", _name);
}

// ---- 4 ----------------------------------------------------------------------

bool LtIpChanMembers::setMembers(const std::vector<Member>& members)
{
    if (members.size() > 0xFFFF) return false;
    _members = members;
    return true;
}

bool LtIpChanMembers::parseFields(ByteReader& in)
{
    const uint32_t sendList = in.u32();   // [P ip852-packets] 4 send-list date time
    const uint32_t compatible = in.u32(); // [P ip852-packets] 8 0 (compatible-mode date time)
    const int count = in.u16();           // [P ip852-packets] 12 entry count
    in.u16();                             // [P ip852-packets] 14 0
    if (!in.ok() || !in.has(count * ENTRY_SIZE)) return false;
    std::vector<Member> members(static_cast<size_t>(count));
    for (Member& m : members) {
        m.address = in.u32();  // [P channel-model] address
        m.port = in.u16();     // [P channel-model] port
        in.u16();              // [P channel-model] 0
        m.dateTime = in.u32(); // [P channel-model] date time
    }
    if (!in.ok()) return false;
    _sendListDateTime = sendList;
    _compatibleDateTime = compatible;
    _members.swap(members);
    return true;
}

void LtIpChanMembers::buildFields(ByteWriter& w) const
{
    w.u32(_sendListDateTime);
    w.u32(_compatibleDateTime);
    w.u16(static_cast<unsigned>(_members.size()));
    w.u16(0);
    for (const Member& m : _members) {
        w.u32(m.address);
        w.u16(static_cast<unsigned>(m.port) & 0xFFFFu);
        w.u16(0);
        w.u32(m.dateTime);
    }
}

void LtIpChanMembers::dumpFields(std::string& out) const
{
    dumpLine(out, "Send list date time", _sendListDateTime);
    dumpLine(out, "List size", static_cast<unsigned long>(_members.size()));
    for (const Member& m : _members) {
        dumpAddressLine(out, "  IP address", m.address);
        dumpLine(out, "  Port", static_cast<unsigned long>(m.port));
        dumpLine(out, "  Date time", m.dateTime);
    }
}

// ---- 7 ----------------------------------------------------------------------

bool LtIpResponse::parseFields(ByteReader& in)
{
    const int code = in.u8();      // [P ip852-packets] 4 response code
    const int requestId = in.u16(); // [P ip852-packets] 5 request id
    const int segment = in.u8();   // [P ip852-packets] 7 segment
    if (!in.ok()) return false;
    _code = code;
    _requestId = requestId;
    _segment = segment;
    return true;
}

void LtIpResponse::buildFields(ByteWriter& w) const
{
    w.u8(static_cast<unsigned>(_code));
    w.u16(static_cast<unsigned>(_requestId));
    w.u8(static_cast<unsigned>(_segment));
}

void LtIpResponse::dumpFields(std::string& out) const
{
    dumpLine(out, "Response", static_cast<unsigned long>(_code));
    dumpLine(out, "Request ID", static_cast<unsigned long>(_requestId));
    dumpLine(out, "Segment", static_cast<unsigned long>(_segment));
}

// ---- 8 ----------------------------------------------------------------------

LtIpChanRouting::LtIpChanRouting()
    : LtIpDatedPkt(LT_IP_CHAN_ROUTING), _multicastPort(0), _unicastPort(0), _multicastAddress(0), _unicastAddress(0),
      _ipFlags(0), _routerType(0), _lonTalkFlags(0), _nodeType(0)
{
}

bool LtIpChanRouting::setLists(const std::vector<byte>& neuronIds, const std::vector<byte>& subnetNodes,
                               const std::vector<byte>& domains)
{
    if (neuronIds.size() > 0xFFFF || subnetNodes.size() > 0xFFFF || domains.size() > 0xFFFF) return false;
    _neuronIds = neuronIds;
    _subnetNodes = subnetNodes;
    _domains = domains;
    return true;
}

bool LtIpChanRouting::parseFields(ByteReader& in)
{
    LtIpChanRouting r;
    r._multicastPort = in.u16();    // [P ip852-packets] 4 multicast port
    r._unicastPort = in.u16();      // [P ip852-packets] 6 unicast port
    r._multicastAddress = in.u32(); // [P ip852-packets] 8 multicast address
    r._unicastAddress = in.u32();   // [P ip852-packets] 12 unicast address
    r._ipFlags = in.u8();           // [P ip852-packets] 16 IP flags
    r._routerType = in.u8();        // [P ip852-packets] 17 router type
    r._lonTalkFlags = in.u8();      // [P ip852-packets] 18 LonTalk flags
    r._nodeType = in.u8();          // [P ip852-packets] 19 node type
    const int a = in.u16();         // [P ip852-packets] 20 Neuron ID bytes
    in.u16();                       // [P ip852-packets] 22 0
    const int b = in.u16();         // [P ip852-packets] 24 subnet/node bytes
    const int c = in.u16();         // [P ip852-packets] 26 domain bytes
    r._neuronIds = takeBytes(in, a);   // [D] 6 bytes per Neuron ID
    r._subnetNodes = takeBytes(in, b); // [D] {domain index, subnet, node, 0}
    r._domains = takeBytes(in, c);     // [D] {length, id[6], 0}
    if (!in.ok()) return false;
    static_cast<LtIpPktHeader&>(r) = *this;
    r.setDateTime(dateTime());
    *this = r;
    return true;
}

int LtIpChanRouting::fieldsSize() const
{
    return 24 + static_cast<int>(_neuronIds.size() + _subnetNodes.size() + _domains.size());
}

void LtIpChanRouting::buildFields(ByteWriter& w) const
{
    w.u16(static_cast<unsigned>(_multicastPort));
    w.u16(static_cast<unsigned>(_unicastPort));
    w.u32(_multicastAddress);
    w.u32(_unicastAddress);
    w.u8(static_cast<unsigned>(_ipFlags));
    w.u8(static_cast<unsigned>(_routerType));
    w.u8(static_cast<unsigned>(_lonTalkFlags));
    w.u8(static_cast<unsigned>(_nodeType));
    w.u16(static_cast<unsigned>(_neuronIds.size()));
    w.u16(0);
    w.u16(static_cast<unsigned>(_subnetNodes.size()));
    w.u16(static_cast<unsigned>(_domains.size()));
    putBytes(w, _neuronIds);
    putBytes(w, _subnetNodes);
    putBytes(w, _domains);
}

void LtIpChanRouting::dumpFields(std::string& out) const
{
    dumpLine(out, "Multicast port", static_cast<unsigned long>(_multicastPort));
    dumpLine(out, "Unicast port", static_cast<unsigned long>(_unicastPort));
    dumpAddressLine(out, "Multicast address", _multicastAddress);
    dumpAddressLine(out, "Unicast address", _unicastAddress);
    dumpLine(out, "Router type", static_cast<unsigned long>(_routerType));
    dumpLine(out, "Node type", static_cast<unsigned long>(_nodeType));
    dumpBytesLine(out, "Neuron ID bytes", _neuronIds.data(), _neuronIds.size());
    dumpBytesLine(out, "Subnet node bytes", _subnetNodes.data(), _subnetNodes.size());
    dumpBytesLine(out, "Domain bytes", _domains.data(), _domains.size());
}

// ---- 96 / 99 / 100 / 104 ------------------------------------------------------

LtIpRequest::LtIpRequest(int type) : LtIpDatedPkt(type), _reason(0), _requestId(0), _segment(0), _since(0), _address(0) {}

bool LtIpRequest::parseFields(ByteReader& in)
{
    const int reason = in.u8();      // [P ip852-packets] 4 reason
    const int requestId = in.u16();  // [P ip852-packets] 5 request id
    const int segment = in.u8();     // [P ip852-packets] 7 segment
    const uint32_t since = in.u32(); // [P ip852-packets] 8 since
    const uint32_t address = in.u32(); // [P ip852-packets] 12 address
    if (!in.ok()) return false;
    _reason = reason;
    _requestId = requestId;
    _segment = segment;
    _since = since;
    _address = address;
    return true;
}

void LtIpRequest::buildFields(ByteWriter& w) const
{
    w.u8(static_cast<unsigned>(_reason));
    w.u16(static_cast<unsigned>(_requestId));
    w.u8(static_cast<unsigned>(_segment));
    w.u32(_since);
    w.u32(_address);
}

void LtIpRequest::dumpFields(std::string& out) const
{
    dumpLine(out, "Reason", static_cast<unsigned long>(_reason));
    dumpLine(out, "Request ID", static_cast<unsigned long>(_requestId));
    dumpLine(out, "Segment ID", static_cast<unsigned long>(_segment));
    dumpLine(out, "Since time stamp", _since);
    dumpAddressLine(out, "IP/UC address", _address);
}

LtIpReqVndChnRouting::LtIpReqVndChnRouting() : LtIpRequest(LT_IP_REQ_CHAN_ROUTING), _port(0)
{
    setVendorCode(VENDOR_PROJECT);
}

bool LtIpReqVndChnRouting::parseFields(ByteReader& in)
{
    const LtIpReqVndChnRouting previous = *this;
    const bool request = LtIpRequest::parseFields(in);
    const int port = in.u16(); // [D] 20 port asked for
    in.u16();                  // [D] 22 0
    if (!request || !in.ok()) {
        *this = previous;
        return false;
    }
    _port = port;
    return true;
}

void LtIpReqVndChnRouting::buildFields(ByteWriter& w) const
{
    LtIpRequest::buildFields(w);
    w.u16(static_cast<unsigned>(_port));
    w.u16(0);
}

void LtIpReqVndChnRouting::dumpFields(std::string& out) const
{
    LtIpRequest::dumpFields(out);
    dumpLine(out, "IP port", static_cast<unsigned long>(_port));
}

// ---- 112 --------------------------------------------------------------------

LtIpPktStats::LtIpPktStats() : LtIpDatedPkt(LT_IP_STATISTICS), _flags(0), _counters{} {}

bool LtIpPktStats::parseFields(ByteReader& in)
{
    const int flags = in.u8(); // [D] 4 flags, bit 0 cleared
    in.skip(3);                // [D] 5-7 0
    uint32_t counters[COUNTERS];
    for (uint32_t& counter : counters) counter = in.u32(); // [D] 8 30 counters
    if (!in.ok()) return false;
    _flags = flags;
    for (int i = 0; i < COUNTERS; ++i) _counters[i] = counters[i];
    return true;
}

void LtIpPktStats::buildFields(ByteWriter& w) const
{
    w.u8(static_cast<unsigned>(_flags));
    w.zeros(3);
    for (uint32_t counter : _counters) w.u32(counter);
}

void LtIpPktStats::dumpFields(std::string& out) const
{
    dumpLine(out, "Flags", static_cast<unsigned long>(_flags));
    for (int i = 0; i < COUNTERS; ++i) dumpLine(out, "  Counter", _counters[i]);
}

// ---- 127 --------------------------------------------------------------------

void LtIpSegment::setSlice(const byte* data, int length)
{
    if (data == nullptr || length <= 0)
        _slice.clear();
    else
        _slice.assign(data, data + length);
}

bool LtIpSegment::parseFields(ByteReader& in)
{
    const int requestId = in.u16(); // [D] 4 request id
    const int number = in.u8();     // [D] 6 segment number from 0
    const int flags = in.u8();      // [D] 7 flags, bit 0 last
    if (!in.ok()) return false;
    const int length = in.remaining();
    const byte* slice = in.view(length); // [D] 8 slice
    if (slice == nullptr) return false;
    _requestId = requestId;
    _number = number;
    _flags = flags;
    _slice.assign(slice, slice + length);
    return true;
}

void LtIpSegment::buildFields(ByteWriter& w) const
{
    w.u16(static_cast<unsigned>(_requestId));
    w.u8(static_cast<unsigned>(_number));
    w.u8(static_cast<unsigned>(_flags));
    putBytes(w, _slice);
}

void LtIpSegment::dumpFields(std::string& out) const
{
    dumpLine(out, "Request ID", static_cast<unsigned long>(_requestId));
    dumpLine(out, "Segment", static_cast<unsigned long>(_number));
    dumpLine(out, "Last", isLast() ? 1ul : 0ul);
    dumpLine(out, "Slice bytes", static_cast<unsigned long>(_slice.size()));
}

// ---- 241 / 242 --------------------------------------------------------------

bool LtIpTimeSynch::parseFields(ByteReader& in)
{
    const uint32_t responseDateTime = in.u32(); // [P ip852-packets] 4 response date time
    const uint32_t requestStamp = in.u32();     // [P ip852-packets] 8 request time stamp
    const uint32_t responseStamp = in.u32();    // [P ip852-packets] 12 response time stamp
    if (!in.ok()) return false;
    _responseDateTime = responseDateTime;
    _requestStamp = requestStamp;
    _responseStamp = responseStamp;
    return true;
}

void LtIpTimeSynch::buildFields(ByteWriter& w) const
{
    w.u32(_responseDateTime);
    w.u32(_requestStamp);
    w.u32(_responseStamp);
}

void LtIpTimeSynch::dumpFields(std::string& out) const
{
    dumpLine(out, "Date time response", _responseDateTime);
    dumpLine(out, "Time stamp request", _requestStamp);
    dumpLine(out, "Time stamp response", _responseStamp);
}

} // namespace lonstack
