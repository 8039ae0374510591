#pragma once

#include "OXA_driver/lon_ltip_config_server/CLtipNode.h"
#include "OXA_driver/lon_ltip_config_server/CSPerfCfg.h"
#include "OXA_driver/lon_ltip_config_server/CTime.h"
#include "OXA_driver/lon_ltip_config_server/ChannelEngine.h"
#include "OXA_driver/lon_ltip_config_server/FailHandler.h"
#include "OXA_driver/lon_ltip_config_server/NtpIpAddrsEx.h"
#include "OXA_driver/lon_ltip_config_server/Status.h"
#include "platform/lonstack/values/LtUniqueId.h"

#include <cstdint>
#include <memory>
#include <vector>

// The time-zone rule of a member, laid out as the Windows registry keeps it (44 bytes).
struct TimeZoneRule {
    int32_t bias = 0;
    int32_t standardBias = 0;
    int32_t daylightBias = 0;
    // year, month, day of week, day, hour, minute, second, milliseconds
    uint16_t standardDate[8] = {};
    uint16_t daylightDate[8] = {};
};

// One member router of a channel, with the protocol state the engine keeps for it.
class CLtipDev : public CLtipNode {
public:
    // Status codes.
    static constexpr uint32_t STATUS_FOREIGN_SERVER = 375;
    static constexpr uint32_t STATUS_ADDRESS_MISMATCH = 391;
    static constexpr uint32_t STATUS_OUT_OF_SYNC = 500;
    static constexpr uint32_t STATUS_NOT_RESPONDING = 502;
    // Status bits.
    static constexpr int BIT_NORMAL = 1;
    static constexpr int BIT_UNREGISTERED = 2;
    static constexpr int BIT_TIMEOUT = 4;
    static constexpr int BIT_OUT = 8;
    static constexpr int BIT_ERROR = 16;
    static constexpr int BIT_DISABLE = 32;
    static constexpr int BIT_MAINTENANCE = 64;
    static constexpr int STATISTICS_VALUES = 30;

    // Without a channel, the driver's SNTP servers and the default performance settings.
    explicit CLtipDev(CLtipChannel* channel);
    ~CLtipDev() override;

    // The NAT box's address when the member has one, else its own.
    uint32_t GetReachableAddress() const;
    // Its own address unless it sits behind a NAT box other than the server's.
    uint32_t GetSendAddress() const;
    // Its own address for a member behind the same NAT box (or when neither has one).
    uint32_t GetAddressForPeer(const CLtipDev* other) const;
    // The address under which this member reaches the configuration server.
    uint32_t GetConfigServerAddress() const;
    bool HasAddress(const CLtipNATDevice* natDevice = nullptr) const;
    // "\"name\" (a.b.c.d:port)", or the address text alone when there is no name.
    void GetName(CString& out) const;
    void GetName(CString& out, uint32_t address) const;
    // The SNTP record for packets to the member: never null.
    NtpIpAddrsEx* GetNtpInfo(CLtipChannel* channel = nullptr, CLtipDev* dev = nullptr);
    int GetStatusBits();
    // Back to unregistered, without leaving the channel.
    void Reset();
    bool IsDisabled() const { return m_bDisabled != 0; }

    // The request transaction, on the engine's behalf.
    int StartTransaction(int type, int value);
    int RestartTransaction(int type);
    void MarkTransaction(int type, bool force);
    int StartRequest(const uint8_t* data, int length, int extra, int type, int value, int mode);
    void ClearTransaction();
    void StopTransaction();

    void Serialize(CArchive& ar) override;

    CLtipChannel* m_pChannel;
    uint32_t m_bRegistered = 0;
    uint32_t m_bRecovery = 0;
    uint32_t m_nStatusCode = 0;
    uint32_t m_bTransActive = 0;
    // In checks of 250 ms: 8 times the listener's load factor.
    uint32_t m_nTransTimeout = 0;
    std::unique_ptr<IDevTrans> m_pTrans;
    // The member's last reported statistics; none until it reported them.
    std::vector<uint32_t> m_statistics;
    uint32_t m_bStatisticsCleared = 0;
    // As the member reported them in its last vendor configuration.
    CSPerfCfg m_perfReported;

    // Kept for the engine.
    CLtipNATDevice* m_pNatDevice = nullptr;
    uint32_t m_bDisabled = 0;
    uint32_t m_nConfigStale = 0;
    uint32_t m_nRoutingStale = 0;
    uint32_t m_nPendingRouting = 0;
    uint32_t m_nVerifyState = 0;
    uint32_t m_nDiagState = 0;
    uint32_t m_nDiagIndex = 0;
    uint32_t m_nModeFailures = 0;
    uint32_t m_nRequestId = 0;

    // While set, the member is sent the vendor configuration.
    uint32_t m_bVendorCapable = 1;
    CTime m_tCreated;
    CTime m_tLastReceive;
    // The date time of its routing packet, and of its entry in the membership packet.
    uint32_t m_u32RoutingDateTime = 0;
    uint32_t m_u32ConfigDateTime = 0;
    TimeZoneRule m_timeZone;
    CString m_strTimeZoneName;
    // Set for members at the server's own address (local routers).
    uint32_t m_bIgnoreNtp = 0;
    NtpIpAddrsEx m_ntp;
    uint16_t m_u16Port = 0;
    // The source port seen through the NAT box, valid while now is before its expiry.
    uint16_t m_u16NatPort = 0;
    uint32_t m_u32Engine = 0;
    int64_t m_i64NatPortExpiry = 0;

    // The last registration or device configuration packet.
    uint32_t m_nRegistrationLength = 0;
    std::vector<uint8_t> m_registration;
    // The last channel routing packet; its size value is four times its count byte.
    uint32_t m_iChnlRoutingPktSize = 0;
    uint32_t m_nRoutingSizeValue = 0;
    uint32_t m_nRoutingSent = 0;
    std::vector<uint8_t> m_routing;

    // When set, these settings go to the member instead of the channel's.
    uint32_t m_bOwnPerf = 0;
    CSPerfCfg m_perfOwn;

    uint32_t m_u32Reserved = 0;
    uint32_t m_nDeviceType = 0;
    CString m_strText3;
    // Set when the member was put into the last membership packet.
    uint32_t m_bMembershipIncluded = 0;
    // 1: the member supports only compatible mode.
    uint32_t m_nDeviceMode = 0;
    uint32_t m_nVendorMode = 0;
    uint32_t m_bVersionQueryNeeded = 1;
    uint32_t m_bPerfUpdateNeeded = 1;
    uint32_t m_bConfigureAfterRetry = 0;
    uint32_t m_bCantComply = 0;
    uint64_t m_u64VerifyDeadline = 0;
    uint16_t m_firmwareVersion[3] = {};
    lonstack::LtUniqueId m_uniqueId;
    kest::lon_ltip_config_server::Status m_status;
    kest::lon_ltip_config_server::Status m_previousStatus;
    // The id of the member's device document.
    uint32_t m_nDeviceId = 0;
    uint8_t m_bIncompatible = 0;
    uint8_t m_bCheckDevConfig = 0;
    // The server the member reported as its own.
    uint32_t m_u32CsAddress = 0;
    uint32_t m_u32CsPort = 0;
    // The server may replace a foreign configuration server.
    uint8_t m_bOverwrite = 0;
    // Tick count before which a routing request on another member's behalf is not sent again.
    uint64_t m_u64RoutingResend = 0;
    // Failures of compatible-mode responses.
    FailHandler m_failHandler;

private:
    void MarkActive(int type, bool force);
    // After the transaction was (re)started: the time-out, and the member marked active.
    int Opened(bool opened, int type);
    uint32_t TransactionTimeout() const;
};
