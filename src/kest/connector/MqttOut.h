#pragma once

#include "kest/base/KestApi.h"
#include "kest/connector/OutBase.h"
#include "kest/connector/StopSignal.h"

#include <chrono>

namespace kest {
namespace connector {

class MqttSender;

// The out task of an MQTT connection: publishes each message through the sender. A
// message the sender took (also one it keeps until the broker is back) is never
// published again; one it refused is tried again while the sender says that may help,
// and later messages wait behind it.
class KEST_API MqttOut : public OutBase {
public:
    static constexpr long maxRetries = 30;

    ~MqttOut() override;

    void processRest(rest::RestRequest& request) override;
    // Also cuts short a wait between retries (the message is then lost).
    void stop() override;

    // Not owned; set before the task starts.
    void setSender(MqttSender* sender) { _sender = sender; }
    MqttSender* getSender() const { return _sender; }
    // The pause after a failed publish (1 s).
    void setRetryDelay(std::chrono::milliseconds delay) { _retryDelay = delay; }

protected:
    // The sender is safe to call from any thread, one at a time.
    bool handlesInPlace() const override { return true; }

private:
    MqttSender* _sender = nullptr;
    std::chrono::milliseconds _retryDelay{1000};
    StopSignal _stop;
};

} // namespace connector
} // namespace kest
