/*
 * Moves one data point's value between the host and the field bus and decides when it is worth
 * sending. A host change enters through processRest_Fragment, is applied to the configuration and
 * origin, and reaches the driver through afterUpdateDat and putValueToBus. A bus value comes back
 * through busValueReceived, while commit and propagateCurrentValue report to the host. Both
 * directions share the pending action, the last propagated value and the read-requested flag, so a
 * change to one path affects the other. Configuration changes must run beforeUpdate, then the
 * edit, then afterUpdate. Four timers re-enter the same paths through onTimer.
 */
#include "kest/driver/Dp.h"

#include "kest/base/Buffer.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/driver/BusCommunicationStrategy.h"
#include "kest/driver/BusInterface.h"
#include "kest/driver/Channel.h"
#include "kest/driver/Device.h"
#include "kest/driver/DeviceImpl.h"
#include "kest/driver/DocumentImpl.h"
#include "kest/driver/DpImpl.h"
#include "kest/driver/Driver.h"
#include "kest/driver/Fb.h"
#include "kest/driver/FbImpl.h"
#include "kest/driver/FieldKeys.h"
#include "kest/driver/RestError.h"
#include "kest/json/Value.h"
#include "kest/rest/RestRequest.h"
#include "kest/schema/fragment/DeviceDp.h"
#include "kest/schema/fragment/Forward.h"
#include "kest/util/DateTimeUtils.h"
#include "kest/util/JsonUtils.h"
#include "kest/util/RestUtils.h"
#include "kest/util/SchemaUtil.h"
#include "kest/util/UriUtils.h"

#include <cmath>
#include <limits>

namespace kest {
namespace driver {

using base::Logger;
using base::LogText;
using schema::fragment::DeviceDp;
using schema::fragment::dp::Dat;
using schema::fragment::dp::DriverDpCfgBase;
using util::UriUtils;

const std::string Dp::typeAny = "/~/type/value/any";
const std::string Dp::typeRawHex = "/~/type/value/rawHex";
// A prefix rather than a full type: checkDpType skips any value type that starts with it, and
// typeRawHex is one of those.
const std::string Dp::typeResource = "/~/type/";
const std::string Dp::typeBoolean = "boolean";
const std::string Dp::typeInteger = "integer";
const std::string Dp::typeNumber = "number";
const std::string Dp::typeString = "string";
const std::string Dp::typeArray = "array";
const std::string Dp::typeObject = "object";
const std::string Dp::str_any = "any";
const std::string Dp::str_cpType = "/~/type/cpCfg";
const std::string Dp::str_invalidValue = "invalid value";

namespace {

// Returned by reference from several getters when there is nothing to give, so it has to outlive
// every caller; a local string would dangle.
const std::string sEmpty;
// These suffixes start with a slash because calculateUri appends them to the URI text as they are.
const std::string sDat = "/dat";
const std::string sDatValue = "/dat/value";
const std::string sCfg = "/cfg";
const std::string sValue = "value";
// The largest "length" a data-point configuration can carry.
constexpr int32_t kMaxCpLength = 65535;

// The position in this table is the numeric DpStatus, so the order must follow the enum, and the
// bound of 6 in toString must grow with the table.
const std::string kStatusTexts[] = {"offline", "invalid", "type-mismatch", "unknown", "alarm", "error"};

const std::string sHidden = "***";

// Integers and floating-point numbers both count; thresholds and the factor/offset function leave
// every other kind alone.
bool isNumeric(const json::Value& value) { return value.isInteger() || value.isNumber(); }

// Whether `ms` milliseconds have passed since `timeMs` (monotonic); a time never set has
// long passed.
bool hasPassed(int64_t timeMs, int64_t ms)
{
    if (timeMs == 0) return true;
    // The bound is inclusive: with ms = 2000 and a time of 10000, the answer turns true at exactly
    // 12000.
    return util::DateTimeUtils::nowMs() - timeMs >= ms;
}

// A setting in seconds as a timer period, truncated; a period no timer takes (below 1 ms
// or beyond the longest) leaves the timer stopped.
long toTimerMs(double seconds)
{
    // Kept in 64 bits until the range is checked. 1.5 s gives 1500, while 3000000 s gives
    // 3000000000 ms, beyond 2147483647, and so returns 0.
    const int64_t ms = util::DateTimeUtils::secondsToMs(seconds);
    return ms < 1 || ms > std::numeric_limits<int32_t>::max() ? 0 : static_cast<long>(ms);
}

} // namespace

// A number outside the table gives the empty string, which setStatus then refuses, so an unknown
// status is never stored.
const std::string& Dp::toString(DpStatus status)
{
    const int32_t index = static_cast<int32_t>(status);
    return index >= 0 && index < 6 ? kStatusTexts[index] : sEmpty;
}

// Exact, case-sensitive match. A name that is not one of the basic types, such as a type resource,
// gives JT_Null, and checkValue relies on that to tell which types need the bus interface.
int32_t Dp::fromTypeString(const std::string& valueType)
{
    if (valueType == typeBoolean) return json::JT_Boolean;
    if (valueType == typeInteger) return json::JT_Integer;
    if (valueType == typeNumber) return json::JT_Number;
    if (valueType == typeString) return json::JT_String;
    if (valueType == typeArray) return json::JT_Array;
    if (valueType == typeObject) return json::JT_Object;
    if (valueType == typeRawHex) return json::JT_Buffer;
    return json::JT_Null;
}

// The reverse of fromTypeString; a kind without a type name, JT_Null included, gives the empty
// string.
const std::string& Dp::toJsonString(int32_t kind)
{
    switch (kind) {
    case json::JT_Boolean: return typeBoolean;
    case json::JT_Integer: return typeInteger;
    case json::JT_Number: return typeNumber;
    case json::JT_String: return typeString;
    case json::JT_Array: return typeArray;
    case json::JT_Object: return typeObject;
    case json::JT_Buffer: return typeRawHex;
    default: return sEmpty;
    }
}

Dp::Dp() = default;

// The timers were started with this object as their receiver, so they are stopped before it goes.
// The configuration is only printed here, not freed.
Dp::~Dp()
{
    if (Logger::debugOn()) Logger::debug("[Dp::~Dp] %p %p\n", static_cast<void*>(this), static_cast<void*>(_cfg));
    if (_timers) {
        _timers->heartbeat.stop();
        _timers->throttle.stop();
        _timers->maxReceive.stop();
        _timers->pollRate.stop();
    }
}

// Created on first start, so a data point that needs no timer carries none. Code that only stops
// or queries goes through stopTimer and timerRunning, which do not create them.
Dp::Timers& Dp::timers()
{
    if (!_timers) _timers.reset(new Timers());
    return *_timers;
}

// The timer is named by a pointer to member, so the call works before the set exists and is then a
// no-op.
void Dp::stopTimer(base::TimerProxy Timers::*timer)
{
    if (_timers) ((*_timers).*timer).stop();
}

bool Dp::timerRunning(base::TimerProxy Timers::*timer) const { return _timers && ((*_timers).*timer).getRunning(); }

// ---------------------------------------------------------------- navigation and accessors

Device* Dp::getDevice() const { return _fb ? _fb->getDevice() : nullptr; }

Driver* Dp::getDriver() const
{
    Device* device = getDevice();
    return device ? device->getDriver() : nullptr;
}

Channel* Dp::getChannel() const
{
    Device* device = getDevice();
    return device ? device->getChannel() : nullptr;
}

// Without a device there is nothing that could be offline, so the answer is true.
bool Dp::getOnline() const
{
    Device* device = getDevice();
    return !device || device->getOnline();
}

// Marks the device configuration as changed before handing out the pointer, even if the caller
// then alters nothing. Use the const accessors for reading; DpImpl::assignDat shows how to put the
// flag back.
DeviceDp* Dp::getCfgChangeable()
{
    if (Device* device = getDevice()) device->setCfgChanged(true);
    return _cfg;
}

const DriverDpCfgBase* Dp::cfg() const { return _cfg ? &_cfg->getCfg() : nullptr; }

DriverDpCfgBase* Dp::cfgChangeable()
{
    DeviceDp* cfg = getCfgChangeable();
    return cfg ? &cfg->getCfgChangeable() : nullptr;
}

const Dat* Dp::dat() const { return _cfg ? &_cfg->getDat() : nullptr; }

// Goes through getCfgChangeable, so even a new value or timestamp marks the device configuration
// as changed.
Dat* Dp::datChangeable()
{
    DeviceDp* cfg = getCfgChangeable();
    return cfg ? &cfg->getDat() : nullptr;
}

void Dp::deleteCfgOld() { _cfgOld.reset(); }

// Takes a clone, because the origin itself is brought up to date before afterUpdate compares the
// old configuration with the new one. Without an origin the old configuration is null.
void Dp::populateCfgOld()
{
    const DeviceDp* origin = _fb ? _fb->getDpOrigin(*this) : nullptr;
    _cfgOld.reset(origin ? origin->clone() : nullptr);
}

// -1 stands for a data point without configuration.
int32_t Dp::getHandle() const { return _cfg ? _cfg->getCfg().getHandle() : -1; }

std::string Dp::getAddressStr() const
{
    if (!_cfg) return std::string();
    json::Value address;
    _cfg->getCfg().getAddress().toJson(address);
    return address.stringify(0);
}

const std::string& Dp::getValueType() const
{
    const std::string* type = _cfg ? _cfg->getCfg().getValueType() : nullptr;
    return type ? *type : sEmpty;
}

// Returns the shared null value when there is no configuration or no value, so callers can test
// isNull without checking a pointer.
const json::Value& Dp::getCurrentValue() const
{
    const json::Value* value = _cfg ? _cfg->getDat().getValue() : nullptr;
    return value ? *value : json::Value::nullValue;
}

bool Dp::isHidden() const { return _cfg && _cfg->getCfg().hasHidden() && _cfg->getCfg().getHidden(); }

bool Dp::isCp() const { return _cfg && _cfg->getCfg().isCp(); }

// A device can only come from a function block, so the check on the device also covers the later
// uses of _fb. Without a device the result is an empty URI.
base::Uri Dp::getUri() const
{
    Device* device = getDevice();
    if (!device) return base::Uri();
    base::Uri uri = device->getUri();
    base::Uri::Parts& parts = uri.getParts();
    parts.push_back(UriUtils::str_fb);
    parts.push_back(device->getFbId(*_fb));
    parts.push_back(UriUtils::str_dp);
    parts.push_back(_fb->getDpId(*this));
    return uri;
}

// Joins plain text, so the sub-path must bring its own leading slash and already be escaped:
// "/dat" gives the data point's URI followed by "/dat".
base::Uri Dp::calculateUri(const std::string* subPath) const
{
    if (!subPath || subPath->empty()) return getUri();
    return base::Uri(getUri().toString() + *subPath);
}

// Secrecy is judged by the data point's id within its function block; without a function block
// nothing counts as secret.
bool Dp::holdsSecret() const { return _fb && LogText::isSecretKey(_fb->getDpId(*this)); }

// Values must go through here on their way to the log, so that a secret data point shows the mask
// instead of its content.
std::string Dp::logValue(const json::Value* value) const
{
    if (!value) return "NULL";
    return holdsSecret() ? sHidden : util::JsonUtils::toLogExcerpt(*value);
}

std::string Dp::getReadableName() const
{
    const std::string* label = _cfg ? _cfg->getCfg().getLabel() : nullptr;
    return (_fb ? _fb->getReadableName() : std::string("/")) + "/" + (label ? *label : std::string());
}

bool Dp::isOffnet() const { return false; }
bool Dp::isMaintenance() const { return false; }
void Dp::inheritProperties(const DeviceDp&) {}

// Data points of a network interface device are not on the bus, so setOnline and afterUpdateDat
// skip their bus work. Without a device the answer is true.
bool Dp::isBusDp() const
{
    Device* device = getDevice();
    return !device || device->getCategory() != Device::Cat_NetworkInterface;
}

// ---------------------------------------------------------------- pending work

void Dp::setPendingAction(PendingAction action)
{
    // Only raises the action, so asking for a read while a write is pending does not lose the
    // write. The comparison depends on the numeric order of the enum.
    if (_pendingAction < action) _pendingAction = action;
}

void Dp::resetPendingAction(PendingAction action)
{
    // Clears the action when it is no higher than the given one: resetting a read leaves a pending
    // write or read-write in place.
    if (_pendingAction <= action) _pendingAction = PendingAction_None;
}

void Dp::checkRequestedValueType(const rest::RestRequest& request)
{
    const std::string type = util::RestUtils::getValueType(request);
    if (!type.empty()) addRequestedValueType(type);
}

// A set, so a type asked for several times before the value arrives is answered once.
void Dp::addRequestedValueType(const std::string& type)
{
    if (!_requestedValueTypes) _requestedValueTypes.reset(new std::set<std::string>());
    _requestedValueTypes->insert(type);
}

const std::set<std::string>& Dp::getRequestedValueTypes() const
{
    // Static, because the function returns a reference that must stay valid when no set exists.
    static const std::set<std::string> none;
    return _requestedValueTypes ? *_requestedValueTypes : none;
}

// ---------------------------------------------------------------- bus path

void Dp::putValueToBus(bool force)
{
    // Sends the current value to the bus unless something holds it back. With force, used by the
    // timers and tryGoOnline, the threshold is skipped but maintenance blocks the write; without
    // force it is the other way round. A null value is not written.
    const json::Value* value = _cfg ? _cfg->getDat().getValue() : nullptr;
    Driver* driver = getDriver();
    if (!value || value->isNull() || !driver || isOffnet() || (force && isMaintenance())) return;
    if (Logger::traceOn()) {
        Logger::trace("[Dp::putValueToBus] Cfg: '%s'\n", LogText::excerpt(_cfg->getCfg().stringify(0)).c_str());
        Logger::trace("[Dp::putValueToBus] Dat: '%s'\n",
                      holdsSecret() ? sHidden.c_str() : LogText::excerpt(_cfg->getDat().stringify(0)).c_str());
    }
    if (Logger::debugOn())
        Logger::debug("[Dp::putValueToBus] Handle: %d, %s\n", getHandle(), force ? "LowPrioriy" : "HighPriority");
    // Tested before the pending action is set, so a value too close to the last propagated one
    // leaves no write behind.
    if (!force && checkPropagationThreshold()) return;
    // Set before the offline and throttle checks, so a write held back there stays pending:
    // tryGoOnline can repeat it, and busValueReceived will not overwrite the value meanwhile. A
    // pending read becomes a read-write and is not forgotten.
    if (_pendingAction == PendingAction_Read)
        _pendingAction = PendingAction_ReadWrite;
    else if (_pendingAction == PendingAction_None)
        _pendingAction = PendingAction_Write;
    if (isInMinOffline()) {
        setStatus(DpStatus_Offline, true);
        return;
    }
    // Inside the throttle window the write is left to the throttle timer, which sends whatever
    // value is current when it fires.
    if (checkPropagationThrottle()) return;
    // Starts the next throttle window, so it must come after the throttle check; set earlier, it
    // would make each write block itself.
    _lastPropagationMs = util::DateTimeUtils::nowMs();
    checkTimers();
    // Works on a copy, because the stored value stays in the host's scale while the bus gets the
    // raw one. With factor 0.5 and offset -40, a stored 25 goes out as (25 + 40) / 0.5 = 130.
    json::Value copy(*value);
    const DriverDpCfgBase& cfg = _cfg->getCfg();
    DpImpl::applyInverseFunction(copy, cfg);
    BusInterface* bus = driver->getBusInterface();
    const std::string& valueType = getValueType();
    // A value that is already a buffer is not encoded again. If jsonToRaw fails, the unencoded
    // copy is handed on instead.
    if (!valueType.empty() && !copy.isBuffer() && bus && driver->hasDriverFlag(Driver::DF_EnableFormatting)) {
        base::Buffer raw;
        if (bus->jsonToRaw(raw, copy, valueType, *this)) copy = json::Value(raw);
    }
    driver->writeToBus(*this, force, -1, copy);
    // Remembers the value at hand-over, not at the acknowledgement, so a repeat of it is
    // recognised at once.
    populateLastPropagatedValue();
}

// Answers from the stored value when it is young enough, else asks the driver to read. A negative
// maxAge takes the channel's default if there is one, and 0 goes past the stored value. fromPoll
// marks reads the driver starts itself, which yield to maintenance and to a running scan.
void Dp::getValueFromBus(bool fromPoll, int32_t maxAge, const std::string* valueType)
{
    if (Logger::traceOn())
        Logger::trace("[Dp::getValueFromBus] RID=%lld  addr=%s  maxAge=%ld  valueType=%s\n",
                      static_cast<long long>(getRID()), LogText::excerpt(getAddressStr()).c_str(),
                      static_cast<long>(maxAge), valueType ? LogText::excerpt(*valueType).c_str() : "(null)");
    // Makes the next commit report the value even if the threshold would hold it back, since the
    // host is waiting for an answer.
    if (!fromPoll) _readRequested = true;
    Driver* driver = getDriver();
    Channel* channel = getChannel();
    if (!channel || !driver || isOffnet() || (fromPoll && isMaintenance())) return;
    // A scan has the bus to itself, but for what the host asks.
    if (fromPoll && channel->isScanning(sEmpty)) {
        if (Logger::debugOn())
            Logger::debug("[Dp::getValueFromBus] CURRENTLY SCANNING ON THIS CHANNEL - IGNORING POLL REQUEST\n");
        return;
    }
    if (maxAge < 0) getDefaultMaxAge(maxAge);
    if (maxAge > 0) {
        // With maxAge 5000 and an update 3000 ms ago the stored value is sent; after 5000 ms the
        // bus is read. A data point that was never updated counts as expired.
        if (!hasPassed(_lastUpdateMs, maxAge)) {
            if (Logger::traceOn()) Logger::trace("[Dp::getValueFromBus] maxAge not expired\n");
            // The request is answered right here, so neither the flag nor the requested type may
            // linger and trigger a second report.
            _readRequested = false;
            sendCurrentValue(nullptr, valueType ? *valueType : sEmpty, false);
            if (valueType && _requestedValueTypes) _requestedValueTypes->erase(*valueType);
            return;
        }
        if (Logger::traceOn()) Logger::trace("[Dp::getValueFromBus] maxAge expired!\n");
    }
    // Remembered until the value arrives, when propagateCurrentValue sends one report for each
    // requested type.
    if (valueType && !valueType->empty()) addRequestedValueType(*valueType);
    // Recorded before the offline check, so the read can be made up by tryGoOnline.
    setPendingAction(PendingAction_Read);
    if (isInMinOffline()) {
        if (Logger::traceOn()) Logger::trace("[Dp::getValueFromBus] isInMinOffline\n");
        setStatus(DpStatus_Offline, true);
        // A host request still gets a fresh timestamp while the device is held offline; a poll
        // does so only in corvex mode.
        if (!fromPoll || driver->isInterfaceMode(Driver::DIM_Corvex)) setLastUpdateToNow();
        return;
    }
    if (Logger::debugOn()) Logger::debug("[Dp::getValueFromBus] getDriver()->readFromBus\n");
    driver->readFromBus(*this, fromPoll);
}

// Takes ownership of the value, which may be null; the unique_ptr frees it on the early return as
// well.
void Dp::busValueReceived(bool success, json::Value* value, bool invalid)
{
    std::unique_ptr<json::Value> owned(value);
    if (Logger::traceOn())
        Logger::trace("[Dp::busValueReceived] RID=%lld  addr=%s  value(%s)=%s\n", static_cast<long long>(getRID()),
                      LogText::excerpt(getAddressStr()).c_str(), owned ? json::toString(owned->getType()) : "null",
                      owned ? logValue(owned.get()).c_str() : "(null)");
    // Must come before the check for a pending write: it clears a plain read but leaves a write or
    // read-write standing.
    if (success) resetPendingAction(PendingAction_Read);
    setOnline(success);
    // A value read while a write is pending must not overwrite the value being written.
    if (_pendingAction >= PendingAction_Write || !_cfg) return;
    updateWithReceivedValue(owned.release(), invalid);
    // The value just received also answers the reads still queued for this data point.
    removePendingReads();
    // Restarting counts the poll period from this reception, so a value that arrived by itself
    // postpones the next poll.
    if (isPolled())
        checkPollRate(true);
    else
        stopTimer(&Timers::pollRate);
    checkMaxRcvTime();
}

// Takes ownership of the value. A buffer is decoded by the configured type when formatting is
// enabled; if the decoding fails, the previous value stays. The update times are set in either
// case.
void Dp::updateWithReceivedValue(json::Value* value, bool invalid)
{
    std::unique_ptr<json::Value> owned(value);
    Dat* target = datChangeable();
    if (!target) return;
    bool stored = false;
    if (owned) {
        Driver* driver = getDriver();
        BusInterface* bus = driver ? driver->getBusInterface() : nullptr;
        const std::string& valueType = getValueType();
        if (!valueType.empty() && owned->isBuffer() && bus && driver->hasDriverFlag(Driver::DF_EnableFormatting)) {
            std::unique_ptr<json::Value> converted(new json::Value());
            if (bus->rawToJson(*converted, owned->asBuffer(), valueType, *this)) {
                target->setValue(converted.release());
                stored = true;
            }
        } else {
            target->setValue(owned.release());
            stored = true;
        }
    }
    if (json::Value* current = target->getValue()) {
        checkDpType(*current);
        // Needs a newly stored value: the old one has been through the function already, and a
        // second pass would scale it twice. An invalid value is left unscaled.
        if (!invalid && stored) DpImpl::applyFunction(*current, _cfg->getCfg());
    }
    // Two clocks: this one measures ages for maxAge and the receive timeout, while
    // setLastUpdateToNow writes the time of day for the host.
    _lastUpdateMs = util::DateTimeUtils::nowMs();
    setLastUpdateToNow();
    setStatus(DpStatus_Invalid, invalid);
}

// A successful write clears whatever is pending. After a read-write the written value also counts
// as freshly read, so the update times move. With just a read pending, the value is committed to
// the host first. A failure keeps the pending action, so tryGoOnline can repeat it.
void Dp::busWriteAcknowledge(bool success)
{
    if (Logger::traceOn())
        Logger::trace("Dp::busWriteAcknowledge %lld: %s\n", static_cast<long long>(getRID()),
                      success ? "true" : "false");
    if (success) {
        if (_pendingAction == PendingAction_ReadWrite) {
            _lastUpdateMs = util::DateTimeUtils::nowMs();
            setLastUpdateToNow();
        } else if (_pendingAction == PendingAction_Read) {
            commit();
        }
        _pendingAction = PendingAction_None;
        if (Logger::traceOn())
            Logger::trace("Dp::busWriteAcknowledge (PendingAction_Write) : %d\n", static_cast<int>(_pendingAction));
    }
    setOnline(success);
}

// The device hears of every result, but while it is in its offline inhibit time a failure does not
// yet set the offline status here. Success clears the status at once.
void Dp::setOnline(bool online)
{
    if (!isBusDp()) return;
    if (Device* device = getDevice()) device->setOnline(online);
    if (!online && isInOfflineIhb()) return;
    if (_cfg) setStatus(DpStatus_Offline, !online);
}

bool Dp::isInMinOffline() const
{
    Device* device = getDevice();
    return device && device->isInMinOffline();
}

bool Dp::isInOfflineIhb() const
{
    Device* device = getDevice();
    return device && device->isInOfflineIhb();
}

// Repeats the work left pending and tells whether there was any. The read uses maxAge 0, so it is
// not answered from the stored value; the write is forced, so the threshold cannot swallow it. A
// pending write without a value returns false.
bool Dp::tryGoOnline()
{
    switch (_pendingAction) {
    case PendingAction_Read:
        if (Logger::traceOn()) Logger::trace("[Dp::tryGoOnline] PendingAction_Read\n");
        getValueFromBus(true, 0, nullptr);
        return true;
    case PendingAction_Write:
    case PendingAction_ReadWrite:
        if (Logger::traceOn()) Logger::trace("[Dp::tryGoOnline] PendingAction_Write\n");
        if (getCurrentValue().isNull()) return false;
        putValueToBus(true);
        return true;
    default: return false;
    }
}

void Dp::removePendingMessages()
{
    Driver* driver = getDriver();
    BusCommunicationStrategy* strategy = driver ? driver->getBusCommunicationStrategy() : nullptr;
    if (strategy) strategy->removeForRID(getRID());
}

// Leaves queued writes alone, unlike removePendingMessages, because busValueReceived calls it
// while other messages may still be needed.
void Dp::removePendingReads()
{
    if (Logger::traceOn()) Logger::trace("[Dp::removePendingReads] dpRID=%lld\n", static_cast<long long>(getRID()));
    Driver* driver = getDriver();
    BusCommunicationStrategy* strategy = driver ? driver->getBusCommunicationStrategy() : nullptr;
    if (strategy) strategy->removeReadsForRID(getRID());
}

// ---------------------------------------------------------------- polling

bool Dp::isPolled() const
{
    // Hidden switches off the configured rate only; a volatile rate held by the device still keeps
    // the data point polled.
    if (_cfg && _cfg->getCfg().hasPollRate() && _cfg->getCfg().getPollRate() > 0.0f && !isHidden()) return true;
    Device* device = getDevice();
    return device && device->getImpl()->hasVolatilePollRate(getRID());
}

// In milliseconds, -1 when neither rate is set. The faster one wins: 10 s configured and 2000 ms
// volatile give 2000. A configured rate of 0 does not take part when a volatile one exists.
int64_t Dp::getEffectivePollRate() const
{
    const bool configuredSet = _cfg && _cfg->getCfg().hasPollRate();
    const int64_t configured =
        configuredSet ? util::DateTimeUtils::secondsToMs(static_cast<double>(_cfg->getCfg().getPollRate())) : -1;
    Device* device = getDevice();
    const int64_t volatileRate = device ? device->getImpl()->getVolatilePollRate(getRID()) : -1;
    if (volatileRate == -1) return configured;
    return configured > 0 ? std::min(configured, volatileRate) : volatileRate;
}

// Without restart, a timer already running at the same period is left alone; restarting it on each
// write would keep pushing the next poll away.
void Dp::checkPollRate(bool restart)
{
    if (!isPolled()) {
        stopTimer(&Timers::pollRate);
        return;
    }
    const int64_t rate = getEffectivePollRate();
    if (!restart && timerRunning(&Timers::pollRate) && _timers->pollRate.getMillis() == rate) return;
    // The timer takes a 32-bit period, so the check has to come before the cast to long.
    if (rate < 1 || rate > std::numeric_limits<int32_t>::max()) {
        stopTimer(&Timers::pollRate);
        return;
    }
    timers().pollRate.start(this, static_cast<long>(rate), true);
}

// Asks again whether polling still applies, since the configuration may have changed after the
// timer was started. maxAge 0 keeps the stored value from answering the poll.
void Dp::recheckPollRate()
{
    if (!isPolled()) return;
    if (Logger::traceOn()) Logger::trace("[Dp::recheckPollRate]\n");
    getValueFromBus(true, 0, nullptr);
}

// Returns false and relies on the channel for the value; getValueFromBus ignores the result and
// goes by maxAge itself.
bool Dp::getDefaultMaxAge(int32_t& maxAge) const
{
    Channel* channel = getChannel();
    return channel && channel->getMaxAge_ms(maxAge);
}

void Dp::checkTimers()
{
    checkPollRate(false);
    checkPropagationHeartbeat();
}

// ---------------------------------------------------------------- propagation timers

void Dp::checkPropagationHeartbeat()
{
    const DriverDpCfgBase* config = cfg();
    // Written as not greater than zero, so a NaN setting stops the timer too.
    if (!config || !config->hasPropagationHeartbeat() || !(config->getPropagationHeartbeat() > 0.0f) || isHidden()) {
        stopTimer(&Timers::heartbeat);
        return;
    }
    const double seconds = static_cast<double>(config->getPropagationHeartbeat());
    const long ms = toTimerMs(seconds);
    if (Logger::traceOn())
        Logger::trace("[Dp::onTimer] Handle: %d, Start HeartbeatTimer: %ld, Prop: %g\n", getHandle(), ms, seconds);
    // Started anew on each call, and putValueToBus calls here through checkTimers, so the
    // heartbeat counts from the latest write rather than running at a fixed beat.
    timers().heartbeat.start(this, ms, true);
}

// Returns true when the write must wait. With a window of 2000 ms, a last write at 10000 and the
// clock at 10500, the timer gets 10000 + 2000 - 10500 = 1500 ms.
bool Dp::checkPropagationThrottle()
{
    const DriverDpCfgBase* config = cfg();
    if (!config || !config->hasPropagationThrottle() || !(config->getPropagationThrottle() > 0.0f)) {
        stopTimer(&Timers::throttle);
        return false;
    }
    const int64_t window = toTimerMs(static_cast<double>(config->getPropagationThrottle()));
    if (hasPassed(_lastPropagationMs, window)) return false;
    // A running timer is not restarted, so a stream of changes inside the window ends in one write
    // at its end and cannot postpone it.
    if (!timerRunning(&Timers::throttle)) {
        const int64_t last = _lastPropagationMs;
        const int64_t remaining = last + window - util::DateTimeUtils::nowMs();
        if (Logger::traceOn())
            Logger::trace("[Dp::checkPropagationThrottle] Dp Index: %d, last: '%ld', Diff: %ld\n", getHandle(),
                          static_cast<long>(last), static_cast<long>(remaining));
        timers().throttle.start(this, static_cast<long>(remaining), false);
    }
    return true;
}

// The setting is read again, because it may have been removed while the timer ran. The write is
// forced, so the threshold is not applied a second time.
void Dp::recheckPropagationThrottle()
{
    const DriverDpCfgBase* config = cfg();
    if (!config || !config->hasPropagationThrottle() || !(config->getPropagationThrottle() > 0.0f)) return;
    if (Logger::traceOn()) Logger::trace("[Dp::recheckPropagationThrottle] Dp Index: %d\n", getHandle());
    putValueToBus(true);
}

// Called for each accepted bus value, which restarts the countdown; it can run out only when
// values stop arriving for the whole time.
void Dp::checkMaxRcvTime()
{
    const DriverDpCfgBase* config = cfg();
    if (!config || !config->hasMaxRcvTime() || !(config->getMaxRcvTime() > 0.0f)) {
        stopTimer(&Timers::maxReceive);
        return;
    }
    timers().maxReceive.start(this, toTimerMs(static_cast<double>(config->getMaxRcvTime())), false);
}

void Dp::recheckMaxRcvTime()
{
    const DriverDpCfgBase* config = cfg();
    // Within the clock's first second counts as never, as it always has.
    if (_lastUpdateMs < 1000 || !config || !config->hasMaxRcvTime() || !(config->getMaxRcvTime() > 0.0f) ||
        !hasPassed(_lastUpdateMs, toTimerMs(static_cast<double>(config->getMaxRcvTime()))))
        return;
    // Silence for longer than the configured time counts as offline, whether or not there is a
    // default to fall back to.
    setOnline(false);
    const json::Value* fallback = config->getDefault();
    Dat* target = fallback ? datChangeable() : nullptr;
    if (!target) return;
    // The default replaces the stored value and, through afterUpdateDat, is also put on the bus
    // like a value set by the host.
    target->setValue(*fallback);
    setLastUpdateToNow();
    afterUpdateDat(true);
    // The host hears of the fallback too (the corvex mode already sent it).
    Driver* driver = getDriver();
    if (driver && !driver->isInterfaceMode(Driver::DIM_Corvex)) propagateCurrentValue(nullptr);
}

void Dp::onTimer(base::Timer& timer)
{
    // Only a started timer calls, so the timers are there.
    if (!_timers) return;
    // The timers share one callback and are told apart by address, so their storage must not move
    // while they run.
    if (&timer == &_timers->heartbeat) {
        if (Logger::debugOn()) Logger::debug("[Dp::onTimer] Handle: %d, HeartbeatTimer\n", getHandle());
        putValueToBus(true);
    } else if (&timer == &_timers->throttle) {
        if (Logger::debugOn()) Logger::debug("[Dp::onTimer] Handle: %d, ThrottleTimer\n", getHandle());
        recheckPropagationThrottle();
    } else if (&timer == &_timers->maxReceive) {
        if (Logger::debugOn()) Logger::debug("[Dp::onTimer] Handle: %d, maxReceiveTimer\n", getHandle());
        recheckMaxRcvTime();
    } else if (&timer == &_timers->pollRate) {
        if (Logger::traceOn()) Logger::trace("[Dp::onTimer] Handle: %d, pollRateTimer\n", getHandle());
        recheckPollRate();
    }
}

// ---------------------------------------------------------------- reports

bool Dp::sendToHost(rest::RestRequest* message, const char* who)
{
    // The message belongs to the driver once it is passed to sendMessage and is not touched
    // afterwards, which is why the URI is copied first. Without a driver it is deleted here, so
    // callers can forget it in both cases.
    Driver* driver = getDriver();
    // Kept for the warning only; its text is made when the send fails.
    const base::Uri uri = driver ? message->getUri() : base::Uri();
    if (driver && driver->sendMessage(message)) return true;
    if (!driver) delete message;
    Logger::warning("[Dp::%s] failed to send to master process: %s\n", who, LogText::excerpt(uri.toString()).c_str());
    return false;
}

bool Dp::sendDat(const std::string& valueType)
{
    if (!_cfg) return false;
    // Converts a copy, because the requested type applies to this one report and the stored value
    // must keep its configured form.
    Dat copy(_cfg->getDat());
    if (!valueType.empty()) {
        copy.setValueType(valueType);
        convertValue(copy, valueType);
    }
    rest::RestRequest* message = Driver::createMessage(rest::PUT, calculateUri(&sDat), 200);
    json::Value body;
    copy.toJson(body);
    message->swapBody(body);
    return sendToHost(message, "sendDat");
}

// A null sub-path sends the whole dat, an empty one "/dat/value", and "a/b" sends
// "/dat/value/a/b". A part that does not exist in the value is reported as DELETE.
bool Dp::sendCurrentValue(const std::string* subPath, const std::string& valueType, bool persist)
{
    Driver* driver = getDriver();
    // Reports success without sending, so callers carry on as if the host had the value.
    if (driver && driver->isInterfaceMode(Driver::DIM_Corvex) && !driver->isDriverInitialized()) return true;
    if (!subPath) return sendDat(valueType);
    if (!valueType.empty())
        Logger::warning("[Dp::sendCurrentValue] value type '%s' is not applied to a part of the value\n",
                        LogText::excerpt(valueType).c_str());
    const std::string suffix = subPath->empty() ? sDatValue : sDatValue + "/" + *subPath;
    const json::Value* value = _cfg ? _cfg->getDat().getValue() : nullptr;
    if (value && !subPath->empty()) {
        base::Uri path;
        path.parse(*subPath);
        // The sub-path is followed from the value itself, so it must not count as an absolute URI.
        path.setAbsolute(false);
        value = util::JsonUtils::getChildAtPath(*value, path);
    }
    rest::RestRequest* message = Driver::createMessage(value ? rest::PUT : rest::DELETE, calculateUri(&suffix), 200);
    message->setPersistDB(persist);
    if (value) message->setBody(*value);
    return sendToHost(message, "sendCurrentValue");
}

void Dp::propagateCurrentValue(const std::string* subPath)
{
    // Requested types are answered first and then forgotten; the plain report below follows in any
    // case. A change to a part of the value leaves the requests waiting for a full report.
    if (!subPath && _requestedValueTypes) {
        for (const std::string& type : *_requestedValueTypes) {
            if (Logger::debugOn())
                Logger::debug("[Dp::propagateCurrentValue] Uri: %s, sendDat with valueType: %s\n",
                              LogText::excerpt(getUri()).c_str(), LogText::excerpt(type).c_str());
            sendDat(type);
        }
        _requestedValueTypes.reset();
    }
    _readRequested = false;
    // After a failed send the last propagated value and the origin stay as they were, so the
    // change is still seen as unsent.
    if (!sendCurrentValue(subPath, sEmpty, true)) return;
    populateLastPropagatedValue();
    if (Device* device = getDevice()) device->applyDatChangesToOrigin(*this);
}

// Sends only in corvex mode with an initialized driver, but clears the request flag in every case,
// so an unanswered request does not carry over to a later update.
void Dp::sendCfgAsRestResponse(bool persist)
{
    Driver* driver = getDriver();
    if (_cfg && driver && driver->isInterfaceMode(Driver::DIM_Corvex) && driver->isDriverInitialized()) {
        rest::RestRequest* message = Driver::createMessage(rest::PUT, calculateUri(&sCfg), 200);
        message->setPersistDB(persist);
        json::Value body;
        _cfg->getCfg().toJson(body);
        message->swapBody(body);
        sendToHost(message, "sendCfgAsRestResponse");
    }
    _getRequested = false;
}

// Reports status 500 with the refused value in the body; without a value the body is an empty
// object.
void Dp::sendValueInvalid(const json::Value* value)
{
    Driver* driver = getDriver();
    if (!driver || !driver->isInterfaceMode(Driver::DIM_Corvex) || !driver->isDriverInitialized()) return;
    rest::RestRequest* message = Driver::createMessage(rest::PUT, calculateUri(&sDat), 500);
    message->setError(str_invalidValue);
    json::Value body(json::JT_Object);
    if (value) body[sValue] = *value;
    message->swapBody(body);
    sendToHost(message, "sendValueInvalid");
}

// Takes the given time or, for null, the present one, and does nothing without configuration.
// Writing the text marks the device configuration as changed.
void Dp::setLastUpdateToNow(const timespec* time)
{
    if (!_cfg) return;
    timespec now{};
    if (!time) time = &util::DateTimeUtils::nowRealTime(now);
    const std::string text = util::DateTimeUtils::toIsoTimeString(*time, true);
    if (Logger::traceOn()) Logger::trace("[Dp::setLastUpdateToNow] --> %s\n", text.c_str());
    datChangeable()->setLastUpdate(text);
}

// ---------------------------------------------------------------- status

bool Dp::setStatus(const std::string& status, bool set)
{
    // Returns true only for a real change, so setting a status that is already set marks nothing
    // as changed.
    if (!_cfg || status.empty() || util::SchemaUtil::isStatus(dat()->getStatus(), status, set)) return false;
    if (Logger::debugOn())
        Logger::debug("[Dp::setStatus] '%s'   %s -> %s\n", LogText::excerpt(getUri()).c_str(),
                      LogText::excerpt(status).c_str(), set ? "set" : "delete");
    if (Dat* changed = datChangeable()) util::SchemaUtil::setStatus(changed->getStatus(), status, set);
    // The threshold compares values alone, so a status change with an unchanged value would be
    // held back by commit without this.
    _readRequested = true;
    return true;
}

bool Dp::setStatus(DpStatus status, bool set)
{
    if (status == DpStatus_Offline && Logger::debugOn()) {
        Device* device = getDevice();
        if (device && device->getOnline() == set)
            Logger::debug("[Dp::setStatus] online/offline mismatch '%s' while setting to %s\n",
                          LogText::excerpt(getUri()).c_str(), set ? "offline" : "online");
    }
    return setStatus(toString(status), set);
}

void Dp::clearStatus()
{
    for (int32_t status = DpStatus_Offline; status <= DpStatus_Error; ++status) {
        // Checked on each round: the status may be gone after the last entry is removed, and the
        // loop can then end early.
        if (!_cfg || !dat()->hasStatus()) return;
        setStatus(static_cast<DpStatus>(status), false);
    }
}

// ---------------------------------------------------------------- value handling

void Dp::checkDefaultValue()
{
    if (!_cfg) return;
    const json::Value* value = _cfg->getDat().getValue();
    // A value that exists is kept; the default fills in only for a missing or null one.
    if (value && !value->isNull()) return;
    const DriverDpCfgBase& cfg = _cfg->getCfg();
    if (const json::Value* defaultValue = cfg.getDefault()) {
        if (Logger::debugOn())
            Logger::debug("Dp::checkDefaultValue, Dp Index: %d, value: %s\n", getHandle(),
                          logValue(defaultValue).c_str());
        if (Dat* changed = datChangeable()) changed->setValue(*defaultValue);
        return;
    }
    if (!isCp()) return;
    // A property without value starts as its all-zero bytes; without a length there are none.
    int32_t length = cfg.getLength();
    // Also guards the cast to uint32_t below, where a negative length would become a huge size.
    if (length <= 0) return;
    if (length > kMaxCpLength) {
        Logger::warning("[Dp::checkDefaultValue] '%s': length %d cut to %d\n", LogText::excerpt(getUri()).c_str(),
                        length, kMaxCpLength);
        length = kMaxCpLength;
    }
    Driver* driver = getDriver();
    BusInterface* bus = driver ? driver->getBusInterface() : nullptr;
    if (!bus) return;
    const base::Buffer zeros(static_cast<uint32_t>(length));
    json::Value out;
    // A length of 2 gives the bytes 00 00, decoded by the configured type. If the type cannot
    // decode them, the data point stays without a value.
    if (!bus->rawToJson(out, zeros, getValueType(), *this)) return;
    datChangeable()->setValue(out);
}

// Sets or clears the type-mismatch status and leaves the value as it is. An integer fits "number"
// and a buffer fits "string"; kinds outside 1 to 7 pass as well. Types given as resources are not
// judged here.
void Dp::checkDpType(const json::Value& value)
{
    const std::string& valueType = getValueType();
    if (valueType.empty() || valueType.compare(0, typeResource.size(), typeResource) == 0) return;
    const int32_t expected = fromTypeString(valueType);
    const int32_t kind = static_cast<int32_t>(value.getType());
    const bool fits = (kind == json::JT_Integer && expected == json::JT_Number) ||
                      (kind == json::JT_Buffer && expected == json::JT_String) || kind == expected || kind < 1 ||
                      kind > 7;
    setStatus(DpStatus_TypeMismatch, !fits);
}

// Only a configured type that is not generic and not one of the basic names is checked, by the bus
// interface. A missing value then fails, while a missing bus interface lets the value pass.
bool Dp::checkValue(const json::Value* value, const std::string& requestedValueType)
{
    if (!requestedValueType.empty() || !_cfg) return true;
    const std::string& valueType = getValueType();
    if (valueType.empty() || valueType == typeAny || valueType == str_any || fromTypeString(valueType) != 0)
        return true;
    if (!value) return false;
    Driver* driver = getDriver();
    BusInterface* bus = driver ? driver->getBusInterface() : nullptr;
    return !bus || bus->checkJsonValue(*value, valueType, *this);
}

void Dp::checkRawValueChanges()
{
    Driver* driver = getDriver();
    const std::string& valueType = getValueType();
    const json::Value* value = _cfg ? _cfg->getDat().getValue() : nullptr;
    if (!driver || valueType.empty() || !value || !driver->hasDriverFlag(Driver::DF_EnableFormatting) ||
        !driver->hasDriverFlag(Driver::DF_EnableReturnRawValueChanges))
        return;
    BusInterface* bus = driver->getBusInterface();
    if (!bus) return;
    base::Buffer raw;
    json::Value back;
    // Encodes and decodes the value once. What the raw format cannot hold exactly comes back
    // changed, and the host should see that form rather than the one it sent.
    if (!bus->jsonToRaw(raw, *value, valueType, *this) || !bus->rawToJson(back, raw, valueType, *this)) return;
    if (back != *value) datChangeable()->setValue(back);
}

void Dp::formatValue()
{
    json::Value* value = _cfg ? _cfg->getDat().getValue() : nullptr;
    // Applies to the raw hex type alone; a value that is already a buffer has the wanted form.
    if (!value || value->isNull() || value->isBuffer() || fromTypeString(getValueType()) != json::JT_Buffer) return;
    value->convertToBuffer();
    // The form the value is kept in, not a change of it.
    if (Device* device = getDevice()) device->applyDatChangesToOrigin(*this);
}

// Converts the given dat to another value type and returns false when that is not possible. The
// type is written before the conversion is tried, so a false result can leave the new type beside
// the old value; the value itself is replaced only after a successful conversion.
bool Dp::convertValue(Dat& dat, const std::string& valueType)
{
    if (Logger::debugOn())
        Logger::debug("[Dp::convertValue] valueType=%s : %s\n", LogText::excerpt(valueType).c_str(),
                      logValue(dat.getValue()).c_str());
    Driver* driver = getDriver();
    if (!driver || !_cfg) return false;
    dat.setValueType(valueType);
    json::Value* value = dat.getValue();
    const std::string& configured = getValueType();
    // A missing value, or a type equal to the configured one, needs no conversion and counts as
    // success.
    if (!value || value->isNull() || valueType == configured) return true;
    const DriverDpCfgBase& cfg = _cfg->getCfg();
    BusInterface* bus = driver->getBusInterface();
    const bool formatting = bus && driver->hasDriverFlag(Driver::DF_EnableFormatting);
    auto reread = [&](const base::Buffer& raw) {
        json::Value out;
        if (!bus->rawToJson(out, raw, valueType, *this)) return false;
        DpImpl::applyInverseFunction(out, cfg);
        value->swap(out);
        return true;
    };
    if (value->isBuffer()) {
        if (valueType == typeRawHex) return true;
        return formatting && reread(value->asBuffer());
    }
    if (!formatting || configured.empty()) return false;
    json::Value copy(*value);
    // The raw bytes hold the bus scale, so the function is undone before encoding: with factor 2
    // and no offset, a value of 10 is encoded as 5.
    DpImpl::applyInverseFunction(copy, cfg);
    base::Buffer raw;
    if (!bus->jsonToRaw(raw, copy, configured, *this)) return false;
    if (valueType == typeRawHex) {
        *value = json::Value(raw);
        return true;
    }
    return reread(raw);
}

// Takes ownership of the target and frees it if it cannot be stored. A null target only marks the
// configuration as changed. The connection is filed under the suffix and then under the other data
// point's URI with the same suffix, so connecting the same pair again replaces the entry.
bool Dp::setConnection(const Dp& other, bool wholeDat, schema::fragment::forward::Target* target)
{
    std::unique_ptr<schema::fragment::forward::Target> owned(target);
    Device* device = getDevice();
    // Done before the target is filed, while it is still owned here.
    if (owned && device) device->getImpl()->completeConnectionType(*owned);
    if (device) device->setCfgChanged(true);
    if (!_cfg) return false;
    if (!owned) return true;
    const std::string& suffix = wholeDat ? sDat : sDatValue;
    DriverDpCfgBase::ForwardMap& forward = _cfg->getCfgChangeable().getForward();
    // A reference to the map's own pointer, which is null for a new key; assigning through it puts
    // the new list into the map.
    schema::fragment::Forward*& list = forward[suffix];
    if (!list) list = new schema::fragment::Forward();
    schema::fragment::forward::Target*& slot = (*list)()[other.getUri().toString() + suffix];
    // The map holds raw pointers, so the former target must be deleted before its slot is
    // overwritten; for a new entry this deletes null.
    delete slot;
    slot = owned.release();
    return true;
}

// ---------------------------------------------------------------- threshold

bool Dp::checkPropagationThreshold() const
{
    // True means the value need not go out. With threshold 0.5 and a last value of 20, 20.3 is
    // held back and 20.5 goes out. The comparison is with the last propagated value, not the last
    // seen one, so a slow drift adds up and is sent in the end.
    if (!_cfg) return false;
    const DriverDpCfgBase& cfg = _cfg->getCfg();
    const json::Value* now = _cfg->getDat().getValue();
    const json::Value* last = _lastPropagatedValue.get();
    if (cfg.hasPropagationThreshold()) {
        const double threshold = static_cast<double>(cfg.getPropagationThreshold());
        // A threshold set to 0 switches the check off, so even an unchanged value goes out.
        if (threshold == 0.0) return false;
        if (Logger::debugOn())
            Logger::debug("[Dp::checkPropagationThreshold] Dp Index: %d, Dat: '%s', last: '%s'\n", getHandle(),
                          logValue(now).c_str(), logValue(last).c_str());
        if (!now || !last) return false;
        if (*now == *last) return true;
        // Values that differ and are not both numbers have no distance to measure, so any change
        // goes out.
        if (!isNumeric(*now) || !isNumeric(*last)) return false;
        if (Logger::debugOn() && !holdsSecret())
            Logger::debug("[Dp::checkPropagationThreshold] Dp Index: %d, Threshold: %g, Dat: '%g', last: '%g'\n",
                          getHandle(), threshold, now->asDouble(), last->asDouble());
        return threshold > std::fabs(now->asDouble() - last->asDouble());
    }
    Driver* driver = getDriver();
    if (!driver || driver->hasDriverFlag(Driver::DF_DisableMinPropagationThreshold)) return false;
    if (Logger::debugOn())
        Logger::debug("[Dp::checkPropagationThreshold]Check complete value for Dp Handle: %d, Address: %s, Dat: '%s', "
                      "last: '%s'\n",
                      getHandle(), LogText::excerpt(getAddressStr()).c_str(), logValue(now).c_str(),
                      logValue(last).c_str());
    // Without a configured threshold, only an exact repeat is held back, and the driver flag above
    // can turn that off.
    return now && last && *now == *last;
}

// Keeps a copy only in the cases where checkPropagationThreshold would compare against it, so the
// two conditions must change together. The old copy is dropped first, so a missing value leaves
// nothing to compare with and the next one goes out.
void Dp::populateLastPropagatedValue()
{
    _lastPropagatedValue.reset();
    const json::Value* now = _cfg ? _cfg->getDat().getValue() : nullptr;
    if (!now) return;
    const DriverDpCfgBase& cfg = _cfg->getCfg();
    bool keep = false;
    if (cfg.hasPropagationThreshold()) {
        keep = cfg.getPropagationThreshold() != 0.0f;
    } else {
        Driver* driver = getDriver();
        keep = driver && !driver->hasDriverFlag(Driver::DF_DisableMinPropagationThreshold);
    }
    if (!keep) return;
    _lastPropagatedValue.reset(new json::Value(*now));
    if (Logger::debugOn())
        Logger::debug("[Dp::populateLastPropagatedValue] Dp Index: %d, Dat: '%s', last: '%s', type: %d\n", getHandle(),
                      logValue(now).c_str(), logValue(_lastPropagatedValue.get()).c_str(),
                      static_cast<int>(now->getType()));
}

// ---------------------------------------------------------------- life cycle

void Dp::keysUpdated() { FieldKeys::update(*this); }

// The order matters: the value takes its stored form and old statuses go before a default is
// filled in, and onCreate runs before the configuration is reported, so its changes are included.
// The timers come last, when the settings are final.
void Dp::afterCreate()
{
    if (Logger::traceOn()) Logger::trace("[Dp::afterCreate]\n");
    formatValue();
    clearStatus();
    FieldKeys::update(*this);
    checkDefaultValue();
    onCreate();
    if (_cfg && _fb) FbImpl::dpCfgUpdated(*_fb, *this);
    sendCfgAsRestResponse(true);
    checkTimers();
}

void Dp::beforeUpdate() { populateCfgOld(); }

// Expects beforeUpdate to have kept the old configuration. It is reported when the host asked for
// it or when it differs from the old one; with no old one and no request nothing is sent.
void Dp::afterUpdate()
{
    if (Logger::traceOn()) Logger::trace("[Dp::afterUpdate]\n");
    FieldKeys::update(*this);
    if (_cfgOld) {
        if (Logger::debugOn()) Logger::debug("[Dp::afterUpdate] call inheritProperties\n");
        inheritProperties(*_cfgOld);
    }
    onUpdate();
    if (_cfg && _fb) FbImpl::dpCfgUpdated(*_fb, *this);
    if (_getRequested || (_cfg && _cfgOld && !_cfgOld->getCfg().equals(_cfg->getCfg()))) sendCfgAsRestResponse(true);
    // Dropped at the end, so the next update cannot compare against a stale configuration.
    _cfgOld.reset();
    if (isBusDp()) checkTimers();
}

// The keys are removed first, so they are already gone when onDelete runs.
void Dp::beforeDelete()
{
    FieldKeys::remove(*this);
    onDelete();
}

void Dp::commit()
{
    if (!_cfg) return;
    // A value held back by the threshold is still taken into the origin, so it does not turn up
    // later as an unsent difference. A read request or a status change passes by the threshold.
    if (!_readRequested && checkPropagationThreshold()) {
        if (Device* device = getDevice()) device->applyDatChangesToOrigin(*this);
        return;
    }
    propagateCurrentValue(nullptr);
}

// Runs after a value was set from outside the bus. It brings the value into its stored form,
// clears the invalid status, tells the function block unless the direction is out, and then writes
// to the bus if asked.
void Dp::afterUpdateDat(bool writeToBus)
{
    formatValue();
    setStatus(DpStatus_Invalid, false);
    if (_cfg && _fb && _cfg->getCfg().getDirection() != DriverDpCfgBase::DIR_OUT) FbImpl::dpDatUpdated(*_fb, *this);
    if (!isBusDp() || !writeToBus) return;
    // Not forced, so a value within the threshold is not written again.
    putValueToBus(false);
    Driver* driver = getDriver();
    if (driver && driver->isInterfaceMode(Driver::DIM_Corvex)) propagateCurrentValue(nullptr);
}

// ---------------------------------------------------------------- REST

void Dp::processRestGet(rest::RestRequest& request)
{
    const base::Uri& uri = request.getUri();
    const size_t n = uri.getParts().size();
    const int32_t maxAge = util::RestUtils::getMaxAge_ms(request);
    const std::string valueType = util::RestUtils::getValueType(request);
    const std::string* type = valueType.empty() ? nullptr : &valueType;
    // A URI of 6 parts names the whole data point and is answered with value and configuration.
    // Anything below the dat asks for the value alone, and 7 parts ending at the configuration ask
    // for that alone.
    if (UriUtils::isDp(uri) && n == 6) {
        if (Logger::traceOn()) Logger::trace("[Dp::processRestGet] 1\n");
        getValueFromBus(false, maxAge, type);
        sendCfgAsRestResponse(false);
    } else if (UriUtils::isDpDat(uri)) {
        if (Logger::traceOn()) Logger::trace("[Dp::processRestGet] 2\n");
        getValueFromBus(false, maxAge, type);
    } else if (UriUtils::isDpCfg(uri) && n == 7) {
        if (Logger::traceOn()) Logger::trace("[Dp::processRestGet] 3\n");
        sendCfgAsRestResponse(false);
    }
}

// PUT and DELETE share one path; applyUrlToSchemaObject tells them apart by the request itself.
void Dp::processRestPutFragment(rest::RestRequest& request) { processRest_Fragment(request); }
void Dp::processRestDeleteFragment(rest::RestRequest& request) { processRest_Fragment(request); }

void Dp::processRest_Fragment(rest::RestRequest& request)
{
    const rest::RestRequest& constRequest = request;
    if (Logger::debugOn()) {
        Logger::debug("[processRest_Fragment]\n");
        Logger::debug("[Dp::processRest_Fragment]>>%s<<\n", constRequest.bodyToLogExcerpt().c_str());
    }
    Device* device = getDevice();
    // A device implies a function block, so _fb needs no check of its own further down.
    if (!_cfg || !device) throw RestError::noConfig;
    const base::Uri& uri = request.getUri();
    const std::string& fbId = device->getFbId(*_fb);
    const std::string& dpId = _fb->getDpId(*this);
    // The path relative to the device document. The ids are escaped again because they are held in
    // plain form, and the segment before the data point id is taken from the request's URI.
    const std::string path = UriUtils::str_fb + "/" + base::Uri::escapePart(fbId) + "/" +
                             UriUtils::getPart(uri, UriUtils::pos_dp) + "/" + base::Uri::escapePart(dpId);
    const bool belowDat = UriUtils::isDpDat(uri);
    // The old configuration is cloned from the origin, so this must happen before the origin is
    // updated below. A value change needs no comparison of configurations.
    if (!belowDat) beforeUpdate();
    device->setCfgChanged(true);
    try {
        device->getImplBase()->applyUrlToSchemaObject(*_cfg, path, request);
    } catch (...) {
        // The object is unchanged after a failure, so the kept copy is dropped before the error
        // goes on to the caller.
        _cfgOld.reset();
        throw;
    }
    if (UriUtils::isDpCfgTag(uri)) util::SchemaUtil::reduceEmptyTags(_cfg->getCfgChangeable().getTag());
    // The host already knows this change, so the origin takes it over and it is not sent back as a
    // difference. Empty tags are reduced before this, so that both sides match.
    device->getImpl()->applyDpChangesToOrigin(fbId, dpId, _cfg);
    if (belowDat) {
        // Comes after the origin was updated, so a value altered by the raw format stands out from
        // what the host sent.
        checkRawValueChanges();
        afterUpdateDat(true);
    } else {
        // Makes afterUpdate report the configuration even if the request changed nothing.
        _getRequested = true;
        afterUpdate();
    }
}

// ---------------------------------------------------------------- templates

void Dp::inheritPropertiesToTemplate(DeviceDp& templateCfg) const
{
    // Label, description, unit and default follow this data point strictly and are cleared if it
    // has none. Address, tags and forwards are replaced whole. The remaining settings overwrite
    // the template only where they are set here, so the template keeps its own otherwise.
    if (!_cfg) return;
    const DriverDpCfgBase& from = _cfg->getCfg();
    DriverDpCfgBase& to = templateCfg.getCfgChangeable();
    if (from.hasLabel()) to.setLabel(*from.getLabel()); else to.clearLabel();
    if (from.hasDescription()) to.setDescription(*from.getDescription()); else to.clearDescription();
    if (from.hasUnit()) to.setUnit(*from.getUnit()); else to.clearUnit();
    if (from.hasHidden()) to.setHidden(from.getHidden());
    if (from.hasDefault()) to.setDefault(*from.getDefault()); else to.clearDefault();
    to.getAddress() = from.getAddress();
    to.getTag() = from.getTag();
    to.getForward() = from.getForward();
    if (from.hasPollRate()) to.setPollRate(from.getPollRate());
    if (from.hasEvent()) to.setEvent(from.getEvent());
    if (from.hasUseAuthentication()) to.setUseAuthentication(from.getUseAuthentication());
    if (from.hasPropagationHeartbeat()) to.setPropagationHeartbeat(from.getPropagationHeartbeat());
    if (from.hasPropagationThrottle()) to.setPropagationThrottle(from.getPropagationThrottle());
    if (from.hasMaxRcvTime()) to.setMaxRcvTime(from.getMaxRcvTime());
    if (from.hasPropagationThreshold()) to.setPropagationThreshold(from.getPropagationThreshold());
    if (from.hasPersistent()) to.setPersistent(from.getPersistent());
}

// ---------------------------------------------------------------- value function

namespace {

// The factor and offset that count; false when neither does.
bool functionOf(const DriverDpCfgBase& cfg, double& factor, double& offset)
{
    // A factor of 0 counts as not set and becomes 1, which also keeps applyInverseFunction from
    // dividing by zero.
    factor = cfg.hasFactor() && cfg.getFactor() != 0.0 && cfg.getFactor() != 1.0 ? cfg.getFactor() : 1.0;
    offset = cfg.hasOffset() && cfg.getOffset() != 0.0 ? cfg.getOffset() : 0.0;
    return factor != 1.0 || offset != 0.0;
}

} // namespace

// Turns a bus value into the host's scale: factor 0.5 and offset -40 make 130 into 0.5 * 130 - 40
// = 25. The result is stored as a floating-point number, even for an integer input; without a
// function the value keeps its kind.
void DpImpl::applyFunction(json::Value& value, const DriverDpCfgBase& cfg)
{
    if (Logger::traceOn())
        Logger::trace("[DpImpl::applyFunction]json value type: %s\n", json::toString(value.getType()));
    double factor = 1.0;
    double offset = 0.0;
    if (!functionOf(cfg, factor, offset)) {
        if (Logger::traceOn()) Logger::trace("[DpImpl::applyFunction] NO calculation present\n");
        return;
    }
    if (!isNumeric(value)) {
        if (Logger::traceOn()) Logger::trace("[DpImpl::applyFunction] calculation cannot be applied\n");
        return;
    }
    const double x = value.asDouble();
    if (Logger::debugOn()) Logger::debug("[DpImpl::applyFunction] f(x) = %f * x + %f  |  x = %f\n", factor, offset, x);
    value = json::Value(factor * x + offset);
}

// Undoes applyFunction by taking off the offset before dividing: (25 + 40) / 0.5 = 130. Values
// that are not numeric pass unchanged.
void DpImpl::applyInverseFunction(json::Value& value, const DriverDpCfgBase& cfg)
{
    double factor = 1.0;
    double offset = 0.0;
    if (!functionOf(cfg, factor, offset) || !isNumeric(value)) return;
    value = json::Value((value.asDouble() - offset) / factor);
}

void DpImpl::assignDat(Dp& dp, const Dat& dat)
{
    if (!dp.getCfg()) return;
    Device* device = dp.getDevice();
    // Both calls below mark the device configuration as changed. The flag is saved and put back,
    // so that a mere value assignment does not count as a configuration change.
    const bool changed = device && device->getCfgChanged();
    dp.getCfgChangeable()->setDat(dat);
    dp.setLastUpdateToNow();
    if (device) device->setCfgChanged(changed);
}

void DpImpl::volatilePollRateChanged(Dp& dp)
{
    if (Logger::debugOn())
        Logger::debug("[DpImpl::volatilePollRateChanged] '%s' rate=%ldms\n",
                      LogText::excerpt(dp.getReadableName()).c_str(), static_cast<long>(dp.getEffectivePollRate()));
    // Restarts even at an unchanged period, so the new rate counts from now; the timer stops if
    // the data point is no longer polled.
    dp.checkPollRate(true);
}

} // namespace driver
} // namespace kest
