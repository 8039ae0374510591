#pragma once

#include "OXA_driver/lon_ltip_config_server/CSemaphore.h"

#include <mutex>

// A critical section: its owner may enter it again.
class CCriticalSection {
public:
    CCriticalSection() = default;
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    bool Lock()
    {
        m_mutex.lock();
        return true;
    }
    bool Unlock()
    {
        m_mutex.unlock();
        return true;
    }

private:
    std::recursive_mutex m_mutex;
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
