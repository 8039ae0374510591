#pragma once

#include <atomic>
#include <cstdint>

namespace lonstack {
class LtMsgIn;
}

namespace kest {
namespace lon_driver {

// LonWorks file transfers with remote devices. The stack's callbacks hand it their packets
// directly, on the stack's threads; for now it counts what it is handed.
class CLWFileTransfer {
public:
    CLWFileTransfer();
    ~CLWFileTransfer();
    CLWFileTransfer(const CLWFileTransfer&) = delete;
    CLWFileTransfer& operator=(const CLWFileTransfer&) = delete;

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
