#pragma once

#include <condition_variable>
#include <mutex>

// A binary semaphore, free at creation: the primitive under the server's semaphores, events
// and list locks.
class BinarySemaphore {
public:
    BinarySemaphore() = default;
    BinarySemaphore(const BinarySemaphore&) = delete;
    BinarySemaphore& operator=(const BinarySemaphore&) = delete;

    void Take();
    // False when the time-out (ms) ran out first.
    bool TakeWithin(unsigned int timeoutMs);
    // Frees it; giving a free semaphore leaves it free (the count stays 1).
    void Give();

private:
    std::mutex m_mutex;
    std::condition_variable m_given;
    bool m_bFree = true;
};

// A semaphore of a single count, free at creation: a lock that any thread may release and
// that its holder cannot take twice.
class CSemaphore {
public:
    CSemaphore() = default;
    virtual ~CSemaphore() = default;
    CSemaphore(const CSemaphore&) = delete;
    CSemaphore& operator=(const CSemaphore&) = delete;

    void Lock() { m_semaphore.Take(); }
    void Unlock() { m_semaphore.Give(); }

private:
    BinarySemaphore m_semaphore;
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
