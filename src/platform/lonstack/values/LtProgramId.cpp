/*
 * Keeps the id in an inline 8-byte array that is copied in and out. A null source clears it to all
 * zeros, the value isValid rejects.
 */
#include "platform/lonstack/values/LtProgramId.h"

#include "platform/lonstack/values/ByteCodec.h"

#include <cstring>

namespace lonstack {

LtProgramId::LtProgramId() : _data{} {}

LtProgramId::LtProgramId(const byte* data) : _data{} { setData(data); }

// A non-null source must hold at least 8 bytes.
void LtProgramId::setData(const byte* data)
{
    if (data == nullptr)
        std::memset(_data, 0, LENGTH);
    else
        std::memcpy(_data, data, LENGTH);
}

void LtProgramId::getData(byte* out) const
{
    if (out != nullptr) std::memcpy(out, _data, LENGTH);
}

bool LtProgramId::isValid() const { return !isAllZero(_data, LENGTH); }

bool LtProgramId::fromLonTalk(const byte* data, int length)
{
    // Read into a local first, so a failed read leaves the stored id unchanged.
    byte value[LENGTH];
    if (!readFixed(data, length, value, LENGTH)) return false;
    setData(value);
    return true;
}

int LtProgramId::toLonTalk(byte* out, int capacity) const { return writeFixed(out, capacity, _data, LENGTH); }

bool LtProgramId::operator==(const LtProgramId& other) const { return std::memcmp(_data, other._data, LENGTH) == 0; }

} // namespace lonstack
