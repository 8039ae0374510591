#pragma once

#include "OXA_driver/lon_ltip_config_server/CLtipNode.h"
#include "OXA_driver/lon_ltip_config_server/CSPerfCfg.h"
#include "OXA_driver/lon_ltip_config_server/CTime.h"
#include "OXA_driver/lon_ltip_config_server/ChannelEngine.h"
#include "OXA_driver/lon_ltip_config_server/CsLocks.h"
#include "OXA_driver/lon_ltip_config_server/LtipDeviceList.h"
#include "OXA_driver/lon_ltip_config_server/NtpIpAddrsEx.h"

#include <netinet/in.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

class CLtipConfigServer;
class CLtipDev;
class CLtipNATDevice;

namespace lonstack {
class LtIpPktHeader;
class LtUniqueId;
} // namespace lonstack

// One IP-852 channel the server serves: its configuration, its members, the NAT boxes some of
// them sit behind, and the packets it last built for them. The listen thread and the driver
// task share it: the channel lock serialises their larger changes, and each member list
// guards its own accesses.
class CLtipChannel : public CLtipNode {
public:
    static constexpr uint32_t ARCHIVE_SCHEMA = 26;
    static constexpr uint32_t MAX_MEMBERS = 256;
    static constexpr uint32_t MAX_MEMBERS_COMPATIBLE = 40;
    static constexpr int KEY_LENGTH = 16;

    CLtipChannel();
    ~CLtipChannel() override;

    void Lock() { m_lock.Lock(); }
    void Unlock() { m_lock.Unlock(); }
    bool HasLockWaiters() const { return m_lock.HasWaiters(); }

    void BuildMembersPacket();
    void ClearMembersPacket();
    // The addressing part of a packet header from this channel.
    void FillPacketHeader(lonstack::LtIpPktHeader& header) const;
    bool IsExtendedNatMode() const { return m_bCompatibleMode == 0 && m_bStandardMode == 0; }
    uint32_t GetConfigServerNatAddress() const;
    // Never null.
    NtpIpAddrsEx* GetNtpInfo(CLtipChannel* otherChannel = nullptr);

    // Takes the member out of both lists; with deleteIt, deletes it when it was in either and
    // clears the caller's pointer. 1.
    int RemoveDev(CLtipDev** dev, int deleteIt = 1);

    CLtipDev* FindDevByIPAddrAndPort(const in_addr* address, uint16_t port);
    CLtipDev* FindDevBehindNat(const in_addr* address, uint16_t port, CLtipNATDevice* natDevice);
    // The member a packet from this address belongs to; null when none or ambiguous.
    CLtipDev* FindDevByIPAddr(const in_addr* address, bool excludeDisabled, bool acceptServerNatMembers);
    CLtipDev* FindDevByNatPort(const in_addr* address, uint16_t port);
    CLtipDev* FindDevByName(const CString& name, const CLtipDev* exclude = nullptr);
    CLtipDev* FindDevByDeviceId(uint32_t id);
    CLtipDev* FindDevByUniqueId(const lonstack::LtUniqueId& uniqueId);
    CLtipNATDevice* FindNATDevice(uint32_t address, const CString& name, const CLtipNATDevice* exclude = nullptr);
    // The name itself, or "name(1)", "name(2)" ..., the first that no member bears.
    void MakeUniqueName(CString& out, const CString& name);
    // Address conflicts are not looked for: 0.
    int DoCheck1stLevelFullAddr(const in_addr* address, unsigned short port, const CString& name,
                                CLtipChannel* channel, int flags);
    int DoCheck2ndLevelFullAddr(const in_addr* address, unsigned short port, const CString& name,
                                CLtipNATDevice* natDevice, int flags);

    // The whole channel with its NAT boxes and members, in the version-26 layout. A loaded
    // archive that is short or broken keeps what was read whole and drops the broken part.
    void Serialize(CArchive& ar) override;

    // Values of the engine.
    int32_t m_nSegmentRequestId = 500;
    int32_t m_nLargestTimeDiff = INT_MIN;
    int32_t m_nSmallestTimeDiff = INT_MAX;
    uint32_t m_nRegistrations = 0;
    uint32_t m_nMembershipsServed = 0;
    uint32_t m_nRoutingReceived = 0;
    uint32_t m_nEngineCounter = 0;
    std::unique_ptr<IChannelListener> m_pListener;
    LtipDeviceList m_members;
    LtipDeviceList m_disabledRouters;
    uint32_t m_nMaxMembers = MAX_MEMBERS;
    // Owned; null when the channel has none.
    CLtipConfigServer* m_pConfigServer = nullptr;
    // Owned.
    std::vector<CLtipNATDevice*> m_natDevices;
    CTime m_tTime;
    uint32_t m_nTimeSyncStatus = 0;
    uint32_t m_u32Engine2 = 0;
    // Date time of the last membership packet built: it grows strictly.
    uint32_t m_u32MembershipDateTime = 0;
    uint32_t m_nMembersPacketLength = 0;
    std::vector<uint8_t> m_membersPacket;
    uint32_t m_nRoutingPacketLength = 0;
    std::vector<uint8_t> m_routingPacket;
    CString m_strDescription;
    uint16_t m_u16Port = 0;
    // Set: the listener binds a port the system chooses and announces that one.
    uint32_t m_u32PortFlag = 0;
    CSPerfCfg m_perf;
    // Tick counts at which the engine does deferred work; 0 when none is due. They mean
    // nothing to another process: saved as 0. At the vendor-mode deadline the members are
    // sent the channel's mode, at the broadcast deadline all are notified, at the performance
    // deadline they get the performance settings.
    uint32_t m_u32VendorModeDeadline = 0;
    uint32_t m_u32BroadcastDeadline = 0;
    uint32_t m_u32PerfDeadline = 0;
    // When set, the channel's own SNTP record is used instead of the driver's.
    uint32_t m_bOwnNtp = 0;
    NtpIpAddrsEx m_ntp;
    uint32_t m_bAuthentication = 0;
    // Comes from configuration and is never written to a log.
    uint8_t m_authenticationKey[KEY_LENGTH] = {};
    uint32_t m_nChannelTimeout = 0;
    uint32_t m_bCompatibleMode = 0;
    uint32_t m_u32AfterCompatible = 0;
    uint32_t m_bStandardMode = 0;
    // Set whenever a member is removed.
    uint32_t m_bMembershipChanged = 0;
    uint32_t m_nChannelId = 0;

private:
    void LoadMembers(CArchive& ar, uint32_t count, CLtipNATDevice* natDevice);
    // A member read whole, or null (deleted) when the archive broke while it was read.
    CLtipDev* LoadMember(CArchive& ar, CLtipNATDevice* natDevice);
    void StoreMember(CArchive& ar, CLtipDev* dev);
    bool IsStoredWithNatBox(CLtipDev* dev) const;

    CCriticalSection m_lock;

    friend class CLtipNATDevice;
};
