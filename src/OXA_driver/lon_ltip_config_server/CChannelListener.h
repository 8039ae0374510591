#pragma once

#include "OXA_driver/lon_ltip_config_server/CAsyncSocket.h"
#include "OXA_driver/lon_ltip_config_server/CChannelIpLink.h"
#include "OXA_driver/lon_ltip_config_server/CString.h"
#include "OXA_driver/lon_ltip_config_server/ChannelEngine.h"
#include "platform/lonstack/ip852/LtIpSegmentor.h"

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class CDevTrans;
class CLtipChannel;
class CLtipDev;

namespace kest {
namespace base {
class MessageRouter;
}
namespace lon_ltip_config_server {
class UpdateMsg;
}
} // namespace kest

namespace lonstack {
class LtIpChanMembers;
class LtIpChanRouting;
class LtIpDevRegister;
class LtIpPktBase;
class LtIpPktHeader;
} // namespace lonstack

// A user command for a member, carried out on the listen thread.
using CSTCMDItem = uint32_t;

// The configuration server of one IP-852 channel: its UDP socket, a thread that receives,
// answers and checks the members' packets, sends and resends the server's requests, runs the
// user's commands and reports what the driver's documents must show. Everything but
// QueueCommand runs on the listen thread, with the channel lock held for a whole pass.
class CChannelListener : public IChannelListener {
public:
    enum Command : CSTCMDItem {
        eCmdNone = 0,
        eCmdCommission = 1,
        eCmdNotify = 2,
        eCmdEmptyMembership = 3,
        eCmdTimeSyncAll = 4,
        eCmdTimeSync = 5,
        eCmdDiagnose = 6,
        eCmdPerfsChannel = 7,
        eCmdPerfsDevice = 8,
        eCmdStatistics = 9,
        eCmdClearStatistics = 10,
        eCmdVendorConfig = 11,
        eCmdChannelRouting = 12,
        eCmdDevConfigure = 13,
        eCmdDevInfo = 14,
        eCmdRecovery = 15,
        eCmdDiagnoseFirst = 16,
        eCmdWebOn = 17,
        eCmdWebOff = 18,
        eCmdReboot = 19,
        eCmdVendorVersion = 20,
        eCmdVendorMode = 21,
        eCmdRemove = 22,
    };
    // Router verification of a member that turned "normal".
    enum VerifyRouterState : uint32_t {
        eVrsNone = 0,
        eVrsDelay = 1,
        eVrsWaitForConfigResponse = 2,
        eVrsVerified = 3,
        eVrsVerifiedForeign = 4,
    };
    // Where a member's diagnostics stand.
    enum DiagState : uint32_t { eDiagNone = 0, eDiagDevConfigure = 1, eDiagMembership = 2, eDiagRouting = 3 };

    static constexpr int BUFFER_SIZE = 10240;
    static constexpr int MAX_DATAGRAM = 548;
    static constexpr int DIGEST_LENGTH = 16;
    static constexpr unsigned int WAIT_MS = 250;
    static constexpr int BURST_MS = 62;
    static constexpr uint32_t CHECK_MS = 250;
    static constexpr uint32_t VERIFY_DELAY_MS = 500;
    static constexpr int SERVER_CHANGE_PAUSE_MS = 600;
    static constexpr uint32_t TIME_SYNC_LIMIT_MS = 1000;
    static constexpr int NAT_PORT_LIFE_S = 300;
    static constexpr int PROBES_PER_SECOND = 2;

    // The channel may be given later, by SetupListener.
    explicit CChannelListener(CLtipChannel* channel = nullptr);
    ~CChannelListener() override;
    CChannelListener(const CChannelListener&) = delete;
    CChannelListener& operator=(const CChannelListener&) = delete;

    // Binds the socket to the port on the channel's address and starts the listen thread;
    // true when the thread runs.
    bool SetupListener(CLtipChannel* channel);
    // Makes the command current when none is (true), else queues it (false). Any thread.
    bool QueueCommand(CSTCMDItem command, CLtipDev* target);
    // No command is current.
    bool IsIdle();
    bool IsRunning() const { return m_thread.joinable(); }
    // Passes the listen thread has completed.
    uint64_t Passes() const { return m_nPasses.load(); }

    int GetLoadFactor() override;
    void SetTransactionsPending() override { m_bTransactionsPending = 1; }
    // Ends the listen thread (waiting for it) and closes the socket.
    void Stop() override;

    // One received datagram (the channel lock held, on the listen thread).
    void ParseRxd(const uint8_t* data, int length, const sockaddr_in& from);
    // Sends one packet: authenticated in mode 1, never in mode 0, as the channel in mode 2,
    // with the other digest variant when flip is set; segmented when it does not fit one
    // datagram, with the request's id when one is given.
    bool SendPkt(const uint8_t* packet, int length, const sockaddr_in& to, const lonstack::LtIpRequest* request = nullptr,
                 int mode = 2, bool flip = false);
    bool SendResponse(int code, const sockaddr_in& to, int requestId);

    // A tick-count deadline ms from now (never 0, which means none), and whether one passed.
    static uint32_t DeadlineIn(uint32_t ms);
    static bool DeadlinePassed(uint32_t deadline);

    CServerSocket& Socket() { return m_socket; }
    CLtipChannel* Channel() const { return m_pChannel; }

    // Set by the channel's glue before SetupListener.
    uint16_t m_u16Port = 0;
    // Members are created here for routers that register from unknown addresses; null: none.
    CLtipChannel* m_pNewMemberChannel = nullptr;
    // Receives every UpdateMsg; null: nothing is posted.
    kest::base::MessageRouter* m_pMessageSink = nullptr;
    // While set, no member commands are queued and registrations ask for no routing.
    std::atomic<uint8_t> m_bCmdQueueClosed{0};

    // Receive statistics.
    uint32_t m_u32AvgBurstMs = 0, m_u32MaxBurstMs = 0;
    uint32_t m_u32AvgBurstPackets = 0, m_u32MaxBurstPackets = 0;
    uint32_t m_u32AvgBurstLoad = 0, m_u32MaxBurstLoad = 0;
    // Registrations from unknown addresses dropped because the new-member channel was full.
    std::atomic<uint32_t> m_nNewMembersDropped{0};

protected:
    // Where every single datagram leaves; the socket's result.
    virtual int SendDatagram(const uint8_t* bytes, int length, const sockaddr_in& to);

private:
    struct Received;

    void TheListenThread();
    void ListenPass();
    void ReceiveBurst();
    void LoadSegmentorSettings();
    void LoadSegmentorAuthentication();
    void CheckVerifyList();
    void CheckDeadlines();
    void PauseUnlocked(int ms);
    void LetWaitersIn();
    bool IsMemberOf(CLtipDev* dev);

    // Commands.
    void DoUICommand();
    bool DoUIDisablecheck(CLtipDev* dev);
    void DoUICommission(CLtipDev* target);
    void StartTimeSyncPass();
    void NextTimeSync(int from);
    void DoWebCtrl(CLtipDev* dev, bool on);
    void ReqDevID(CLtipDev* dev);

    // Packet handling.
    bool Admit(Received& rx);
    CLtipDev* FindSender(Received& rx);
    CLtipDev* ResolveNatSender(Received& rx, bool& probed);
    CLtipDev* NewMemberFromUnknown(Received& rx);
    bool Reassemble(Received& rx);
    void Bookkeeping(Received& rx, CLtipDev* dev);
    void Dispatch(Received& rx, CLtipDev* dev);
    void OnDeviceRegister(Received& rx, CLtipDev* dev);
    void OnUnacceptedRegister(Received& rx, CLtipDev* dev, const lonstack::LtIpDevRegister& reg);
    // What a router reports of itself, taken and posted when it is new.
    void TakeName(CLtipDev* dev, const std::string& name);
    void TakeUniqueId(CLtipDev* dev, const lonstack::LtIpDevRegister& reg);
    void PostReportedServer(CLtipDev* dev);
    bool CheckDevConfigure(CLtipDev* dev, const lonstack::LtIpDevRegister& reg, bool& serverDiffers);
    void OnChannelMembers(Received& rx, CLtipDev* dev);
    void DoChannelRecoveryFromMembershipPkt(CLtipDev* dev, const lonstack::LtIpChanMembers& members);
    void OnResponse(Received& rx, CLtipDev* dev);
    void OnChannelRouting(Received& rx, CLtipDev* dev);
    void OnRequestMembership(Received& rx, CLtipDev* dev);
    void OnRequestRouting(Received& rx, CLtipDev* dev);
    void OnStatistics(Received& rx, CLtipDev* dev);
    void DoDevTsync(Received& rx, CLtipDev* dev);
    void DecodeVndDevType(Received& rx, CLtipDev* dev);
    void OnVendorMode(Received& rx, CLtipDev* dev);
    void OnVendorDeviceId(Received& rx, CLtipDev* dev);
    void CloseTransaction(CLtipDev* dev, int type, int requestId);

    // Sending (Part of the listen thread).
    bool SendTo(lonstack::LtIpPktBase& packet, const sockaddr_in& to, int mode = 2, bool flip = false,
                const lonstack::LtIpRequest* request = nullptr);
    bool SendToDev(lonstack::LtIpPktBase& packet, CLtipDev* dev, int mode = 2, bool flip = false);
    // Mode 0: always, never and always with the other variant; mode 1: as the channel, and
    // with the other variant too when the channel authenticates.
    void SendVendorPacket(lonstack::LtIpPktBase& packet, CLtipDev* dev, int mode);
    // Sends a request to the member and opens its transaction.
    bool SendRequest(lonstack::LtIpPktBase& packet, CLtipDev* dev, int expectedType, int requestId, int authMode = 2);
    int NextRequestId(CLtipDev* dev);
    int NextServerRequestId();
    // The built bytes of a packet, in the reply buffer.
    int Build(lonstack::LtIpPktBase& packet);
    void FillHeader(lonstack::LtIpPktHeader& header);
    sockaddr_in AddressOf(CLtipDev* dev) const;

    void ReqDevConfigure(CLtipDev* dev);
    void ReqChanRouting(CLtipDev* dev, CLtipDev* asked);
    void ReqChanMembership(CLtipDev* dev);
    void ReqStatistics(CLtipDev* dev, bool clear);
    void ReqVndConfig(CLtipDev* dev);
    void ReqDevVersion(CLtipDev* dev);
    void ReqDevMode(CLtipDev* dev);
    void ReqTsyncDev(CLtipDev* dev);
    void ReqDevInfo(CLtipDev* dev);
    void SendReboot(CLtipDev* dev);
    void SendEmptyChanMembership(CLtipDev* dev);
    void SendChanRouting(CLtipDev* asked, CLtipDev* requester, const sockaddr_in& to);
    void SendCustomChannelMembership(CLtipDev* requester, const sockaddr_in& to, const lonstack::LtIpRequest* request);
    void SendDevConfigure(CLtipDev* dev, bool clear);
    void SendVndMode(CLtipDev* dev, int mode, bool followUp);
    void SendUpdatePerfsDev(CLtipDev* dev, int mode);
    void SendUpdatePerfsChan();
    std::vector<uint8_t> CreateCustomChannelMembership(CLtipDev* requester);
    std::vector<uint8_t> CreateCustomChanRouting(CLtipDev* member, CLtipDev* requester);
    void RebuildTimeSync(CDevTrans& trans);

    // Transactions, notification and status.
    void DoTransCheck();
    void DoNotifyCmps(CLtipDev* dev);
    void NotifyDevice(CLtipDev* dev);
    bool DoNotifyOne(CLtipDev* dev, bool endless);
    void DoUIDevUpdate(CLtipDev* dev);
    void Post(std::unique_ptr<kest::lon_ltip_config_server::UpdateMsg> message);
    std::unique_ptr<kest::lon_ltip_config_server::UpdateMsg> Message(uint32_t kind, CLtipDev* dev);

    // Diagnostics.
    void StartDiagnostics(CLtipDev* dev);
    void ReportUndiagnosable(CLtipDev* dev);
    void DiagDevConfigure(CLtipDev* dev, const lonstack::LtIpDevRegister& reg);
    void DoChmDiag(CLtipDev* dev, const lonstack::LtIpChanMembers& members);
    void ReqNextChanRtng(CLtipDev* dev);
    void DiagChanRouting(CLtipDev* dev, const Received& rx, const lonstack::LtIpChanRouting& routing);

    std::atomic<uint32_t> m_bStop{0};
    std::atomic<uint64_t> m_nPasses{0};
    CChannelIpLink m_link;
    CServerSocket m_socket;
    std::thread m_thread;
    CLtipChannel* m_pChannel = nullptr;
    CLtipDev* m_pCommandTarget = nullptr;
    lonstack::LtIpSegmentor m_inSegmentor;
    lonstack::LtIpSegmentor m_outSegmentor;
    int32_t m_nTimeSyncIndex = -1;
    CSTCMDItem m_nCurrentCommand = eCmdNone;
    std::atomic<uint32_t> m_bTransactionsPending{0};
    int32_t m_nServerRequestId = 0;
    std::vector<uint8_t> m_rxBuffer;
    std::vector<uint8_t> m_txBuffer;
    std::list<CLtipDev*> m_verifyList;
    std::deque<std::pair<CSTCMDItem, CLtipDev*>> m_commandQueue;
    uint32_t m_u32LastCheck = 0;
    bool m_bChecked = false;
    // Requests of device configuration to unknown senders in the current second.
    int64_t m_i64ProbeSecond = 0;
    int m_nProbes = 0;
    // Set while a packet that changed a member's server is handled: the thread pauses after it.
    bool m_bPauseAfterPacket = false;
};
