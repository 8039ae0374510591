#include "platform/lonstack/values/LtProgramId.h"

#include "platform/lonstack/values/ByteCodec.h"

#include <cstring>

namespace lonstack {

LtProgramId::LtProgramId() : _data{} {}

LtProgramId::LtProgramId(const byte* data) : _data{} { setData(data); }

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
    ByteReader in(data, length);
    byte value[LENGTH];
    in.bytes(value, LENGTH);
    if (!in.ok()) return false;
    setData(value);
    return true;
}

int LtProgramId::toLonTalk(byte* out, int capacity) const
{
    ByteWriter w(out, capacity);
    w.bytes(_data, LENGTH);
    return w.result();
}

bool LtProgramId::operator==(const LtProgramId& other) const { return std::memcmp(_data, other._data, LENGTH) == 0; }

} // namespace lonstack
