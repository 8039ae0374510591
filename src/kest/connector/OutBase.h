#pragma once

#include "kest/base/KestApi.h"
#include "kest/base/Task.h"

#include <condition_variable>
#include <mutex>

namespace kest {
namespace rest {
class RestRequest;
}
namespace connector {

// An out task: delivers every REST message the driver sends to the host. An OutFence is
// told it was reached; other messages are ignored. The task loop deletes each message
// after it was handled.
//
// offer() hands a message over without a thread hand-off where that keeps the order: when
// the task runs, takes messages on the caller's thread (handlesInPlace) and has nothing
// queued or in hand, the caller handles it; otherwise it is queued behind the others, and
// the task waits for a message handled in place before it goes on. Messages pushed into the
// queue directly are not ordered against those handled in place: a sender uses one way.
class KEST_API OutBase : public base::Task {
public:
    void process(base::Message& message) override;
    // Never takes the request over.
    virtual void processRest(rest::RestRequest& request) = 0;
    // Takes the message over, always.
    bool offer(base::Message* message);

protected:
    // Whether offer() may handle a message on the caller's thread (not by default).
    virtual bool handlesInPlace() const { return false; }

private:
    void handle(base::Message& message);

    std::mutex _turn;
    std::condition_variable _turnFree;
    unsigned _queued = 0;   // offered into the queue and not yet handled
    bool _inPlace = false;  // a caller handles one now
};

} // namespace connector
} // namespace kest
