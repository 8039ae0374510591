#pragma once

#include "kest/base/KestApi.h"

namespace kest {
namespace rest {
class RestRequest;
}
namespace connector {

// What publishes a message to the broker for an MQTT out task.
class KEST_API MqttSender {
public:
    virtual ~MqttSender() = default;
    // 0 when the message went out (or is queued to go out), else an error code. The
    // request stays the caller's.
    virtual int send(rest::RestRequest* request) = 0;
    // Whether trying the same message again may help.
    virtual bool canRetry(int /*error*/) const { return true; }
};

} // namespace connector
} // namespace kest
