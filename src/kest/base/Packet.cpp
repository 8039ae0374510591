/*
 * Stores and fetches numbers and byte runs at a position inside a growable buffer. Numbers pass
 * through addValue and peekValue, which shift them byte by byte according to the packet's order,
 * so the host's own order plays no part. A write gets its place from reserveAtPos, stores there
 * and only then advances _pos; it overwrites what lies at the position and grows the buffer only
 * past its end. A read is the matching peek followed by the advance, so a failed one leaves the
 * position alone.
 */
#include "kest/base/Packet.h"

#include <cstring>
#include <functional>
#include <new>

namespace kest {
namespace base {

namespace {

// Maps a width in bytes to the unsigned type of that width, so that float and double can be
// shifted as plain bits. A type of another width does not compile.
template <size_t N> struct UnsignedOf;
template <> struct UnsignedOf<1> { using type = uint8_t; };
template <> struct UnsignedOf<2> { using type = uint16_t; };
template <> struct UnsignedOf<4> { using type = uint32_t; };
template <> struct UnsignedOf<8> { using type = uint64_t; };

// Tests against the reserved storage, not just the used size. std::less gives a total order even
// for pointers into unrelated memory, where the built-in < does not.
bool pointsInto(const Buffer& buffer, const uint8_t* p)
{
    const uint8_t* begin = buffer.getData();
    if (!begin || !p) return false;
    std::less<const uint8_t*> less;
    return !less(p, begin) && less(p, begin + buffer.getReserved());
}

} // namespace

Packet::Packet() : _endianess(BigEndian), _pos(0) {}
Packet::Packet(Endianess endianess) : _endianess(endianess), _pos(0) {}
// The position starts at 0 although bytes are present: they can be read at once, but an add
// overwrites them unless moveToEnd() comes first.
Packet::Packet(const Buffer& buffer) : _endianess(BigEndian), _pos(0), _buffer(buffer) {}
Packet::Packet(const uint8_t* p, uint32_t n) : _endianess(BigEndian), _pos(0), _buffer(p, n) {}
Packet::Packet(Endianess endianess, const uint8_t* p, uint32_t n) : _endianess(endianess), _pos(0), _buffer(p, n) {}
Packet::Packet(const Packet& other) = default;
Packet::~Packet() = default;

Packet& Packet::operator=(const Packet& other)
{
    if (this != &other) {
        _buffer = other._buffer;
        _endianess = other._endianess;
        _pos = other._pos;
    }
    return *this;
}

// Leaves _pos to the caller. With size 10 and pos 8, k = 2 fits and k = 4 grows the size to 12.
// The pointer holds only until the buffer grows again.
uint8_t* Packet::reserveAtPos(uint32_t k)
{
    // Compared as rest size so that a huge k cannot wrap around.
    if (k > _buffer.getSize() - _pos) {
        // Summed in 64 bits: an end beyond the 32-bit size throws before anything is changed.
        uint64_t end = uint64_t(_pos) + k;
        if (end > 0xFFFFFFFFu) throw std::bad_alloc();
        _buffer.setSize(uint32_t(end));
    }
    return _buffer.getData() + _pos;
}

// For the uint16_t 0x1234, big endian shifts by 8 and then 0 and stores 12 34; little endian
// stores 34 12.
template <typename T> void Packet::addValue(T value)
{
    using U = typename UnsignedOf<sizeof(T)>::type;
    U bits;
    std::memcpy(&bits, &value, sizeof(T));
    uint8_t* out = reserveAtPos(sizeof(T));
    for (size_t i = 0; i < sizeof(T); ++i) {
        size_t shift = _endianess == LittleEndian ? i : sizeof(T) - 1 - i;
        out[i] = uint8_t(uint64_t(bits) >> (8 * shift));
    }
    _pos += sizeof(T);
}

// The inverse of addValue: the bytes 12 34 give 0x12 << 8 | 0x34 = 0x1234 in big endian. When too
// few bytes remain, value stays untouched.
template <typename T> bool Packet::peekValue(T& value) const
{
    if (!hasRest(sizeof(T))) return false;
    using U = typename UnsignedOf<sizeof(T)>::type;
    const uint8_t* in = _buffer.getData() + _pos;
    uint64_t bits = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        size_t shift = _endianess == LittleEndian ? i : sizeof(T) - 1 - i;
        bits |= uint64_t(in[i]) << (8 * shift);
    }
    U narrow = U(bits);
    std::memcpy(&value, &narrow, sizeof(T));
    return true;
}

template <typename T> bool Packet::readValue(T& value)
{
    if (!peekValue(value)) return false;
    _pos += sizeof(T);
    return true;
}

void Packet::add(int8_t value) { addValue(value); }
void Packet::add(uint8_t value) { addValue(value); }
void Packet::add(int16_t value) { addValue(value); }
void Packet::add(uint16_t value) { addValue(value); }
void Packet::add(int32_t value) { addValue(value); }
void Packet::add(uint32_t value) { addValue(value); }
void Packet::add(int64_t value) { addValue(value); }
void Packet::add(uint64_t value) { addValue(value); }
void Packet::add(float value) { addValue(value); }
void Packet::add(double value) { addValue(value); }

void Packet::add(const Buffer& b)
{
    add(b, b.getSize());
}

void Packet::add(const Buffer& b, uint32_t n)
{
    if (n == 0) return;
    // The nested call gets another object than _buffer, so it goes no deeper than one level.
    if (&b == &_buffer) {
        // Growing our own buffer would move the bytes being copied.
        Buffer copy(b);
        add(copy, n);
        return;
    }
    // With 3 bytes in b and n = 5, 3 are copied and 2 zeros follow.
    uint32_t taken = b.getSize() < n ? b.getSize() : n;
    uint8_t* out = reserveAtPos(n);
    if (taken && b.getData())
        std::memcpy(out, b.getData(), taken);
    else
        taken = 0;
    std::memset(out + taken, 0, n - taken);
    _pos += n;
}

void Packet::addBytes(const uint8_t* p, uint32_t n, bool reverse)
{
    if (n == 0) return;
    // p may come from getBuffer(): growth could move its bytes, and the target could overlap them,
    // which memcpy does not allow.
    if (pointsInto(_buffer, p)) {
        Buffer copy(p, n);
        addBytes(copy.getData(), n, reverse);
        return;
    }
    uint8_t* out = reserveAtPos(n);
    if (!p)
        std::memset(out, 0, n);
    else if (!reverse)
        std::memcpy(out, p, n);
    else
        for (uint32_t i = 0; i < n; ++i) out[n - 1 - i] = p[i];
    _pos += n;
}

void Packet::addFill(uint8_t value, uint32_t n)
{
    if (n == 0) return;
    std::memset(reserveAtPos(n), value, n);
    _pos += n;
}

bool Packet::peek(int8_t& value) const { return peekValue(value); }
bool Packet::peek(uint8_t& value) const { return peekValue(value); }
bool Packet::peek(int16_t& value) const { return peekValue(value); }
bool Packet::peek(uint16_t& value) const { return peekValue(value); }
bool Packet::peek(int32_t& value) const { return peekValue(value); }
bool Packet::peek(uint32_t& value) const { return peekValue(value); }
bool Packet::peek(int64_t& value) const { return peekValue(value); }
bool Packet::peek(uint64_t& value) const { return peekValue(value); }
bool Packet::peek(float& value) const { return peekValue(value); }
bool Packet::peek(double& value) const { return peekValue(value); }

bool Packet::read(int8_t& value) { return readValue(value); }
bool Packet::read(uint8_t& value) { return readValue(value); }
bool Packet::read(int16_t& value) { return readValue(value); }
bool Packet::read(uint16_t& value) { return readValue(value); }
bool Packet::read(int32_t& value) { return readValue(value); }
bool Packet::read(uint32_t& value) { return readValue(value); }
bool Packet::read(int64_t& value) { return readValue(value); }
bool Packet::read(uint64_t& value) { return readValue(value); }
bool Packet::read(float& value) { return readValue(value); }
bool Packet::read(double& value) { return readValue(value); }

// Zero bytes succeed even with a null p or at the end of the buffer.
bool Packet::peekBytes(uint8_t* p, uint32_t n, bool reverse) const
{
    if (n == 0) return true;
    if (!p || !hasRest(n)) return false;
    const uint8_t* in = _buffer.getData() + _pos;
    // memmove, because p may point into this packet's own bytes.
    if (!reverse)
        std::memmove(p, in, n);
    else if (pointsInto(_buffer, p)) {
        // Reversing in place would destroy bytes not read yet: with 1 2 3 onto itself, p[2] = 1 is
        // written before in[2] is read, and the 3 is lost.
        Buffer reversed(n);
        for (uint32_t i = 0; i < n; ++i) reversed[n - 1 - i] = in[i];
        std::memcpy(p, reversed.getData(), n);
    } else
        for (uint32_t i = 0; i < n; ++i) p[n - 1 - i] = in[i];
    return true;
}

bool Packet::peekBytes(Buffer& out, uint32_t n, bool reverse) const
{
    if (n == 0) return true;
    // Checked before the scratch buffer is made, so an n beyond the rest allocates nothing.
    if (!hasRest(n)) return false;
    Buffer bytes(n);
    peekBytes(bytes.getData(), n, reverse);
    out += bytes;
    return true;
}

bool Packet::peekBytes(Packet& out, uint32_t n, bool reverse) const
{
    // Comes before the test for n == 0, so this packet itself is refused even for no bytes.
    if (&out == this) return false;
    if (n == 0) return true;
    if (!hasRest(n)) return false;
    // out is another packet, so our bytes stay in place while it grows.
    out.addBytes(_buffer.getData() + _pos, n, reverse);
    return true;
}

bool Packet::readBytes(uint8_t* p, uint32_t n, bool reverse)
{
    if (!peekBytes(p, n, reverse)) return false;
    _pos += n;
    return true;
}

bool Packet::readBytes(Buffer& out, uint32_t n, bool reverse)
{
    if (!peekBytes(out, n, reverse)) return false;
    _pos += n;
    return true;
}

// On success both positions move by n: out's inside addBytes, this one's here.
bool Packet::readBytes(Packet& out, uint32_t n, bool reverse)
{
    if (!peekBytes(out, n, reverse)) return false;
    _pos += n;
    return true;
}

// A pos equal to the size is valid and means the end. Anything larger would make the size - _pos
// of the rest checks wrap around.
bool Packet::setPos(uint32_t pos)
{
    if (pos > _buffer.getSize()) return false;
    _pos = pos;
    return true;
}

bool Packet::movePos(int32_t delta)
{
    // Signed 64-bit arithmetic: pos 2 with delta -3 gives -1 and is refused instead of wrapping to
    // a huge position.
    int64_t target = int64_t(_pos) + delta;
    if (target < 0 || target > int64_t(_buffer.getSize())) return false;
    _pos = uint32_t(target);
    return true;
}

void Packet::moveToEnd() { _pos = _buffer.getSize(); }
void Packet::rewind() { _pos = 0; }

// Both steps belong together: an old position over an emptied buffer would break pos <= size.
void Packet::reset()
{
    _buffer.clear();
    _pos = 0;
}

void Packet::reset(Endianess endianess)
{
    reset();
    _endianess = endianess;
}

} // namespace base
} // namespace kest
