#pragma once

#include "kest/driver/Fb.h"

#include <cstdint>

namespace lonstack {
class LtMsgIn;
class LtRespIn;
}

namespace kest {
namespace lon_driver {

// The function block of the network interface through which the host exchanges explicit
// messages with devices. For now it keeps what arrives for it.
class ExplicitMessagingFB : public driver::Fb {
public:
    ExplicitMessagingFB();
    ~ExplicitMessagingFB() override;

    void updateMsgIn(const lonstack::LtMsgIn& message);
    // `response` null when none came.
    void updateResponse(int32_t transactionId, bool success, const lonstack::LtRespIn* response);

    int32_t getMessageCount() const { return _messages; }
    int32_t getResponseCount() const { return _responses; }
    int32_t getLastTransactionId() const { return _lastTransactionId; }
    bool getLastSuccess() const { return _lastSuccess; }
    bool getLastHadResponse() const { return _lastHadResponse; }

private:
    int32_t _messages = 0;
    int32_t _responses = 0;
    int32_t _lastTransactionId = -1;
    bool _lastSuccess = false;
    bool _lastHadResponse = false;
};

} // namespace lon_driver
} // namespace kest
