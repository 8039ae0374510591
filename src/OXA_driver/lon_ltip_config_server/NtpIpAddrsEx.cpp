/*
 * Guards two server names and their address block with one mutex per record, and hands out copies
 * so that no caller reads a value while another thread writes it. Changing a name clears the
 * resolved flag, after which updateNtpServerList blanks the addresses until SetResolved supplies a
 * new block. Three process-wide records are reached through static functions.
 */
#include "OXA_driver/lon_ltip_config_server/NtpIpAddrsEx.h"

#include "OXA_driver/lon_ltip_config_server/DebugLog.h"

NtpIpAddrsEx::NtpIpAddrsEx(uint16_t port)
{
    m_block.port1 = port;
    m_block.port2 = port;
}

NtpIpAddrsEx::NtpIpAddrsEx(const NtpIpAddrsEx& other)
{
    // Only the source needs locking: no other thread can know the object under construction, which
    // gets a mutex of its own.
    std::lock_guard<std::mutex> lock(other.m_mutex);
    m_bResolved = other.m_bResolved;
    m_block = other.m_block;
    m_strServer1 = other.m_strServer1;
    m_strServer2 = other.m_strServer2;
}

NtpIpAddrsEx& NtpIpAddrsEx::operator=(const NtpIpAddrsEx& other)
{
    // Self-assignment must leave here, as the next line would otherwise lock the same mutex twice.
    if (this == &other) return *this;
    // Both mutexes are taken with deadlock avoidance, so two threads assigning a to b and b to a
    // cannot block each other.
    std::scoped_lock lock(m_mutex, other.m_mutex);
    m_bResolved = other.m_bResolved;
    m_block = other.m_block;
    m_strServer1 = other.m_strServer1;
    m_strServer2 = other.m_strServer2;
    return *this;
}

NtpIpAddrsEx::ServerBlock NtpIpAddrsEx::updateNtpServerList()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bResolved == 0) {
        CS_TRACE(0, "Enter");
        // The ports are left alone, so a record built with 123 still carries 123 in a block
        // without servers.
        m_block.none = 1;
        m_block.address1 = 0;
        m_block.address2 = 0;
    }
    return m_block;
}

void NtpIpAddrsEx::setFirstServer(const char* name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The block keeps its old addresses, visible through GetBlock, until updateNtpServerList runs.
    m_bResolved = 0;
    m_strServer1 = name;
}

void NtpIpAddrsEx::setSecondServer(const char* name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bResolved = 0;
    m_strServer2 = name;
}

NtpIpAddrsEx::ServerBlock NtpIpAddrsEx::GetBlock() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_block;
}

void NtpIpAddrsEx::SetBlock(const ServerBlock& block)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The resolved flag stays as it was: on an unresolved record the next updateNtpServerList
    // wipes the addresses set here.
    m_block = block;
}

void NtpIpAddrsEx::SetResolved(const ServerBlock& block)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_block = block;
    m_bResolved = 1;
}

bool NtpIpAddrsEx::IsResolved() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bResolved != 0;
}

CString NtpIpAddrsEx::GetFirstServer() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strServer1;
}

CString NtpIpAddrsEx::GetSecondServer() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strServer2;
}

void NtpIpAddrsEx::SetNames(const CString& first, const CString& second)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strServer1 = first;
    m_strServer2 = second;
}

NtpIpAddrsEx& NtpIpAddrsEx::Driver()
{
    static NtpIpAddrsEx record(123);
    return record;
}

NtpIpAddrsEx& NtpIpAddrsEx::NoServers()
{
    static NtpIpAddrsEx record(0);
    return record;
}

NtpIpAddrsEx& NtpIpAddrsEx::LocalRouters()
{
    static NtpIpAddrsEx record(0);
    return record;
}

namespace {
// Built while the configuration server loads, as the other process-wide records.
const NtpIpAddrsEx& g_driverNtpAtLoad = NtpIpAddrsEx::Driver();
const NtpIpAddrsEx& g_noServersAtLoad = NtpIpAddrsEx::NoServers();
const NtpIpAddrsEx& g_localRoutersAtLoad = NtpIpAddrsEx::LocalRouters();
} // namespace
