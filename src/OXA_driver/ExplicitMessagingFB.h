#pragma once

#include "kest/driver/Fb.h"

#include <cstdint>
#include <memory>
#include <string>

namespace lonstack {
class LtMsgIn;
class LtRespIn;
}

namespace kest {
namespace json {
class Value;
}
namespace lon_driver {

class DriverDp;
class ExplicitMessagingTask;

// The block of the network interface through which the host exchanges explicit messages
// with devices: a write of its message-out data point sends one message on the block's own
// task; what arrives at the interface, and the outcome of each sent message, update its
// message-in and response data points. Data points are told by their value type.
class ExplicitMessagingFB : public driver::Fb {
public:
    static const std::string str_msgOutType;   // ".../8001030000000000-3/UCPTmsgOut"
    static const std::string str_msgInType;    // ".../8001030000000000-3/UCPTmsgIn"
    static const std::string str_responseType; // ".../8001030000000000-3/UCPTresponse"

    ExplicitMessagingFB();
    ~ExplicitMessagingFB() override;

    // The task starts once the block has a driver.
    void afterCreate() override;
    void onDpDatUpdate(const std::string& dpId, driver::Dp& dp) override;

    void updateMsgIn(const lonstack::LtMsgIn& message);
    // `response` null when none came.
    void updateResponse(int32_t transactionId, bool success, const lonstack::LtRespIn* response);

    ExplicitMessagingTask* getTask() const { return _task.get(); }

private:
    // Every data point of the value type receives the raw value, converted by its type.
    void report(const std::string& valueType, const uint8_t* raw, size_t size, const char* what);

    std::unique_ptr<ExplicitMessagingTask> _task;
};

} // namespace lon_driver
} // namespace kest
