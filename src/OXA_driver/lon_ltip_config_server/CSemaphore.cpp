/*
 * Implements a semaphore with one flag under a mutex: taking waits until the flag is true and
 * clears it, giving sets it and wakes one waiter.
 */
#include "OXA_driver/lon_ltip_config_server/CSemaphore.h"

#include <chrono>

void BinarySemaphore::Take()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is tested again after every wake-up, since a wait can end without a Give or
    // another taker can be faster.
    m_given.wait(lock, [this] { return m_bFree; });
    m_bFree = false;
}

bool BinarySemaphore::TakeWithin(unsigned int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_given.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_bFree; })) return false;
    m_bFree = false;
    return true;
}

void BinarySemaphore::Give()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bFree = true;
    }
    m_given.notify_one();
}
