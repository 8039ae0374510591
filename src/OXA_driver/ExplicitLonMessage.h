#pragma once

#include "OXA_driver/LonMessage.h"
#include "platform/lonstack/values/LtMsgIn.h"

#include <cstddef>
#include <cstdint>

namespace kest {
namespace lon_driver {

// An explicit message that arrived at the host network interface.
class ExplicitLonMessage : public LonMessage {
public:
    // The raw value the host reads of it: service type, domain length, domain id (6), source
    // subnet and node, code, data length (2, high byte first), then the data.
    static constexpr size_t VALUE_SIZE = 241;
    static constexpr size_t SERVICE = 0;
    static constexpr size_t DOMAIN_LENGTH = 1;
    static constexpr size_t DOMAIN_ID = 2;
    static constexpr size_t SUBNET = 8;
    static constexpr size_t NODE = 9;
    static constexpr size_t CODE = 10;
    static constexpr size_t DATA_LENGTH = 11;
    static constexpr size_t DATA = 13;
    static constexpr size_t MAX_DATA = VALUE_SIZE - DATA;

    explicit ExplicitLonMessage(const lonstack::LtMsgIn& in) : message(in) {}

    // The value of a received message; data beyond what the value holds is cut.
    static void toValue(const lonstack::LtMsgIn& in, uint8_t (&value)[VALUE_SIZE]);

    lonstack::LtMsgIn message;
};

} // namespace lon_driver
} // namespace kest
