/*
 * Counts failures in time windows and judges a window only when a later failure arrives: with the
 * defaults, ten failures within 900 ms and another at 1200 ms make that last call return true.
 */
#include "OXA_driver/lon_ltip_config_server/FailHandler.h"

#include "OXA_driver/lon_ltip_config_server/CsUtils.h"
#include "OXA_driver/lon_ltip_config_server/DebugLog.h"

bool FailHandler::fail()
{
    const uint64_t now = GetMilliseconds();
    if (!m_bWindowOpen) {
        m_bWindowOpen = true;
        m_u64WindowStart = now;
        m_nFailures = 1;
        return false;
    }
    if (now - m_u64WindowStart < m_nWindowMs) {
        ++m_nFailures;
        return false;
    }
    CS_TRACE(0, "%d fails in %d ms", static_cast<int>(m_nFailures), static_cast<int>(m_nWindowMs));
    const bool burst = m_nFailures >= m_nThreshold;
    m_u64WindowStart = now;
    m_nFailures = 0;
    return burst;
}
