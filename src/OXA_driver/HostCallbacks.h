#pragma once

#include <cstdint>

namespace lonstack {
class LtMsgIn;
class LtRespIn;
}

namespace kest {
namespace lon_driver {

// What a host device tells the plug-in, slot by slot. Every Neuron ID is the host
// device's own (6 bytes), so that the receiver knows which internal device speaks. An
// empty slot is skipped.
struct HostDeviceCallbacks {
    // A network variable was announced, added or changed.
    void (*addDp)(const uint8_t* neuronId, const char* name, const char* description, int32_t length, bool output,
                  uint16_t standardType, int32_t nvIndex, uint32_t attributes);
    void (*deleteDp)(const uint8_t* neuronId, int32_t nvIndex);
    // A read completed, or an update arrived; the last two values are not used.
    void (*readData)(const uint8_t* neuronId, int32_t nvIndex, const uint8_t* data, int32_t length, bool success,
                     int32_t, int32_t);
    // An update of a variable completed.
    void (*writeData)(const uint8_t* neuronId, int32_t nvIndex, const uint8_t* data, int32_t length, bool success,
                      int32_t, int32_t);
    void (*reset)(const uint8_t* neuronId);
    void (*online)(const uint8_t* neuronId);
    // A file-transfer region was written into one of its files.
    void (*regionReceived)(const uint8_t* neuronId, int32_t fileIndex, int32_t offset, int32_t length,
                           const uint8_t* data);
};

// What the host network interface tells the plug-in, slot by slot; the tags are the
// callers' own.
struct HostNiCallbacks {
    // A request completed (update true) or its response brought a value (update false);
    // the two values after the length are not used.
    void (*externalData)(int32_t tag, const uint8_t* data, int32_t length, int32_t, int32_t, bool success,
                         bool update);
    void (*updateFail)(int32_t tag);
    // The receiving node's own Neuron ID, and the message: Neuron ID (6) and program id (8).
    void (*servicePin)(const uint8_t* sourceNeuronId, const uint8_t* record, int32_t length);
    void (*explicitMessage)(const lonstack::LtMsgIn* message);
    void (*explicitResponse)(int32_t transactionId, bool success, const lonstack::LtRespIn* response);
    void (*fileTransferComplete)(bool success);
    void (*fileTransferPacket)(const lonstack::LtMsgIn* message);
    void (*fileTransferWindow)(int32_t value);
};

// The tables the host nodes call, installed once by the plug-in (null: none). Any thread.
void installHostCallbacks(const HostDeviceCallbacks* device, const HostNiCallbacks* ni);
const HostDeviceCallbacks* hostDeviceCallbacks();
const HostNiCallbacks* hostNiCallbacks();

} // namespace lon_driver
} // namespace kest
