/*
 * Holds bytes in memory, appending at the end and reading from a separate position that writing
 * leaves alone. Emptying the buffer also resets that position, since the count of remaining bytes
 * is an unsigned difference that would wrap if the position passed the end.
 */
#include "OXA_driver/lon_ltip_config_server/CFile.h"

#include "OXA_driver/lon_ltip_config_server/DebugLog.h"

#include <cstdio>
#include <cstring>
#include <string>

void CFile::Write(const void* bytes, uint32_t n)
{
    if (bytes == nullptr || n == 0) return;
    const uint8_t* from = static_cast<const uint8_t*>(bytes);
    m_data.insert(m_data.end(), from, from + n);
}

uint32_t CFile::Read(void* buffer, uint32_t n)
{
    // A short read copies nothing and keeps the position, so a caller can test the result against
    // n.
    if (n == 0 || Remaining() < n) return 0;
    std::memcpy(buffer, m_data.data() + m_u32Position, n);
    m_u32Position += n;
    return n;
}

void CFile::SetLength0()
{
    m_data.clear();
    m_u32Position = 0;
}

void CFile::Dump() const
{
    CS_TRACE(0, "Enter (Array Size: %d))", static_cast<int>(m_data.size()));
    std::string line;
    for (size_t i = 0; i < m_data.size(); ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", m_data[i]);
        line += hex;
        // Two digits a byte make 32 characters for 16 bytes; 20 bytes give one full line and one
        // of 8 digits.
        if (line.size() == 32) {
            CS_TRACE(0, "%s", line.c_str());
            line.clear();
        }
    }
    if (!line.empty()) CS_TRACE(0, "%s", line.c_str());
}
