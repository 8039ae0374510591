#pragma once

#include "kest/base/KestApi.h"

#include <cstdint>
#include <string>

namespace kest {
namespace base {

// The 8-byte program id of a LON device, byte 0 first. All zero is the empty id.
class KEST_API ProgId {
public:
    // Index of the byte holding the channel type.
    static const int ChannelIdPos = 6;

    ProgId();
    // All zero when the text is not accepted by set.
    explicit ProgId(const std::string& text);
    ProgId(const ProgId& other) = default;
    ProgId(ProgId&& other) = default;
    ProgId& operator=(const ProgId& other) = default;
    ProgId& operator=(ProgId&& other) = default;

    bool operator==(const ProgId& other) const;
    bool operator<(const ProgId& other) const;
    // Equal except in the channel-type byte.
    bool isCompatibleWith(const ProgId& other) const;
    bool isValid() const;
    bool isStandardProgId() const;
    int getChannelId() const;
    uint32_t getSize() const { return 8; }
    const uint8_t* getData() const { return _data; }

    // Copies 8 bytes; a null pointer changes nothing.
    void set(const uint8_t* p);
    // Hexadecimal digit pairs, any other character skipped; accepted only when
    // exactly 8 bytes result, else false and the id unchanged.
    bool set(const std::string& text);

    std::string toString() const;
    std::string toString(const std::string& separator) const;
    // The resource prefix: a leading hex digit 9 reads as 8.
    std::string getPrefix() const;

private:
    uint8_t _data[8];
};

} // namespace base
} // namespace kest
