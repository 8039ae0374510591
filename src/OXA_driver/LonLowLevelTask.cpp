/*
 * Carries data point requests to the LonTalk stack and brings the results, with whatever else the
 * stack reports, back to the driver. Each request goes to one of four handlers, chosen by its
 * write and router flags. Answers find their request in two ways: network requests by transaction
 * number, internal variables by Neuron ID and variable index. The stack's callbacks are static, so
 * they share one process-wide target holding the driver's queue and the driver; setCallbacks has
 * to fill it before they can deliver. A network request that cannot be sent is answered at once as
 * failed, through the same path as a real result.
 */
#include "OXA_driver/LonLowLevelTask.h"

#include "OXA_driver/CLWFileTransfer.h"
#include "OXA_driver/DpCfgMessage.h"
#include "OXA_driver/DpDataMessage.h"
#include "OXA_driver/DpFailUpdateMessage.h"
#include "OXA_driver/ExplicitLonMessage.h"
#include "OXA_driver/ExplicitLonResponse.h"
#include "OXA_driver/FTPreceivedMessage.h"
#include "OXA_driver/HostDevice.h"
#include "OXA_driver/HostNI.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/MessageTarget.h"
#include "OXA_driver/ServicePinMessage.h"
#include "OXA_driver/SysLogMessage.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/util/BinaryUtils.h"
#include "platform/lonstack/platform/LtReport.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace kest {
namespace lon_driver {

using base::Logger;
using base::LogText;

namespace {

const char* const sSourceFile = "src/OXA_driver/LonLowLevelTask";
const char* const sUrgent = "Urgent";
const char* const sLon = "LON";
// The shortest service pin record accepted: a Neuron ID followed by the 8 bytes of the program id.
// ServicePinReceivedCallback checks against it before it reads either part.
constexpr int32_t kServicePinRecord = NeuronId::LENGTH + 8;

// Where the stack's callbacks deliver.
MessageTarget<LonDriver>& targets()
{
    // The callbacks have no object to work on, so this one instance is how they find the queue and
    // the driver. As a function-local static it is built once, on first use, even when several
    // threads arrive together.
    static MessageTarget<LonDriver> instance;
    return instance;
}
// Trace calls are put behind this test so that their arguments, such as a Neuron ID's text, are
// built only when the level asks for them.
bool traceOn() { return Logger::_logLevel >= Logger::TRACE; }
const char* okText(bool success) { return success ? "SUCCESS" : "FAIL"; }

std::string hexOf(const uint8_t* data, int32_t length)
{
    // A negative length becomes an empty buffer; cast straight to unsigned it would turn into a
    // huge size.
    return util::BinaryUtils::toString(base::Buffer(data, length > 0 ? static_cast<uint32_t>(length) : 0));
}

// A result of an internal variable: read, or the acknowledgement of a write.
void postInternal(const uint8_t* neuronId, int32_t nvIndex, const uint8_t* data, int32_t length, bool success,
                  bool write)
{
    // No transaction number is set here: an internal result is recognised by its Neuron ID, its
    // variable index and the local flag. The write flag tells an acknowledgement from data that
    // was read.
    auto* message = new DpDataMessage(0, write, data, length > 0 ? static_cast<uint32_t>(length) : 0, success);
    message->neuronId = NeuronId(lonstack::LtUniqueId(neuronId));
    message->nvIndex = nvIndex;
    message->local = true;
    LonLowLevelTask::postToDriver(message);
}

// The domain and the kind of table a router data point names: four tables, any other
// index reads as the first.
HostNI::RouterSegment routerSegment(int32_t nvIndex, int segment)
{
    HostNI::RouterSegment out;
    // Indexes 0 to 3 split into domain and table: 1 gives domain 0, table 1, and 2 gives domain 1,
    // table 0. An index of 7 is first turned into 0 and so gives domain 0, table 0. Table 0 is
    // logged as the subnet table and table 1 as the group table.
    if (nvIndex < 0 || nvIndex > 3) nvIndex = 0;
    out.domainIndex = nvIndex / 2;
    out.table = nvIndex % 2;
    out.segment = segment;
    return out;
}

// The timer is a separate argument because reads use the fixed router timer while writes use the
// one in the message. The offset is logged in bytes, so segment 3 shows as 24.
void logRouterSegment(const char* function, int line, const DpDataMessage& m, int timer,
                      const HostNI::RouterSegment& segment)
{
    if (!Logger::debugOn()) return;
    Logger::debug("[%s:%d][LonLowLevelTask::%s]Neuron ID: %s, Timer: %d, Retry: %d, Domain: %d, Type: %s, Offset: "
                  "%d, Routert: %s\n",
                  sSourceFile, line, function, m.neuronId.toString().c_str(), timer, m.retryCount,
                  segment.domainIndex, segment.table == 0 ? "Subnet" : "Group",
                  segment.segment * LonLowLevelTask::ROUTER_SEGMENT_SIZE, m.farSide ? "Far" : "Near");
}

} // namespace

// The entries are matched to the members of HostDeviceCallbacks by position alone, so their order
// must follow that type. The two null entries leave their callbacks without a handler here.
const HostDeviceCallbacks LonLowLevelTask::HostDeviceCallbacksTable = {
    &LonLowLevelTask::InternalAddDpCallback,
    &LonLowLevelTask::InternalDeleteDpCallback,
    &LonLowLevelTask::InternalReadDataCallback,
    &LonLowLevelTask::InternalWriteDataCallback,
    nullptr,
    nullptr,
    &LonLowLevelTask::FTPregionReceivedCallback,
};

// This table is filled by position too. The first five handlers post a message to the driver's
// queue; the last three call the driver's file transfer directly.
const HostNiCallbacks LonLowLevelTask::HostNiCallbacksTable = {
    &LonLowLevelTask::ExternalDataCallback,
    &LonLowLevelTask::ExternalUpdateFailCallback,
    &LonLowLevelTask::ServicePinReceivedCallback,
    &LonLowLevelTask::ExplicitMessageArrivesCallback,
    &LonLowLevelTask::ExplicitResponseArrivesCallback,
    &LonLowLevelTask::fileTransferMsgCompleteCallback,
    &LonLowLevelTask::fileTransferPacketCallback,
    &LonLowLevelTask::fileTransferWindowCallback,
};

LonLowLevelTask::LonLowLevelTask() = default;

LonLowLevelTask::~LonLowLevelTask()
{
    // Stopping belongs here and not in the base class: once this body has ended, a virtual call no
    // longer reaches this class's process. On the task's own thread the call is left out.
    if (!isOwnThread()) stop();
    // A driver that took the callbacks over keeps the stack's reports.
    if (!targets().getQueue()) lonstack::vxlSetReportCallback(nullptr);
}

void LonLowLevelTask::process(base::Message& message)
{
    // Only data point messages carry work for this task; a message of another type is logged and
    // not answered.
    auto* data = dynamic_cast<DpDataMessage*>(&message);
    if (!data) {
        Logger::warning("[LonLowLevelTask::process] unknown message received\n");
        return;
    }
    if (data->write)
        data->router ? onWriteDpRouter(*data) : onWriteDp(*data);
    else
        data->router ? onReadDpRouter(*data) : onReadDp(*data);
}

// The test is for equality and not a threshold, so trace level gives 1, just as the other levels
// do.
int LonLowLevelTask::reportLevelFor(int logLevel) { return logLevel == Logger::DEBUG ? 2 : 1; }

void LonLowLevelTask::setCallbacks(base::MessageQueue* driverQueue, LonDriver* driver)
{
    // The targets are set before the callbacks are installed. In the other order, a callback that
    // ran at once would find no queue and its message would be deleted.
    targets().set(driverQueue, driver);
    installHostCallbacks(&HostDeviceCallbacksTable, &HostNiCallbacksTable);
    lonstack::vxlSetReportCallback(&LonLowLevelTask::reportCallback);
    const int level = Logger::_logLevel;
    Logger::info("LogLevel: %d\n", level);
    lonstack::vxlSetReportEventLevel(reportLevelFor(level));
}

void LonLowLevelTask::clearCallbacks(const LonDriver* driver) { targets().clear(driver); }

bool LonLowLevelTask::postToDriver(base::Message* message) { return targets().post(message); }

bool LonLowLevelTask::withDriver(const std::function<void(LonDriver&)>& use) { return targets().withOwner(use); }

base::MessageQueue* LonLowLevelTask::getDriverQueue() { return targets().getQueue(); }

// ---------------------------------------------------------------- requests

void LonLowLevelTask::onReadDp(DpDataMessage& m)
{
    // A local request concerns a variable of a host device in this process and needs no network
    // interface. Its result comes back through InternalReadDataCallback, keyed by Neuron ID and
    // index.
    if (m.local) {
        if (traceOn())
            Logger::trace("[LonLowLevelTask::onReadeDp local][nvIndex: %d][Rid: %lld]\n", m.nvIndex,
                          static_cast<long long>(m.rid));
        if (m.nvIndex < 0) {
            if (traceOn()) Logger::trace("[LonLowLevelTask::onReadDp]Transaction FAIL: %d, No Handle]\n", m.transactionId);
            // Without an index the result cannot name a variable, so the failure is reported by
            // transaction number instead.
            dpDataCallback(m.transactionId, false, nullptr, 0);
            return;
        }
        // The host device is used under the stack lock, which keeps it from going meanwhile.
        CMutexLock guard(&GetLonTalkStackLock());
        HostDevice* device = HostDevice::findByIndex(m.deviceHandle);
        if (!device) {
            // The callback is called directly here, so a missing device gives the driver the same
            // kind of answer as a failed read, with no data.
            InternalReadDataCallback(m.neuronId.getData(), m.nvIndex, nullptr, 0, false, 0, 0);
            return;
        }
        if (traceOn()) Logger::trace("[LonLowLevelTask::onReadDp][nvIndex: %d]\n", m.nvIndex);
        if (!device->readNv(m.nvIndex)) InternalReadDataCallback(m.neuronId.getData(), m.nvIndex, nullptr, 0, true, 0, 0);
        return;
    }
    if (traceOn())
        Logger::trace("[LonLowLevelTask::onReadDp estern][nvIndex: %d][Rid: %lld]\n", m.nvIndex,
                      static_cast<long long>(m.rid));
    // Stays false on each path that does not get the request out: no interface, an invalid Neuron
    // ID or a refused fetch. One check behind the locked block then answers for all of them.
    bool sent = false;
    {
        CMutexLock guard;
        HostNI* ni = HostNI::getHostNI(guard);
        // The subnet and node address is used only when both parts are non-zero. With subnet 1 and
        // node 0, for example, the request goes by Neuron ID instead.
        if (!ni) {
            if (traceOn()) Logger::trace("[LonLowLevelTask::onReadDp]Transaction FAIL: %d, No Host]\n", m.transactionId);
        } else if (m.subnet != 0 && m.node != 0) {
            if (traceOn())
                Logger::trace("[LonLowLevelTask::onReadDp]Transaction: %d, S/N: %d/%d]\n", m.transactionId, m.subnet,
                              m.node);
            sent = ni->fetchNv(m.transactionId, m.subnet, m.node, m.nvIndex, m.transactionTimer, m.retryCount, false);
            if (!sent && traceOn())
                Logger::trace("[LonLowLevelTask::onReadDp]Transaction FAIL: %d, S/N: %d/%d]\n", m.transactionId,
                              m.subnet, m.node);
        } else {
            if (traceOn())
                Logger::trace("[LonLowLevelTask::onReadDp]Transaction: %d, NID: %s]\n", m.transactionId,
                              m.neuronId.toString().c_str());
            // Validity is tested first, so a request with neither a full subnet and node address
            // nor a valid Neuron ID is never handed to the interface and counts as not sent.
            sent = m.neuronId.isValid() && ni->fetchNv(m.transactionId, m.neuronId.toLtUniqueId(), m.nvIndex,
                                                       m.transactionTimer, m.retryCount, false);
            if (!sent && traceOn())
                Logger::trace("[LonLowLevelTask::onReadDp]Transaction FAIL: %d, NID: %s]\n", m.transactionId,
                              m.neuronId.toString().c_str());
        }
    }
    // The failure is posted after the lock has been released. For a request that was sent nothing
    // is posted here, as its result arrives later through the callbacks.
    if (!sent) dpDataCallback(m.transactionId, false, nullptr, 0);
}

void LonLowLevelTask::onWriteDp(DpDataMessage& m)
{
    const uint8_t* bytes = m.data.getData();
    const int32_t length = static_cast<int32_t>(m.data.getSize());
    if (m.local) {
        if (traceOn())
            Logger::trace("[LonLowLevelTask::onWriteDp local][nvIndex: %d][Rid: %lld]\n", m.nvIndex,
                          static_cast<long long>(m.rid));
        // Without a variable there is nothing to write: the write fails, as a read would.
        if (m.nvIndex < 0) {
            dpDataCallback(m.transactionId, false, nullptr, 0);
            return;
        }
        CMutexLock guard(&GetLonTalkStackLock());
        HostDevice* device = HostDevice::findByIndex(m.deviceHandle);
        if (!device) {
            // The missing device is reported as a failed write and not a failed read, so the
            // driver sees the acknowledgement it waits for.
            InternalWriteDataCallback(m.neuronId.getData(), m.nvIndex, nullptr, 0, false, 0, 0);
            return;
        }
        if (length > 0 && m.nvIndex == device->getStateNvIndex()) {
            // The state variable is not written: the write is taken, and what the variable
            // holds is read back behind its acknowledgement.
            InternalWriteDataCallback(m.neuronId.getData(), m.nvIndex, nullptr, 0, true, 0, 0);
            device->readNv(m.nvIndex);
            return;
        }
        // A write without bytes does not touch the device and is acknowledged as successful. This
        // also holds for the state variable, since the branch above asks for a length greater than
        // 0.
        bool written = true;
        if (length > 0) {
            if (traceOn()) Logger::trace("[LonLowLevelTask::onWriteDp][nvIndex: %d]\n", m.nvIndex);
            written = device->writeNv(m.nvIndex, bytes, length);
        }
        // The acknowledgement carries only the outcome, not the bytes written. It is posted here,
        // straight after writeNv returns, while the stack lock is still held.
        InternalWriteDataCallback(m.neuronId.getData(), m.nvIndex, nullptr, 0, written, 0, 0);
        return;
    }
    if (traceOn())
        Logger::trace("[LonLowLevelTask::onWriteDp extern][nvIndex: %d][Rid: %lld]\n", m.nvIndex,
                      static_cast<long long>(m.rid));
    // The mode chooses how the variable is addressed. Modes 1 and 2 write by variable index, and
    // mode 1 also sets the alternative flag; any other value sends an update by selector. Mode 0
    // therefore uses m.selector and ignores m.nvIndex, while mode 2 does the opposite with the
    // flag off.
    const bool normal = m.mode != 1 && m.mode != 2;
    const bool alternative = m.mode == 1;
    bool sent = false;
    {
        CMutexLock guard;
        HostNI* ni = HostNI::getHostNI(guard);
        if (!ni) {
            if (traceOn()) Logger::trace("[LonLowLevelTask::onWriteDp]Transaction FAIL: %d, No Host]\n", m.transactionId);
        } else if (m.subnet != 0 && m.node != 0) {
            // The address rule is the one used for reads: subnet and node when both are non-zero,
            // otherwise the Neuron ID. Both calls get the message's own timer and retry count.
            sent = normal ? ni->sendNvUpdate(m.transactionId, m.subnet, m.node, bytes, length, m.selector,
                                             m.transactionTimer, m.retryCount, false)
                          : ni->writeNvByIndex(m.transactionId, m.subnet, m.node, bytes, length, m.nvIndex,
                                               m.transactionTimer, m.retryCount, alternative, false);
            if (!sent && traceOn())
                Logger::trace(normal ? "[LonLowLevelTask::onWriteDp]Transaction FAIL mode normal: %d, S/N: %d/%d]\n"
                                     : "[LonLowLevelTask::onWriteDp]Transaction FAIL mode estended: %d, S/N: %d/%d]\n",
                              m.transactionId, m.subnet, m.node);
        } else {
            if (traceOn())
                Logger::trace("[LonLowLevelTask::onWriteDp]Transaction: %d, NID: %s]\n", m.transactionId,
                              m.neuronId.toString().c_str());
            // An invalid Neuron ID leaves sent false, so the write ends in the common failure
            // answer below without reaching the interface.
            if (m.neuronId.isValid()) {
                const lonstack::LtUniqueId id = m.neuronId.toLtUniqueId();
                sent = normal ? ni->sendNvUpdate(m.transactionId, id, bytes, length, m.selector, m.transactionTimer,
                                                 m.retryCount, false)
                              : ni->writeNvByIndex(m.transactionId, id, bytes, length, m.nvIndex, m.transactionTimer,
                                                   m.retryCount, alternative, false);
            }
            if (!sent && traceOn())
                Logger::trace(normal ? "[LonLowLevelTask::onWriteDp]Transaction FAIL Mode normal: %d, NID: %s]\n"
                                     : "[LonLowLevelTask::onWriteDp]Transaction FAIL Mode extended: %d, NID: %s]\n",
                              m.transactionId, m.neuronId.toString().c_str());
        }
    }
    // As with reads, only a request that never went out is answered here. Answering one that was
    // sent would give the driver two results for the same transaction.
    if (!sent) dpDataCallback(m.transactionId, false, nullptr, 0);
}

void LonLowLevelTask::onReadDpRouter(DpDataMessage& m)
{
    static const char* const function = "kest::lon_driver::LonLowLevelTask::onReadDpRouter";
    if (Logger::debugOn()) Logger::debug("[%s:%d][LonLowLevelTask::%s]Enter\n", sSourceFile, __LINE__, function);
    // Starts as zeros because the whole table is posted even after a failure. If segment 2 fails,
    // segment 3 is never requested and bytes 24 to 31 are still zero; the success flag tells the
    // driver whether the content counts.
    uint8_t table[ROUTER_TABLE_SIZE] = {};
    bool success = true;
    // Routers are addressed by Neuron ID alone; the message's subnet and node are not used. The id
    // is converted before the loop, but each request checks that it is valid before using it.
    const lonstack::LtUniqueId id = m.neuronId.toLtUniqueId();
    for (int segment = 0; segment < ROUTER_SEGMENTS; ++segment) {
        const HostNI::RouterSegment request = routerSegment(m.nvIndex, segment);
        logRouterSegment(function, __LINE__, m, ROUTER_READ_TIMER_MS, request);
        bool read = false;
        {
            // The lock is taken anew for each segment and released in between, so other users of
            // the stack need not wait for the whole table. The interface is looked up again each
            // time, because the pointer from an earlier round was obtained under a lock since
            // released.
            CMutexLock guard;
            HostNI* ni = HostNI::getHostNI(guard);
            // Each segment lands at its own place in the table: segment 2 fills bytes 16 to 23.
            // The first failure ends the loop, as a table with a gap would be of no use.
            read = ni && m.neuronId.isValid() &&
                   ni->queryRouterTable(&id, ROUTER_READ_TIMER_MS, m.retryCount, request,
                                        table + segment * ROUTER_SEGMENT_SIZE, m.farSide, false);
        }
        if (!read) {
            if (Logger::debugOn())
                Logger::debug("[%s:%d][LonLowLevelTask::%s]Failed to read router table (Segment: %d)\n", sSourceFile,
                              __LINE__, function, segment);
            success = false;
            break;
        }
    }
    if (Logger::debugOn())
        Logger::debug("[%s:%d][LonLowLevelTask::%s]Router Table: %s\n", sSourceFile, __LINE__, function,
                      hexOf(table, ROUTER_TABLE_SIZE).c_str());
    if (!m.local) {
        // A failed read gets this one answer with the success flag off; the closing result without
        // data follows only a complete table.
        dpDataCallback(m.transactionId, success, table, ROUTER_TABLE_SIZE);
        // A read ends with a result without data, as the network's reads do.
        if (success) dpDataCallback(m.transactionId, true, nullptr, 0);
    } else if (m.nvIndex >= 0) {
        // For a local request a single message carries the whole table, found by Neuron ID and
        // index, and no closing result follows.
        postInternal(m.neuronId.getData(), m.nvIndex, table, ROUTER_TABLE_SIZE, success, false);
    } else {
        dpDataCallback(m.transactionId, false, nullptr, 0);
    }
}

void LonLowLevelTask::onWriteDpRouter(DpDataMessage& m)
{
    static const char* const function = "kest::lon_driver::LonLowLevelTask::onWriteDpRouter";
    if (Logger::debugOn()) {
        Logger::debug("[%s:%d][LonLowLevelTask::%s]Enter\n", sSourceFile, __LINE__, function);
        Logger::debug("[%s:%d][LonLowLevelTask::%s]Router Table: %s\n", sSourceFile, __LINE__, function,
                      util::BinaryUtils::toString(m.data).c_str());
    }
    uint8_t table[ROUTER_TABLE_SIZE] = {};
    // Exactly 32 bytes are sent whatever the message holds: shorter data is filled up with zeros
    // and longer data is cut off. With 10 bytes, segment 1 carries bytes 8 and 9 followed by six
    // zeros, and segments 2 and 3 are all zeros.
    std::memcpy(table, m.data.getData(), std::min<uint32_t>(ROUTER_TABLE_SIZE, m.data.getSize()));
    bool success = true;
    const lonstack::LtUniqueId id = m.neuronId.toLtUniqueId();
    // Segments go out in ascending order and the first failure stops the loop. Those already
    // accepted are not taken back, so a failed write can leave the router with a mix of new and
    // old segments.
    for (int segment = 0; segment < ROUTER_SEGMENTS; ++segment) {
        const HostNI::RouterSegment request = routerSegment(m.nvIndex, segment);
        logRouterSegment(function, __LINE__, m, m.transactionTimer, request);
        bool written = false;
        {
            // As in the read, the lock covers one segment at a time and the interface is fetched
            // afresh under it.
            CMutexLock guard;
            HostNI* ni = HostNI::getHostNI(guard);
            written = ni && m.neuronId.isValid() &&
                      ni->updateRouterTable(&id, m.transactionTimer, m.retryCount, request,
                                            table + segment * ROUTER_SEGMENT_SIZE, m.farSide, false);
        }
        if (!written) {
            Logger::error("[%s:%d][LonLowLevelTask::%s]Failed to write router table (Segment: %d)\n", sSourceFile,
                          __LINE__, function, segment);
            success = false;
            break;
        }
    }
    // The mode change makes the router build its forwarding tables from the stored ones, so it has
    // to come after the last segment. After a failed segment it is skipped, which keeps a partly
    // written table from being taken over.
    if (success) {
        if (Logger::debugOn())
            Logger::debug("Set RouterMode LT_RTR_MODE_INIT_SUBNETS for %s Router with NeuronId: %s\n",
                          m.farSide ? "Far" : "Near", m.neuronId.toString().c_str());
        CMutexLock guard;
        if (HostNI* ni = HostNI::getHostNI(guard))
            success = ni->setRouterMode(&id, ROUTER_MODE_INIT_SUBNETS, m.transactionTimer, m.retryCount, m.farSide,
                                        false);
    }
    if (!m.local) {
        // The answer to a network write carries no data, only the transaction number and the
        // outcome.
        dpDataCallback(m.transactionId, success, nullptr, 0);
    } else if (m.nvIndex >= 0) {
        if (Logger::debugOn())
            Logger::debug("[LonLowLevelTask::InternalWriteDataCallback[NvIndex: %d, length: %d, %s]\n", m.nvIndex, 0,
                          okText(success));
        // A local write is acknowledged with the write flag set, which tells the driver that the
        // empty data is not a value read from the variable.
        postInternal(m.neuronId.getData(), m.nvIndex, nullptr, 0, success, true);
    } else {
        dpDataCallback(m.transactionId, false, nullptr, 0);
    }
}

// ---------------------------------------------------------------- callbacks

void LonLowLevelTask::InternalAddDpCallback(const uint8_t* neuronId, const char* name, const char* description,
                                            int32_t length, bool output, uint16_t standardType, int32_t nvIndex,
                                            uint32_t attributes)
{
    // The Neuron ID says which device the variable belongs to; without it the driver could not
    // place the variable, so the call is dropped.
    if (!neuronId) return;
    if (Logger::debugOn())
        Logger::debug("[LonLowLevelTask::InternalAddDpCallback[NvIndex: %d, Name: '%s', Length: %d, %s]\n", nvIndex,
                      name ? LogText::excerpt(name).c_str() : "NULL", length, output ? "Output" : "Input");
    // The message is handed over to postToDriver, which also deletes it when it cannot be posted.
    // It must not be touched after that call.
    auto* message = new DpCfgMessage();
    message->add = true;
    message->uniqueId = NeuronId(lonstack::LtUniqueId(neuronId));
    // A variable without a name or description has an empty one.
    message->description = description ? description : "";
    // Bit 0 marks a configuration variable. A variable is static only when bits 22 and 30 are both
    // clear: attributes of 0x1 give a static configuration variable, while 0x400000 has bit 22 set
    // and gives one that is neither.
    message->config = (attributes & 0x1u) != 0;
    message->isStatic = (attributes & (1u << 22)) == 0 && (attributes & (1u << 30)) == 0;
    message->name = name ? name : "";
    message->snvtIndex = standardType;
    message->nvIndex = nvIndex;
    message->length = length;
    // The driver gets the direction as a number, 2 for an output and 1 for an input.
    message->direction = output ? 2 : 1;
    postToDriver(message);
}

void LonLowLevelTask::InternalDeleteDpCallback(const uint8_t* neuronId, int32_t nvIndex)
{
    if (!neuronId) return;
    if (Logger::debugOn()) Logger::debug("[LonLowLevelTask::InternalDeleteDpCallback[NvIndex: %d]\n", nvIndex);
    auto* message = new DpCfgMessage();
    // A removal names the variable by Neuron ID and index alone; the descriptive fields are left
    // as the message's constructor set them.
    message->add = false;
    message->uniqueId = NeuronId(lonstack::LtUniqueId(neuronId));
    message->nvIndex = nvIndex;
    postToDriver(message);
}

void LonLowLevelTask::InternalReadDataCallback(const uint8_t* neuronId, int32_t nvIndex, const uint8_t* data,
                                               int32_t length, bool success, int32_t, int32_t)
{
    // The handlers call this function directly as well as the stack, so real results and failures
    // found here reach the driver in the same form. The last two parameters are not used.
    if (!neuronId) return;
    if (Logger::debugOn())
        Logger::debug("[LonLowLevelTask::InternalReadDataCallback[NvIndex: %d, length: %d, %s]\n", nvIndex, length,
                      okText(success));
    postInternal(neuronId, nvIndex, data, length, success, false);
}

void LonLowLevelTask::InternalWriteDataCallback(const uint8_t* neuronId, int32_t nvIndex, const uint8_t* data,
                                                int32_t length, bool success, int32_t, int32_t)
{
    if (!neuronId) return;
    if (Logger::debugOn())
        Logger::debug("[LonLowLevelTask::InternalWriteDataCallback[NvIndex: %d, length: %d, %s]\n", nvIndex, length,
                      okText(success));
    // Differs from the read callback in the write flag alone, which makes the message an
    // acknowledgement.
    postInternal(neuronId, nvIndex, data, length, success, true);
}

void LonLowLevelTask::FTPregionReceivedCallback(const uint8_t* neuronId, int32_t fileIndex, int32_t offset,
                                                int32_t length, const uint8_t* data)
{
    if (!neuronId) return;
    if (Logger::debugOn())
        Logger::debug("[LonLowLevelTask::FTPregionReceivedCallback[index: %d, offset: %d, length: %d]\n", fileIndex,
                      offset, length);
    auto* message = new FTPreceivedMessage();
    message->neuronId = NeuronId(lonstack::LtUniqueId(neuronId));
    // The length counts only when there is data and it is positive; a null pointer or a negative
    // length gives an empty region, which is still posted with its file index and offset.
    message->data = base::Buffer(data, data && length > 0 ? static_cast<uint32_t>(length) : 0);
    message->fileIndex = fileIndex;
    message->offset = offset;
    postToDriver(message);
}

void LonLowLevelTask::ExternalDataCallback(int32_t transactionId, const uint8_t* data, int32_t length, int32_t,
                                           int32_t, bool success, bool update)
{
    if (Logger::debugOn())
        Logger::debug("[LonLowLevelTask::ExternalDataCallback[transaction: %d, length: %d, %s, %s Update]\n",
                      transactionId, length, okText(success), update ? "" : "NOT");
    // Results of reads and of updates take the same way to the driver; the update flag appears
    // only in the log line. The driver has to tell them apart by transaction number.
    dpDataCallback(transactionId, success, data, length);
}

void LonLowLevelTask::ExternalUpdateFailCallback(int32_t transactionId)
{
    if (Logger::debugOn())
        Logger::debug("[LonLowLevelTask::ExternalUpdateFailCallback[transaction: %d\n", transactionId);
    // An update failure has its own message type with nothing but the transaction number, so it
    // does not look like a data result.
    auto* message = new DpFailUpdateMessage();
    message->transactionId = transactionId;
    postToDriver(message);
}

void LonLowLevelTask::ServicePinReceivedCallback(const uint8_t* sourceNeuronId, const uint8_t* record, int32_t length)
{
    // The record is the sender's Neuron ID and its program id.
    if (!sourceNeuronId || !record || length < kServicePinRecord) return;
    auto* message = new ServicePinMessage();
    // The two ids are kept apart: one comes from the callback's own argument, the other from
    // inside the record.
    message->sourceNeuronId = NeuronId(lonstack::LtUniqueId(sourceNeuronId));
    message->receivedNeuronId = NeuronId(lonstack::LtUniqueId(record));
    message->programId.set(record + NeuronId::LENGTH);
    if (Logger::debugOn())
        Logger::debug("[LonLowLevelTask::ServicePinReceivedCallback: Source Nid: %s, Received Nid: %s, ProgId: %s\n",
                      message->sourceNeuronId.toString().c_str(), message->receivedNeuronId.toString().c_str(),
                      message->programId.toString().c_str());
    postToDriver(message);
}

void LonLowLevelTask::ExplicitMessageArrivesCallback(const lonstack::LtMsgIn* message)
{
    // The message is dereferenced below to build the posted one, so a null pointer has to be
    // turned away first.
    if (!message) return;
    if (Logger::debugOn()) Logger::debug("[LonLowLevelTask::ExplicitMessageArrivesCallback]\n");
    postToDriver(new ExplicitLonMessage(*message));
}

void LonLowLevelTask::ExplicitResponseArrivesCallback(int32_t transactionId, bool success,
                                                      const lonstack::LtRespIn* response)
{
    if (Logger::debugOn())
        Logger::debug("[LonLowLevelTask::ExplicitResponseArrivesCallback] transactionId: %d, success: %s, a_pMsg: %p\n",
                      transactionId, success ? "true" : "false", static_cast<const void*>(response));
    postToDriver(new ExplicitLonResponse(transactionId, success, response));
}

void LonLowLevelTask::fileTransferMsgCompleteCallback(bool success)
{
    // The file transfer callbacks post nothing: the transfer is called at once on the calling
    // thread, while withDriver keeps the targets from being cleared. Without a driver or a running
    // transfer the event is dropped.
    withDriver([success](LonDriver& driver) {
        if (CLWFileTransfer* transfer = driver.getFileTransfer()) transfer->HandleMsgComplete(success);
    });
}

void LonLowLevelTask::fileTransferPacketCallback(const lonstack::LtMsgIn* message)
{
    if (!message) return;
    // The lambda may hold the bare pointer because withDriver runs it before returning, so it is
    // not used after this callback ends.
    withDriver([message](LonDriver& driver) {
        if (CLWFileTransfer* transfer = driver.getFileTransfer()) transfer->HandleMsgArrives(*message);
    });
}

void LonLowLevelTask::fileTransferWindowCallback(int32_t value)
{
    withDriver([value](LonDriver& driver) {
        if (CLWFileTransfer* transfer = driver.getFileTransfer()) transfer->HandleRespArrives(value);
    });
}

void LonLowLevelTask::dpDataCallback(int32_t transactionId, bool success, const uint8_t* data, int32_t length)
{
    if (Logger::debugOn())
        Logger::debug("[LonLowLevelTask::dpDataCallback][transaction: %d, length: %d, %s]\n", transactionId, length,
                      success ? "ONLINE" : "OFFLINE");
    // The write flag is false even when the answer is for a write; the transaction number set
    // below is what links it to the request. No Neuron ID or index is filled in.
    auto* message = new DpDataMessage(0, false, data, length > 0 ? static_cast<uint32_t>(length) : 0, success);
    message->transactionId = transactionId;
    postToDriver(message);
}

void LonLowLevelTask::reportCallback(const char* text)
{
    if (!text) return;
    // The search is case-sensitive and matches the word anywhere in the text. Every non-null
    // report is posted, and the match only decides between 3 and 0 as the message's first
    // argument.
    const bool urgent = std::strstr(text, sUrgent) != nullptr;
    postToDriver(new SysLogMessage(urgent ? 3 : 0, sLon, text));
}

} // namespace lon_driver
} // namespace kest
