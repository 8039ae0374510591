/*
 * Keeps one request per object alive until it is answered or given up. Starting copies the packet
 * and arms a countdown; the owner then polls with the current tick count and is told to do
 * nothing, to resend the kept bytes, or that the retries are used up. Sending is left to the
 * caller. A non-zero expected type marks the transaction as open, and wiping the state closes it,
 * while the failure flag outlives the close until the next start.
 */
#include "OXA_driver/lon_ltip_config_server/CDevTrans.h"

#include "OXA_driver/lon_ltip_config_server/CLtipDev.h"
#include "OXA_driver/lon_ltip_config_server/CsUtils.h"
#include "OXA_driver/lon_ltip_config_server/DebugLog.h"

#include <new>

namespace {

uint32_t tickCount()
{
    return static_cast<uint32_t>(GetMilliseconds());
}

// The argument is the retries still left, so waits grow as it falls from 4 to 1. The default
// covers both 0, the last wait before giving up, and the counts above 4 that a notification begins
// with.
uint32_t waitFor(int retriesLeft)
{
    switch (retriesLeft) {
    case 4: return 2000;
    case 3: return 3000;
    case 2: return 4000;
    case 1: return 5000;
    default: return 6000;
    }
}

} // namespace

CDevTrans::CDevTrans(CLtipDev* member) : m_pMember(member) {}

bool CDevTrans::XStart(const uint8_t* packet, int length, const sockaddr_in& destination, int expectedType,
                       int requestId)
{
    // Frees the old buffer before the copy is made, so the packet must not point into m_buffer.
    Clear();
    if (packet == nullptr || length <= 0) return false;
    try {
        m_buffer.assign(packet, packet + length);
    } catch (const std::bad_alloc&) {
        CS_TRACE(0, "ASSERT %i", 0);
        Clear();
        return false;
    }
    m_nLength = length;
    m_destination = destination;
    m_nRequestId = requestId;
    Reopen(expectedType);
    return true;
}

void CDevTrans::Reopen(int type)
{
    // Zero means closed, so a type whose low byte is 0 would leave the transaction shut.
    m_u8ExpectedType = static_cast<uint8_t>(type);
    m_nRetriesLeft = RETRIES;
    m_nEndless = eNormal;
    m_bFailed = 0;
    // Every start resets the authentication mode and the endless state, so both have to be set
    // after starting, not before.
    m_nAuthMode = AUTH_AS_CHANNEL;
    m_u32LastSend = tickCount();
}

CDevTrans::Check CDevTrans::CheckSchedule(uint32_t now)
{
    if (!IsOpen()) return eNothing;
    const uint32_t wait = m_nEndless == eEndless ? ENDLESS_WAIT_MS : waitFor(m_nRetriesLeft);
    // Unsigned subtraction survives the wrap of the tick count: last send 0xFFFFFF00 and now
    // 0x00000700 give 2048 ms, which is past a first wait of 2000.
    if (now - m_u32LastSend <= wait) return eNothing;
    if (m_nEndless == eEndless) {
        m_u32LastSend = now;
        return eResend;
    }
    if (m_nRetriesLeft > 0) {
        m_u32LastSend = now;
        --m_nRetriesLeft;
        if (m_nRetriesLeft == 0 && m_nEndless == eGoEndless) {
            // Counted as failed from here, and resent for as long as no answer comes.
            m_nEndless = eEndless;
            m_nRetriesLeft = -1;
            m_bFailed = 1;
        }
        return eResend;
    }
    Clear();
    m_bFailed = 1;
    return eExhausted;
}

void CDevTrans::End()
{
    Clear();
}

bool CDevTrans::IsAnsweredBy(int type, int requestId) const
{
    if (!IsOpen()) return false;
    // Id -1 stands for none on both sides; without the sign test, a packet without an id would
    // answer a request without one.
    return type == m_u8ExpectedType || (requestId >= 0 && requestId == m_nRequestId);
}

void CDevTrans::MakeEndless()
{
    if (!IsOpen()) return;
    m_nEndless = eGoEndless;
    // Eleven retries give seven waits of 6 s, then 2, 3, 4 and 5 s; the resend that brings the
    // count to 0 switches to the endless pace.
    m_nRetriesLeft = NOTIFY_RETRIES;
}

bool CDevTrans::Start(int type, int value)
{
    // Ending or stopping drops the stored packet, so a later start without new data returns false.
    if (!HasRequest()) return false;
    m_nRequestId = value;
    Reopen(type);
    return true;
}

bool CDevTrans::Restart(int type)
{
    if (!HasRequest()) return false;
    Reopen(type);
    return true;
}

bool CDevTrans::StartRequest(const uint8_t* data, int length, int, int type, int value)
{
    sockaddr_in to;
    MakeSockAddrIn(m_pMember != nullptr ? m_pMember->GetSendAddress() : 0,
                   m_pMember != nullptr ? m_pMember->m_u16Port : 0, to);
    return XStart(data, length, to, type, value);
}

void CDevTrans::Stop()
{
    Clear();
}

void CDevTrans::Clear()
{
    // Swapping with an empty vector releases the memory, which clear() would keep as capacity.
    std::vector<uint8_t>().swap(m_buffer);
    m_nLength = 0;
    m_u8ExpectedType = 0;
    m_nEndless = eNormal;
    m_nAuthMode = AUTH_AS_CHANNEL;
    m_nRequestId = -1;
}
