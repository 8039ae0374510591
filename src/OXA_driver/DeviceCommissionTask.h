#pragma once

#include "kest/base/Task.h"

#include <cstdint>
#include <string>

namespace kest {
namespace base {
class Message;
class MessageQueue;
}
namespace lon_driver {

class AddressTable;
class DeviceApplicationStateMessage;
class DeviceCommissionMessage;
class DeviceQueryBindingMessage;
class NeuronId;
class NvConfigTable;
class RouterCommissionMessage;

// The task that runs the long network-management procedures on field devices, one at a
// time, away from the driver's thread. Its results go to one process-wide target, the
// driver's queue.
//
// Each request of a commissioning, a router commissioning or a binding query takes the
// stack lock for itself only, so that other tasks' requests interleave; a download and an
// application-state change hold it throughout.
class DeviceCommissionTask : public base::Task {
public:
    DeviceCommissionTask();
    ~DeviceCommissionTask() override;

    void process(base::Message& message) override;

    static void setResultTarget(base::MessageQueue* queue);
    // Only when the target is still that queue; a result being posted finishes first.
    static void clearResultTarget(const base::MessageQueue* queue);
    static base::MessageQueue* getResultTarget();
    // A result that cannot be posted (no target, refused) is deleted; false then.
    static bool postResult(base::Message* message);

    // --- the procedures; each returns its success, a node state and the failing step's text ---
    static bool commissionDevice(const DeviceCommissionMessage& message, int32_t& state, std::string& error);
    static bool writeAddressTable(const DeviceCommissionMessage& message);
    static bool writeNvTable(const DeviceCommissionMessage& message);
    static bool installDomain(const DeviceCommissionMessage& message);
    // A router type other than 0 fills the message's router table with FF first.
    static bool commissionRouter(RouterCommissionMessage& message, int32_t& nearState, int32_t& farState,
                                 std::string& error);
    // Side 0 the near side, 1 the far side (through the near side's escape).
    static bool commissionRouterSide(const RouterCommissionMessage& message, int side, int32_t& state,
                                     std::string& error);
    static bool installRouterDomain(const RouterCommissionMessage& message, int side);
    static bool writeRouterTable(const RouterCommissionMessage& message, int side);
    static bool queryBinding(const DeviceQueryBindingMessage& message, NvConfigTable& nvTable,
                             AddressTable& addressTable);
    static bool readAddressTable(const DeviceQueryBindingMessage& message, AddressTable& addressTable);
    static bool readNvTable(const DeviceQueryBindingMessage& message, NvConfigTable& nvTable);
    // Posts its own result.
    static void setApplicationState(const DeviceApplicationStateMessage& message);
    // The download's result code (0 done); it reports through its own status messages.
    static int32_t download(const NeuronId& neuronId, const std::string& imagePath, int32_t txTimer,
                            int32_t retries, bool authenticated);

    // The key written with router domain entries: the same for both entries and both sides.
    static constexpr int routerDomainKeyLength = 12;
};

} // namespace lon_driver
} // namespace kest
