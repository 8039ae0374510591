#pragma once

#include "OXA_driver/LonMessage.h"
#include "platform/lonstack/values/LtMsgIn.h"

#include <cstddef>
#include <cstdint>

namespace kest {
namespace lon_driver {

// The outcome of an explicit message the driver sent, with the response when one came.
class ExplicitLonResponse : public LonMessage {
public:
    // The raw value the host reads of it: tracking id (2), success, domain length, domain id
    // (6), responder's subnet and node, response code, data length (2), then the data.
    // Multi-byte fields high byte first.
    static constexpr size_t VALUE_SIZE = 243;
    static constexpr size_t TRACKING_ID = 0;
    static constexpr size_t SUCCESS = 2;
    static constexpr size_t DOMAIN_LENGTH = 3;
    static constexpr size_t DOMAIN_ID = 4;
    static constexpr size_t SUBNET = 10;
    static constexpr size_t NODE = 11;
    static constexpr size_t CODE = 12;
    static constexpr size_t DATA_LENGTH = 13;
    static constexpr size_t DATA = 15;
    static constexpr size_t MAX_DATA = VALUE_SIZE - DATA;
    // A response code with this bit answers a request as done.
    static constexpr int SUCCESS_BIT = 0x20;

    // A null record gives hasResponse false.
    ExplicitLonResponse(int32_t id, bool ok, const lonstack::LtRespIn* in)
        : transactionId(id), success(ok), hasResponse(in != nullptr)
    {
        if (in) response = *in;
    }

    // The value: without a response only the id, the success flag and a data length of 1.
    static void toValue(int32_t transactionId, bool success, const lonstack::LtRespIn* response,
                        uint8_t (&value)[VALUE_SIZE]);

    int32_t transactionId;
    bool success;
    bool hasResponse;
    // Valid only with hasResponse.
    lonstack::LtRespIn response;
};

} // namespace lon_driver
} // namespace kest
