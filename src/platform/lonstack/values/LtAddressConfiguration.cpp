#include "platform/lonstack/values/LtAddressConfiguration.h"

#include "platform/lonstack/values/ByteCodec.h"
#include "platform/lonstack/values/LtTimerCode.h"

namespace lonstack {

namespace {

bool fits(int value, int maximum) { return value >= 0 && value <= maximum; }

} // namespace

LtAddressConfiguration::LtAddressConfiguration() : LtAddressConfiguration(0) {}

LtAddressConfiguration::LtAddressConfiguration(int index)
    : _index(index), _type(LT_ADDRESS_UNBOUND), _domainIndex(0), _node(0), _subnet(0), _group(0), _member(0),
      _size(0), _retry(0), _rptTimer(0), _rcvTimer(0), _txTimer(0), _maxResponses(0), _backlog(0), _proxies(0)
{
}

int LtAddressConfiguration::toLonTalk(byte* out, int capacity, int form) const
{
    if (form != 1 && form != 2) return -1;
    if (!fits(_domainIndex, 1) || !fits(_retry, 15)) return -1;
    const unsigned domainBit = _domainIndex != 0 ? 0x80u : 0u;
    const unsigned repeat = static_cast<unsigned>(LtTimerCode::encodeTx(_rptTimer) << 4) | static_cast<unsigned>(_retry);
    const unsigned tx = static_cast<unsigned>(LtTimerCode::encodeTx(_txTimer));
    byte entry[FORM1_SIZE] = {};
    switch (_type) {
    case LT_ADDRESS_UNBOUND: // [S] all zero
        break;
    case LT_ADDRESS_GROUP:
        if (!fits(_size, 127) || !fits(_member, 127) || !fits(_group, 255)) return -1;
        entry[0] = static_cast<byte>(0x80u | static_cast<unsigned>(_size));   // [P binding-tables] bit 7 group, size
        entry[1] = static_cast<byte>(domainBit | static_cast<unsigned>(_member)); // [P binding-tables] domain, member
        entry[2] = static_cast<byte>(repeat);                                 // [P binding-tables] rpt code, retry
        entry[3] = static_cast<byte>(static_cast<unsigned>(LtTimerCode::encodeRcv(_rcvTimer) << 4) | tx); // [P] rcv, tx
        entry[4] = static_cast<byte>(_group);                                 // [P binding-tables] group
        break;
    case LT_ADDRESS_SUBNET_NODE:
        if (!fits(_node, 127) || !fits(_subnet, 255)) return -1;
        entry[0] = 0x01;                                                      // [P binding-tables]
        entry[1] = static_cast<byte>(domainBit | static_cast<unsigned>(_node)); // [P binding-tables] domain, node
        entry[2] = static_cast<byte>(repeat);                                 // [P binding-tables] rpt code, retry
        entry[3] = static_cast<byte>(tx);                                     // [P binding-tables] tx code
        entry[4] = static_cast<byte>(_subnet);                                // [P binding-tables] subnet
        break;
    case LT_ADDRESS_BROADCAST:
    case LT_ADDRESS_BROADCAST_GROUP:
        if (!fits(_backlog, 63) || !fits(_maxResponses, 15) || !fits(_subnet, 255)) return -1;
        entry[0] = 0x03;                                                        // [P binding-tables]
        entry[1] = static_cast<byte>(domainBit | static_cast<unsigned>(_backlog)); // [S] domain, backlog
        entry[2] = static_cast<byte>(repeat);                                   // [P binding-tables] rpt code, retry
        entry[3] = static_cast<byte>(static_cast<unsigned>(_maxResponses << 4) | tx); // [S] max responses, tx
        entry[4] = static_cast<byte>(_subnet);                                  // [P binding-tables] subnet, 0 = domain
        break;
    case LT_ADDRESS_TURNAROUND:
        entry[0] = 0x00;                      // [P binding-tables]
        entry[1] = 0x01;                      // [P binding-tables]
        entry[2] = static_cast<byte>(repeat); // [P binding-tables] rpt code, retry
        entry[3] = static_cast<byte>(tx);     // [P binding-tables] tx code
        break;
    default: // unique id, group acknowledgement and local have no table form
        return -1;
    }
    ByteWriter w(out, capacity);
    w.bytes(entry, FORM1_SIZE);
    if (form == 2) {
        if (!fits(_proxies, 255)) return -1;
        w.zeros(3);                                  // [P binding-tables] bytes 5-7
        w.u8(static_cast<unsigned>(_proxies));       // [P binding-tables] proxies
        w.u8(0);                                     // [P binding-tables] byte 9
    }
    return w.result();
}

bool LtAddressConfiguration::fromLonTalk(const byte* data, int length, int form)
{
    if (form != 1 && form != 2) return false;
    ByteReader in(data, length);
    byte e[FORM2_SIZE] = {};
    in.bytes(e, form == 1 ? FORM1_SIZE : FORM2_SIZE);
    if (!in.ok()) return false;

    LtAddressConfiguration result(_index);
    if (form == 2) result._proxies = e[8];
    const int domainIndex = e[1] >> 7;
    const int rpt = LtTimerCode::decodeTx(e[2] >> 4);
    const int retry = e[2] & 0x0F;
    const int tx = LtTimerCode::decodeTx(e[3] & 0x0F);
    // Read back as the driver reads its own entries, with an all-zero type
    // byte that is not a turnaround taken as unbound.
    if ((e[0] & 0x80) != 0) {
        result._type = LT_ADDRESS_GROUP;
        result._size = e[0] & 0x7F;
        result._member = e[1] & 0x7F;
        result._group = e[4];
        result._rcvTimer = LtTimerCode::decodeRcv(e[3] >> 4);
    } else if ((e[0] & 0x3F) == 0x01) {
        result._type = LT_ADDRESS_SUBNET_NODE;
        result._node = e[1] & 0x7F;
        result._subnet = e[4];
    } else if (e[0] == 0x00) {
        if (e[1] != 0x01) {
            *this = result;
            return true;
        }
        result._type = LT_ADDRESS_TURNAROUND;
    } else {
        result._type = LT_ADDRESS_BROADCAST;
        result._backlog = e[1] & 0x3F;
        result._maxResponses = e[3] >> 4;
        result._subnet = e[4];
    }
    if (result._type != LT_ADDRESS_GROUP) result._rcvTimer = LtTimerCode::decodeRcv(0);
    if (result._type != LT_ADDRESS_TURNAROUND) result._domainIndex = domainIndex;
    result._rptTimer = rpt;
    result._retry = retry;
    result._txTimer = tx;
    *this = result;
    return true;
}

bool LtAddressConfiguration::operator==(const LtAddressConfiguration& o) const
{
    return _index == o._index && _type == o._type && _domainIndex == o._domainIndex && _node == o._node &&
           _subnet == o._subnet && _group == o._group && _member == o._member && _size == o._size &&
           _retry == o._retry && _rptTimer == o._rptTimer && _rcvTimer == o._rcvTimer && _txTimer == o._txTimer &&
           _maxResponses == o._maxResponses && _backlog == o._backlog && _proxies == o._proxies;
}

} // namespace lonstack
