/*
 * Holds one member router's state and derives from it the address to send to, the display name,
 * the SNTP record and a single status bit. Starting, restarting or marking a transaction goes
 * through MarkActive, which sets the active flag that GetStatusBits later reads; ClearTransaction
 * and Reset take it back. The constructor creates m_pTrans, and the transaction methods use it
 * without a null test. Serialize writes fields without tags, so its storing and loading halves
 * must keep the same order.
 */
#include "OXA_driver/lon_ltip_config_server/CLtipDev.h"

#include "OXA_driver/lon_ltip_config_server/ArchiveFields.h"
#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"
#include "OXA_driver/lon_ltip_config_server/CLtipNATDevice.h"
#include "OXA_driver/lon_ltip_config_server/CsUtils.h"
#include "OXA_driver/lon_ltip_config_server/DebugLog.h"

#include <algorithm>

namespace {

// Packet types whose transactions do not ask for a configuration check.
bool checksConfiguration(int type)
{
    return type != 112 && type != 243;
}

// Written value by value, 3 * 4 + 2 * 8 * 2 = 44 bytes, in the order loadTimeZone reads them.
void storeTimeZone(CArchive& ar, const TimeZoneRule& zone)
{
    ar << zone.bias << zone.standardBias << zone.daylightBias;
    for (uint16_t v : zone.standardDate) ar << v;
    for (uint16_t v : zone.daylightDate) ar << v;
}

void loadTimeZone(CArchive& ar, TimeZoneRule& zone)
{
    ar >> zone.bias >> zone.standardBias >> zone.daylightBias;
    for (uint16_t& v : zone.standardDate) ar >> v;
    for (uint16_t& v : zone.daylightDate) ar >> v;
}

} // namespace

CLtipDev::CLtipDev(CLtipChannel* channel)
    : m_pChannel(channel),
      m_ntp(channel != nullptr ? channel->m_ntp : NtpIpAddrsEx::Driver())
{
    CS_TRACE(0, "Enter (this: %p)\n", static_cast<void*>(this));
    if (channel != nullptr) m_perfOwn = channel->m_perf;
    m_pTrans = ChannelEngine::MakeTransaction(*this);
}

CLtipDev::~CLtipDev() = default;

uint32_t CLtipDev::GetReachableAddress() const
{
    return m_pNatDevice != nullptr ? m_pNatDevice->m_u32IpAddress : m_u32IpAddress;
}

uint32_t CLtipDev::GetSendAddress() const
{
    if (m_pNatDevice == nullptr) return m_u32IpAddress;
    const CLtipConfigServer* server = m_pChannel != nullptr ? m_pChannel->m_pConfigServer : nullptr;
    // Server and member behind the same box share a network, so the member's own address is used
    // rather than the box's.
    if (server != nullptr && server->m_pNatDevice == m_pNatDevice) return m_u32IpAddress;
    return m_pNatDevice->m_u32IpAddress;
}

uint32_t CLtipDev::GetAddressForPeer(const CLtipDev* other) const
{
    // Two members without a box also compare equal here (null on both sides). Asked about itself,
    // a member behind a box gives the box's address.
    if (other != nullptr && other != this && other->m_pNatDevice == m_pNatDevice) return m_u32IpAddress;
    return GetReachableAddress();
}

uint32_t CLtipDev::GetConfigServerAddress() const
{
    if (m_pChannel == nullptr) return 0;
    const CLtipConfigServer* server = m_pChannel->m_pConfigServer;
    // A server without a box, or behind this member's box, is reached at the channel's address;
    // otherwise the member has to go through the server's box.
    if (server == nullptr || server->m_pNatDevice == nullptr || server->m_pNatDevice == m_pNatDevice)
        return m_pChannel->m_u32IpAddress;
    return server->m_pNatDevice->m_u32IpAddress;
}

bool CLtipDev::HasAddress(const CLtipNATDevice* natDevice) const
{
    // A box's address cannot stand in for a missing one of the member's own. A box passed in is
    // tested instead of the member's current one.
    if (m_u32IpAddress == 0) return false;
    if (natDevice != nullptr) return natDevice->m_u32IpAddress != 0;
    return m_pNatDevice == nullptr || m_pNatDevice->m_u32IpAddress != 0;
}

void CLtipDev::GetName(CString& out) const
{
    GetName(out, m_u32IpAddress);
}

// The caller's address is shown, but the port is still the member's own.
void CLtipDev::GetName(CString& out, uint32_t address) const
{
    CString where;
    FormatIpAddress(address, 0, where);
    where.Format("%s:%d", where.c_str(), static_cast<int>(m_u16Port));
    if (m_strName.IsEmpty())
        out = where;
    else
        out.Format("\"%s\" (%s)", m_strName.c_str(), where.c_str());
}

NtpIpAddrsEx* CLtipDev::GetNtpInfo(CLtipChannel* channel, CLtipDev* dev)
{
    CS_TRACE(0, "Enter");
    CLtipDev* member = dev != nullptr ? dev : this;
    CLtipChannel* ofChannel = channel != nullptr ? channel : member->m_pChannel;
    NtpIpAddrsEx* record = nullptr;
    // The member's own record wins over the channel's, and the channel's over the driver's. The
    // caller gets a pointer to the shared record, not a copy.
    if (member->m_bIgnoreNtp != 0)
        record = &member->m_ntp;
    else if (ofChannel != nullptr && ofChannel->m_bOwnNtp != 0)
        record = &ofChannel->m_ntp;
    else
        record = &NtpIpAddrsEx::Driver();
    if (record->updateNtpServerList().none != 0) return &NtpIpAddrsEx::NoServers();
    return record;
}

// Not a pure query: it may disable the member. The first matching condition decides, so a disabled
// member with status code 500 yields 32, not 4.
int CLtipDev::GetStatusBits()
{
    const bool compatible = m_pChannel != nullptr && m_pChannel->m_bCompatibleMode != 0;
    // Both flags stay set if the channel later turns compatible; nothing here clears them.
    if (m_nDeviceMode == 1 && !compatible) {
        m_bDisabled = 1;
        m_bIncompatible = 1;
    }
    if (m_bDisabled != 0) return BIT_DISABLE;
    switch (m_nStatusCode) {
    case 0: break;
    case STATUS_OUT_OF_SYNC: return BIT_TIMEOUT;
    case STATUS_ADDRESS_MISMATCH: return BIT_OUT;
    case STATUS_FOREIGN_SERVER: return BIT_MAINTENANCE;
    // Other codes land here, for instance 502 (not responding) gives 16.
    default: return BIT_ERROR;
    }
    // Tested before registration, so a registered member with an active transaction reports 8
    // instead of 1.
    if (m_bTransActive != 0) return BIT_OUT;
    if (m_bRegistered != 0) return BIT_NORMAL;
    if (m_u32IpAddress == 0) return BIT_UNREGISTERED;
    if (m_pNatDevice == nullptr) return BIT_OUT;
    if (m_pNatDevice->m_u32IpAddress == 0) return BIT_UNREGISTERED;
    return BIT_OUT;
}

void CLtipDev::Reset()
{
    // Swapping with an empty temporary gives the buffer's memory back, which clear() need not do.
    std::vector<uint8_t>().swap(m_registration);
    std::vector<uint8_t>().swap(m_routing);
    m_nRegistrationLength = 0;
    m_iChnlRoutingPktSize = 0;
    m_nRoutingSizeValue = 0;
    m_u32RoutingDateTime = 0;
    m_bRegistered = 0;
    m_u32ConfigDateTime = 0;
    m_bMembershipIncluded = 0;
    m_bTransActive = 0;
    m_nStatusCode = 0;
    m_nVendorMode = 0;
    m_nModeFailures = 0;
    // Both flags are raised again because what was learned from the member and sent to it no
    // longer counts after a reset.
    m_bVersionQueryNeeded = 1;
    m_bPerfUpdateNeeded = 1;
}

uint32_t CLtipDev::TransactionTimeout() const
{
    IChannelListener* listener = m_pChannel != nullptr ? m_pChannel->m_pListener.get() : nullptr;
    // Without a listener the factor is 1: 8 checks of 250 ms, or 2 s. A factor of 3 gives 24
    // checks, or 6 s.
    return 8u * static_cast<uint32_t>(listener != nullptr ? listener->GetLoadFactor() : 1);
}

void CLtipDev::MarkActive(int type, bool force)
{
    // Unless forced, a member already active keeps the check flag of the earlier transaction.
    if (m_bTransActive != 0 && !force) return;
    m_bTransActive = 1;
    m_u32CheckConfig = checksConfiguration(type) ? 1 : 0;
}

int CLtipDev::Opened(bool opened, int type)
{
    if (!opened) return 0;
    m_nTransTimeout = TransactionTimeout();
    MarkActive(type, false);
    return 1;
}

int CLtipDev::StartTransaction(int type, int value)
{
    // Without a request Start is not called; the result is then 0, and time-out and flags stay as
    // they were.
    return Opened(m_pTrans->HasRequest() && m_pTrans->Start(type, value), type);
}

int CLtipDev::RestartTransaction(int type)
{
    return Opened(m_pTrans->HasRequest() && m_pTrans->Restart(type), type);
}

void CLtipDev::MarkTransaction(int type, bool force)
{
    m_nTransTimeout = TransactionTimeout();
    MarkActive(type, force);
}

int CLtipDev::StartRequest(const uint8_t* data, int length, int extra, int type, int value, int mode)
{
    const bool started = m_pTrans->StartRequest(data, length, extra, type, value);
    if (m_pChannel != nullptr && m_pChannel->m_pListener) m_pChannel->m_pListener->SetTransactionsPending();
    // Mode 2 leaves the transaction's authentication mode as it is.
    if (mode != 2) m_pTrans->SetAuthenticationMode(mode);
    // Forced, so this type's check flag replaces that of a transaction already active. It happens
    // whether or not the start succeeded; the return value alone tells the difference.
    MarkTransaction(type, true);
    return started ? 1 : 0;
}

void CLtipDev::ClearTransaction()
{
    m_bTransActive = 0;
    m_nTransTimeout = 0;
    m_u32CheckConfig = 1;
}

void CLtipDev::StopTransaction()
{
    m_pTrans->Stop();
    // The member stays active with a fresh time-out, so stopping does not end the active state;
    // ClearTransaction or Reset does.
    m_nTransTimeout = TransactionTimeout();
    if (m_bTransActive == 0) {
        m_bTransActive = 1;
        m_u32CheckConfig = 1;
    }
}

// The registered flag is not saved, so a newly created member that is loaded starts unregistered
// even if its registration packet was restored.
void CLtipDev::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << m_nNodeType << m_strName << m_u32IpAddress << m_bVendorCapable << m_bDisabled << m_u16Port << m_tCreated
           << m_tLastReceive << m_u32RoutingDateTime << m_u32ConfigDateTime << m_strText2 << m_nDeviceType
           << m_strText3 << m_nDeviceMode << m_nVendorMode;
        storeTimeZone(ar, m_timeZone);
        ar << m_strTimeZoneName << m_bIgnoreNtp;
        StoreNtp(ar, m_ntp);
        ar << m_bMembershipIncluded;
        StorePacket(ar, m_nRegistrationLength, m_registration);
        // The count is capped at the bytes held: a size of 100 with 80 bytes in the vector is
        // written as 80. The size value sits between count and bytes, so the packet is stored in
        // two steps.
        ar << std::min<uint32_t>(m_iChnlRoutingPktSize, static_cast<uint32_t>(m_routing.size()))
           << m_nRoutingSizeValue;
        StorePacketBytes(ar, m_iChnlRoutingPktSize, m_routing);
        ar << m_bOwnPerf;
        StorePerf(ar, m_perfOwn);
        return;
    }
    ar >> m_nNodeType >> m_strName >> m_u32IpAddress >> m_bVendorCapable >> m_bDisabled >> m_u16Port >> m_tCreated >>
        m_tLastReceive >> m_u32RoutingDateTime >> m_u32ConfigDateTime >> m_strText2 >> m_nDeviceType >> m_strText3 >>
        m_nDeviceMode >> m_nVendorMode;
    loadTimeZone(ar, m_timeZone);
    ar >> m_strTimeZoneName >> m_bIgnoreNtp;
    LoadNtp(ar, m_ntp);
    ar >> m_bMembershipIncluded;
    uint32_t length = 0;
    ar >> length;
    // On failure the remaining fields keep the values they had before loading.
    if (!LoadPacketBytes(ar, length, m_nRegistrationLength, m_registration)) return;
    // Zeroed so that the registration's length cannot pass for the routing packet's.
    length = 0;
    ar >> length >> m_nRoutingSizeValue;
    // A stored 3 means 12.
    if (m_nRoutingSizeValue == 3) m_nRoutingSizeValue = 12;
    if (!LoadPacketBytes(ar, length, m_iChnlRoutingPktSize, m_routing)) return;
    ar >> m_bOwnPerf;
    LoadPerf(ar, m_perfOwn);
}
