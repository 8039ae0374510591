/*
 * Carries out the driver's commissioning, query, online/offline and download requests as sequences
 * of network-management requests to a device. process picks the handler by message type, lets it
 * run to its end and posts a result message to one process-wide target; a download reports through
 * the callback given to its Download object instead. The multi-step sequences take the stack lock
 * anew for each request, whereas setting the application state and downloading hold it throughout.
 * A sequence stops at the first failed step that counts, and what was written before stays on the
 * device.
 */
#include "OXA_driver/DeviceCommissionTask.h"

#include "OXA_driver/AddressTable.h"
#include "OXA_driver/DadDevice.h"
#include "OXA_driver/DeviceApplicationDownloadMessage.h"
#include "OXA_driver/DeviceApplicationStateMessage.h"
#include "OXA_driver/DeviceApplicationStateResultMessage.h"
#include "OXA_driver/DeviceCommissionMessage.h"
#include "OXA_driver/DeviceCommissionResultMessage.h"
#include "OXA_driver/DeviceQueryBindingMessage.h"
#include "OXA_driver/DeviceQueryResultMessage.h"
#include "OXA_driver/Download.h"
#include "OXA_driver/HostNI.h"
#include "OXA_driver/MessageTarget.h"
#include "OXA_driver/NvConfigTable.h"
#include "OXA_driver/RouterCommissionMessage.h"
#include "OXA_driver/RouterCommissionResultMessage.h"
#include "kest/base/Logger.h"
#include "platform/lonstack/platform/OsLayer.h"
#include "platform/lonstack/values/LtDomain.h"

#include <cstring>
#include <functional>

namespace kest {
namespace lon_driver {

using base::Logger;
using lonstack::LtAddressConfiguration;
using lonstack::LtDomain;
using lonstack::LtDomainConfiguration;
using lonstack::LtNetworkVariableConfiguration;
using lonstack::LtNetworkVariableConfigurationBase;
using lonstack::LtStatus;
using lonstack::LtUniqueId;

namespace {

// One process-wide target, known by its queue.
MessageTarget<const base::MessageQueue>& target()
{
    // A function-local static is built on first use and its initialisation is thread-safe, so the
    // static setters may be called before a task exists.
    static MessageTarget<const base::MessageQueue> instance;
    return instance;
}

// Address tables 3, variables 5 and aliases 6 of the expanded clear.
constexpr int kAddressTable = 3;
constexpr int kNvTable = 5;
constexpr int kAliasTable = 6;
constexpr int kModeOffline = 0;
constexpr int kModeOnline = 1;
constexpr int kRouterModeInitSubnets = 1;
// This and the next two are offsets used together with kConfigurationMemory in writeMemory. The
// channel id takes two bytes from offset 0; the other two are single bytes.
constexpr int kChannelIdAddress = 0;
constexpr int kPriorityAddress = 15;
constexpr int kRouterTypeAddress = 55;
constexpr int kConfigurationMemory = 2;
constexpr int kMemoryForm = 4;
// One routing row is 64 bits, one per subnet or group, so four rows cover the 256 numbers of a
// table.
constexpr int kRowBytes = 8;
// Together with the pause below, setApplicationState waits at least 5 x 100 ms = 500 ms before it
// gives up.
constexpr int kStatePolls = 5;
constexpr int kStatePollMs = 100;

// One request under the stack lock of its own; false without a host node.
bool request(const std::function<bool(HostNI&)>& call)
{
    // The lock is released on return, so other threads can use the stack between two steps of a
    // sequence. The host is looked up afresh each time, because the pointer is only used under the
    // lock it was obtained with.
    CMutexLock guard;
    HostNI* host = HostNI::getHostNI(guard);
    return host && call(*host);
}

const char* okText(bool ok) { return ok ? "OK" : "ERROR"; }

// The entry of an index of the variables' table as the expanded commands number it: aliases
// count within their own table.
LtNetworkVariableConfiguration expandedEntry(const LtNetworkVariableConfiguration& entry, int32_t index,
                                             int32_t nvCount)
{
    LtNetworkVariableConfiguration out(entry);
    out.setIndex(index);
    // With 10 variables, index 3 stays variable 3, while index 12 becomes alias 2. The alias mark
    // is then needed to tell it from variable 2.
    if (index >= nvCount) {
        out.setIndex(index - nvCount);
        if (!out.isAlias()) out.setAlias(1);
    }
    return out;
}

} // namespace

DeviceCommissionTask::DeviceCommissionTask() = default;

DeviceCommissionTask::~DeviceCommissionTask()
{
    // The call sits in this destructor because, once a base destructor runs, virtual calls no
    // longer reach this class.
    if (!isOwnThread()) stop();
}

void DeviceCommissionTask::process(base::Message& message)
{
    if (auto* c = dynamic_cast<DeviceCommissionMessage*>(&message)) {
        const char* prefix = c->commission ? "" : "de";
        const std::string id = c->neuronId.toString();
        Logger::info("start %scommissioning NeuronId: %s, Subnet: %d, Node: %d, Domain: %s\n", prefix, id.c_str(),
                     c->subnet, c->node, c->domain.toString().c_str());
        int32_t state = 0;
        std::string error;
        const bool ok = commissionDevice(*c, state, error);
        // The state may hold a value read or preset before the failure, so a failed run reports -1
        // for none.
        if (!ok) state = -1;
        Logger::info("end   %scommissioning NeuronId: %s with result: %s and state: %d, msgText: '%s'\n", prefix,
                     id.c_str(), okText(ok), state, ok ? "" : error.c_str());
        auto* result = new DeviceCommissionResultMessage();
        result->commission = c->commission;
        result->success = ok;
        result->neuronId = c->neuronId;
        result->status = state;
        // commissionDevice can leave a text behind even when it returns true, for example when
        // only the last status read failed. The text is therefore passed on for a failure only.
        if (!ok) result->error = error;
        postResult(result);
    } else if (auto* r = dynamic_cast<RouterCommissionMessage*>(&message)) {
        const char* prefix = r->commission ? "" : "de";
        const std::string id = r->neuronId.toString();
        Logger::info("start %scommissioning Router with NeuronId: %s, SubnetNear: %d, NodeNear: %d, SubnetFar: %d, "
                     "NodeFar: %d, Domain: %s, Type: %s\n",
                     prefix, id.c_str(), r->nearSubnet, r->nearNode, r->farSubnet, r->farNode,
                     r->domain.toString().c_str(), RouterCommissionMessage::modeName(r->routerMode));
        int32_t nearState = 0;
        int32_t farState = 0;
        std::string error;
        const bool ok = commissionRouter(*r, nearState, farState, error);
        // The near side may have finished and delivered its state before the far side failed; a
        // failure of either still reports -1 for both.
        if (!ok) nearState = farState = -1;
        Logger::info("end   %scommissioning Router with NeuronId: %s with result: %s, StateNear: %d, StateFar: %d, "
                     "MsgText: '%s'\n",
                     prefix, id.c_str(), okText(ok), nearState, farState, ok ? "" : error.c_str());
        auto* result = new RouterCommissionResultMessage();
        result->success = ok;
        result->neuronId = r->neuronId;
        result->nearStatus = nearState;
        result->farStatus = farState;
        if (!ok) result->error = error;
        postResult(result);
    } else if (auto* q = dynamic_cast<DeviceQueryBindingMessage*>(&message)) {
        const std::string id = q->neuronId.toString();
        Logger::info("start query NeuronId: %s, NvCount: %d, AliasCount: %d, AddressCount: %d\n", id.c_str(),
                     q->nvCount, q->aliasCount, q->addressTableSize);
        auto* result = new DeviceQueryResultMessage();
        result->neuronId = q->neuronId;
        // The tables must have their sizes before queryBinding adds entries by index.
        result->nvConfigTable.setCounts(q->nvCount, q->aliasCount);
        result->addressTable.setMaxCount(q->addressTableSize);
        // The result is posted whatever the outcome. After a failure the tables hold just the
        // entries read until then, so a receiver has to look at success first.
        result->success = queryBinding(*q, result->nvConfigTable, result->addressTable);
        Logger::info("end   query NeuronId: %s with result: %s\n", id.c_str(), okText(result->success));
        postResult(result);
    } else if (auto* d = dynamic_cast<DeviceApplicationDownloadMessage*>(&message)) {
        // The return code goes to the log only; no result message is created here.
        const int32_t code = download(d->neuronId, d->imagePath, d->txTimer, d->retries, d->flag);
        if (code != 0) Logger::info("[DeviceCommissionTask::%s]Download failed. Error %d\n", "process", code);
    } else if (auto* a = dynamic_cast<DeviceApplicationStateMessage*>(&message)) {
        setApplicationState(*a);
    } else {
        Logger::warning("[DeviceCommissionTask::process] unknown message received\n");
    }
}

// Fills error when a step fails and state when the closing status read succeeds. The return value
// says whether the device reached its final mode.
bool DeviceCommissionTask::commissionDevice(const DeviceCommissionMessage& m, int32_t& state, std::string& error)
{
    const bool c = m.commission;
    const LtUniqueId id = m.neuronId.toLtUniqueId();
    const int32_t timer = m.txTimer;
    const int32_t retries = m.retries;
    const bool auth = m.authenticated;
    auto fail = [&error](const char* text) {
        error = text;
        return false;
    };
    // Fails before any request is sent, and without an error text.
    if (!m.neuronId.isValid()) return false;
    // The application is compared before anything is written, so a mismatch leaves the device as
    // it was. A decommission skips this and does not depend on which application is loaded.
    if (c) {
        lonstack::LtProgramId read;
        if (!request([&](HostNI& n) { return n.queryProgramId(&id, timer, retries, read, false, auth); }))
            return fail("Request ProgramId fail");
        if (!read.isValid()) return fail("Device is applicationless");
        base::ProgId existing;
        existing.set(read.getData());
        if (!(existing == m.programId)) {
            error = "ProgramId do not match. Existing ProgramId: " + existing.toString();
            return false;
        }
    }
    // Only whether the device answers matters here; the contents are not looked at. The same
    // object takes the final state further down.
    LtStatus status;
    if (!request([&](HostNI& n) { return n.queryStatus(&id, timer, retries, status, false); }))
        return fail("Request status fail");
    if (!request([&](HostNI& n) { return n.clearStatus(&id, timer, retries, false, auth); }))
        return fail("Clear status fail");
    // The application goes offline first, so that it does not work with tables that are only
    // partly rewritten.
    if (!request([&](HostNI& n) { return n.setNodeMode(&id, kModeOffline, timer, retries, false, auth); }))
        return fail("Set mode offline fail");
    const uint16_t channelId = c ? m.channelId : 0;
    // High byte first: channel 300 is 0x012C and goes out as 0x01, 0x2C. A decommission writes two
    // zero bytes.
    const uint8_t channelBytes[2] = {static_cast<uint8_t>(channelId >> 8), static_cast<uint8_t>(channelId)};
    if (Logger::debugOn())
        Logger::debug("Set ChannelId %d for Device with NeuronId: %s\n", channelId, m.neuronId.toString().c_str());
    if (!request([&](HostNI& n) {
            return n.writeMemory(&id, timer, retries, kChannelIdAddress, kConfigurationMemory, kMemoryForm,
                                 channelBytes, 2, false, auth);
        }))
        return fail("Write channel ID fail");
    // Tables and domain come before the state change, so a commissioned device is declared
    // configured only once all of them are written. A failure in between returns at once and
    // undoes nothing.
    if (!writeAddressTable(m)) return fail("Write address table entries failed");
    if (!writeNvTable(m)) return fail("Write NV table entries failed");
    if (!installDomain(m)) return fail("Install domain fail");
    if (!request([&](HostNI& n) {
            return n.changeState(&id, c ? LtStatus::STATE_CONFIGURED : LtStatus::STATE_UNCONFIGURED, timer, retries,
                                 false, auth);
        }))
        return fail("State change fail");
    // Sent a second time after the change to configured, so that the switch to online below starts
    // from a known offline mode.
    if (c && !request([&](HostNI& n) { return n.setNodeMode(&id, kModeOffline, timer, retries, false, auth); }))
        return fail("Set mode offline fail");
    // From here the final mode decides the result; the last steps only read the state.
    const bool ok =
        request([&](HostNI& n) { return n.setNodeMode(&id, c ? kModeOnline : kModeOffline, timer, retries, false, auth); });
    if (!ok) error = c ? "Set mode online fail" : "Set mode offline fail";
    // These steps run even if the mode request failed, so a failed run may also replace the text
    // set above; the return value stays that of the mode request.
    if (!request([&](HostNI& n) { return n.clearStatus(&id, timer, retries, false, auth); })) {
        error = "Clear status fail";
        return ok;
    }
    if (request([&](HostNI& n) { return n.queryStatus(&id, timer, retries, status, false); }))
        state = status.getNodeState();
    else
        error = "Request status fail";
    return ok;
}

// Two ways to the same table. With expanded commands one clear is followed by updates for the
// bound entries only; otherwise each slot is written, missing ones as fresh entries. For 15 slots
// with 2 bound that is 1 clear and 2 updates against 15 updates.
bool DeviceCommissionTask::writeAddressTable(const DeviceCommissionMessage& m)
{
    const LtUniqueId id = m.neuronId.toLtUniqueId();
    const bool expanded = m.expandedCommands;
    if (expanded &&
        !request([&](HostNI& n) { return n.clearTable(&id, m.txTimer, m.retries, kAddressTable, m.authenticated); }))
        return false;
    for (int32_t index = 0; index < m.addressTableSize; ++index) {
        const LtAddressConfiguration* stored = m.addressTable.getEntry(index);
        // The expanded clear left every other entry unbound already.
        if (expanded && (!stored || stored->getAddressType() == 0)) continue;
        LtAddressConfiguration entry = stored ? *stored : LtAddressConfiguration(index);
        // The slot being written decides the index, whatever index the stored copy carries.
        entry.setIndex(index);
        if (!request([&](HostNI& n) {
                return n.updateAddress(&id, m.txTimer, m.retries, entry, expanded, m.authenticated);
            }))
            return false;
    }
    return true;
}

// Variables take the indexes from 0 to nvCount - 1 and aliases follow directly. With 10 variables
// and 5 aliases the loops run from 0 to 14, and index 10 is the first alias.
bool DeviceCommissionTask::writeNvTable(const DeviceCommissionMessage& m)
{
    const LtUniqueId id = m.neuronId.toLtUniqueId();
    const int32_t count = m.nvCount + m.aliasCount;
    if (m.expandedCommands) {
        for (int table : {kNvTable, kAliasTable})
            if (!request([&](HostNI& n) { return n.clearTable(&id, m.txTimer, m.retries, table, m.authenticated); }))
                return false;
        for (int32_t index = 0; index < count; ++index) {
            const LtNetworkVariableConfiguration* stored = m.nvConfigTable.getEntry(index);
            // A selector above the bound range marks an unbound entry, which the clear above has
            // already dealt with.
            if (!stored || stored->getSelector() > LtNetworkVariableConfigurationBase::MAX_BOUND_SELECTOR) continue;
            const LtNetworkVariableConfiguration entry = expandedEntry(*stored, index, m.nvCount);
            if (!request([&](HostNI& n) {
                    return n.updateNvConfig(&id, m.txTimer, m.retries, entry, true, m.authenticated);
                }))
                return false;
        }
        return true;
    }
    // Without the expanded clear each slot is settled on its own: a stored entry is written as it
    // is, and a missing one is read first. The index keeps counting through the aliases here, so
    // expandedEntry is not used.
    for (int32_t index = 0; index < count; ++index) {
        const LtNetworkVariableConfiguration* stored = m.nvConfigTable.getEntry(index);
        if (stored) {
            LtNetworkVariableConfiguration entry(*stored);
            entry.setIndex(index);
            if (!request([&](HostNI& n) {
                    return n.updateNvConfig(&id, m.txTimer, m.retries, entry, false, m.authenticated);
                }))
                return false;
            continue;
        }
        // An entry the driver does not bind is unbound on the device too: written only when
        // it is not yet.
        LtNetworkVariableConfiguration current(index, LtNetworkVariableConfigurationBase::NV_KIND, 0);
        if (!request([&](HostNI& n) { return n.queryNvConfig(&id, m.txTimer, m.retries, current, m.authenticated); }))
            return false;
        // The unbound selector is worked out on a copy, so that the one read from the device
        // remains for the comparison. Equal selectors mean the slot is already unbound and save
        // the write.
        LtNetworkVariableConfiguration unbound(current);
        unbound.initSelector();
        if (unbound.getSelector() == current.getSelector()) continue;
        if (!request([&](HostNI& n) {
                return n.updateNvConfig(&id, m.txTimer, m.retries, unbound, false, m.authenticated);
            }))
            return false;
    }
    return true;
}

// Writes domain index 0 only. A decommission sends a default-constructed domain with subnet and
// node 0, whatever the message carries in those fields.
bool DeviceCommissionTask::installDomain(const DeviceCommissionMessage& m)
{
    const LtUniqueId id = m.neuronId.toLtUniqueId();
    LtDomain domain;
    if (m.commission) domain.setDomain(m.domain.getData(), static_cast<int>(m.domain.getLength()));
    const LtDomainConfiguration entry(0, &domain, nullptr, m.commission ? m.subnet : 0, m.commission ? m.node : 0,
                                      m.expandedCommands ? 1 : 0);
    return request([&](HostNI& n) {
        return n.updateDomain(&id, m.txTimer, m.retries, 0, entry, m.expandedCommands, false, m.authenticated);
    });
}

// Takes the message by non-const reference because the fill below changes its tables in place.
bool DeviceCommissionTask::commissionRouter(RouterCommissionMessage& m, int32_t& nearState, int32_t& farState,
                                            std::string& error)
{
    // Only a configured router uses its tables; the others forward everything.
    if (m.routerMode != RouterCommissionMessage::Configured) m.routingTables.fill(0xFF);
    // The near side has to succeed before the far side is touched. If the far side then fails, the
    // near side keeps its new configuration.
    if (!commissionRouterSide(m, 0, nearState, error)) return false;
    return commissionRouterSide(m, 1, farState, error);
}

// Both sides are addressed by the same Neuron ID; the far flag on each request selects the side.
// Requests to routers are sent unauthenticated.
bool DeviceCommissionTask::commissionRouterSide(const RouterCommissionMessage& m, int side, int32_t& state,
                                                std::string& error)
{
    const bool c = m.commission;
    const bool far = side == 1;
    const LtUniqueId id = m.neuronId.toLtUniqueId();
    const int32_t timer = m.txTimer;
    const int32_t retries = m.retries;
    const char* sideName = far ? "Far" : "Near";
    auto fail = [&error](const char* text) {
        error = text;
        return false;
    };
    // Passing the address of the parameter is fine because request runs the call before it
    // returns.
    auto writeByte = [&](int address, uint8_t value) {
        return request([&](HostNI& n) {
            return n.writeMemory(&id, timer, retries, address, kConfigurationMemory, kMemoryForm, &value, 1, far,
                                 false);
        });
    };
    if (!m.neuronId.isValid()) return false;
    LtStatus status;
    if (!request([&](HostNI& n) { return n.queryStatus(&id, timer, retries, status, far); }))
        return fail("Request status fail");
    if (!request([&](HostNI& n) { return n.clearStatus(&id, timer, retries, far, false); }))
        return fail("Clear status fail");
    // The side is first put to unconfigured, whatever it was before, and then to its target state.
    // Both changes share one lock, so no other lock holder gets between them, and the second is
    // not sent when the first fails.
    if (!request([&](HostNI& n) {
            return n.changeState(&id, LtStatus::STATE_UNCONFIGURED, timer, retries, far, false) &&
                   n.changeState(&id, c ? LtStatus::STATE_CONFIGURED : LtStatus::STATE_UNCONFIGURED, timer, retries,
                                 far, false);
        }))
        return fail("State change fail");
    if (!installRouterDomain(m, side)) return fail("Install domain fail");
    // Each side gets its own channel id, with the high byte first as for a device; a decommission
    // writes 0 to either.
    const uint16_t channelId = c ? (far ? m.farChannelId : m.nearChannelId) : 0;
    const uint8_t channelBytes[2] = {static_cast<uint8_t>(channelId >> 8), static_cast<uint8_t>(channelId)};
    if (Logger::debugOn())
        Logger::debug("Set ChannelId %d for %s Router with NeuronId: %s\n", channelId, sideName,
                      m.neuronId.toString().c_str());
    if (!request([&](HostNI& n) {
            return n.writeMemory(&id, timer, retries, kChannelIdAddress, kConfigurationMemory, kMemoryForm,
                                 channelBytes, 2, far, false);
        }))
        return fail("Write channel ID fail");
    if (!writeByte(kPriorityAddress, 0)) return fail("Write priority fail");
    // The rows are sent in Configured mode only. In the other modes the table contents of the
    // message stay unsent.
    if (m.routerMode == RouterCommissionMessage::Configured && !writeRouterTable(m, side))
        return fail("Set router table entries fail");
    if (Logger::debugOn())
        Logger::debug("Set RouterType %d for %s Router with NeuronId: %s\n", m.routerMode, sideName,
                      m.neuronId.toString().c_str());
    if (!writeByte(kRouterTypeAddress, static_cast<uint8_t>(m.routerMode))) return fail("Set router type fail");
    if (Logger::debugOn())
        Logger::debug("Set RouterMode LT_RTR_MODE_INIT_SUBNETS for %s Router with NeuronId: %s\n", sideName,
                      m.neuronId.toString().c_str());
    if (!request([&](HostNI& n) { return n.setRouterMode(&id, kRouterModeInitSubnets, timer, retries, far, false); }))
        return fail("Set router mode fail");
    if (!request([&](HostNI& n) { return n.clearStatus(&id, timer, retries, far, false); }))
        return fail("Clear status fail");
    // The side is commissioned; what follows only restarts it and reads its state.
    if (!request([&](HostNI& n) { return n.resetNode(&id, timer, retries, far, false); })) error = "Reset fail";
    // A failed reset or status read sets the text but does not change the return value, so the far
    // side is still commissioned after a near side that did not answer here.
    if (request([&](HostNI& n) { return n.queryStatus(&id, timer, retries, status, far); }))
        state = status.getNodeState();
    else
        error = "Request status fail";
    return true;
}

// Sets both domain entries of one side: index 0 with the installation's domain, or a default one
// with subnet and node 0 for a decommission, and index 1 with a zero-length domain.
bool DeviceCommissionTask::installRouterDomain(const RouterCommissionMessage& m, int side)
{
    const bool c = m.commission;
    const bool far = side == 1;
    const LtUniqueId id = m.neuronId.toLtUniqueId();
    // A defined key: the installer sets the real one later.
    const uint8_t key[routerDomainKeyLength] = {};
    LtDomain domain;
    if (c) domain.setDomain(m.domain.getData(), static_cast<int>(m.domain.getLength()));
    const int32_t subnet = c ? (far ? m.farSubnet : m.nearSubnet) : 0;
    const int32_t node = c ? (far ? m.farNode : m.nearNode) : 0;
    const LtDomainConfiguration first(0, &domain, key, subnet, node, 0);
    if (!request([&](HostNI& n) { return n.updateDomain(&id, m.txTimer, m.retries, 0, first, false, far, false); }))
        return false;
    LtDomain zeroLength;
    zeroLength.setZeroLength();
    const LtDomainConfiguration second(1, &zeroLength, key, 0, 0, 0);
    // The outcome is not evaluated: the return value depends on domain 0 alone.
    request([&](HostNI& n) { return n.updateDomain(&id, m.txTimer, m.retries, 1, second, false, far, false); });
    return true;
}

// Sends the 16 rows of one side, 4 parts of 4 segments, and stops at the first failure. The table
// number is 0 for subnets and 1 for groups.
bool DeviceCommissionTask::writeRouterTable(const RouterCommissionMessage& m, int side)
{
    const LtUniqueId id = m.neuronId.toLtUniqueId();
    const bool far = side == 1;
    // The near side's 16 rows come first in the array, so the far side starts at byte 16 x 8 =
    // 128.
    const int firstRow = far ? 16 : 0;
    // Rows of the side: 0-3 subnets of domain 0, 4-7 of domain 1, 8-11 groups of domain 0,
    // 12-15 of domain 1; written domain 0's subnets and groups first.
    const struct {
        int domainIndex;
        int table;
        int row;
    } order[] = {{0, 0, 0}, {0, 1, 8}, {1, 0, 4}, {1, 1, 12}};
    for (const auto& part : order)
        for (int segment = 0; segment < 4; ++segment) {
            HostNI::RouterSegment descriptor;
            descriptor.domainIndex = part.domainIndex;
            descriptor.table = part.table;
            descriptor.segment = segment;
            // Far side, groups of domain 0, segment 2: row 16 + 8 + 2 = 26, byte 208. The last far
            // row is 31 and ends at byte 256, so the array must hold at least that many.
            const uint8_t* row = m.routingTables.data() + (firstRow + part.row + segment) * kRowBytes;
            if (!request([&](HostNI& n) {
                    return n.updateRouterTable(&id, m.txTimer, m.retries, descriptor, row, far, false);
                }))
                return false;
        }
    return true;
}

// The addresses are read first; if that fails, the variables are not asked for and their table
// stays as the caller sized it.
bool DeviceCommissionTask::queryBinding(const DeviceQueryBindingMessage& m, NvConfigTable& nvTable,
                                        AddressTable& addressTable)
{
    if (!m.neuronId.isValid()) return false;
    if (!readAddressTable(m, addressTable)) return false;
    return readNvTable(m, nvTable);
}

// The loop ends at the first failed read and keeps the entries already added. A size of 0 sends
// nothing and counts as success. The log line gives the requested size, not the number read.
bool DeviceCommissionTask::readAddressTable(const DeviceQueryBindingMessage& m, AddressTable& addressTable)
{
    const LtUniqueId id = m.neuronId.toLtUniqueId();
    bool ok = true;
    for (int32_t index = 0; ok && index < m.addressTableSize; ++index) {
        LtAddressConfiguration entry(index);
        ok = request([&](HostNI& n) { return n.queryAddress(&id, m.txTimer, m.retries, entry, m.authenticated); });
        if (ok) addressTable.addEntry(index, entry);
    }
    Logger::info("Read AddressCount: %d from NeuronId: %s with status %s\n", m.addressTableSize,
                 m.neuronId.toString().c_str(), okText(ok));
    return ok;
}

bool DeviceCommissionTask::readNvTable(const DeviceQueryBindingMessage& m, NvConfigTable& nvTable)
{
    const LtUniqueId id = m.neuronId.toLtUniqueId();
    const int32_t count = m.nvCount + m.aliasCount;
    bool ok = true;
    for (int32_t index = 0; ok && index < count; ++index) {
        // The kind has to match the index: with 10 variables, index 9 is still a variable and
        // index 10 the first alias.
        LtNetworkVariableConfiguration entry(index,
                                             index < m.nvCount ? LtNetworkVariableConfigurationBase::NV_KIND
                                                               : LtNetworkVariableConfigurationBase::ALIAS_KIND,
                                             0);
        ok = request([&](HostNI& n) { return n.queryNvConfig(&id, m.txTimer, m.retries, entry, m.authenticated); });
        if (ok) nvTable.addEntry(index, entry);
    }
    Logger::info("Read NvTableCount: %d from NeuronId: %s with status %s\n", count, m.neuronId.toString().c_str(),
                 okText(ok));
    return ok;
}

// Sends the new mode, then polls the node state until it shows. The result starts as a failure
// with status -1, and that is what gets posted, without a text, when there is no host node or the
// Neuron ID is invalid.
void DeviceCommissionTask::setApplicationState(const DeviceApplicationStateMessage& m)
{
    auto* result = new DeviceApplicationStateResultMessage();
    result->neuronId = m.neuronId;
    result->farSide = m.farSide;
    result->status = -1;
    {
        CMutexLock guard;
        HostNI* host = HostNI::getHostNI(guard);
        if (host && m.neuronId.isValid()) {
            const LtUniqueId id = m.neuronId.toLtUniqueId();
            // Without a far side the short circuit makes this true and sends nothing.
            bool sent = !m.farSide || host->setOnline(&id, m.online, m.txTimer, m.retries, true, m.authenticated);
            // The call stands left of && so that the near side gets its request even after the far
            // side's failed; both have to succeed.
            sent = host->setOnline(&id, m.online, m.txTimer, m.retries, false, m.authenticated) && sent;
            if (!sent) {
                result->error = "Cannot communicate with device";
            } else {
                bool answered = false;
                for (int round = 0; round < kStatePolls && !result->success; ++round) {
                    // The pause runs on the stack's clock, with the lock held.
                    lonstack::taskDelay(lonstack::msToTicksX(kStatePollMs));
                    LtStatus status;
                    // Polls the near side only, also when the far side was switched. The flag
                    // keeps the answer of the latest poll, which decides between the two error
                    // texts at the end.
                    answered = host->queryStatus(&id, m.txTimer, m.retries, status, false);
                    if (!answered) continue;
                    result->status = status.getNodeState();
                    // Bit 3 is the offline bit: state 0x04 is configured and online, 0x0C
                    // configured and offline. Success means that the bit is the opposite of the
                    // request, so 0x0C satisfies online == false.
                    const bool offline = (status.getNodeState() & 0x08) != 0;
                    result->success = offline != m.online;
                }
                if (!result->success)
                    result->error = answered ? std::string("Cannot set device to: ") + (m.online ? "online" : "offline")
                                             : "Cannot communicate with device";
            }
        }
    }
    // Posted after the block has ended, so the stack lock is no longer held.
    postResult(result);
}

int32_t DeviceCommissionTask::download(const NeuronId& neuronId, const std::string& imagePath, int32_t txTimer,
                                       int32_t retries, bool authenticated)
{
    Logger::info("[DeviceCommissionTask::%s]Running ...\n", "download");
    // The callback looks up the target at each post, so a target changed during a download applies
    // from the next message on.
    Download job([](base::Message* message) { return target().post(message); });
    int32_t code = 0;
    {
        // The whole download holds the lock: data points wait meanwhile.
        CMutexLock guard;
        HostNI* host = HostNI::getHostNI(guard);
        // The device keeps the raw host pointer, so it lives inside the locked block. A null host
        // is passed on as well: the device's operations then return 21.
        DadDevice device(host, neuronId, txTimer, retries, authenticated);
        job.setFileName(imagePath);
        Logger::info("[DeviceCommissionTask::%s]Init\n", "download");
        code = job.DoDownload(device);
        Logger::info("[DeviceCommissionTask::%s]Done\n", "download");
    }
    return code;
}

// The queue is both the destination and the key, so clearResultTarget names a target by the same
// pointer that set it.
void DeviceCommissionTask::setResultTarget(base::MessageQueue* queue) { target().set(queue, queue); }

void DeviceCommissionTask::clearResultTarget(const base::MessageQueue* queue) { target().clear(queue); }

base::MessageQueue* DeviceCommissionTask::getResultTarget() { return target().getQueue(); }

// Callers in this class neither use nor delete the message after handing it over, and they do not
// look at the return value.
bool DeviceCommissionTask::postResult(base::Message* message) { return target().post(message); }

} // namespace lon_driver
} // namespace kest
