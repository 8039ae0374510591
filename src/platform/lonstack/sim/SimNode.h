#pragma once

#include "platform/lonstack/sim/CallLog.h"
#include "platform/lonstack/sim/SimDescription.h"
#include "platform/lonstack/sim/SimFaults.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lonstack {

class LtDeviceStack;
class LtLogicalChannel;

namespace sim {

class SimDevice;
class SimHalf;

// A simulated field device, or a router, on the in-process network. A device
// is an ordinary device stack with a small application of its own, and a
// router two router halves: network management, duplicate detection and
// timing are those of the engine. Adds no thread. Thread-safe.
class SimNode {
public:
    SimNode(NodeSpec spec, CallLog& log);
    ~SimNode();
    SimNode(const SimNode&) = delete;
    SimNode& operator=(const SimNode&) = delete;

    // Registers the node (a router's far half on farChannel) under the
    // application indexes given, with the tables of its description.
    bool start(LtLogicalChannel* channel, LtLogicalChannel* farChannel, int index, int farIndex, std::string& error);
    void stop();
    bool isRunning() const { return _running.load(); }

    const std::string& name() const { return _spec.name; }
    const NodeSpec& spec() const { return _spec; }
    FaultSet& faults() { return _faults; }

    // Writes a variable's value; an output is propagated then. LT_NOT_FOUND
    // for an unknown name, LT_INVALID_PARAMETER for a wrong length, LT_NOT_READY
    // while a busy fault refuses it.
    LtErrorType setNv(const std::string& nv, const std::vector<byte>& value);
    bool getNv(const std::string& nv, std::vector<byte>& out) const;
    // The node state byte: bits 2-0 the state, bit 3 soft offline.
    bool setState(int state);
    bool pressServicePin();
    // Bytes of the node's memory (zero where never written).
    std::vector<byte> memory(int address, int count) const;
    // The device, or the near half of a router; null before start.
    LtDeviceStack* stack();
    LtDeviceStack* farStack();

private:
    void schedulePin(uint64_t atMs);

    const NodeSpec _spec;
    CallLog& _log;
    FaultSet _faults;
    std::unique_ptr<SimDevice> _device;
    std::unique_ptr<SimHalf> _near;
    std::unique_ptr<SimHalf> _far;
    std::atomic<bool> _running{false};
    std::mutex _pinMutex;
    uint64_t _pinTimer = 0;
    bool _pinStopping = false;
};

} // namespace sim
} // namespace lonstack
