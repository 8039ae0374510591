#pragma once

#include "OXA_driver/FileTransferContext.h"
#include "kest/base/Buffer.h"
#include "platform/lonstack/platform/OsLayer.h"
#include "platform/lonstack/values/LtUniqueId.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace lonstack {
class LtMsgIn;
}

class HostNI;

namespace kest {
namespace lon_driver {

class DriverDevice;
class LonDriver;

// Reads and writes the configuration files of remote devices, one transfer at a time:
// by direct memory access when the device names its file directory, otherwise through
// the device's file-request, file-status and file-position variables and windows of
// code-62 packets. The end goes back to the device on the driver's thread.
//
// The stack's callbacks and the timer only queue their work: every network request of a
// protocol transfer is made by the engine's own worker, so no stack thread ever waits for
// the stack lock here. The engine's lock guards its state and is never held across a
// request.
class CLWFileTransfer {
public:
    static constexpr int PACKET_SIZE = 32;
    static constexpr int WINDOW_PACKETS = 6;
    static constexpr int REQUEST_SIZE = 12;
    static constexpr int STATUS_SIZE = 27;
    static constexpr int POSITION_SIZE = 6;
    static constexpr int TIMEOUT_TICKS = 5;
    static constexpr int TICK_MS = 1000;
    static constexpr int NEXT_SECTOR_MS = 100;
    static constexpr int QUICK_POLLS = 4;
    // The largest file a directory answer may announce.
    static constexpr uint32_t MAX_FILE_SIZE = 1u << 20;
    static constexpr int QUICK_POLL_MS = 20;

    // Protocol states.
    enum State {
        INITIAL = 0,
        WAIT_FOR_RECEIVER = 1,
        LOOKUP_UNDERWAY = 4,
        FAILED = 6,
        CANNOT_OPEN = 8,
        NO_SUCH_FILE = 9,
        EXCHANGING = 12,
        SEEK_WAIT = 13,
        SENDING_RANDOM = 14,
        RECEIVING_RANDOM = 15,
    };
    // Stop statuses; 0 and 64 are successes.
    enum Stop {
        STOP_DONE = 0,
        STOP_CANNOT_OPEN = 2,
        STOP_NO_SUCH_FILE = 3,
        STOP_SEND_FAILED = 5,
        STOP_PACKET_FAILED = 6,
        STOP_WINDOW_SEQUENCE = 7,
        STOP_STATUS_ADDRESS = 9,
        STOP_SEEK_REFUSED = 10,
        STOP_RECEIVED = 64,
    };

    // What the end of a transfer handed to its device.
    struct Report {
        int32_t fileIndex = -1;
        bool success = false;
        bool write = false;
        FileTransferContext::RangeList ranges;
        base::Buffer data;
        int stopStatus = -1; // -1 for a transfer that never ran the protocol
    };

    CLWFileTransfer();
    ~CLWFileTransfer();
    CLWFileTransfer(const CLWFileTransfer&) = delete;
    CLWFileTransfer& operator=(const CLWFileTransfer&) = delete;

    // Transfers the context's ranges of the device's file; the end reaches the device's
    // EndFileTransferLMFile. Nothing happens without a device.
    void StartFileTransfer(DriverDevice* device, const FileTransferContext& context);
    // No transfer runs: the next may start.
    bool isIdle() const;

    // From the host node's file-transfer callbacks, on the stack's threads.
    void HandleMsgArrives(const lonstack::LtMsgIn& message);
    void HandleMsgComplete(bool success);
    void HandleRespArrives(int32_t code);

    // Every report, after the device had it (for observers such as tests).
    void setReportListener(std::function<void(const Report&)> listener);
    int getState() const;

    int32_t getArrivedCount() const { return _arrived; }
    int32_t getCompletedCount() const { return _completed; }
    int32_t getResponseCount() const { return _responses; }

private:
    using Task = std::function<void()>;

    // --- worker and timer ---
    void post(Task task);
    void workerLoop();
    static void timerExpired(void* self);
    void startTimer(int ms, bool recurrent); // the lock is held
    void stopTimer();                        // the lock is held
    void onTimer(uint64_t generation);

    // --- requests, each under the stack lock for its own duration ---
    // Whom the requests go to, and how.
    struct Link {
        lonstack::LtUniqueId target;
        int32_t txTimer;
        int32_t retries;
        bool authenticated;
    };
    Link link() const; // takes the lock
    bool withHost(const std::function<bool(HostNI&)>& request) const;
    bool sendVariable(int32_t selector, const uint8_t* value, int length);
    // The bytes copied, or -1.
    int fetchVariable(int32_t index, uint8_t* value, int length);
    bool readMemory(int address, uint8_t* bytes, int count);
    bool sendRequest();
    bool sendPosition();
    void requestFileStatusAsync(); // the lock is held
    void requestFileStatus();

    // --- direct access (on the caller's thread) ---
    bool directAccess();
    bool directRead(uint32_t address);
    bool directWrite(uint32_t address);
    bool disableObjects();
    bool enableObjects();
    bool sendObjectRequest(int32_t id, uint8_t request);
    bool readObjectStatus(uint8_t* status);
    bool takeOffline();
    bool bringOnline();
    bool resetAndWait();
    bool queryNodeState(int& state, int& resetCause);

    // --- protocol; the lock is held unless said otherwise ---
    void StartTransfer();
    void HandleNvUpdateFileStatus(const uint8_t* status);
    bool statusAddressMatches(const uint8_t* status) const;
    void openTransfer();
    void clearWindow();
    void positionFromRange();
    void setReplyAddress();
    void sendNextPacket(); // takes the lock itself
    void processPacket(const lonstack::LtMsgIn& message, int& respondWith);
    void onMsgComplete(bool success);
    bool checkTimeout();
    void StopTransfer(int status);
    void StopTransferTask(int status);
    void FileTransferReady(bool success); // on the driver's thread
    void finish(DriverDevice* device);    // report and go idle; the lock is not held
    void deliver(DriverDevice* device, const Report& report);
    // The values of the device's data points in this file, taken at the start; put into
    // the buffer with the lock held.
    void collectDataPointValues(const DriverDevice& device);
    void fillFromDataPoints();
    bool isWriteProper(const DriverDevice& device, const FileTransferContext& context) const;
    DriverDevice* findDevice() const;

    mutable std::mutex _mutex;

    // Network variables of the target: selectors for writes, indexes for reads.
    int32_t _fileRequestSelector = -1;
    int32_t _fileStatusIndex = -1;
    int32_t _filePositionSelector = -1;
    int32_t _fileDirectoryIndex = -1;
    int32_t _objectRequestIndex = -1;
    int32_t _objectStatusIndex = -1;
    int32_t _objectRequestSelector = -1;

    FileTransferContext _context;
    FileTransferContext::RangeList _ranges;
    size_t _range = 0;
    std::array<uint8_t, REQUEST_SIZE> _request{};
    std::array<uint8_t, STATUS_SIZE> _status{};
    std::array<uint8_t, POSITION_SIZE> _position{};
    bool _ready = false;
    bool _done = true;
    bool _write = false;
    bool _readBeforeWrite = false;
    lonstack::LtUniqueId _target;
    int32_t _subnet = 0;
    // The host node's own domain 0, as the receiver of a write must name it.
    std::array<uint8_t, 6> _ownDomain{};
    int _ownDomainLength = -1;
    int32_t _ownSubnet = 0;
    int32_t _ownNode = 0;
    std::vector<std::pair<uint32_t, base::Buffer>> _dpValues;
    int32_t _node = 0;
    int32_t _txTimer = 512;
    int32_t _retries = 3;
    bool _authenticated = false;
    int64_t _deviceId = -1;
    LonDriver* _driver = nullptr;
    uint32_t _expectedSize = 0;
    uint32_t _offset = 0;
    uint32_t _bytesLeft = 0;
    int _state = INITIAL;
    int _ticks = 0;
    int _handle = -1;
    bool _stopping = false;
    int _lastStop = -1;
    uint8_t _requestType = 0;
    uint8_t _window = 0;
    uint8_t _packet = 0;
    bool _complete = false;
    bool _windowEnd = false;
    uint8_t _packetsInWindow = 0;
    bool _inFlight = false;
    bool _sendPending = false;
    bool _rangeStart = false; // the next packet may open any window: a fresh range
    int32_t _lastPacketLength = 0;
    std::array<std::array<uint8_t, PACKET_SIZE>, WINDOW_PACKETS> _packets{};
    std::function<void(const Report&)> _listener;

    // The timer: the watchdog runs on the stack's clock; stale expiries are told apart.
    lonstack::WDOG_ID _watchdog;
    int _timerMs = 0;
    bool _timerRecurrent = false;
    uint64_t _timerGeneration = 0;
    bool _pollQueued = false;
    int _quickPolls = 0;

    // The worker: one thread the engine owns and joins.
    std::mutex _queueMutex;
    std::condition_variable _queueSignal;
    std::deque<Task> _tasks;
    bool _quit = false;
    std::thread _worker;
    // Reports posted to the driver's thread check that the engine still exists.
    std::shared_ptr<CLWFileTransfer*> _alive;

    std::atomic<int32_t> _arrived{0};
    std::atomic<int32_t> _completed{0};
    std::atomic<int32_t> _responses{0};
};

} // namespace lon_driver
} // namespace kest
