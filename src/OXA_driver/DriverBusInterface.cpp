/*
 * Carries data point reads and writes to the low-level bus task and converts their values between
 * JSON and raw bytes. readDp and writeDp first settle the requests that need no transaction:
 * properties kept in device files, routers with an interface, disabled or missing devices. What
 * remains becomes a DpDataMessage, filled from the device and the point, and send enters it in the
 * driver's pending transactions before queueing it. Returning true means the request was dealt
 * with or handed on, false that the caller has to bring it again. Conversions use the type manager
 * of the process's driver and fail when there is none.
 */
#include "OXA_driver/DriverBusInterface.h"

#include "OXA_driver/DpDataMessage.h"
#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/DriverDp.h"
#include "OXA_driver/FileXfer.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/LonLowLevelTask.h"
#include "OXA_driver/lon_ltip_config_server/CMutex.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/MessageQueue.h"
#include "kest/driver/BusCallbacks.h"
#include "kest/json/Value.h"
#include "kest/schema/fragment/DeviceDp.h"
#include "kest/util/BinaryUtils.h"
#include "nvdefs/TypeManager.h"
#include "platform/lonstack/stack/LtDeviceStack.h"

namespace kest {
namespace lon_driver {

using base::Logger;
using base::LogText;
using driver::BusCallbacks;

namespace {
bool traceOn() { return Logger::_logLevel >= Logger::TRACE; }

long long ridText(int64_t rid) { return static_cast<long long>(rid); }

// The type manager of the process's driver, null when that is no LON driver.
nvdefs::TypeManager* processTypeManager()
{
    // The cast gives null for a missing driver as well as for one of another kind, so callers need
    // just one check.
    auto* lon = dynamic_cast<LonDriver*>(driver::Driver::_getInstance());
    return lon ? &lon->getTypeManager() : nullptr;
}

bool severalMembers(const nvdefs::TypeManager& types)
{
    return types.hasUnionModeBit(nvdefs::TypeManager::UMB_SeveralMembers);
}

// The files of the device's own host device, null when it runs none.
FileXfer* filesOf(const DriverDevice& device) { return dynamic_cast<FileXfer*>(device.getInternalApp()); }

} // namespace

DriverBusInterface::DriverBusInterface() = default;
DriverBusInterface::~DriverBusInterface() = default;

LonDriver* DriverBusInterface::getLonDriver() const { return dynamic_cast<LonDriver*>(getDriver()); }

// A missing driver, task or queue counts as not busy, so callers still have to check for the
// driver themselves. With a limit of 1, a single waiting message is enough to hold back the next
// request.
bool DriverBusInterface::isLowLevelQueueBusy(unsigned limit) const
{
    LonDriver* lon = getLonDriver();
    LonLowLevelTask* task = lon ? lon->getLowLevelTask() : nullptr;
    base::MessageQueue* queue = task ? task->getMessageQueue() : nullptr;
    return queue && queue->getSize() >= limit;
}

bool DriverBusInterface::isRouterDevice(const DriverDevice& device)
{
    return device.isRouterLt() || device.isRouterLtIp() || device.isRouterIp70();
}

int32_t DriverBusInterface::getDpLength(const DriverDp& dp) { return dp.getLength(); }

void DriverBusInterface::fillDeviceData(const DriverDevice& device, DpDataMessage& m)
{
    m.local = device.hasInterface();
    m.deviceHandle = device.getHandle();
    m.router = device.isRouter();
    m.farSide = device.getRouterSide();
    // The far side of a router is addressed by the id of its far device. If that device is not
    // known, a default NeuronId goes into the message, not the id of the near side.
    if (m.router && m.farSide) {
        const DriverDevice* far = device.getRouterFar();
        m.neuronId = far ? far->getUniqueId() : NeuronId();
    } else {
        m.neuronId = device.getUniqueId();
    }
    m.subnet = device.getSubnet(0);
    m.node = device.getNodeId(0);
    m.deviceId = static_cast<int32_t>(device.getRID());
    // Support for setting by index wins over expanded commands: a device with both gets mode 2,
    // one with expanded commands alone gets 1, and one with neither gets 0.
    m.mode = device.isSetNvByIndexSupported() ? 2 : (device.expandedCommands ? 1 : 0);
    // The defaults must be set first, because the call below takes both fields by reference and
    // whatever it leaves alone keeps these values.
    m.retryCount = DriverDevice::defaultRetries;
    m.transactionTimer = DriverDevice::defaultTxTimer;
    device.getTransactionTimerAndRetries(m.transactionTimer, m.retryCount);
}

void DriverBusInterface::fillDpData(const DriverDp& dp, DpDataMessage& m)
{
    // The selector comes from getNvIndex and is cut to its low 16 bits, so -1 would go out as
    // 65535. The message's nvIndex is filled from the point's handle instead.
    m.selector = static_cast<uint16_t>(dp.getNvIndex());
    m.nvIndex = dp.getHandle();
    m.direction = dp.cfg() ? dp.cfg()->getDirection() : 3;
}

// Takes over the message: it is deleted here when refused, and must not be touched by the caller
// after this call in either case.
bool DriverBusInterface::send(LonDriver& lon, DpDataMessage* message, int64_t rid, bool write)
{
    // Internal variables are answered by their host device, not by a transaction.
    const int32_t id = message->local && !message->router ? 0 : lon.nextTransactionId();
    message->transactionId = id;
    auto& pending = lon.getPendingTransactions();
    // The entry has to exist before the push, since the task may answer as soon as it has the
    // message. Requests with id 0 share one entry, so a newer one replaces the older.
    pending[id] = {rid, write};
    LonLowLevelTask* task = lon.getLowLevelTask();
    if (task && task->getMessageQueue()->push(message)) return true;
    // Refused: nothing is left waiting for an answer that cannot come, and the strategy
    // tries again.
    delete message;
    // Uses the local copy of the id because the message is already deleted at this point.
    pending.erase(id);
    return false;
}

// Remote devices get a file transfer request and the value comes later; a local device's file is
// read on the spot. It returns true on every path, so the strategy does not repeat the request.
bool DriverBusInterface::readFileCp(DriverDp& dp)
{
    const int64_t rid = dp.getRID();
    const driver::Device* plain = dp.getDevice();
    if (!plain || !plain->isLocal()) {
        dp.requestFileRead();
        return true;
    }
    const DriverDevice* device = dp.getDriverDevice();
    if (!device) {
        BusCallbacks::valueReceived(rid, false, nullptr, false);
        return true;
    }
    if (!device->isEnabled()) {
        // A disabled device is reported as success without a value, whereas a missing device above
        // is reported as a failure.
        BusCallbacks::valueReceived(rid, true, nullptr, false);
        return true;
    }
    json::Value* value = nullptr;
    if (FileXfer* files = filesOf(*device)) {
        base::Buffer bytes;
        // The stack lock covers the file access and the conversion. It is released at the end of
        // this block, so valueReceived runs without it.
        CMutexLock guard(&GetLonTalkStackLock());
        if (files->readFromFile(dp.getFileIndex(), dp.getFileOffset(), getDpLength(dp), bytes)) {
            value = new json::Value();
            dp.bufferToJson(bytes, *value);
        }
    }
    // No value is no success: the property could not be read.
    BusCallbacks::valueReceived(rid, value != nullptr, value, false);
    return true;
}

// As with reading, true is returned on every path; a failure shows only in the acknowledgement,
// never in the return value.
bool DriverBusInterface::writeFileCp(DriverDp& dp, const json::Value& value)
{
    const driver::Device* plain = dp.getDevice();
    if (!plain || !plain->isLocal()) {
        // A constant property is not written. The write is acknowledged and the file read again,
        // which asks for the value the device really holds.
        if (dp.isConstantCp()) {
            dp.busWriteAcknowledge(true);
            dp.requestFileRead();
        } else {
            dp.requestFileWrite();
        }
        return true;
    }
    const DriverDevice* device = dp.getDriverDevice();
    FileXfer* files = device && device->isEnabled() ? filesOf(*device) : nullptr;
    if (!files) {
        // With no device, a disabled one or one without files, the value is dropped but
        // acknowledged as written, so it does not stay open.
        dp.busWriteAcknowledge(true);
        return true;
    }
    base::Buffer raw;
    // Conversion needs no stack lock and is done before taking it. A value that cannot be
    // converted never reaches the file, and the acknowledgement below is then negative.
    bool written = dp.convertToRaw(value, raw);
    if (written) {
        CMutexLock guard(&GetLonTalkStackLock());
        written = files->writeToFile(dp.getFileIndex(), dp.getFileOffset(), raw);
    }
    dp.busWriteAcknowledge(written);
    return true;
}

bool DriverBusInterface::readDp(driver::Dp& dp)
{
    const int64_t rid = dp.getRID();
    if (Logger::debugOn()) Logger::debug("DriverBusInterface::readDp Enter RID: %lld\n", ridText(rid));
    auto* point = dynamic_cast<DriverDp*>(&dp);
    if (!point) return true;
    if (point->isFileCp()) return readFileCp(*point);
    DriverDevice* device = point->getDriverDevice();
    // No message is queued for a router with its own interface; checkRouterTables takes the place
    // of the read.
    if (device && device->hasInterface() && isRouterDevice(*device)) {
        device->checkRouterTables();
        return true;
    }
    // Checked only after file properties and local routers, which do not use this queue. Nothing
    // has been reported for the point yet, so the caller can simply repeat the read.
    if (isLowLevelQueueBusy(1)) return false;
    if (Logger::debugOn()) Logger::debug("DriverBusInterface::readDp %lld\n", ridText(rid));
    LonDriver* lon = getLonDriver();
    // What cannot be read is answered at once, so that the data point does not wait.
    if (!device || !lon) {
        BusCallbacks::valueReceived(rid, false, nullptr, false);
        return true;
    }
    if (!device->isEnabled()) {
        BusCallbacks::valueReceived(rid, true, nullptr, false);
        return true;
    }
    // A transaction needs a handle of 0 or more and a point that lives on the bus. Others fall
    // through to the end and are answered as success without a value.
    if (dp.getHandle() >= 0 && dp.isBusDp()) {
        if (Logger::debugOn())
            Logger::debug("DriverBusInterface::readDp request %lld device '%s' found, Handle: %d\n", ridText(rid),
                          LogText::excerpt(device->getLogName()).c_str(), dp.getHandle());
        auto* message = new DpDataMessage(rid, false, nullptr, 0, true);
        fillDeviceData(*device, *message);
        fillDpData(*point, *message);
        return send(*lon, message, rid, false);
    }
    if (Logger::debugOn())
        Logger::debug("DriverBusInterface::readDp send response %lld device '%s' found, Handle: %d\n", ridText(rid),
                      LogText::excerpt(device->getLogName()).c_str(), dp.getHandle());
    BusCallbacks::valueReceived(rid, true, nullptr, false);
    return true;
}

bool DriverBusInterface::writeDp(driver::Dp& dp, const json::Value& value)
{
    const int64_t rid = dp.getRID();
    if (traceOn()) {
        Logger::trace("[DriverBusInterface::writeDp]Enter RID: %lld\n", ridText(rid));
        Logger::trace("[DriverBusInterface::writeDp]Value: %s\n", dp.logValue(&value).c_str());
    }
    auto* point = dynamic_cast<DriverDp*>(&dp);
    if (!point) return true;
    // Comes before the file and queue checks, so a point not handled on the bus is acknowledged
    // even while the queue is busy.
    if (!point->isHandledOnBus()) {
        BusCallbacks::writeAcknowledge(rid, true);
        return true;
    }
    if (point->isFileCp()) return writeFileCp(*point, value);
    if (isLowLevelQueueBusy(1)) return false;
    DriverDevice* device = point->getDriverDevice();
    LonDriver* lon = getLonDriver();
    // A null value or an unreachable target is acknowledged as success: the write is dropped and
    // not retried.
    if (value.isNull() || !device || !device->isEnabled() || !lon) {
        dp.busWriteAcknowledge(true);
        return true;
    }
    // Without the management service the driver leaves routers as they are.
    if (isRouterDevice(*device) && !lon->getManagementService()) {
        dp.busWriteAcknowledge(true);
        return true;
    }
    if (Logger::debugOn())
        Logger::debug("DriverBusInterface::writeDp %lld device '%s' found\n", ridText(rid),
                      LogText::excerpt(device->getLogName()).c_str());
    base::Buffer raw;
    if (!point->convertToRaw(value, raw)) {
        // Nothing the device could take: no bytes go out, and the write has failed.
        dp.busWriteAcknowledge(false);
        return true;
    }
    // The message copies the bytes, so raw may go out of scope while the message still waits in
    // the queue.
    auto* message = new DpDataMessage(rid, true, raw.getData(), raw.getSize(), true);
    fillDeviceData(*device, *message);
    fillDpData(*point, *message);
    message->write = true;
    return send(*lon, message, rid, true);
}

bool DriverBusInterface::rawToJson(json::Value& out, const base::Buffer& raw, const std::string& valueType,
                                   const driver::Dp&)
{
    if (Logger::debugOn())
        Logger::debug("[DriverBusInterface::rawToJson] raw: %s\n", util::BinaryUtils::toString(raw).c_str());
    // The type name is resolved to an id on each call; the byte order and the several-members flag
    // come from the type manager, and jsonToRaw uses the same pair, so both directions agree.
    nvdefs::TypeManager* types = processTypeManager();
    if (!types) return false;
    return types->rawToJson(types->toTypeId(valueType), raw, out, types->getNetworkEndianess(),
                            severalMembers(*types));
}

bool DriverBusInterface::jsonToRaw(base::Buffer& out, const json::Value& value, const std::string& valueType,
                                   const driver::Dp& dp)
{
    if (Logger::debugOn())
        Logger::debug("[DriverBusInterface::jsonToRaw]type: '%s' value: %s\n", LogText::excerpt(valueType).c_str(),
                      dp.logValue(&value).c_str());
    nvdefs::TypeManager* types = processTypeManager();
    if (!types) return false;
    return types->jsonToRaw(types->toTypeId(valueType), value, out, types->getNetworkEndianess(),
                            severalMembers(*types));
}

// Checks a value by converting it on trial: only success or failure counts, and the bytes are
// discarded.
bool DriverBusInterface::checkJsonValue(const json::Value& value, const std::string& valueType, const driver::Dp& dp)
{
    if (Logger::debugOn())
        Logger::debug("[DriverBusInterface::checkJsonValue] value: %s\n", dp.logValue(&value).c_str());
    nvdefs::TypeManager* types = processTypeManager();
    if (!types) return false;
    base::Buffer scratch;
    // Since scratch is thrown away, a fixed byte order will do here. The several-members flag is
    // off whatever the type manager's mode bit says.
    return types->jsonToRaw(types->toTypeId(valueType), value, scratch, base::BigEndian, false);
}

} // namespace lon_driver
} // namespace kest
