#pragma once

#include "OXA_driver/lon_ltip_config_server/CSemaphore.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

// The counters of a bounded queue.
class MessageQueueStatistic {
public:
    struct Counters {
        uint64_t pops = 0;
        uint32_t pushes = 0; // attempts, refused ones included
        uint32_t drops = 0;  // pushes refused because the queue was full
    };

    virtual ~MessageQueueStatistic() = default;

protected:
    Counters m_counters;
};

// A first-in first-out queue of owned records, bounded by its capacity (0: no bound), that
// any thread may push to. A push into a full queue drops the newest record and counts it.
template <class T>
class TMessageQueue : public MessageQueueStatistic {
public:
    explicit TMessageQueue(size_t capacity) : m_nCapacity(capacity) {}
    ~TMessageQueue() override = default;
    TMessageQueue(const TMessageQueue&) = delete;
    TMessageQueue& operator=(const TMessageQueue&) = delete;

    // False when the queue is full; the record is then freed.
    bool push(std::unique_ptr<T> item)
    {
        CLocalLock lock(m_lock);
        ++m_counters.pushes;
        if (m_nCapacity != 0 && m_items.size() >= m_nCapacity) {
            ++m_counters.drops;
            return false;
        }
        m_items.push_back(std::move(item));
        return true;
    }

    // The oldest record, or null when there is none.
    std::unique_ptr<T> pop()
    {
        CLocalLock lock(m_lock);
        if (m_items.empty()) return nullptr;
        std::unique_ptr<T> item = std::move(m_items.front());
        m_items.pop_front();
        ++m_counters.pops;
        return item;
    }

    // Frees every record and zeroes the counters.
    void clear()
    {
        std::deque<std::unique_ptr<T>> gone;
        {
            CLocalLock lock(m_lock);
            gone.swap(m_items);
            m_counters = Counters();
        }
    }

    size_t size()
    {
        CLocalLock lock(m_lock);
        return m_items.size();
    }
    size_t capacity() const { return m_nCapacity; }
    // Length times 1000 over the capacity; 0 without a bound.
    uint32_t fillPerMille()
    {
        if (m_nCapacity == 0) return 0;
        return static_cast<uint32_t>(size() * 1000 / m_nCapacity);
    }
    Counters statistics()
    {
        CLocalLock lock(m_lock);
        return m_counters;
    }

private:
    CSemaphore m_lock;
    std::deque<std::unique_ptr<T>> m_items;
    const size_t m_nCapacity;
};
