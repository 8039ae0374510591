#pragma once

#include <cstdint>
#include <string>

namespace kest {
namespace lon_driver {

// A LON domain id of up to six bytes with its length; the bytes beyond the length are 0.
// Length 0 is the zero-length domain.
class DomainId {
public:
    static constexpr uint32_t MAX_LENGTH = 6;

    DomainId();
    // At most the first six bytes; a null pointer gives the empty id.
    DomainId(const uint8_t* bytes, uint32_t length);
    // Hexadecimal digit pairs, every other character skipped; at most six bytes kept.
    explicit DomainId(const std::string& text);

    // The bytes as upper-case hexadecimal pairs with one blank between them ("12 34"), empty
    // for length 0.
    std::string toString() const;
    bool isEmpty() const { return _length == 0; }
    const uint8_t* getData() const { return _data; }
    uint32_t getLength() const { return _length; }

    // Equal lengths and equal first length bytes.
    bool operator==(const DomainId& other) const;
    bool operator!=(const DomainId& other) const { return !(*this == other); }

private:
    void set(const uint8_t* bytes, uint32_t length);

    uint8_t _data[MAX_LENGTH];
    uint32_t _length;
};

} // namespace lon_driver
} // namespace kest
