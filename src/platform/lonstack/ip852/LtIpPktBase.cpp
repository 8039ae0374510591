/*
 * Turns received bytes into packet objects and back, with the header and the body handled in
 * separate steps. A receiver calls create with the type and vendor code, then parse on the result,
 * which reads the header and gives the rest to the virtual parseBody. Building runs the other way:
 * size() is worked out first, because the header carries the packet size and is written before the
 * body. LtIpDatedPkt puts the date time in front and leaves the remaining bytes to its subclasses.
 */
#include "platform/lonstack/ip852/LtIpPktBase.h"

#include "platform/lonstack/ip852/LtIpPackets.h"
#include "platform/lonstack/ip852/LtIpVendorPackets.h"

namespace lonstack {

LtIpPktBase::LtIpPktBase(int type) : LtIpPktHeader(type) {}

std::unique_ptr<LtIpPktBase> LtIpPktBase::create(int type, int vendorCode)
{
    switch (type) {
    case LT_IP_DATA: return std::make_unique<LtIpData>();
    case LT_IP_DEV_REGISTER:
    case LT_IP_DEV_CONFIGURE: return std::make_unique<LtIpDevRegister>(type);
    case LT_IP_CHAN_MEMBERS: return std::make_unique<LtIpChanMembers>();
    case LT_IP_RESPONSE: return std::make_unique<LtIpResponse>();
    case LT_IP_CHAN_ROUTING: return std::make_unique<LtIpChanRouting>();
    case LT_IP_REQ_CHAN_ROUTING:
        // Only vendor code 1 means that a port follows the 12 request bytes; any other code gets
        // the plain request, which does not expect those 4 bytes.
        if (vendorCode == VENDOR_PROJECT) return std::make_unique<LtIpReqVndChnRouting>();
        return std::make_unique<LtIpRequest>(type);
    case LT_IP_REQ_STATISTICS:
    case LT_IP_REQ_DEV_CONFIG:
    case LT_IP_REQ_CHAN_MEMBERS: return std::make_unique<LtIpRequest>(type);
    case LT_IP_STATISTICS: return std::make_unique<LtIpPktStats>();
    case LT_IP_SEGMENT: return std::make_unique<LtIpSegment>();
    case LT_IP_TIME_SYNCH_REQ:
    case LT_IP_TIME_SYNCH_RESP: return std::make_unique<LtIpTimeSynch>(type);
    case LT_IP_VND_CONFIG: return std::make_unique<LtIpVndConfig>();
    case LT_IP_VND_CONFIG_REQ: return std::make_unique<LtIpVndConfigRequest>();
    case LT_IP_VND_CONTROL: return std::make_unique<LtIpVndControl>();
    case LT_IP_VND_VERSION: return std::make_unique<LtIpVndVersion>();
    case LT_IP_VND_VERSION_REQ: return std::make_unique<LtIpVndVersionRequest>();
    case LT_IP_VND_MODE: return std::make_unique<LtIpVndMode>();
    case LT_IP_VND_MODE_REQ: return std::make_unique<LtIpVndModeRequest>();
    case LT_IP_VND_DEVICE_ID: return std::make_unique<LtIpVndDeviceId>();
    case LT_IP_VND_DEVICE_ID_REQ: return std::make_unique<LtIpReqVndDeviceId>();
    // Send lists and their requests end up here too, so create returns an object for every type
    // and callers get no null.
    default: return std::make_unique<LtIpPktBase>(type);
    }
}

bool LtIpPktBase::parse(const byte* data, int length)
{
    // A failed parse leaves the header and the opaque body as they were.
    LtIpPktHeader previous = *this;
    // These copies cover the header and _body only. Fields of derived classes are not restored, so
    // a parseFields override should store its values only once all of them have been read.
    std::vector<byte> previousBody = _body;
    const int headerLength = parseHeader(data, length);
    if (headerLength >= 0) {
        // getPacketSize() is the value parseHeader has just stored. With a 20-byte header, a
        // packet size of 36 and 52 bytes received, the body reader sees 16 bytes and the last 16
        // stay out of reach.
        ByteReader in(data + headerLength, getPacketSize() - headerLength);
        if (parseBody(in) && in.ok()) return true;
    }
    static_cast<LtIpPktHeader&>(*this) = previous;
    _body.swap(previousBody);
    return false;
}

int LtIpPktBase::size() const { return headerSize() + bodySize(); }

int LtIpPktBase::build(byte* out, int capacity) const
{
    const int total = size();
    if (total > MAX_PACKET_SIZE || capacity < total) return -1;
    ByteWriter w(out, capacity);
    buildHeader(w, total);
    buildBody(w);
    // Catches a bodySize() that disagrees with buildBody: the header already carries total, so
    // such a packet would state a wrong size.
    return w.result() == total ? total : -1;
}

void LtIpPktBase::dump(std::string& out) const
{
    if (isProjectLayout()) out += "[project layout]\n";
    // Uses the size the packet would have if built now, since the stored packet size is set by
    // parsing only.
    dumpHeader(out, size());
    dumpBody(out);
}

void LtIpPktBase::setBody(const byte* data, int length)
{
    if (data == nullptr || length <= 0)
        _body.clear();
    else
        _body.assign(data, data + length);
}

bool LtIpPktBase::parseBody(ByteReader& in)
{
    const int length = in.remaining();
    const byte* data = in.view(length);
    if (data == nullptr) return false;
    _body.assign(data, data + length);
    return true;
}

int LtIpPktBase::bodySize() const { return static_cast<int>(_body.size()); }

void LtIpPktBase::buildBody(ByteWriter& w) const { w.bytes(_body.data(), static_cast<int>(_body.size())); }

void LtIpPktBase::dumpBody(std::string& out) const { dumpBytesLine(out, "Body", _body.data(), _body.size()); }

bool LtIpDatedPkt::parseBody(ByteReader& in)
{
    const uint32_t dateTime = in.u32(); // [P ip852-packets] date time, seconds since 1900
    // The date time is stored after the fields have parsed, so a failure in them keeps the old
    // one.
    if (!in.ok() || !parseFields(in)) return false;
    _dateTime = dateTime;
    return in.ok();
}

void LtIpDatedPkt::buildBody(ByteWriter& w) const
{
    w.u32(_dateTime);
    buildFields(w);
}

void LtIpDatedPkt::dumpBody(std::string& out) const
{
    dumpLine(out, "Date time", _dateTime);
    dumpFields(out);
}

} // namespace lonstack
