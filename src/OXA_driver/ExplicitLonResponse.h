#pragma once

#include "OXA_driver/LonMessage.h"
#include "platform/lonstack/values/LtMsgIn.h"

#include <cstdint>

namespace kest {
namespace lon_driver {

// The outcome of an explicit message the driver sent, with the response when one came.
class ExplicitLonResponse : public LonMessage {
public:
    // A null record gives hasResponse false.
    ExplicitLonResponse(int32_t id, bool ok, const lonstack::LtRespIn* in)
        : transactionId(id), success(ok), hasResponse(in != nullptr)
    {
        if (in) response = *in;
    }

    int32_t transactionId;
    bool success;
    bool hasResponse;
    // Valid only with hasResponse.
    lonstack::LtRespIn response;
};

} // namespace lon_driver
} // namespace kest
