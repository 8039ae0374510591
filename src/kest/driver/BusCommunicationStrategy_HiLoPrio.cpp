#include "kest/driver/BusCommunicationStrategy_HiLoPrio.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/driver/BusCallbacks.h"
#include "kest/driver/BusInterface.h"
#include "kest/driver/Dp.h"
#include "kest/driver/Driver.h"
#include "kest/json/Value.h"
#include "kest/util/DateTimeUtils.h"

#include <utility>

namespace kest {
namespace driver {

using base::Logger;
using util::DateTimeUtils;

typedef BusCommunicationStrategy_HiLoPrio HiLo;

namespace {

const char* kindOf(bool isWrite) { return isWrite ? "write" : "read"; }

Dp* findDp(int64_t rid) { return dynamic_cast<Dp*>(base::Unique::find(rid)); }

} // namespace

// ---------------------------------------------------------------- queue element

HiLo::QueueElement::QueueElement(int64_t rid_, bool isWrite_, bool isLow_, int32_t timeLimit_)
    : rid(rid_), isWrite(isWrite_), isLow(isLow_), timeLimit(timeLimit_)
{
}

HiLo::QueueElement::QueueElement(const QueueElement& other)
    : rid(other.rid), isWrite(other.isWrite), isLow(other.isLow), timeLimit(other.timeLimit), created(other.created),
      value(other.value ? new json::Value(*other.value) : nullptr), seq(other.seq), rewritten(other.rewritten)
{
}

HiLo::QueueElement& HiLo::QueueElement::operator=(const QueueElement& other)
{
    if (this != &other) {
        QueueElement copy(other);
        *this = std::move(copy);
    }
    return *this;
}

HiLo::QueueElement::~QueueElement() = default;

bool HiLo::QueueElement::isExpired() const
{
    return timeLimit > 0 && DateTimeUtils::nowMs() - DateTimeUtils::toMs(created) >= timeLimit;
}

// ---------------------------------------------------------------- strategy

HiLo::BusCommunicationStrategy_HiLoPrio() = default;
HiLo::~BusCommunicationStrategy_HiLoPrio() = default;

void HiLo::readFromBus(Dp& dp, bool lowPrio)
{
    if (Logger::debugOn())
        Logger::debug("[BusCommunicationStrategy_HiLoPrio::readFromBus][%lld][%s] %s\n",
                      static_cast<long long>(dp.getRID()), lowPrio ? "Lo" : "Hi",
                      base::LogText::excerpt(dp.getReadableName()).c_str());
    addQueueElement(QueueElement(dp.getRID(), false, lowPrio, -1));
}

void HiLo::writeToBus(Dp& dp, bool lowPrio, int32_t timeLimit, const json::Value& value)
{
    QueueElement element(dp.getRID(), true, lowPrio, timeLimit);
    element.value.reset(new json::Value(value));
    DateTimeUtils::now(element.created);
    addQueueElement(std::move(element));
}

bool HiLo::readFromBusDirectly(Dp& dp)
{
    BusInterface* bus = getBusInterface();
    return bus && bus->readDp(dp);
}

bool HiLo::writeToBusDirectly(Dp& dp, const json::Value& value)
{
    BusInterface* bus = getBusInterface();
    return bus && bus->writeDp(dp, value);
}

void HiLo::continueCalls()
{
    _waiting = false;
    if (Driver* driver = getDriver()) driver->stopContinueTimer();
    processQueues();
}

HiLo::Queue::iterator HiLo::firstWrite(Queue& queue, int64_t rid)
{
    for (auto it = queue.begin(); it != queue.end(); ++it)
        if (it->isWrite && it->rid == rid) return it;
    return queue.end();
}

HiLo::Queue::iterator HiLo::lastWrite(Queue& queue, int64_t rid)
{
    for (auto it = queue.rbegin(); it != queue.rend(); ++it)
        if (it->isWrite && it->rid == rid) return std::prev(it.base());
    return queue.end();
}

void HiLo::addQueueElement(QueueElement element)
{
    if (Logger::traceOn())
        Logger::trace("[BusCommunicationStrategy_HiLoPrio::addQueueElement][%s][%s] RID=%lld timeLimit=%ld\n",
                      element.isLow ? "LO" : "HI", kindOf(element.isWrite), static_cast<long long>(element.rid),
                      static_cast<long>(element.timeLimit));
    const int64_t rid = element.rid;
    element.seq = _nextSeq++;
    if (element.isLow && !element.isWrite) {
        // A queued read of either priority answers this one too.
        if (_readSet.insert(rid).second) _loQueue.push_back(std::move(element));
    } else if (element.isLow) {
        addLowWrite(element);
    } else if (!element.isWrite) {
        bool add = true;
        if (_readSet.count(rid)) {
            // A queued poll gives way to the host's read; a queued host read answers it.
            add = false;
            for (auto it = _loQueue.begin(); it != _loQueue.end(); ++it) {
                if (it->isWrite || it->rid != rid) continue;
                removeLo(it);
                add = true;
                break;
            }
        }
        if (add) {
            _readSet.insert(rid);
            _hiQueue.push_back(std::move(element));
        }
    } else {
        // The host's write supersedes a queued heartbeat or throttled write.
        if (_lowWriteSet.count(rid)) {
            auto it = firstWrite(_loQueue, rid);
            if (it != _loQueue.end()) removeLo(it);
            _lowWriteSet.erase(rid);
        }
        removeReadsForRID(rid);
        writesInc(rid);
        _hiQueue.push_back(std::move(element));
    }
    processQueues();
}

void HiLo::addLowWrite(QueueElement& element)
{
    const int64_t rid = element.rid;
    if (_lowWriteSet.count(rid)) {
        // The queued low write takes the newest value: the data point's value at this
        // moment is what must reach the bus.
        auto it = firstWrite(_loQueue, rid);
        if (it != _loQueue.end()) {
            it->value = std::move(element.value);
            it->created = element.created;
            it->timeLimit = element.timeLimit;
            it->rewritten = true;
            return;
        }
    }
    if (writesHas(rid)) {
        // Only host writes are queued: the last of them already carries this value, or
        // this one is newer and goes after them. One on the bus right now has lent its
        // value to the call, so it cannot answer for the new one.
        auto last = lastWrite(_hiQueue, rid);
        if (last != _hiQueue.end() && last->value && element.value && *last->value == *element.value) return;
    }
    writesInc(rid);
    _lowWriteSet.insert(rid);
    removeReadsForRID(rid);
    _loQueue.push_back(std::move(element));
}

void HiLo::processQueues()
{
    if (Logger::traceOn())
        Logger::trace("[BusCommunicationStrategy_HiLoPrio::processQueues] HI[%ld] LO=[%ld]\n",
                      static_cast<long>(_hiQueue.size()), static_cast<long>(_loQueue.size()));
    // A bus interface that answers at once brings us back here; the running loop goes on.
    if (_waiting || _processing) return;
    _processing = true;
    while (!_waiting) {
        const bool low = _hiQueue.empty();
        Queue& queue = low ? _loQueue : _hiQueue;
        if (queue.empty()) break;
        QueueElement& element = queue.front();
        const uint64_t seq = element.seq;
        element.rewritten = false;
        const bool done = executeQueueElement(element);
        if (low && Logger::traceOn())
            Logger::trace(done ? "[BusCommunicationStrategy_HiLoPrio::processQueues] execuded with success\n"
                               : "[BusCommunicationStrategy_HiLoPrio::processQueues] NOT execuded with success\n");
        if (!done) break;
        // Gone already when the interface answered at once; kept when a newer value
        // came in meanwhile, so that one is written next.
        if (queue.empty() || queue.front().seq != seq || queue.front().rewritten) continue;
        if (low)
            removeLo(queue.begin());
        else
            removeHi(queue.begin());
    }
    _processing = false;
}

bool HiLo::executeQueueElement(QueueElement& element)
{
    if (element.isExpired()) return true;
    Dp* dp = findDp(element.rid);
    BusInterface* bus = getBusInterface();
    if (!dp || !bus) return true;
    const uint64_t seq = element.seq;
    Queue& queue = element.isLow ? _loQueue : _hiQueue;
    const bool isWrite = element.isWrite;
    // The element may leave its queue during the call: the interface may answer at once.
    std::unique_ptr<json::Value> value = std::move(element.value);
    const bool accepted = isWrite ? bus->writeDp(*dp, value ? *value : json::Value::nullValue) : bus->readDp(*dp);
    if (accepted) return true;
    if (!queue.empty() && queue.front().seq == seq && !queue.front().value) queue.front().value = std::move(value);
    waitForContinue();
    return false;
}

void HiLo::waitForContinue()
{
    if (Logger::traceOn()) Logger::trace("[BusCommunicationStrategy_HiLoPrio::waitForContinue]\n");
    _waiting = true;
    BusInterface* bus = getBusInterface();
    Driver* driver = getDriver();
    if (driver && !(bus && bus->willCall_continueCalls())) driver->startContinueTimer();
}

void HiLo::remove(Queue& queue, Queue::iterator position)
{
    const int64_t rid = position->rid;
    if (position->isWrite) {
        writesDec(rid);
        if (&queue == &_loQueue) _lowWriteSet.erase(rid);
    } else {
        _readSet.erase(rid);
    }
    queue.erase(position);
}

void HiLo::removeHi(Queue::iterator position) { remove(_hiQueue, position); }
void HiLo::removeLo(Queue::iterator position) { remove(_loQueue, position); }

void HiLo::writesInc(int64_t rid) { ++_writeCount[rid]; }

void HiLo::writesDec(int64_t rid)
{
    auto it = _writeCount.find(rid);
    if (it == _writeCount.end()) return;
    if (--it->second < 1) _writeCount.erase(it);
}

bool HiLo::writesHas(int64_t rid) const
{
    auto it = _writeCount.find(rid);
    return it != _writeCount.end() && it->second > 0;
}

void HiLo::removeForRID(int64_t rid)
{
    const bool trace = Logger::traceOn();
    for (Queue* queue : {&_hiQueue, &_loQueue}) {
        const bool low = queue == &_loQueue;
        for (auto it = queue->begin(); it != queue->end();) {
            if (it->rid != rid) {
                ++it;
                continue;
            }
            if (trace)
                Logger::trace(low ? "[BusCommunicationStrategy_HiLoPrio::removeForRID] Low %s RID=%lld\n"
                                  : "[BusCommunicationStrategy_HiLoPrio::removeForRID] High %s RID=%lld\n",
                              kindOf(it->isWrite), static_cast<long long>(rid));
            // Reported as messages: the data points see ordinary failures, later.
            if (it->isWrite)
                BusCallbacks::writeAcknowledge(rid, false);
            else
                BusCallbacks::valueReceived(rid, false, nullptr, false);
            auto next = std::next(it);
            remove(*queue, it);
            it = next;
        }
    }
}

void HiLo::removeReadsForRID(int64_t rid)
{
    const bool queued = _readSet.count(rid) != 0;
    if (Logger::traceOn())
        Logger::trace("[BusCommunicationStrategy_HiLoPrio::removeReadsForRID] RID=%lld (reads=%ld)\n",
                      static_cast<long long>(rid), static_cast<long>(queued ? 1 : 0));
    if (!queued) return;
    for (Queue* queue : {&_hiQueue, &_loQueue}) {
        for (auto it = queue->begin(); it != queue->end();) {
            auto next = std::next(it);
            if (!it->isWrite && it->rid == rid) remove(*queue, it);
            it = next;
        }
    }
}

} // namespace driver
} // namespace kest
