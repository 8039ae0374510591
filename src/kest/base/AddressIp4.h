#pragma once

#include "kest/base/KestApi.h"

#include <cstdint>
#include <string>

namespace kest {
namespace base {

// An IPv4 address in dotted-quad order (byte 0 is the first number).
class KEST_API AddressIp4 {
public:
    AddressIp4();
    // Copies 4 bytes; a null pointer gives 0.0.0.0.
    explicit AddressIp4(const uint8_t* p);
    // 0.0.0.0 when the text is no address.
    explicit AddressIp4(const std::string& text);
    AddressIp4(const AddressIp4& other) = default;
    AddressIp4(AddressIp4&& other) = default;
    AddressIp4& operator=(const AddressIp4& other) = default;
    AddressIp4& operator=(AddressIp4&& other) = default;

    bool operator==(const AddressIp4& other) const;
    bool operator!=(const AddressIp4& other) const;
    bool operator<(const AddressIp4& other) const;

    // Four numbers of at most three digits each, below 256, joined by single
    // dots; what follows the fourth is ignored. Unchanged on failure.
    bool fromString(const std::string& text);
    std::string toString() const;
    void clear();

private:
    uint8_t _data[4];
};

} // namespace base
} // namespace kest
