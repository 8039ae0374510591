#pragma once

#include "kest/base/KestApi.h"
#include "kest/base/Task.h"

namespace kest {
namespace rest {
class RestRequest;
}
namespace connector {

// An out task: delivers every REST message the driver sends to the host. An OutFence is
// told it was reached; other messages are ignored. The task loop deletes each message
// after it was handled.
class KEST_API OutBase : public base::Task {
public:
    void process(base::Message& message) override;
    // Never takes the request over.
    virtual void processRest(rest::RestRequest& request) = 0;
};

} // namespace connector
} // namespace kest
