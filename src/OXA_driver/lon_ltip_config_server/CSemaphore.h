#pragma once

#include <condition_variable>
#include <mutex>

// A semaphore of a single count, free at creation: a lock that any thread may release and
// that its holder cannot take twice.
class CSemaphore {
public:
    CSemaphore() = default;
    virtual ~CSemaphore() = default;
    CSemaphore(const CSemaphore&) = delete;
    CSemaphore& operator=(const CSemaphore&) = delete;

    void Lock();
    // Gives the count back; releasing a free semaphore leaves it free (the count stays 1).
    void Unlock();

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_bFree = true;
};

// Holds a CSemaphore for its scope.
class CLocalLock {
public:
    explicit CLocalLock(CSemaphore& semaphore) : m_semaphore(semaphore) { m_semaphore.Lock(); }
    virtual ~CLocalLock() { m_semaphore.Unlock(); }
    CLocalLock(const CLocalLock&) = delete;
    CLocalLock& operator=(const CLocalLock&) = delete;

private:
    CSemaphore& m_semaphore;
};
