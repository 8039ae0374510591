#pragma once

#include "kest/base/KestApi.h"
#include "kest/base/Task.h"

namespace kest {
namespace rest {
class RestRequest;
}
namespace connector {

// The in task of an MQTT connection. The connector's loop thread hands each received
// request to send(), which passes it through the task's router into the driver's queue.
class KEST_API MqttIn : public base::Task {
public:
    ~MqttIn() override;

    void process(base::Message& message) override;
    // True when the router took the request; otherwise it stays with the caller.
    bool send(rest::RestRequest* request);
};

} // namespace connector
} // namespace kest
