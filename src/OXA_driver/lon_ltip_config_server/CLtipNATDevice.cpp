/*
 * Manages the members behind one NAT box: removal, lookup by translated port, counting, and saving
 * or loading with the box. Members are listed both here and in the channel, so removal has to
 * update both sides before the object is deleted.
 */
#include "OXA_driver/lon_ltip_config_server/CLtipNATDevice.h"

#include "OXA_driver/lon_ltip_config_server/CArchive.h"
#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"
#include "OXA_driver/lon_ltip_config_server/CLtipDev.h"
#include "OXA_driver/lon_ltip_config_server/DebugLog.h"

#include <memory>

void CLtipConfigServer::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
        ar << m_nNodeType;
    else
        ar >> m_nNodeType;
}

int CLtipNATDevice::RemoveDev(CLtipDev** dev)
{
    // The box's list is tried first; a member it does not hold is left alone, and so is the
    // caller's pointer.
    if (dev == nullptr || *dev == nullptr || !m_members.Remove(*dev)) return 0;
    if (m_pChannel != nullptr) {
        // The channel's lists hold the same pointer, so it must leave them before the delete or
        // they would dangle.
        m_pChannel->m_members.Remove(*dev);
        m_pChannel->m_disabledRouters.Remove(*dev);
        m_pChannel->m_bMembershipChanged = 1;
    }
    CS_TRACE(0, "Delete CLtipDev %p\n", static_cast<void*>(*dev));
    delete *dev;
    *dev = nullptr;
    return 1;
}

CLtipDev* CLtipNATDevice::FindDevByPort(uint16_t port)
{
    const int64_t now = CTime::GetCurrentTime().GetTime();
    // A null from GetAt ends the loop. With an expiry of 1000 a port still matches at 999 but not
    // at 1000.
    for (int i = 0; CLtipDev* d = m_members.GetAt(i); ++i)
        if (d->m_u16NatPort == port && now < d->m_i64NatPortExpiry) return d;
    return nullptr;
}

int CLtipNATDevice::CountEnabledDevs()
{
    int n = 0;
    for (int i = 0; CLtipDev* d = m_members.GetAt(i); ++i)
        if (!d->IsDisabled() && d->m_u32IpAddress != 0) ++n;
    return n;
}

void CLtipNATDevice::Serialize(CArchive& ar)
{
    CLtipConfigServer* server = m_pChannel != nullptr ? m_pChannel->m_pConfigServer : nullptr;
    if (ar.IsStoring()) {
        const bool serverHere = server != nullptr && server->m_pNatDevice == this;
        ar << m_nNodeType << m_strName << m_u32IpAddress << m_strText2 << static_cast<uint32_t>(serverHere ? 1 : 0);
        if (serverHere) server->Serialize(ar);
        // Count and members come from one snapshot, so they agree even if the list changes during
        // the write.
        const std::vector<CLtipDev*> members = m_members.Snapshot();
        ar << static_cast<uint32_t>(members.size());
        for (CLtipDev* d : members) d->Serialize(ar);
        return;
    }
    // Cleared first, so that the early returns below leave the box marked as not read.
    m_bRecordRead = false;
    uint32_t serverHere = 0;
    ar >> m_nNodeType >> m_strName >> m_u32IpAddress >> m_strText2 >> serverHere;
    if (ar.IsBroken() || m_pChannel == nullptr) return;
    // Held here until the count is read; an early return frees it and leaves the channel's present
    // server record in place.
    std::unique_ptr<CLtipConfigServer> record;
    if (serverHere == 1) {
        record = std::make_unique<CLtipConfigServer>(m_pChannel, this);
        record->Serialize(ar);
    }
    uint32_t count = 0;
    ar >> count;
    // The box counts as read only when its own fields are whole; only then may the
    // channel's server record point at it.
    if (ar.IsBroken()) return;
    if (record) {
        delete m_pChannel->m_pConfigServer;
        m_pChannel->m_pConfigServer = record.release();
    }
    // Set before the members are loaded, so a broken member does not make the box itself count as
    // unread.
    m_bRecordRead = true;
    m_pChannel->LoadMembers(ar, count, this);
}
