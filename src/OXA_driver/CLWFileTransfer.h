#pragma once

#include <atomic>
#include <cstdint>

namespace lonstack {
class LtMsgIn;
}

namespace kest {
namespace lon_driver {

class DriverDevice;
class FileTransferContext;

// LonWorks file transfers with remote devices. The stack's callbacks hand it their packets
// directly, on the stack's threads; for now it counts what it is handed.
class CLWFileTransfer {
public:
    CLWFileTransfer();
    ~CLWFileTransfer();
    CLWFileTransfer(const CLWFileTransfer&) = delete;
    CLWFileTransfer& operator=(const CLWFileTransfer&) = delete;

    // Transfers the context's ranges of the device's file; the end reaches the device's
    // EndFileTransferLMFile. Nothing happens without a device or a host node.
    void StartFileTransfer(DriverDevice* device, const FileTransferContext& context);
    // No transfer runs: the next may start.
    bool isIdle() const { return true; }

    void HandleMsgArrives(const lonstack::LtMsgIn& message);
    void HandleMsgComplete(bool success);
    void HandleRespArrives(int32_t code);

    int32_t getArrivedCount() const { return _arrived; }
    int32_t getCompletedCount() const { return _completed; }
    int32_t getResponseCount() const { return _responses; }

private:
    std::atomic<int32_t> _arrived{0};
    std::atomic<int32_t> _completed{0};
    std::atomic<int32_t> _responses{0};
};

} // namespace lon_driver
} // namespace kest
