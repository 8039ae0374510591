#pragma once

#include "kest/base/KestApi.h"
#include "kest/driver/BusCommunicationStrategy.h"

#include <cstdint>
#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <set>

namespace kest {
namespace json {
class Value;
}
namespace driver {

// The driver's default strategy. Host reads and writes go to the high-priority queue;
// polls, heartbeats, throttled writes and re-issued reads to the low one. The high
// queue is served first, redundant calls of one data point are collapsed, and after the
// bus interface refused a call nothing goes out until continueCalls.
//
// Per data point at most one low read, one low write and one read in all are queued;
// only high writes accumulate. Everything runs on the driver's thread.
class KEST_API BusCommunicationStrategy_HiLoPrio : public BusCommunicationStrategy {
public:
    struct KEST_API QueueElement {
        QueueElement() = default;
        QueueElement(int64_t rid, bool isWrite, bool isLow, int32_t timeLimit);
        // A copy copies the value.
        QueueElement(const QueueElement& other);
        QueueElement& operator=(const QueueElement& other);
        QueueElement(QueueElement&&) = default;
        QueueElement& operator=(QueueElement&&) = default;
        ~QueueElement();

        // Whether the time limit (above 0) has passed since the element was queued.
        bool isExpired() const;

        int64_t rid = 0;
        bool isWrite = false;
        bool isLow = false;
        // Milliseconds from `created`; 0 or below: no limit.
        int32_t timeLimit = -1;
        // Monotonic; zero for reads.
        timespec created{};
        // Writes only.
        std::unique_ptr<json::Value> value;
        // Identifies the element while the bus interface runs: it may answer at once and
        // so change the queues under the loop.
        uint64_t seq = 0;
        // A newer value was taken while the element was being written.
        bool rewritten = false;
    };
    typedef std::list<QueueElement> Queue;

    BusCommunicationStrategy_HiLoPrio();
    BusCommunicationStrategy_HiLoPrio(const BusCommunicationStrategy_HiLoPrio&) = default;
    BusCommunicationStrategy_HiLoPrio(BusCommunicationStrategy_HiLoPrio&&) = default;
    BusCommunicationStrategy_HiLoPrio& operator=(const BusCommunicationStrategy_HiLoPrio&) = default;
    BusCommunicationStrategy_HiLoPrio& operator=(BusCommunicationStrategy_HiLoPrio&&) = default;
    // Queued calls are freed without a report.
    ~BusCommunicationStrategy_HiLoPrio() override;

    // Every queued call of the data point is cancelled and reported as failed.
    void removeForRID(int64_t rid) override;
    // The data point's queued reads are dropped without a report.
    void removeReadsForRID(int64_t rid) override;
    void continueCalls() override;
    // timeLimit in milliseconds; -1 for none.
    void writeToBus(Dp& dp, bool lowPrio, int32_t timeLimit, const json::Value& value) override;
    void readFromBus(Dp& dp, bool lowPrio) override;

    // Past the queues; the bus interface's answer.
    bool readFromBusDirectly(Dp& dp);
    bool writeToBusDirectly(Dp& dp, const json::Value& value);

    size_t getHiCount() const { return _hiQueue.size(); }
    size_t getLoCount() const { return _loQueue.size(); }
    const Queue& getHiQueue() const { return _hiQueue; }
    const Queue& getLoQueue() const { return _loQueue; }
    bool isWaiting() const { return _waiting; }

protected:
    void addQueueElement(QueueElement element);
    void processQueues();
    // True when the element is done (executed or discarded), false when refused.
    bool executeQueueElement(QueueElement& element);
    void waitForContinue();
    void removeHi(Queue::iterator position);
    void removeLo(Queue::iterator position);
    void writesInc(int64_t rid);
    void writesDec(int64_t rid);
    bool writesHas(int64_t rid) const;

private:
    void remove(Queue& queue, Queue::iterator position);
    // The first (or last) queued write of the data point; end() when none.
    static Queue::iterator firstWrite(Queue& queue, int64_t rid);
    static Queue::iterator lastWrite(Queue& queue, int64_t rid);
    void addLowWrite(QueueElement& element);

    Queue _hiQueue;
    Queue _loQueue;
    std::set<int64_t> _readSet;
    std::set<int64_t> _lowWriteSet;
    std::map<int64_t, int32_t> _writeCount;
    bool _waiting = false;
    bool _processing = false;
    uint64_t _nextSeq = 1;
};

} // namespace driver
} // namespace kest
