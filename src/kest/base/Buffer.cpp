/*
 * Implements a byte array that owns its storage, with a size in use and a reserved capacity.
 * Appending, replacing and resizing share one pattern: work in place while the capacity suffices,
 * otherwise allocate a larger block, copy, free the old one and only then update the members. A
 * _reserved of 0 means that nothing is owned, which is the test made before each delete.
 */
#include "kest/base/Buffer.h"

#include <cstring>
#include <new>

namespace kest {
namespace base {

namespace {

constexpr uint64_t kMaxSize = 0xFFFFFFFFu;

// Capacity for n needed bytes: n + n / 2, or exactly n when that does not fit in 32 bits.
uint32_t grownCapacity(uint32_t n)
{
    // Added in 64 bits so that the sum can't wrap: 10 gives 15, while 3000000000 would give
    // 4500000000 and therefore stays as it is.
    uint64_t grown = uint64_t(n) + n / 2;
    return grown > kMaxSize ? n : uint32_t(grown);
}

// Sizes are 32-bit: a total beyond that can never be allocated.
uint32_t checkedSum(uint32_t a, uint32_t b)
{
    uint64_t sum = uint64_t(a) + b;
    if (sum > kMaxSize) throw std::bad_alloc();
    return uint32_t(sum);
}

} // namespace

Buffer::Buffer() : _reserved(0), _size(0), _data(nullptr) {}

Buffer::Buffer(const Buffer& other) : Buffer()
{
    setData(other._data, other._size);
}

Buffer::Buffer(uint32_t n) : Buffer()
{
    if (n == 0) return;
    // The members are set only after new succeeds. If it throws, the destructor still runs,
    // because the delegated constructor has finished, and finds _reserved 0.
    _data = new uint8_t[n]();
    _reserved = _size = n;
}

Buffer::Buffer(const uint8_t* p, uint32_t n) : Buffer()
{
    if (n == 0) return;
    _data = new uint8_t[n];
    if (p)
        std::memcpy(_data, p, n);
    else
        std::memset(_data, 0, n);
    _reserved = _size = n;
}

Buffer::~Buffer()
{
    if (_reserved != 0) delete[] _data;
}

Buffer& Buffer::operator=(const Buffer& other)
{
    if (this != &other) setData(other._data, other._size);
    return *this;
}

bool Buffer::operator==(const Buffer& other) const
{
    return _size == other._size && (_size == 0 || std::memcmp(_data, other._data, _size) == 0);
}

bool Buffer::operator!=(const Buffer& other) const
{
    return !(*this == other);
}

bool Buffer::operator<(const Buffer& other) const
{
    if (_size != other._size) return _size < other._size;
    return _size != 0 && std::memcmp(_data, other._data, _size) < 0;
}

Buffer Buffer::operator+(const Buffer& other) const
{
    uint32_t total = checkedSum(_size, other._size);
    Buffer result(total);
    if (_size) std::memcpy(result._data, _data, _size);
    if (other._size) std::memcpy(result._data + _size, other._data, other._size);
    return result;
}

Buffer& Buffer::operator+=(const Buffer& other)
{
    // Self-append is safe: the old storage stays valid until the bytes are copied.
    return append(other._data, other._size);
}

Buffer& Buffer::append(uint8_t byte)
{
    return append(&byte, 1);
}

Buffer& Buffer::append(const uint8_t* p, uint32_t n)
{
    if (n == 0) return *this;
    uint32_t total = checkedSum(_size, n);
    // With 10 bytes used and reserved, appending 4 makes total 14, which doesn't fit, so a block
    // of 21 is allocated.
    if (total <= _reserved) {
        if (p)
            std::memmove(_data + _size, p, n);
        else
            std::memset(_data + _size, 0, n);
    } else {
        uint32_t capacity = grownCapacity(total);
        uint8_t* block = new uint8_t[capacity];
        if (_size) std::memcpy(block, _data, _size);
        if (p)
            std::memcpy(block + _size, p, n);
        else
            std::memset(block + _size, 0, n);
        // Freed only after both copies, since p may point into the old block.
        if (_reserved != 0) delete[] _data;
        _data = block;
        _reserved = capacity;
    }
    _size = total;
    return *this;
}

void Buffer::setData(const uint8_t* p, uint32_t n)
{
    if (!p || n == 0) {
        clear();
        return;
    }
    if (n <= _reserved) {
        // The source may overlap the destination when it starts inside this storage, which memcpy
        // doesn't allow.
        if (containsPointer(p))
            std::memmove(_data, p, n);
        else
            std::memcpy(_data, p, n);
    } else {
        // Allocate before freeing so that a failed allocation keeps the content,
        // and so that a source inside the old storage is still readable.
        uint32_t capacity = grownCapacity(n);
        uint8_t* block = new uint8_t[capacity];
        std::memcpy(block, p, n);
        if (_reserved != 0) delete[] _data;
        _data = block;
        _reserved = capacity;
    }
    _size = n;
}

void Buffer::setSize(uint32_t n)
{
    if (n == _size) return;
    // Keeps the storage for reuse, whereas setData with no bytes frees it.
    if (n == 0) {
        _size = 0;
        return;
    }
    if (n > _reserved) {
        uint32_t capacity = grownCapacity(n);
        uint8_t* block = new uint8_t[capacity]();
        if (_size) std::memcpy(block, _data, _size);
        if (_reserved != 0) delete[] _data;
        _data = block;
        _reserved = capacity;
    } else if (n > _size) {
        // Bytes past the old size can hold content from before an earlier shrink, so they are
        // zeroed here.
        std::memset(_data + _size, 0, n - _size);
    }
    _size = n;
}

void Buffer::setZero()
{
    if (_data && _reserved != 0) std::memset(_data, 0, _reserved);
}

void Buffer::clear()
{
    // Freeing must come first, since release() drops the pointer and the capacity.
    if (_reserved != 0) delete[] _data;
    release();
}

void Buffer::release()
{
    _reserved = 0;
    _size = 0;
    _data = nullptr;
}

bool Buffer::containsPointer(const uint8_t* p) const
{
    return _data && _reserved != 0 && p && p >= _data && p < _data + _reserved;
}

} // namespace base
} // namespace kest
