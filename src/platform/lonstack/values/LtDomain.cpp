/*
 * Implements a domain id with its in-use state, and the domain-table entry that combines such an
 * id with subnet, node, clone flag and key. Writing turns the entry into 15 bytes in the order id,
 * subnet, node byte, length, key; reading takes them in the same order. The node byte is a cached
 * mix of clone flag and node number, so it has to be rebuilt when either changes.
 */
#include "platform/lonstack/values/LtDomain.h"
#include "platform/lonstack/values/LtDomainConfiguration.h"

#include "platform/lonstack/values/ByteCodec.h"

#include <cstring>

namespace lonstack {

namespace {

// Bit 7 of the length byte marks an entry that is not in use [S?]; a length
// other than 0, 1, 3 or 6 reads so too.
constexpr byte kLengthNotInUse = 0x80;
// Bit 7 of the node byte is set for a normal entry and clear for a clone. [S?]
constexpr byte kNodeByteNormal = 0x80;

bool isWireDomainLength(int length) { return length == 0 || length == 1 || length == 3 || length == 6; }

} // namespace

LtDomain::LtDomain() : _id{}, _length(0), _inUse(false) {}

void LtDomain::setZeroLength()
{
    std::memset(_id, 0, MAX_LENGTH);
    _length = 0;
    _inUse = true;
}

bool LtDomain::setDomain(const byte* id, int length)
{
    if (length < 0 || length > MAX_LENGTH || (id == nullptr && length > 0)) return false;
    // The unused tail must be zero because operator== compares all MAX_LENGTH bytes; leftovers of
    // a longer id would make equal domains differ.
    std::memset(_id, 0, MAX_LENGTH);
    if (length > 0) std::memcpy(_id, id, static_cast<size_t>(length));
    _length = length;
    _inUse = true;
    return true;
}

void LtDomain::clear() { *this = LtDomain(); }

void LtDomain::get(byte* out, int& length) const
{
    length = _length;
    if (out != nullptr && _length > 0) std::memcpy(out, _id, static_cast<size_t>(_length));
}

void LtDomain::getData(byte* out) const
{
    if (out != nullptr && _length > 0) std::memcpy(out, _id, static_cast<size_t>(_length));
}

bool LtDomain::operator==(const LtDomain& other) const
{
    return _inUse == other._inUse && _length == other._length && std::memcmp(_id, other._id, MAX_LENGTH) == 0;
}

LtDomainConfiguration::LtDomainConfiguration() : LtDomainConfiguration(0) {}

LtDomainConfiguration::LtDomainConfiguration(int index)
    : _index(index), _key{}, _subnet(0), _node(0), _clone(false), _flag(0), _nodeByte(0)
{
    updateNodeByte();
}

LtDomainConfiguration::LtDomainConfiguration(int index, const LtDomain* domain, const byte* key, int subnet, int node,
                                             int flag)
    : LtDomainConfiguration(index)
{
    // A null domain leaves the default, which is not in use.
    if (domain != nullptr) _domain = *domain;
    setKey(key);
    _subnet = subnet & 0xFF;
    _node = node & 0x7F;
    _flag = flag;
    updateNodeByte();
}

void LtDomainConfiguration::getKey(byte* out) const
{
    if (out != nullptr) std::memcpy(out, _key, KEY_LENGTH);
}

void LtDomainConfiguration::setKey(const byte* key)
{
    if (key == nullptr)
        std::memset(_key, 0, KEY_LENGTH);
    else
        std::memcpy(_key, key, KEY_LENGTH);
}

void LtDomainConfiguration::updateNodeByte()
{
    // Node 5 gives 0x85 as a normal entry and 0x05 as a clone.
    _nodeByte = static_cast<byte>((_clone ? 0 : kNodeByteNormal) | (_node & 0x7F));
}

bool LtDomainConfiguration::equals(const LtDomainConfiguration& other, bool ignoreKey) const
{
    // Index, flag, node byte and the unassigned mark take no part in the comparison.
    if (!(_domain == other._domain) || _subnet != other._subnet || _node != other._node || _clone != other._clone)
        return false;
    return ignoreKey || std::memcmp(_key, other._key, KEY_LENGTH) == 0;
}

int LtDomainConfiguration::toLonTalk(byte* out, int capacity, int style) const
{
    if (style != 0) return -1;
    ByteWriter w(out, capacity);
    byte id[LtDomain::MAX_LENGTH] = {};
    int length = 0;
    _domain.get(id, length);
    // setDomain accepts every length from 0 to 6, but the wire has only four of them. A domain of
    // length 2 is therefore written with its id bytes and the length byte 0x80, and reads back as
    // unassigned.
    const bool onWire = _domain.inUse() && isWireDomainLength(length);
    w.bytes(id, LtDomain::MAX_LENGTH);                        // [S] id, zero-padded
    w.u8(static_cast<unsigned>(_subnet));                     // [S] subnet
    w.u8(_nodeByte);                                          // [S] bit 7 normal / clone [S?], bits 6-0 node
    w.u8(onWire ? static_cast<unsigned>(length) : kLengthNotInUse); // [S] length 0, 1, 3, 6; bit 7 not in use [S?]
    w.bytes(_key, WIRE_KEY_LENGTH);                           // [S] first 6 key bytes
    return w.result();
}

bool LtDomainConfiguration::fromLonTalk(const byte* data, int length, int style)
{
    if (style != 0) return false;
    ByteReader in(data, length);
    byte id[LtDomain::MAX_LENGTH];
    in.bytes(id, LtDomain::MAX_LENGTH);
    const byte subnet = in.u8();
    const byte nodeByte = in.u8();
    const byte domainLength = in.u8();
    byte key[WIRE_KEY_LENGTH];
    in.bytes(key, WIRE_KEY_LENGTH);
    // Everything is read into locals first, so input that is too short returns here before a
    // member has changed.
    if (!in.ok()) return false;

    _domain.clear();
    // A length byte of 3 is usable; 0x83 fails on bit 7 and 2 fails on the length check. Subnet,
    // node and key are still taken over in those cases.
    const bool usable = (domainLength & kLengthNotInUse) == 0 && isWireDomainLength(domainLength);
    if (usable) _domain.setDomain(id, domainLength);
    _unassigned = !usable;
    _subnet = subnet;
    _node = nodeByte & 0x7F;
    _clone = (nodeByte & kNodeByteNormal) == 0;
    _nodeByte = nodeByte;
    // The entry carries only the first half of the key, so the other half is cleared instead of
    // keeping bytes of an earlier key.
    std::memset(_key, 0, KEY_LENGTH);
    std::memcpy(_key, key, WIRE_KEY_LENGTH);
    return true;
}

} // namespace lonstack
