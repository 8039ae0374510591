#include "OXA_driver/lon_ltip_config_server/CMutex.h"

CMutexLock::CMutexLock(CMutex* mutex) : m_pMutex(mutex)
{
    if (m_pMutex != nullptr) m_pMutex->Lock();
}

CMutexLock::~CMutexLock()
{
    if (m_pMutex != nullptr) m_pMutex->Unlock();
}

bool CMutexLock::Lock(CMutex* mutex)
{
    if (m_pMutex != nullptr || mutex == nullptr) return false;
    mutex->Lock();
    m_pMutex = mutex;
    return true;
}

CMutex& GetLonTalkStackLock()
{
    static CMutex lock;
    return lock;
}

namespace {
// Built while the plug-in loads, before any thread of it can ask for it.
const CMutex& g_lonTalkStackLockAtLoad = GetLonTalkStackLock();
} // namespace
