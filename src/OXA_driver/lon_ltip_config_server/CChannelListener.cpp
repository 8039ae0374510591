// The listener's set-up, its thread and passes, and the user's commands.
#include "OXA_driver/lon_ltip_config_server/CChannelListener.h"

#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"
#include "OXA_driver/lon_ltip_config_server/CLtipDev.h"
#include "OXA_driver/lon_ltip_config_server/CSReport.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvFlags.h"
#include "OXA_driver/lon_ltip_config_server/CsUtils.h"
#include "OXA_driver/lon_ltip_config_server/DebugLog.h"
#include "OXA_driver/lon_ltip_config_server/ProtocolViewer.h"
#include "OXA_driver/lon_ltip_config_server/UpdateMsg.h"
#include "platform/lonstack/platform/OsLayer.h"

#include <algorithm>
#include <chrono>

using kest::lon_ltip_config_server::CfgSrvFlags;
using kest::lon_ltip_config_server::UpdateMsg;

// Zero marks "no deadline" in the channel's deadline fields, so a sum that wraps to exactly 0
// becomes 1, one tick late, instead of a deadline that would never fire.
uint32_t CChannelListener::DeadlineIn(uint32_t ms)
{
    const uint32_t at = lonstack::tickGet() + ms;
    return at != 0 ? at : 1;
}

// The signed difference keeps the test right when the tick count wraps. With a deadline of 5, tick
// 0xFFFFFFF0 gives -21, not passed, and tick 6 gives 1, passed. This holds while the two are less
// than 2^31 ticks apart. Callers must sort out 0 first, as it is not treated specially here.
bool CChannelListener::DeadlinePassed(uint32_t deadline)
{
    return static_cast<int32_t>(lonstack::tickGet() - deadline) >= 0;
}

CChannelListener::CChannelListener(CLtipChannel* channel)
    : m_pChannel(channel), m_rxBuffer(BUFFER_SIZE), m_txBuffer(BUFFER_SIZE)
{
}

CChannelListener::~CChannelListener()
{
    Stop();
    m_verifyList.clear();
    m_commandQueue.clear();
}

// Can be called repeatedly, and also when no thread was started. The caller must not hold the
// channel lock: the thread needs it to finish its pass, so the join would never return.
void CChannelListener::Stop()
{
    if (m_thread.joinable()) {
        m_bStop = 1;
        // Wakes the thread from its wait on the event, so the join need not last until the WAIT_MS
        // timeout.
        m_socket.Event().Unlock();
        m_thread.join();
        // Cleared once the thread has gone, otherwise a thread started by a later SetupListener
        // would leave its loop at once.
        m_bStop = 0;
    }
    // The link drops its socket pointer before the socket closes, so a send through it from here
    // on gets LTSTS_LINK_DOWN.
    m_link.SetSocket(nullptr);
    m_socket.Close();
}

// Refuses a null channel and a listener that is already running. Each failure after the socket was
// created closes it again, so the call can be repeated.
bool CChannelListener::SetupListener(CLtipChannel* channel)
{
    CS_TRACE(0, "Enter");
    if (channel == nullptr || m_thread.joinable()) return false;
    m_pChannel = channel;
    m_nTimeSyncIndex = -1;
    const bool systemPort = channel->m_u32PortFlag != 0;
    // Binding to port 0 lets the system choose a free port, which is read back after the bind.
    if (systemPort) m_u16Port = 0;
    // Without a socket the channel would silently serve nothing.
    if (!m_socket.Socket(SOCK_DGRAM)) {
        CSReportError("UDP: Socket creation error: %d", m_socket.GetLastError());
        return false;
    }
    const int off = 0;
    m_socket.SetSockOpt(SO_REUSEADDR, &off, sizeof off);
    CString address;
    FormatIpAddress(channel->m_u32IpAddress, 0, address);
    if (!m_socket.Bind(m_u16Port, address.c_str())) {
        // The error is read before Close, so that closing cannot replace the code that is
        // reported.
        const int error = m_socket.GetLastError();
        m_socket.Close();
        CSReportError("UDP: Socket creation error: %d", error);
        return false;
    }
    if (systemPort) {
        CString bound;
        unsigned int port = 0;
        // A result of 0 counts as failure here.
        if (m_socket.GetSockName(bound, port) == 0) {
            const int error = m_socket.GetLastError();
            m_socket.Close();
            CSReportError("UDP: Socket creation error: %d", error);
            return false;
        }
        m_u16Port = static_cast<uint16_t>(port);
        // The members know the server by its port, so a changed one is stored in the channel and a
        // broadcast is set for 250 ms later; CheckDeadlines then notifies them. With an unchanged
        // port nothing is scheduled.
        if (m_u16Port != channel->m_u16Port) {
            channel->Lock();
            channel->m_u16Port = m_u16Port;
            channel->m_u32BroadcastDeadline = DeadlineIn(250);
            channel->Unlock();
        }
    }
    try {
        m_thread = std::thread([this] { TheListenThread(); });
    } catch (const std::system_error&) {
        m_socket.Close();
    }
    CS_TRACE(0, "Leave (Result: %i)", m_thread.joinable() ? 0 : -1);
    return m_thread.joinable();
}

// False means either that the command was queued or that there is no channel. The target is only
// stored here; DoUICommand checks that it is still a member before using it.
bool CChannelListener::QueueCommand(CSTCMDItem command, CLtipDev* target)
{
    if (m_pChannel == nullptr) return false;
    m_pChannel->Lock();
    bool current = false;
    if (m_nCurrentCommand == eCmdNone) {
        m_nCurrentCommand = command;
        m_pCommandTarget = target;
        current = true;
    } else {
        m_commandQueue.emplace_back(command, target);
    }
    m_pChannel->Unlock();
    // The wake-up comes after the unlock, so the listen thread does not wake only to wait for the
    // channel lock. A queued command needs none, as each pass takes up the next one.
    if (current) m_socket.Event().Unlock();
    return current;
}

// Only the current command counts, so this can be true while others are still in the queue.
bool CChannelListener::IsIdle()
{
    if (m_pChannel == nullptr) return true;
    m_pChannel->Lock();
    const bool idle = m_nCurrentCommand == eCmdNone;
    m_pChannel->Unlock();
    return idle;
}

// Turns the socket's fill level, in thousandths, into a coarse step. Each limit belongs to the
// higher step: 249 gives 10 and 250 gives 30.
int CChannelListener::GetLoadFactor()
{
    const uint32_t fill = m_socket.FillPerMille();
    if (fill < 100) return 1;
    if (fill < 250) return 10;
    if (fill < 500) return 30;
    if (fill < 750) return 100;
    return 1000;
}

// Reads the channel's fields, so the channel lock must be held. Both segmentors get the same
// settings, and a change in the channel reaches them only through another call.
void CChannelListener::LoadSegmentorSettings()
{
    CLtipChannel* c = m_pChannel;
    const int variant = c->m_bCompatibleMode != 0 ? 0 : 1;
    for (lonstack::LtIpSegmentor* s : {&m_inSegmentor, &m_outSegmentor})
        s->setSettings(c->m_bAuthentication != 0, c->m_authenticationKey, variant, c->IsExtendedNatMode(),
                       c->m_u32IpAddress, c->GetConfigServerNatAddress(), c->m_u16Port);
}

void CChannelListener::LoadSegmentorAuthentication()
{
    // The segmentor takes its settings whole: the others are as the channel has them now.
    LoadSegmentorSettings();
}

void CChannelListener::TheListenThread()
{
    m_link.SetSocket(&m_socket);
    m_inSegmentor.setLink(&m_link);
    m_outSegmentor.setLink(&m_link);
    // The lock covers only the loading of the settings; ListenPass takes it again for itself.
    m_pChannel->Lock();
    LoadSegmentorSettings();
    m_pChannel->Unlock();
    while (m_bStop == 0) {
        m_socket.Event().Lock(WAIT_MS);
        // Stop wakes the wait above, so the flag is tested again before a whole pass is started.
        if (m_bStop != 0) break;
        ListenPass();
    }
    m_link.SetSocket(nullptr);
    CS_TRACE(0, "Enter (Result: %i)", 0);
}

// Runs one command, then the timed work, then a receive burst, all under the channel lock. At most
// one queued command is taken per pass, so a long queue cannot keep the listener from receiving.
void CChannelListener::ListenPass()
{
    CLtipChannel* channel = m_pChannel;
    channel->Lock();
    if (m_nCurrentCommand == eCmdNone && !m_commandQueue.empty()) {
        m_nCurrentCommand = m_commandQueue.front().first;
        m_pCommandTarget = m_commandQueue.front().second;
        m_commandQueue.pop_front();
    }
    if (m_nCurrentCommand != eCmdNone) DoUICommand();
    // DoUICommand has cleared the current command by now, so a verification that is due can claim
    // the slot; its request goes out in the next pass.
    CheckVerifyList();
    CheckDeadlines();
    const uint32_t now = static_cast<uint32_t>(GetMilliseconds());
    // m_bChecked forces the check in the first pass, when m_u32LastCheck holds no time yet. The
    // unsigned difference stays right when the 32-bit milliseconds wrap.
    if (!m_bChecked || now - m_u32LastCheck >= CHECK_MS) {
        m_bChecked = true;
        m_u32LastCheck = now;
        DoTransCheck();
    }
    ReceiveBurst();
    channel->Unlock();
    ++m_nPasses;
    // Must follow the unlock, or the waiting threads could not get the lock while this one yields.
    // The wait is bounded by BURST_MS, so steady callers cannot stop the listener.
    LetWaitersIn();
}

void CChannelListener::LetWaitersIn()
{
    // The next pass may start at once (a datagram woke it): whoever waits for the channel,
    // the driver task with a command, goes first, so it waits one pass at most.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(BURST_MS);
    while (m_pChannel->HasLockWaiters() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

void CChannelListener::ReceiveBurst()
{
    using Clock = std::chrono::steady_clock;
    // The burst is the listener's rhythm, not a protocol time: it runs on the real clock.
    const Clock::time_point start = Clock::now();
    // Taken before the first receive, so the load figure below also reflects datagrams that this
    // burst does not get round to.
    const uint32_t pendingAtStart = m_socket.Pending();
    uint32_t handled = 0;
    // A burst ends early when the driver task waits for the channel.
    while (m_bStop == 0 && Clock::now() - start < std::chrono::milliseconds(BURST_MS) &&
           !m_pChannel->HasLockWaiters()) {
        sockaddr_in from{};
        int fromLength = sizeof from;
        const int n = m_socket.ReceiveFrom(m_rxBuffer.data(), BUFFER_SIZE, reinterpret_cast<sockaddr*>(&from),
                                           &fromLength);
        if (n <= 0) {
            // The short sleep keeps the loop from spinning while nothing arrives. The channel lock
            // stays held meanwhile, which is why the loop condition watches for waiters.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (CfgSrvFlags::packetLog)
            ProtocolViewer::instance().ShowPacket(false, reinterpret_cast<const sockaddr*>(&from),
                                                  static_cast<uint32_t>(n), m_rxBuffer.data());
        ParseRxd(m_rxBuffer.data(), n, from);
        ++handled;
        // Set during ParseRxd when a packet changed a member's server. The flag is cleared before
        // the pause, and the burst ends after it because the channel was unlocked in between and
        // may have changed.
        if (m_bPauseAfterPacket) {
            m_bPauseAfterPacket = false;
            PauseUnlocked(SERVER_CHANGE_PAUSE_MS);
            break;
        }
    }
    m_socket.TakePending(handled);
    // Bursts with one packet or none are left out, so idle passes do not pull the averages down.
    if (handled > 1) {
        const uint32_t ms = static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        const uint32_t load = std::max(handled, pendingAtStart);
        auto update = [](uint32_t& average, uint32_t& maximum, uint32_t value) {
            // A running average in which the newest burst weighs half: from 10, a value of 20
            // gives 15, and then 5 gives 10. Integer division rounds down.
            average = (average + value) / 2;
            maximum = std::max(maximum, value);
        };
        update(m_u32AvgBurstMs, m_u32MaxBurstMs, ms);
        update(m_u32AvgBurstPackets, m_u32MaxBurstPackets, handled);
        update(m_u32AvgBurstLoad, m_u32MaxBurstLoad, load);
    }
}

// Must be called with the channel lock held and returns with it held. Whatever the caller read
// from the channel before may be out of date afterwards. The wait goes in steps of 10 ms so that
// Stop is noticed quickly.
void CChannelListener::PauseUnlocked(int ms)
{
    // The member takes its new server: the driver task must not wait for that.
    m_pChannel->Unlock();
    LetWaitersIn();
    for (int waited = 0; waited < ms && m_bStop == 0; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    m_pChannel->Lock();
}

// Looks the pointer up in the member and disabled lists of this channel and, when it is a
// different one, of the channel that takes new members. Stored pointers go through this test
// before they are used.
bool CChannelListener::IsMemberOf(CLtipDev* dev)
{
    if (dev == nullptr) return false;
    if (m_pChannel->m_members.Contains(dev) || m_pChannel->m_disabledRouters.Contains(dev)) return true;
    return m_pNewMemberChannel != nullptr && m_pNewMemberChannel != m_pChannel &&
           (m_pNewMemberChannel->m_members.Contains(dev) || m_pNewMemberChannel->m_disabledRouters.Contains(dev));
}

void CChannelListener::CheckVerifyList()
{
    const uint64_t now = GetMilliseconds();
    for (auto it = m_verifyList.begin(); it != m_verifyList.end();) {
        CLtipDev* dev = *it;
        // The membership test comes first, so a pointer that has left the lists is not
        // dereferenced here. An entry whose state has moved on from eVrsDelay is dropped as well.
        if (!IsMemberOf(dev) || dev->m_nVerifyState != eVrsDelay) {
            it = m_verifyList.erase(it);
            continue;
        }
        if (now < dev->m_u64VerifyDeadline) {
            ++it;
            continue;
        }
        if (m_nCurrentCommand == eCmdNone) {
            m_nCurrentCommand = eCmdDevConfigure;
            m_pCommandTarget = dev;
            dev->m_nVerifyState = eVrsWaitForConfigResponse;
            m_verifyList.erase(it);
            CS_TRACE(0, "VerifyRouterState : eVrsWaitForConfigResponse");
        }
        // The walk ends at the first entry that is due. If the command slot was taken, that entry
        // stays in the list for a later pass; otherwise just one verification is started per pass.
        break;
    }
}

// Handles at most one deadline per pass, in a fixed order: vendor mode, broadcast, performance. A
// pending earlier one holds the later ones back even if they have passed, because the function
// returns while it waits.
void CChannelListener::CheckDeadlines()
{
    CLtipChannel* c = m_pChannel;
    if (c->m_u32VendorModeDeadline != 0) {
        if (!DeadlinePassed(c->m_u32VendorModeDeadline)) return;
        // The segmentors get the channel's present settings before the mode packets are sent
        // below.
        LoadSegmentorSettings();
        c->m_u32VendorModeDeadline = 0;
        for (int i = 0; CLtipDev* d = c->m_members.GetAt(i); ++i) {
            if (d->IsDisabled() || !d->HasAddress()) continue;
            d->m_nVendorMode = 0;
            d->m_nModeFailures = 0;
            SendVndMode(d, 0, true);
        }
        return;
    }
    if (c->m_u32BroadcastDeadline != 0) {
        if (!DeadlinePassed(c->m_u32BroadcastDeadline)) return;
        c->m_u32BroadcastDeadline = 0;
        for (int i = 0; CLtipDev* d = c->m_members.GetAt(i); ++i) {
            // These marks and the cleared membership packet must be in place before DoNotifyCmps
            // runs, just as in DoUICommission for the whole channel.
            d->m_bVersionQueryNeeded = 1;
            d->m_bPerfUpdateNeeded = 1;
        }
        c->ClearMembersPacket();
        m_socket.EmptyQueue();
        DoNotifyCmps(nullptr);
        return;
    }
    if (c->m_u32PerfDeadline != 0) {
        if (!DeadlinePassed(c->m_u32PerfDeadline)) return;
        LoadSegmentorAuthentication();
        c->m_u32PerfDeadline = 0;
        SendUpdatePerfsChan();
    }
}

// ---------------------------------------------------------------- commands

bool CChannelListener::DoUIDisablecheck(CLtipDev* dev)
{
    if (!dev->IsDisabled()) return true;
    CString name;
    dev->GetName(name);
    CS_TRACE(0, "Device %s is disabled\n", name.c_str());
    return false;
}

// Commands that test enabledTarget skip disabled members; those that test only the target, such as
// removal and device configuration, run for them too.
void CChannelListener::DoUICommand()
{
    const CSTCMDItem command = m_nCurrentCommand;
    CLtipDev* target = m_pCommandTarget;
    // A member removed since the command was queued is no target any more.
    if (target != nullptr && !IsMemberOf(target)) target = nullptr;
    const bool enabledTarget = target != nullptr && DoUIDisablecheck(target);
    switch (command) {
    case eCmdCommission: DoUICommission(target); break;
    case eCmdNotify:
        if (enabledTarget) DoNotifyOne(target, false);
        break;
    case eCmdEmptyMembership:
        if (target != nullptr) SendEmptyChanMembership(target);
        break;
    case eCmdTimeSyncAll:
        // Starting from the opposite extremes lets the first measured difference replace both
        // values.
        m_pChannel->m_nLargestTimeDiff = INT_MIN;
        m_pChannel->m_nSmallestTimeDiff = INT_MAX;
        StartTimeSyncPass();
        break;
    case eCmdTimeSync:
        if (enabledTarget) {
            // A single request is not part of a pass over the channel, so a pass under way is
            // given up.
            m_nTimeSyncIndex = -1;
            ReqTsyncDev(target);
        }
        break;
    case eCmdDiagnose:
        // A disabled member is told it cannot be diagnosed.
        if (target != nullptr) StartDiagnostics(target);
        break;
    case eCmdPerfsChannel: SendUpdatePerfsChan(); break;
    case eCmdPerfsDevice:
        if (enabledTarget) {
            SendUpdatePerfsDev(target, 1);
            if (target->m_pNatDevice != nullptr && target->m_nVendorMode == 2) ReqDevID(target);
        }
        break;
    case eCmdStatistics:
    case eCmdClearStatistics:
        if (enabledTarget) ReqStatistics(target, command == eCmdClearStatistics);
        break;
    case eCmdVendorConfig:
        if (enabledTarget) ReqVndConfig(target);
        break;
    case eCmdChannelRouting:
        if (enabledTarget) ReqChanRouting(target, target);
        break;
    case eCmdDevConfigure:
        if (target != nullptr) ReqDevConfigure(target);
        break;
    case eCmdDevInfo:
        if (target != nullptr) ReqDevInfo(target);
        break;
    case eCmdRecovery:
        if (target != nullptr) {
            ReqDevInfo(target);
            target->m_bRecovery = 1;
            ReqChanMembership(target);
        }
        break;
    case eCmdDiagnoseFirst:
        for (int i = 0; CLtipDev* d = m_pChannel->m_members.GetAt(i); ++i)
            if (!d->IsDisabled() && d->HasAddress()) {
                StartDiagnostics(d);
                break;
            }
        break;
    case eCmdWebOn:
    case eCmdWebOff:
        if (enabledTarget) DoWebCtrl(target, command == eCmdWebOn);
        break;
    case eCmdReboot:
        if (enabledTarget) SendReboot(target);
        break;
    case eCmdVendorVersion:
        if (enabledTarget) ReqDevVersion(target);
        break;
    case eCmdVendorMode:
        if (enabledTarget) ReqDevMode(target);
        break;
    case eCmdRemove:
        if (target != nullptr) {
            // The member is first sent an empty membership and a cleared configuration, and only
            // then is its deletion posted; it is still in the channel's list when this command
            // ends.
            SendEmptyChanMembership(target);
            SendDevConfigure(target, true);
            Post(Message(UpdateMsg::eDeleteRouter, target));
        }
        break;
    default:
        CS_TRACE(0, "DoUICommand: Unknown Command.\n");
        CS_TRACE(0, "ASSERT %i", 0);
        break;
    }
    // Cleared for unknown commands as well, otherwise the slot would stay taken and the queue
    // would stop.
    m_nCurrentCommand = eCmdNone;
    m_pCommandTarget = nullptr;
}

// A null target stands for the whole channel: all members are marked and the stored membership
// packet is cleared. With a target, only that member is marked and the packet is kept.
void CChannelListener::DoUICommission(CLtipDev* target)
{
    CLtipChannel* c = m_pChannel;
    if (c->m_members.GetSize() == 0) {
        CSReportDebug("No members exist for channel '%s'.", c->m_strName.c_str());
        return;
    }
    if (target != nullptr) {
        target->m_bVersionQueryNeeded = 1;
        target->m_bPerfUpdateNeeded = 1;
    } else {
        for (int i = 0; CLtipDev* d = c->m_members.GetAt(i); ++i) {
            d->m_bVersionQueryNeeded = 1;
            d->m_bPerfUpdateNeeded = 1;
        }
        c->ClearMembersPacket();
        m_socket.EmptyQueue();
    }
    DoNotifyCmps(target);
}

void CChannelListener::StartTimeSyncPass()
{
    if (m_pChannel->m_members.GetSize() == 0) {
        CSReportDebug("No members exist for channel '%s'.", m_pChannel->m_strName.c_str());
        return;
    }
    NextTimeSync(0);
}

// Asks the first usable member at or after the given index and remembers its position. If members
// 0 and 1 are disabled and 2 is usable, a start at 0 reports the first two, asks member 2 and
// stores 2. When none is left the index stays -1, meaning no pass is running.
void CChannelListener::NextTimeSync(int from)
{
    m_nTimeSyncIndex = -1;
    for (int i = from; CLtipDev* d = m_pChannel->m_members.GetAt(i); ++i) {
        if (d->IsDisabled() || !d->HasAddress()) {
            ReportUndiagnosable(d);
            continue;
        }
        m_nTimeSyncIndex = i;
        ReqTsyncDev(d);
        return;
    }
}

void CChannelListener::DoWebCtrl(CLtipDev*, bool)
{
    CS_TRACE(0, " **** TBD ****\n");
}

void CChannelListener::ReqDevID(CLtipDev*)
{
    CS_TRACE(0, " **** TBD ****\n");
}
