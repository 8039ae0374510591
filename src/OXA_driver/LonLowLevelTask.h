#pragma once

#include "OXA_driver/HostCallbacks.h"
#include "kest/base/Task.h"

#include <cstdint>
#include <functional>

namespace lonstack {
class LtMsgIn;
class LtRespIn;
}

namespace kest {
namespace base {
class Message;
class MessageQueue;
}
namespace lon_driver {

class DpDataMessage;
class LonDriver;

// The task that performs the data points' reads and writes on the LonTalk stack, one at a
// time: internal variables through the host device, devices on the network through the
// host network interface. What comes back, and everything else the stack reports on its
// own threads, arrives through the callbacks below, which only build a message and post it
// to the driver's queue. Where they deliver (the driver's queue and the driver) is set by
// the driver before any callback can run and cleared, under the same lock the callbacks
// hold while they post, before the driver goes.
class LonLowLevelTask : public base::Task {
public:
    // Router tables move in four segments of 8 bytes.
    static constexpr int ROUTER_TABLE_SIZE = 32;
    static constexpr int ROUTER_SEGMENT_SIZE = 8;
    static constexpr int ROUTER_SEGMENTS = 4;
    static constexpr int ROUTER_READ_TIMER_MS = 512;
    // The router mode that initialises the forwarding tables from the stored ones.
    static constexpr int ROUTER_MODE_INIT_SUBNETS = 1;

    LonLowLevelTask();
    ~LonLowLevelTask() override;

    void process(base::Message& message) override;

    // Stores where the callbacks deliver, installs both tables and the stack's report
    // callback, and sets the report level from the log level.
    static void setCallbacks(base::MessageQueue* driverQueue, LonDriver* driver);
    // Only when they still name this driver; a callback posting meanwhile finishes first.
    static void clearCallbacks(const LonDriver* driver);
    // Into the driver's queue; a message that cannot be posted (no queue, refused) is
    // deleted and the answer is false.
    static bool postToDriver(base::Message* message);
    // Runs `use` on the driver while the targets cannot be cleared; false without a driver.
    static bool withDriver(const std::function<void(LonDriver&)>& use);
    static base::MessageQueue* getDriverQueue();

    static const HostDeviceCallbacks HostDeviceCallbacksTable;
    static const HostNiCallbacks HostNiCallbacksTable;

    // --- the host device's callbacks ---
    static void InternalAddDpCallback(const uint8_t* neuronId, const char* name, const char* description,
                                      int32_t length, bool output, uint16_t standardType, int32_t nvIndex,
                                      uint32_t attributes);
    static void InternalDeleteDpCallback(const uint8_t* neuronId, int32_t nvIndex);
    static void InternalReadDataCallback(const uint8_t* neuronId, int32_t nvIndex, const uint8_t* data,
                                         int32_t length, bool success, int32_t, int32_t);
    static void InternalWriteDataCallback(const uint8_t* neuronId, int32_t nvIndex, const uint8_t* data,
                                          int32_t length, bool success, int32_t, int32_t);
    static void FTPregionReceivedCallback(const uint8_t* neuronId, int32_t fileIndex, int32_t offset, int32_t length,
                                          const uint8_t* data);

    // --- the host network interface's callbacks ---
    static void ExternalDataCallback(int32_t transactionId, const uint8_t* data, int32_t length, int32_t, int32_t,
                                     bool success, bool update);
    static void ExternalUpdateFailCallback(int32_t transactionId);
    static void ServicePinReceivedCallback(const uint8_t* sourceNeuronId, const uint8_t* record, int32_t length);
    static void ExplicitMessageArrivesCallback(const lonstack::LtMsgIn* message);
    static void ExplicitResponseArrivesCallback(int32_t transactionId, bool success,
                                                const lonstack::LtRespIn* response);
    static void fileTransferMsgCompleteCallback(bool success);
    static void fileTransferPacketCallback(const lonstack::LtMsgIn* message);
    static void fileTransferWindowCallback(int32_t value);

    // The result of an external request.
    static void dpDataCallback(int32_t transactionId, bool success, const uint8_t* data, int32_t length);
    // The stack's reports: to the host's system log when they are urgent.
    static void reportCallback(const char* text);
    // 2 at log level debug, else 1.
    static int reportLevelFor(int logLevel);

private:
    void onReadDp(DpDataMessage& message);
    void onReadDpRouter(DpDataMessage& message);
    void onWriteDp(DpDataMessage& message);
    void onWriteDpRouter(DpDataMessage& message);
};

} // namespace lon_driver
} // namespace kest
