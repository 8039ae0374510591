#pragma once

#include "kest/base/MessageRouter.h"
#include "runner/StopRequest.h"

#include <atomic>
#include <chrono>
#include <cstddef>

namespace kest {
namespace base {
class MessageQueue;
class Task;
}
namespace connector {
class OutBase;
}
namespace driver {
class Driver;
}
namespace runner {

// Carries every message of the in task, the out task, the persistence task and the MQTT
// connector into the driver's queue. A terminate request from the in side (a lost broker
// or host) becomes a stop of the runner when a stop is set; the store's initialised
// report is noted on its way.
class MessageRouterImpl_In : public base::MessageRouter {
public:
    // Not owned.
    void setDriver(driver::Driver* driver) { _driver = driver; }
    driver::Driver* getDriver() const { return _driver; }
    // Not owned; without one, a terminate request goes to the driver.
    void setStop(StopRequest* stop) { _stop = stop; }
    // Host requests wait while the driver's queue holds this many (0: no bound).
    void setIntakeBound(size_t bound) { _intakeBound = bound; }
    // Waiting requests go on at once (for the end of a run).
    void stopWaiting() { _stopWaiting = true; }

    // False (the message stays the caller's) while there is no driver.
    bool send(base::Message* message) override;

    // The store's report: opened (1), unusable (0), or -1 when none came in time.
    int waitStoreInited(std::chrono::milliseconds time);

private:
    std::atomic<driver::Driver*> _driver{nullptr};
    std::atomic<StopRequest*> _stop{nullptr};
    std::atomic<size_t> _intakeBound{0};
    std::atomic<bool> _stopWaiting{false};
    Latch _storeInited;
    std::atomic<bool> _storeOpened{false};
};

// Carries every message the driver sends: REST messages through the persistence task (when
// there is one) to the out task, and the ends of the terminate handshake, which it notes
// for the runner's stop.
class MessageRouterImpl_Driver : public base::MessageRouter {
public:
    // Neither is owned; the persistence task may be null.
    void setOut(base::Task* out);
    void setPersistence(base::Task* persistence) { _persistence = persistence; }
    base::Task* getOut() const { return _out; }
    base::Task* getPersistence() const { return _persistence; }
    // The driver waits while the next queue on the way out holds this many (0: no bound).
    void setBound(size_t bound) { _bound = bound; }

    // False (the message stays the caller's) while there is no out task.
    bool send(base::Message* message) override;
    // The driver has ended: noted for the stop, which goes on with the rest.
    bool handleTerminated();

    bool waitTerminated(std::chrono::milliseconds time) { return _terminated.waitFor(time); }
    bool waitClosed(std::chrono::milliseconds time) { return _closed.waitFor(time); }

private:
    // Into the out task: offered to an out task of the connectors (which may send it on
    // this thread), else pushed into its queue.
    bool toOut(base::Task& out, base::Message* message);

    std::atomic<base::Task*> _out{nullptr};
    std::atomic<connector::OutBase*> _outBase{nullptr};
    std::atomic<base::Task*> _persistence{nullptr};
    std::atomic<size_t> _bound{0};
    Latch _terminated;
    Latch _closed;
};

// Waits while the queue holds `bound` messages or more (0: no bound), until `giveUp` is set.
void waitForRoom(base::MessageQueue& queue, size_t bound, const std::atomic<bool>* giveUp = nullptr);

} // namespace runner
} // namespace kest
