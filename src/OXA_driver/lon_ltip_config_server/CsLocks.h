#pragma once

#include "OXA_driver/lon_ltip_config_server/CSemaphore.h"

#include <atomic>
#include <mutex>

// A critical section: its owner may enter it again.
class CCriticalSection {
public:
    CCriticalSection() = default;
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    bool Lock()
    {
        m_nWaiting.fetch_add(1, std::memory_order_relaxed);
        m_mutex.lock();
        m_nWaiting.fetch_sub(1, std::memory_order_relaxed);
        return true;
    }
    bool Unlock()
    {
        m_mutex.unlock();
        return true;
    }
    // Another thread waits to enter: one that leaves and enters again at once lets it in first.
    bool HasWaiters() const { return m_nWaiting.load(std::memory_order_relaxed) > 0; }

private:
    std::recursive_mutex m_mutex;
    std::atomic<int> m_nWaiting{0};
};

// A binary semaphore, signalled at creation: the first wait succeeds at once. The listener
// waits on it with a time-out and is woken by Unlock.
class CEvent {
public:
    // False when the time-out (ms) ran out first.
    bool Lock(unsigned int timeoutMs) { return m_semaphore.TakeWithin(timeoutMs); }
    void Unlock() { m_semaphore.Give(); }

private:
    BinarySemaphore m_semaphore;
};

namespace kest {
namespace lon_ltip_config_server {

// A binary semaphore, free at creation, waited on without time-out: the lock of a member list.
class Lock {
public:
    Lock() = default;
    virtual ~Lock() = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    void Acquire() { m_semaphore.Take(); }
    void Release() { m_semaphore.Give(); }

private:
    BinarySemaphore m_semaphore;
};

} // namespace lon_ltip_config_server
} // namespace kest
