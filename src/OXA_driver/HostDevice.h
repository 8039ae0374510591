#pragma once

#include "OXA_driver/FileXfer.h"
#include "platform/lonstack/platform/OsLayer.h"
#include "platform/lonstack/stack/LtaBase.h"
#include "platform/lonstack/values/LtUniqueId.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace lonstack {
class LtLogicalChannel;
}

namespace kest {
namespace lon_driver {

// A LonTalk node the driver runs itself to stand in for a field device. To the network it
// is a device with its network variables and files; to the driver it reports its variables
// as data points, and every value, read and write, through the host-device callbacks.
//
// The registry of host devices is guarded by the process-wide stack lock: whoever finds one
// by its index holds that lock for as long as it uses it.
class HostDevice : public lonstack::LtaBase, public FileXfer, private FileXferOwner {
public:
    // One network variable of the device.
    struct NvSpec {
        std::string name;
        int32_t length = 1;
        int32_t standardType = 0;
        bool output = false;
        uint32_t flags = 0;
        std::string selfDoc;
        // 0 for a single variable.
        int32_t arraySize = 0;
    };

    // Flags of a variable that the device polls when it is read or written (a bound input).
    static constexpr uint32_t POLLED_FLAG = 0x20;
    // How often a refused propagation is tried again, 1 ms apart.
    static constexpr int PROPAGATE_RETRIES = 2500;
    // A variable whose self-documentation holds "?" may change its length up to the most
    // a message carries.
    static constexpr uint32_t CHANGEABLE_FLAGS = 0x200080;
    static constexpr int32_t CHANGEABLE_MAX_LENGTH = 228;
    static constexpr const char* DEFAULT_XIF = "./config/import/Default.xif";

    // Registers the node under the index (its Neuron ID set for that index beforehand) with
    // the variables in their order; the program id is 8 bytes.
    HostDevice(int32_t index, lonstack::LtLogicalChannel* channel, const std::vector<NvSpec>& nvs,
               const uint8_t* programId);
    // Registers the node under the index with what the interface file describes: its
    // numbers, variables, files and program id (null: the default file).
    HostDevice(int32_t index, lonstack::LtLogicalChannel* channel, const char* xifPath);
    ~HostDevice() override;

    // The caller holds the stack lock (GetLonTalkStackLock) while it uses the answer.
    static HostDevice* findByIndex(int32_t index);

    int32_t getIndex() const { return _index; }
    lonstack::LtErrorType getRegistrationResult() const { return _registration; }
    const lonstack::LtUniqueId& getOwnUniqueId() const { return _ownId; }
    bool isReady() const { return _ready.load() != 0; }
    // Elements of the variables it was built with.
    int32_t getNvCount() const { return _nvCount; }

    // Reports every variable (array elements one by one) through the add callback.
    void announceNvs();
    // True when the read was started or answered through the read callback.
    bool readNv(int32_t nvIndex);
    // False for an unknown variable, and for an output the stack would not send. The value
    // takes the variable's current length.
    bool writeNv(int32_t nvIndex, const uint8_t* data, int32_t length);

    // Dynamic variables: 0 on success, -1 on failure.
    int createNv(int32_t nvIndex, int32_t length, int32_t type, const char* name, bool output);
    int deleteNv(int32_t nvIndex);
    // Unchanged: 0; unknown or above the variable's maximum: -1. Only a variable of
    // changeable length changes.
    int setNvLength(int32_t nvIndex, int32_t length);

    // The variable that holds the file directory's address (-1: none).
    void setStateNvIndex(int32_t nvIndex);
    int32_t getStateNvIndex() const { return _stateNvIndex.load(); }
    // The variables of the file transfer protocol and the node object (-1: none).
    void setFileNvIndexes(int32_t request, int32_t status, int32_t position, int32_t objectRequest,
                          int32_t objectStatus);

    // --- the stack's calls ---
    void reset() override;
    void offline() override { _ready.store(0); }
    void online() override { _ready.store(1); }
    void nvUpdateOccurs(lonstack::LtNetworkVariable* nv, int arrayIndex, lonstack::LtIncomingAddress* address) override;
    void nvUpdateCompletes(lonstack::LtNetworkVariable* nv, int arrayIndex, bool success) override;
    void nvAdded(lonstack::LtNetworkVariable* nv) override;
    void nvChanged(lonstack::LtNetworkVariable* nv, int kind) override;
    // Only reported: the stack frees the variable afterwards.
    void nvDeleted(lonstack::LtNetworkVariable* nv) override;
    void msgArrives(lonstack::LtMsgIn* message) override;
    void msgCompletes(lonstack::LtMsgTag* tag, bool success) override;
    void respArrives(lonstack::LtMsgTag* tag, lonstack::LtRespIn* response) override;
    bool readMemory(int address, lonstack::byte* data, int length) override;
    bool writeMemory(int address, const lonstack::byte* data, int length) override;

private:
    // --- what the file server needs of the device ---
    lonstack::LtMsgOut* fileMsgAlloc(bool priority) override;
    bool fileMsgSend(lonstack::LtMsgOut* message) override;
    lonstack::LtRespOut* fileRespAlloc(lonstack::LtMsgIn* request) override;
    void fileRespSend(lonstack::LtRespOut* response) override;
    bool fileDomainConfig(lonstack::LtDomainConfiguration& out) override;
    void writeFileStatus(const uint8_t* record, int32_t length) override;
    void writeObjectStatus(const uint8_t* value, int32_t length) override;
    void armFileTimer(int32_t ms) override;
    void fileRegionWritten(int32_t fileIndex, int32_t offset, int32_t length, const uint8_t* data) override;
    static void continuationExpired(void* self);
    // Writes a value into one of the file server's variables when it has one.
    void writeServerNv(int32_t nvIndex, const uint8_t* value, int32_t length);

    // Defines and registers the node from the interface file.
    void buildFromXif(const char* path);
    // Once registered: the Neuron ID the callbacks name it by.
    void readOwnId();
    // Callbacks may come from here on, and the node goes on the network.
    void endOfDefinition();
    void enterRegistry();
    // Through the add callback; an element of an array as "name[i]".
    void reportNv(lonstack::LtNetworkVariable& nv, int arrayIndex);
    void reportValue(lonstack::LtNetworkVariable& nv, int arrayIndex, int sourceSubnet = 0, int sourceNode = 0);
    bool callbacksAllowed() const { return _ready.load() != 0 && !_defining.load(); }
    // A bound input that the device polls.
    static bool isPolledInput(const lonstack::LtNetworkVariable& nv, int arrayIndex);

    std::atomic<bool> _defining{true};
    int32_t _index;
    lonstack::LtUniqueId _ownId;
    lonstack::LtErrorType _registration = lonstack::LT_NO_ERROR;
    std::atomic<int32_t> _stateNvIndex{-1};
    std::atomic<int32_t> _fileRequestNv{-1};
    std::atomic<int32_t> _fileStatusNv{-1};
    std::atomic<int32_t> _filePositionNv{-1};
    std::atomic<int32_t> _objectRequestNv{-1};
    std::atomic<int32_t> _objectStatusNv{-1};
    lonstack::WDOG_ID _continuation;
    std::atomic<int32_t> _ready{0};
    int32_t _nvCount = 0;
};

} // namespace lon_driver
} // namespace kest
