#pragma once

#include "platform/lonstack/engine/LonTalkNode.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace lonstack {
namespace sim {

// One thing a simulated node did or saw.
struct CallRecord {
    // Messages and answers on the wire, and what the node did with them.
    static constexpr const char* MESSAGE = "message";
    static constexpr const char* ACK = "ack";
    static constexpr const char* RESPONSE = "response";
    static constexpr const char* CHALLENGE = "challenge";
    static constexpr const char* AUTH_REPLY = "authReply";
    static constexpr const char* REMINDER = "reminder";
    static constexpr const char* DROPPED = "dropped";
    static constexpr const char* NV_WRITE = "nvWrite";
    static constexpr const char* MEMORY_WRITE = "memoryWrite";
    static constexpr const char* STATE = "state";
    static constexpr const char* SERVICE_PIN = "servicePin";
    static constexpr const char* RESET = "reset";

    uint64_t t = 0;            // ms since the log's origin
    std::string node;
    std::string direction;     // "rx", "tx", or empty for an event of the node itself
    std::string event;         // one of the names above
    std::string service;       // "ackd", "unackdRpt", "unackd", "request"; empty for answers and events
    int tid = -1;
    int code = -1;
    int sub = -1;              // first data byte of 0x60, 0x70 and 0x7E
    std::string data;          // hex, without the code byte; key bytes as "**"
    std::string source;
    std::string destination;
    bool duplicate = false;
    std::string fault;         // the fault applied, empty for none
    std::string nv;            // a variable's name (nvWrite)
    int index = -1;            // a variable's index (nvWrite), an address (memoryWrite), a state (state)

    // The record as one JSON object on one line.
    std::string toJson() const;
};

using CallFilter = std::function<bool(const CallRecord&)>;

// The records of a network: in memory, and as JSON lines in a file. Records
// are added on the stack's threads. Thread-safe. Memory keeps the newest
// records only, so that a network left running does not grow without end;
// the file keeps them all.
class CallLog {
public:
    static constexpr size_t DEFAULT_CAPACITY = 100000;

    CallLog();
    ~CallLog();
    CallLog(const CallLog&) = delete;
    CallLog& operator=(const CallLog&) = delete;

    // Appends every record from now on to path (mode 0600); false when it
    // cannot be opened.
    bool openFile(const std::string& path);
    void closeFile();

    // Times of records count from here (the platform clock, ms); at first
    // from the log's making.
    void setOrigin(uint64_t ms);
    // record.t holds the platform clock when it happened.
    void add(CallRecord record);
    void clear();
    // The most records memory holds (at least 1); beyond it the oldest
    // quarter goes.
    void setCapacity(size_t records);
    std::vector<CallRecord> calls(const CallFilter& filter = nullptr) const;
    // Waits, bounded by real time, until done holds for the records. On time
    // out, seen (when given) receives the last records as text.
    bool waitFor(const std::function<bool(const std::vector<CallRecord>&)>& done, int timeoutMs,
                 std::string* seen = nullptr) const;
    // At least count records that filter takes.
    bool waitForCount(const CallFilter& filter, size_t count, int timeoutMs, std::string* seen = nullptr) const;

    // A record of a frame a node observed.
    static CallRecord fromTraffic(const std::string& node, const LtTrafficEvent& event);

private:
    // Drops the oldest records beyond the capacity; the lock is held.
    void trim();

    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<CallRecord> _records;
    size_t _capacity = DEFAULT_CAPACITY;
    uint64_t _originMs = 0;
    int _fd = -1;
};

} // namespace sim
} // namespace lonstack
