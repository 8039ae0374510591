#pragma once

#include "kest/base/MessageRouter.h"

#include <atomic>

namespace kest {
namespace base {
class Task;
}
namespace driver {
class Driver;
}
namespace runner {

// Carries every message of the in task, the out task, the persistence task and the MQTT
// connector into the driver's queue.
class MessageRouterImpl_In : public base::MessageRouter {
public:
    // Not owned.
    void setDriver(driver::Driver* driver) { _driver = driver; }
    driver::Driver* getDriver() const { return _driver; }

    // False (the message stays the caller's) while there is no driver.
    bool send(base::Message* message) override;

private:
    std::atomic<driver::Driver*> _driver{nullptr};
};

// Carries every message the driver sends: REST messages through the persistence task (when
// there is one) to the out task, and the ends of the terminate handshake.
class MessageRouterImpl_Driver : public base::MessageRouter {
public:
    // Neither is owned; the persistence task may be null.
    void setOut(base::Task* out) { _out = out; }
    void setPersistence(base::Task* persistence) { _persistence = persistence; }
    base::Task* getOut() const { return _out; }
    base::Task* getPersistence() const { return _persistence; }

    // False (the message stays the caller's) while there is no out task.
    bool send(base::Message* message) override;
    // The driver has ended: the database is closed first, when there is one; else the
    // process ends.
    bool handleTerminated();

private:
    std::atomic<base::Task*> _out{nullptr};
    std::atomic<base::Task*> _persistence{nullptr};
};

} // namespace runner
} // namespace kest
