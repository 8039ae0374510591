#pragma once

#include "platform/lonstack/values/LtTypes.h"

#include <cstddef>
#include <cstring>

namespace lonstack {

inline bool isAllZero(const byte* data, int length)
{
    for (int i = 0; i < length; ++i)
        if (data[i] != 0) return false;
    return true;
}

// Big-endian reads over a byte range that never go past its end. A read that
// does not fit sets the failed flag, yields 0 and leaves the position where it
// was, so a parser can read a whole record and test ok() once.
class ByteReader {
public:
    ByteReader(const byte* data, int length) : _data(data), _length(data != nullptr && length > 0 ? length : 0) {}

    bool ok() const { return !_failed; }
    int position() const { return _position; }
    int remaining() const { return _length - _position; }
    const byte* current() const { return _data + _position; }
    bool has(int count) const { return count >= 0 && count <= remaining(); }

    byte u8()
    {
        if (!take(1)) return 0;
        return _data[_position - 1];
    }
    uint16_t u16()
    {
        if (!take(2)) return 0;
        const byte* p = _data + _position - 2;
        return static_cast<uint16_t>((p[0] << 8) | p[1]);
    }
    uint32_t u32()
    {
        if (!take(4)) return 0;
        const byte* p = _data + _position - 4;
        return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
               (static_cast<uint32_t>(p[2]) << 8) | p[3];
    }
    // Copies count bytes; nothing is copied when they do not fit.
    void bytes(byte* out, int count)
    {
        if (!take(count)) return;
        if (count > 0) std::memcpy(out, _data + _position - count, static_cast<size_t>(count));
    }
    // A view of the next count bytes, or null when they do not fit.
    const byte* view(int count)
    {
        if (!take(count)) return nullptr;
        return _data + _position - count;
    }
    void skip(int count) { take(count); }

private:
    bool take(int count)
    {
        if (_failed || !has(count)) {
            _failed = true;
            return false;
        }
        _position += count;
        return true;
    }

    const byte* _data;
    int _length;
    int _position = 0;
    bool _failed = false;
};

// Big-endian writes into a fixed buffer; a write that does not fit sets the
// failed flag and writes nothing.
class ByteWriter {
public:
    ByteWriter(byte* data, int capacity) : _data(data), _capacity(data != nullptr && capacity > 0 ? capacity : 0) {}

    bool ok() const { return !_failed; }
    int position() const { return _position; }
    byte* at(int offset) { return _data + offset; }

    void u8(unsigned value)
    {
        if (take(1)) _data[_position - 1] = static_cast<byte>(value);
    }
    void u16(unsigned value)
    {
        if (!take(2)) return;
        byte* p = _data + _position - 2;
        p[0] = static_cast<byte>(value >> 8);
        p[1] = static_cast<byte>(value);
    }
    void u32(uint32_t value)
    {
        if (!take(4)) return;
        byte* p = _data + _position - 4;
        p[0] = static_cast<byte>(value >> 24);
        p[1] = static_cast<byte>(value >> 16);
        p[2] = static_cast<byte>(value >> 8);
        p[3] = static_cast<byte>(value);
    }
    void bytes(const byte* data, int count)
    {
        if (!take(count)) return;
        if (count > 0) std::memcpy(_data + _position - count, data, static_cast<size_t>(count));
    }
    void zeros(int count)
    {
        if (!take(count)) return;
        if (count > 0) std::memset(_data + _position - count, 0, static_cast<size_t>(count));
    }
    // Written length, or -1 when anything did not fit.
    int result() const { return _failed ? -1 : _position; }

private:
    bool take(int count)
    {
        if (_failed || count < 0 || count > _capacity - _position) {
            _failed = true;
            return false;
        }
        _position += count;
        return true;
    }

    byte* _data;
    int _capacity;
    int _position = 0;
    bool _failed = false;
};

// The byte form of a fixed-size record: size bytes as they are.
inline bool readFixed(const byte* data, int length, byte* out, int size)
{
    ByteReader in(data, length);
    in.bytes(out, size);
    return in.ok();
}

inline int writeFixed(byte* out, int capacity, const byte* data, int size)
{
    ByteWriter w(out, capacity);
    w.bytes(data, size);
    return w.result();
}

} // namespace lonstack
