#pragma once

#include "kest/base/KestApi.h"

#include <cassert>
#include <cstdint>

namespace kest {
namespace base {

// An owned byte array with a capacity that grows by half of what is needed,
// so that repeated appends reallocate rarely. Copies are deep; there is no
// move, so that assignment always reuses storage that is large enough.
class KEST_API Buffer {
public:
    Buffer();
    Buffer(const Buffer& other);
    // n zero bytes
    explicit Buffer(uint32_t n);
    // n bytes from p, or n zero bytes when p is null
    Buffer(const uint8_t* p, uint32_t n);
    ~Buffer();

    Buffer& operator=(const Buffer& other);

    bool operator==(const Buffer& other) const;
    bool operator!=(const Buffer& other) const;
    // Shorter is less; equal sizes compare bytewise as unsigned.
    bool operator<(const Buffer& other) const;

    Buffer operator+(const Buffer& other) const;
    Buffer& operator+=(const Buffer& other);
    Buffer& append(uint8_t byte);
    // n bytes from p, or n zero bytes when p is null
    Buffer& append(const uint8_t* p, uint32_t n);

    // i must be below getSize(): checked in the sanitizer builds only.
    uint8_t& operator[](uint32_t i)
    {
        assert(i < _size && "Buffer index out of range");
        return _data[i];
    }
    const uint8_t& operator[](uint32_t i) const
    {
        assert(i < _size && "Buffer index out of range");
        return _data[i];
    }

    uint8_t* getData() { return _data; }
    const uint8_t* getData() const { return _data; }
    uint32_t getSize() const { return _size; }
    uint32_t getReserved() const { return _reserved; }

    // Replaces the contents; a null p or n = 0 empties the buffer. p may point
    // into this buffer's own storage.
    void setData(const uint8_t* p, uint32_t n);
    // Keeps the first bytes; bytes newly brought into use are zero.
    void setSize(uint32_t n);
    // Zeroes all reserved bytes; the size is unchanged.
    void setZero();
    // Frees the storage.
    void clear();
    // Forgets the storage without freeing it; the caller owns what getData() gave.
    void release();

private:
    bool containsPointer(const uint8_t* p) const;

    uint32_t _reserved;
    uint32_t _size;
    uint8_t* _data;
};

} // namespace base
} // namespace kest
