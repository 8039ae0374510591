#pragma once

#include <mutex>

// A mutex its owner may take again, as the operating-system mutex of the stack's host node
// is: a request made under the lock may call code that takes it once more. Each Lock needs
// its Unlock, on the same thread.
class CMutex {
public:
    CMutex() = default;
    ~CMutex() = default;
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    void Lock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

// Holds a CMutex for its scope. Built empty, it holds nothing until Lock.
class CMutexLock {
public:
    explicit CMutexLock(CMutex* mutex = nullptr);
    ~CMutexLock();
    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;

    // Takes and locks the mutex when none is held yet; false (nothing changed) when one is.
    bool Lock(CMutex* mutex);
    bool IsLocked() const { return m_pMutex != nullptr; }

private:
    CMutex* m_pMutex;
};

// The one process-wide lock of the LonTalk stack: it serialises the host nodes' registry and
// every request through a host node, whichever thread makes it.
CMutex& GetLonTalkStackLock();
