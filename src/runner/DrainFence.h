#pragma once

#include "kest/connector/OutFence.h"
#include "kest/driver/ControlMessage.h"
#include "runner/StopRequest.h"

#include <memory>

namespace kest {
namespace runner {

// The mark a stop sends down the whole path: driver, persistence task (which hands it
// back once nothing stored is waiting or unacknowledged), out task. Once it is reached,
// every message the driver sent before it has been handed to the connection.
class DrainFence : public connector::OutFence {
public:
    explicit DrainFence(std::shared_ptr<Latch> reached) : _reached(std::move(reached)) {}
    void reached() override { _reached->set(); }

    // Set by the driver router when it hands the fence to the persistence task.
    bool passedStore = false;

private:
    std::shared_ptr<Latch> _reached;
};

// Sends a fence from the driver's thread, behind everything the driver sent so far.
class ControlMessage_fence : public driver::ControlMessage {
public:
    explicit ControlMessage_fence(std::shared_ptr<Latch> reached) : _reached(std::move(reached)) {}
    void execute(driver::Driver& driver) override;

private:
    std::shared_ptr<Latch> _reached;
};

} // namespace runner
} // namespace kest
