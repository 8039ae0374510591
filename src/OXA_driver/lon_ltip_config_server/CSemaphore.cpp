#include "OXA_driver/lon_ltip_config_server/CSemaphore.h"

void CSemaphore::Lock()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_released.wait(lock, [this] { return m_bFree; });
    m_bFree = false;
}

void CSemaphore::Unlock()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bFree = true;
    }
    m_released.notify_one();
}
