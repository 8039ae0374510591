/*
 * Keeps one application message as a code and a data block and converts it to and from wire bytes.
 * The wire form holds no length field, so reading takes the data length from the total.
 */
#include "platform/lonstack/values/LtApdu.h"

#include "platform/lonstack/values/ByteCodec.h"

#include <algorithm>
#include <cstring>

namespace lonstack {

LtApdu::LtApdu() : _code(0), _length(0), _data{} {}

bool LtApdu::setData(const byte* data, int length)
{
    if (length < 0 || length > LT_MAX_APDU_DATA || (data == nullptr && length > 0)) return false;
    if (length > 0) std::memcpy(_data, data, static_cast<size_t>(length));
    _length = length;
    return true;
}

int LtApdu::getData(byte* out, int capacity) const
{
    if (out == nullptr || capacity <= 0) return 0;
    const int count = std::min(capacity, _length);
    std::memcpy(out, _data, static_cast<size_t>(count));
    return count;
}

int LtApdu::toLonTalk(byte* out, int capacity) const
{
    ByteWriter w(out, capacity);
    w.u8(static_cast<unsigned>(_code));
    w.bytes(_data, _length);
    return w.result();
}

bool LtApdu::fromLonTalk(const byte* data, int length)
{
    if (data == nullptr || length < 1 || length > 1 + LT_MAX_APDU_DATA) return false;
    // The check above limits length - 1 to what setData accepts, so it cannot refuse after the
    // code has been replaced.
    _code = data[0];
    return setData(data + 1, length - 1);
}

} // namespace lonstack
