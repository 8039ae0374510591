#include "OXA_driver/ExplicitMessagingFB.h"

namespace kest {
namespace lon_driver {

ExplicitMessagingFB::ExplicitMessagingFB() = default;
ExplicitMessagingFB::~ExplicitMessagingFB() = default;

void ExplicitMessagingFB::updateMsgIn(const lonstack::LtMsgIn&) { ++_messages; }

void ExplicitMessagingFB::updateResponse(int32_t transactionId, bool success, const lonstack::LtRespIn* response)
{
    ++_responses;
    _lastTransactionId = transactionId;
    _lastSuccess = success;
    _lastHadResponse = response != nullptr;
}

} // namespace lon_driver
} // namespace kest
