// The member jobs and the member commands of the configuration-server channel.

#include "OXA_driver/lon_ltip_config_server/CChannelListener.h"
#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"
#include "OXA_driver/lon_ltip_config_server/CLtipDev.h"
#include "OXA_driver/lon_ltip_config_server/CLtipNATDevice.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverChannel.h"
#include "OXA_driver/lon_ltip_config_server/DebugLog.h"

namespace kest {
namespace lon_ltip_config_server {

bool CfgSrvDriverChannel::isListenerIdle()
{
    CChannelListener* l = listener();
    // No listener counts as not idle. That keeps the start-channel timer polling instead of
    // commissioning into nothing.
    return l != nullptr && l->IsIdle();
}

CLtipDev* CfgSrvDriverChannel::getDeviceById(int32_t id)
{
    if (!_model || !_model->m_pListener) return nullptr;
    CLtipDev* found = nullptr;
    _model->Lock();
    // GetAt gives null past the end, which ends the loop. There is no early exit, so with the same
    // id twice the later member wins.
    for (int i = 0; CLtipDev* d = _model->m_members.GetAt(i); ++i)
        if (d->m_nDeviceId == static_cast<uint32_t>(id)) found = d;
    _model->Unlock();
    return found;
}

bool CfgSrvDriverChannel::getDeviceStatus(int32_t id, Status& status)
{
    CLtipDev* d = getDeviceById(id);
    if (d == nullptr) return false;
    _model->Lock();
    status = d->m_status;
    _model->Unlock();
    return true;
}

bool CfgSrvDriverChannel::getDeviceStatistics(int32_t id, std::vector<uint32_t>& values, bool& cleared)
{
    if (!_model) return false;
    // The listen thread replaces them as the member's answer comes in, and may remove the
    // member: one hold over the look-up and the copy.
    _model->Lock();
    // getDeviceById locks the model a second time inside this hold, which works only because the
    // lock is recursive.
    CLtipDev* d = getDeviceById(id);
    // Without the member both outputs keep what the caller put in, so they count only when the
    // result is true.
    if (d != nullptr) {
        values = d->m_statistics;
        cleared = d->m_bStatisticsCleared != 0;
    }
    _model->Unlock();
    return d != nullptr;
}

void CfgSrvDriverChannel::markDeviceDisabled(int32_t id)
{
    CLtipDev* d = getDeviceById(id);
    if (d == nullptr) return;
    // The listen thread reads the flag in its passes.
    _model->Lock();
    d->m_bDisabled = 1;
    _model->Unlock();
}

void CfgSrvDriverChannel::deleteDevice(int32_t id)
{
    if (!_started) return;
    CS_TRACE(0, "Enter");
    CLtipDev* d = getDeviceById(id);
    CChannelListener* l = listener();
    if (d == nullptr || l == nullptr) return;
    // The flag is read before the command is queued, because the member may be gone once the
    // listener has carried it out.
    const bool disabled = d->IsDisabled();
    l->QueueCommand(CChannelListener::eCmdRemove, d);
    // Only the removal of an enabled member sets off a new commission, 500 ms later. Removing a
    // disabled one leaves the others' membership as it is.
    if (!disabled) triggerStartChannelTimer(restartDelayMs);
}

void CfgSrvDriverChannel::disableDevice(int32_t id)
{
    if (!_started) return;
    CLtipDev* d = getDeviceById(id);
    CChannelListener* l = listener();
    // A member already disabled gets no second empty membership and causes no further commission.
    if (d == nullptr || l == nullptr || d->IsDisabled()) return;
    _model->Lock();
    d->m_bDisabled = 1;
    _model->Unlock();
    // The order counts: the flag is set first, then the member is sent its empty membership, and
    // only then does startChannelListner queue the commission for the rest.
    l->QueueCommand(CChannelListener::eCmdEmptyMembership, d);
    startChannelListner();
}

// Unlike disableDevice this works on a stopped channel as well, and it only clears the flag: no
// command is queued, so the member takes part from the next commission on.
void CfgSrvDriverChannel::enableDevice(int32_t id)
{
    CLtipDev* d = getDeviceById(id);
    if (d == nullptr) return;
    _model->Lock();
    CS_TRACE(0, "Enable device %s\n", d->m_strName.c_str());
    d->m_bDisabled = 0;
    _model->Unlock();
}

void CfgSrvDriverChannel::timeSync()
{
    if (!_started) return;
    CS_TRACE(0, "Enter");
    // No member is named, as the command concerns the whole channel.
    if (CChannelListener* l = listener()) l->QueueCommand(CChannelListener::eCmdTimeSyncAll, nullptr);
}

void CfgSrvDriverChannel::timeSyncDev(int32_t id)
{
    if (!_started) return;
    CS_TRACE(0, "Enter (a_iKestId: %d)", static_cast<int>(id));
    setCmdForDev(CChannelListener::eCmdTimeSync, id);
    CS_TRACE(0, "Leave");
}

void CfgSrvDriverChannel::checkDeviceConfig(int32_t id)
{
    CS_TRACE(0, "Enter (a_iKestId: %d)", static_cast<int>(id));
    if (CLtipDev* d = getDeviceById(id)) {
        _model->Lock();
        CS_TRACE(0, "Status: %08x (%s)", static_cast<unsigned>(d->GetStatusBits()), d->m_strName.c_str());
        // A member whose status contains "out" is not asked for its configuration; neither the
        // flag nor the command is set for it.
        const bool out = d->m_status.contains("out");
        if (!out) {
            CS_TRACE(0, "Set CheckDevConfigure (a_iKestId: %d)", static_cast<int>(id));
            // The flag is in place before the command is queued below, so the listener finds it
            // when it takes the command up.
            d->m_bCheckDevConfig = 1;
        }
        _model->Unlock();
        if (!out) setCmdForDev(CChannelListener::eCmdDevConfigure, id);
    }
    CS_TRACE(0, "Leave");
}

void CfgSrvDriverChannel::setCmdForDev(uint32_t command, int32_t id)
{
    CS_TRACE(0, "Enter (a_iDevKestId: %d)", static_cast<int>(id));
    // The command is dropped without notice when the channel is stopped, the member is unknown or
    // the queue is closed. Nothing repeats it later.
    if (_started) {
        CLtipDev* d = getDeviceById(id);
        CChannelListener* l = listener();
        // While a scan runs the listener takes no member commands.
        if (d != nullptr && l != nullptr && l->m_bCmdQueueClosed.load() == 0) l->QueueCommand(command, d);
    }
    CS_TRACE(0, "Leave");
}

void CfgSrvDriverChannel::doDeleteDevice(int32_t id)
{
    if (!_model) return;
    _model->Lock();
    // Looks the member up in the model directly, so this also works without a listener, where
    // getDeviceById would give null.
    CLtipDev* d = _model->FindDevByDeviceId(static_cast<uint32_t>(id));
    if (d == nullptr) {
        _model->Unlock();
        return;
    }
    // What the others were told of it, before the reset forgets it.
    const bool announced = d->m_bMembershipIncluded != 0 && !d->IsDisabled();
    d->Reset();
    CS_TRACE(0, "Delete device\n");
    // A member behind a NAT device is removed through that device, any other through the channel.
    // RemoveDev takes the address of the pointer, so d is not used after this.
    const int removed = d->m_pNatDevice != nullptr ? d->m_pNatDevice->RemoveDev(&d) : _model->RemoveDev(&d);
    if (removed != 0 && announced) {
        // Everyone gets the membership without it.
        _model->ClearMembersPacket();
        // The new membership goes out a second later instead of at once. Each further deletion
        // sets the deadline anew: with deletions at 0 ms and 600 ms it stands at 1600 ms, and one
        // broadcast can cover both.
        _model->m_u32BroadcastDeadline = CChannelListener::DeadlineIn(1000);
    }
    _model->Unlock();
}

void CfgSrvDriverChannel::deleteBlackHoleDevices()
{
    if (_orphans == nullptr) return;
    _orphans->Lock();
    // Both lists are emptied from the front. RemoveDev takes the entry out of its list, so index 0
    // names the next one each time, and the loop ends when the list has no entry left.
    for (LtipDeviceList* list : {&_orphans->m_members, &_orphans->m_disabledRouters})
        while (CLtipDev* d = list->GetAt(0)) {
            CS_TRACE(0, "Delete from Black Hole\n");
            _orphans->RemoveDev(&d);
        }
    _orphans->Unlock();
}

} // namespace lon_ltip_config_server
} // namespace kest
