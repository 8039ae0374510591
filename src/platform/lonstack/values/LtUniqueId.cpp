/*
 * Holds a six-byte id and converts it to and from raw buffers, integers and wire bytes. The
 * pointer constructor and fromLonTalk both store through setData.
 */
#include "platform/lonstack/values/LtUniqueId.h"

#include "platform/lonstack/values/ByteCodec.h"

#include <cstring>

namespace lonstack {

const LtUniqueId LtUniqueId::m_emptyId;

LtUniqueId::LtUniqueId() : _data{} {}

LtUniqueId::LtUniqueId(const byte* data) : _data{} { setData(data); }

void LtUniqueId::getData(byte* out) const
{
    if (out != nullptr) std::memcpy(out, _data, LENGTH);
}

void LtUniqueId::setData(const byte* data)
{
    if (data == nullptr)
        std::memset(_data, 0, LENGTH);
    else
        std::memcpy(_data, data, LENGTH);
}

// Fills from the last byte backwards: 0x020000000001 becomes 02 00 00 00 00 01. Bits 48 to 63 are
// dropped.
void LtUniqueId::set(uint64_t value)
{
    for (int i = LENGTH - 1; i >= 0; --i) {
        _data[i] = static_cast<byte>(value);
        value >>= 8;
    }
}

bool LtUniqueId::isEmpty() const { return isAllZero(_data, LENGTH); }

bool LtUniqueId::fromLonTalk(const byte* data, int length)
{
    // A local buffer takes the read first, so a failed read leaves the id unchanged.
    byte value[LENGTH];
    if (!readFixed(data, length, value, LENGTH)) return false;
    setData(value);
    return true;
}

int LtUniqueId::toLonTalk(byte* out, int capacity) const { return writeFixed(out, capacity, _data, LENGTH); }

bool LtUniqueId::operator==(const LtUniqueId& other) const { return std::memcmp(_data, other._data, LENGTH) == 0; }

// Compares from byte 0, so the order is that of the 48-bit number.
bool LtUniqueId::operator<(const LtUniqueId& other) const { return std::memcmp(_data, other._data, LENGTH) < 0; }

} // namespace lonstack
