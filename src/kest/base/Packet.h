#pragma once

#include "kest/base/KestApi.h"

#include "kest/base/Buffer.h"

#include <cstdint>

namespace kest {
namespace base {

// Byte order of the multi-byte values of a Packet.
enum Endianess : int32_t {
    BigEndian = 0,    // most significant byte first; the default
    LittleEndian = 1, // least significant byte first; the host's order
};

// A Buffer with a read/write position and a byte order. Writes grow the
// buffer as needed; reads of too few remaining bytes return false and change
// nothing. 0 <= pos <= size always holds.
class KEST_API Packet {
public:
    Packet();
    explicit Packet(Endianess endianess);
    explicit Packet(const Buffer& buffer);
    Packet(const uint8_t* p, uint32_t n);
    Packet(Endianess endianess, const uint8_t* p, uint32_t n);
    Packet(const Packet& other);
    Packet& operator=(const Packet& other);
    virtual ~Packet();

    void add(int8_t value);
    void add(uint8_t value);
    void add(int16_t value);
    void add(uint16_t value);
    void add(int32_t value);
    void add(uint32_t value);
    void add(int64_t value);
    void add(uint64_t value);
    void add(float value);
    void add(double value);
    // b's bytes (zeros when its storage is null)
    void add(const Buffer& b);
    // The first min(b's size, n) bytes of b, then zeros up to n bytes in all.
    void add(const Buffer& b, uint32_t n);
    // n bytes from p (zeros when p is null); reversed: p[i] lands at pos + n - 1 - i.
    void addBytes(const uint8_t* p, uint32_t n, bool reverse);
    void addFill(uint8_t value, uint32_t n);

    bool peek(int8_t& value) const;
    bool peek(uint8_t& value) const;
    bool peek(int16_t& value) const;
    bool peek(uint16_t& value) const;
    bool peek(int32_t& value) const;
    bool peek(uint32_t& value) const;
    bool peek(int64_t& value) const;
    bool peek(uint64_t& value) const;
    bool peek(float& value) const;
    bool peek(double& value) const;

    bool read(int8_t& value);
    bool read(uint8_t& value);
    bool read(int16_t& value);
    bool read(uint16_t& value);
    bool read(int32_t& value);
    bool read(uint32_t& value);
    bool read(int64_t& value);
    bool read(uint64_t& value);
    bool read(float& value);
    bool read(double& value);

    // Copies n bytes at pos into p; reversed: byte pos + i lands at p[n - 1 - i].
    bool peekBytes(uint8_t* p, uint32_t n, bool reverse) const;
    // Appends the bytes to the end of out.
    bool peekBytes(Buffer& out, uint32_t n, bool reverse) const;
    // Writes the bytes into out at out's position; out must not be this packet.
    bool peekBytes(Packet& out, uint32_t n, bool reverse) const;
    bool readBytes(uint8_t* p, uint32_t n, bool reverse);
    bool readBytes(Buffer& out, uint32_t n, bool reverse);
    bool readBytes(Packet& out, uint32_t n, bool reverse);

    const Buffer& getBuffer() const { return _buffer; }
    uint32_t getSize() const { return _buffer.getSize(); }
    uint32_t getPos() const { return _pos; }
    uint32_t getRestSize() const { return _buffer.getSize() - _pos; }
    bool isEnd() const { return _pos == _buffer.getSize(); }
    Endianess getEndianess() const { return _endianess; }
    static Endianess getHostByteOrder() { return LittleEndian; }

    bool setPos(uint32_t pos);
    bool movePos(int32_t delta);
    void moveToEnd();
    void rewind();
    // Frees the bytes and rewinds; the order is kept unless given.
    void reset();
    void reset(Endianess endianess);

private:
    // Makes room for k bytes at pos and returns where they go.
    uint8_t* reserveAtPos(uint32_t k);
    bool hasRest(uint32_t k) const { return k <= _buffer.getSize() - _pos; }
    template <typename T> void addValue(T value);
    template <typename T> bool peekValue(T& value) const;
    template <typename T> bool readValue(T& value);

    Endianess _endianess;
    uint32_t _pos;
    Buffer _buffer;
};

} // namespace base
} // namespace kest
