/*
 * Runs the scan and decides for each detected device whether it is created, blacklisted or listed
 * for the host to choose. A detection passes through internalDeviceDetected, which weighs the
 * blacklist, the two modes and the hooks of ScannerApp; devices to create go through makeDevice to
 * the request handler or the driver. Host edits of "found" and "blacklist" take a second path that
 * creates the entries left enabled. The data points hold the lists, and changes are made on a copy
 * that is written back whole. Raw schema::Device pointers passed between the methods hand over
 * ownership unless the parameter is const or the method only writes a list entry.
 */
#include "kest/driver/app/ScannerAppImpl.h"

#include "kest/base/JsonSchema.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/Uri.h"
#include "kest/driver/Channel.h"
#include "kest/driver/Device.h"
#include "kest/driver/Document.h"
#include "kest/driver/Driver.h"
#include "kest/driver/NetworkInterface.h"
#include "kest/schema/Device.h"
#include "kest/util/JsonUtils.h"

#include <algorithm>

namespace kest {
namespace driver {
namespace app {

using base::Logger;
using base::LogText;

namespace {

const std::string sMeta = "meta";
const std::string sExtension = "extension";
const std::string sEnabled = "enabled";
const std::string sTag = "tag";
const std::string sSys = "sys";
const std::string sType = "type";
const std::string sAsPercentage = "asPercentage";
const std::string sTrue = "true";
const std::string sFalse = "false";
const std::string sExtended = "extended";
const std::string sConservative = "conservative";
const std::string sRecheck = "recheck";
const std::string sDevTypePrefix = "/~/type/dev/";

const char* boolText(bool value) { return value ? "true" : "false"; }

// The fallback is static because a reference is returned, which must outlive the call when there
// is no device or meta.
const std::string& metaType(const schema::Device* device)
{
    static const std::string none;
    return device && device->getMeta() ? device->getMeta()->getType() : none;
}

// Both lists of "existing" hold the id, or neither (removed) - with the order kept.
bool removeId(json::Value& list, int64_t id)
{
    // Removes the first match only, which is enough because ids are checked with containsId before
    // they are appended. From [4, 7, 9], removing 7 leaves [4, 9].
    if (!list.isArray()) return false;
    for (size_t i = 0; i < list.getSize(); ++i) {
        const json::Value& element = list[i];
        if (element.isInteger() && element.asInt64() == id) {
            list.remove(i);
            return true;
        }
    }
    return false;
}

// Elements that are not integers never match, so a list edited by the host with odd content is
// tolerated.
bool containsId(const json::Value& list, int64_t id)
{
    if (!list.isArray()) return false;
    for (size_t i = 0; i < list.getSize(); ++i)
        if (list[i].isInteger() && list[i].asInt64() == id) return true;
    return false;
}

} // namespace

// Runs inside ScannerApp's constructor, before _scanning is initialised and before a derived class
// has its overrides in place. Nothing here may therefore read the scanner's state or call its
// hooks; the address is only passed on.
ScannerAppImpl::ScannerAppImpl(ScannerApp& app) : _app(&app) { _requestHandler.setApp(&app); }

// The request handler is a member and is destroyed after this body, so its link to the scanner is
// cut first.
ScannerAppImpl::~ScannerAppImpl()
{
    _requestHandler.setApp(nullptr);
    _app = nullptr;
    _seen.clear();
}

// Joins the prefix and the driver's type: a driver type "abc" gives "/~/type/dev/abc". Without a
// driver the result is empty.
std::string ScannerAppImpl::getGenericDeviceType() const
{
    Driver* driver = _app ? _app->getDriver() : nullptr;
    return driver ? sDevTypePrefix + driver->getDriverType() : std::string();
}

// The channel comes from the attached interface, not from the scanner's own device, so it is null
// before attachToInterface and again after detaching.
Channel* ScannerAppImpl::getScanChannel() const
{
    return _networkInterface ? _networkInterface->getDevice().getChannel() : nullptr;
}

// ---------------------------------------------------------------- data points

void ScannerAppImpl::write(const std::string& name, json::Value value, bool always)
{
    if (_app) _app->setDpValueObj(name, value, nullptr, !always);
}

// Changes one member of an object data point by copying the whole object and writing it back; a
// null value removes the member. Removing a member that is not there writes nothing, but a data
// point that holds no object yet is set to an empty one.
void ScannerAppImpl::setMember(const std::string& name, const std::string& member, const json::Value* value)
{
    const json::Value* current = _app ? _app->getDpValueObj(name) : nullptr;
    json::Value copy = current && current->isObject() ? *current : json::Value(json::JT_Object);
    if (value)
        copy[member] = *value;
    else if (!copy.removeProperty(member) && current && current->isObject())
        return;
    write(name, std::move(copy));
}

// ---------------------------------------------------------------- modes

void ScannerAppImpl::determineAutoMember()
{
    // Reset first, so that a missing value, a wrong type or an unknown text all end as AM_False
    // instead of keeping the previous mode.
    _autoMember = AM_False;
    const json::Value* value = _app ? _app->getDpValueObj(ScannerApp::dpName_autoMember) : nullptr;
    if (value && value->isString())
        onDpUpdate_autoMember(value->asString());
    else if (Logger::debugOn())
        Logger::debug("[ScannerAppImpl::determineAutoMember] not a string\n");
}

// Unknown text leaves _autoMember untouched, so the default has to be set by the caller, as
// determineAutoMember does.
void ScannerAppImpl::onDpUpdate_autoMember(const std::string& text)
{
    if (text == sTrue)
        _autoMember = _app && _app->forceExtendedMode() ? AM_Extended : AM_True;
    else if (text == sFalse)
        _autoMember = AM_False;
    else if (text == sExtended)
        _autoMember = AM_Extended;
    else if (Logger::debugOn())
        Logger::debug("[ScannerAppImpl::onDpUpdate_autoMember] unknown automember mode '%s'\n",
                      LogText::excerpt(text).c_str());
}

void ScannerAppImpl::determineAutomode()
{
    // Conservative is the fallback for everything but "recheck": devices that were blacklisted
    // automatically then stay blacklisted.
    _automode = AMO_Conservative;
    const json::Value* value = _app ? _app->getDpValueObj(ScannerApp::dpName_automode) : nullptr;
    if (!value || !value->isString()) {
        if (Logger::debugOn()) Logger::debug("[ScannerAppImpl::determineAutomode] not a string\n");
        return;
    }
    if (value->asString() == sRecheck)
        _automode = AMO_Recheck;
    else if (value->asString() != sConservative && Logger::debugOn())
        Logger::debug("[ScannerAppImpl::determineAutomode] unknown automode '%s'\n",
                      LogText::excerpt(value->asString()).c_str());
}

// ---------------------------------------------------------------- scan control

void ScannerAppImpl::onDpUpdate_scan(bool scan)
{
    const bool scanning = _app && _app->getScanning();
    if (Logger::debugOn())
        Logger::debug("[ScannerAppImpl::onDpUpdate_scan] %s -> %s\n", boolText(scanning), boolText(scan));
    // A value that matches the current state is ignored, so writing true twice does not restart a
    // running scan and lose its results.
    if (scanning == scan) return;
    if (scan) {
        if (Logger::traceOn()) Logger::trace("[ScannerAppImpl::onDpUpdate_scan] starting scan\n");
        start();
    } else {
        // A scan stopped by the host has neither finished nor failed, so both result flags are
        // cleared.
        writeBool(ScannerApp::dpName_ready, false);
        writeBool(ScannerApp::dpName_error, false);
        stop();
    }
}

void ScannerAppImpl::start()
{
    if (Logger::debugOn()) Logger::debug("[ScannerAppImpl::start]\n");
    Channel* channel = getScanChannel();
    if (!channel || !_app) {
        if (Logger::debugOn()) Logger::debug("[ScannerAppImpl::start] no channel\n");
        return;
    }
    // From here to the channel call the order matters: lists, counts and modes must be ready
    // before the channel can report its first device, or early finds would be wiped again.
    _seen.clear();
    // The modes are read here once for the whole scan; internalDeviceDetected reads them again
    // only for devices that turn up outside one.
    determineAutoMember();
    determineAutomode();
    // Set before the channel is told, so that devices reported from within onScanDevicesStart are
    // already treated and remembered as part of the scan.
    _app->setScanning(true);
    writeBool(ScannerApp::dpName_executing, true);
    writeBool(ScannerApp::dpName_ready, false);
    writeBool(ScannerApp::dpName_error, false);
    initExistingDp();
    write(ScannerApp::dpName_found, json::Value(json::JT_Object), true);
    resetCounts();
    // Scan events still queued from an earlier run must not end the new one.
    _requestHandler.clearScanEvents();
    channel->onScanDevicesStart(*_app);
}

void ScannerAppImpl::stop()
{
    if (Logger::debugOn()) Logger::debug("[ScannerAppImpl::stop]\n");
    if (!_app) return;
    // Cleared before the channel is told, so a device reported while it stops is treated as found
    // outside a scan and is not added to _seen.
    _app->setScanning(false);
    writeBool(ScannerApp::dpName_executing, false);
    _seen.clear();
    if (Channel* channel = getScanChannel()) channel->onScanDevicesStop(*_app);
}

void ScannerAppImpl::setScanProgress(int percent, const json::Value* details)
{
    json::Value progress = details && details->isObject() ? *details : json::Value(json::JT_Object);
    // Clamped to 0..100: 130 is stored as 100 and -5 as 0. The bus code's details are kept beside
    // the percentage, but a member of theirs with the same name is overwritten.
    progress[sAsPercentage] = json::Value(std::min(100, std::max(0, percent)));
    write(ScannerApp::dpName_progress, std::move(progress));
}

void ScannerAppImpl::scanComplete()
{
    Logger::info("[ScannerAppImpl::scanComplete]\n");
    // Only queued, so that devices still waiting for an answer are dealt with before the scan is
    // closed.
    _requestHandler.queueScanComplete();
}

void ScannerAppImpl::scanError(const std::string& error)
{
    if (Logger::traceOn())
        Logger::trace("[ScannerAppImpl::scanError][%lld] %s\n", static_cast<long long>(_app ? _app->getRID() : 0),
                      LogText::excerpt(error).c_str());
    // The bus code's text goes on with the error.
    _requestHandler.queueScanError(error);
}

void ScannerAppImpl::internalScanComplete()
{
    Logger::info("[ScannerAppImpl::internalScanComplete]\n");
    // Progress is forced to 100 because the bus code need not have reported the last step itself.
    // Any details given earlier are dropped with it.
    setScanProgress(100, nullptr);
    writeBool(ScannerApp::dpName_ready, true);
    writeBool(ScannerApp::dpName_error, false);
    writeBool(ScannerApp::dpName_scan, false);
    stop();
}

void ScannerAppImpl::internalScanError(const std::string& text)
{
    if (Logger::traceOn())
        Logger::trace("[ScannerAppImpl::internalScanError][%lld] %s\n",
                      static_cast<long long>(_app ? _app->getRID() : 0), LogText::excerpt(text).c_str());
    // "ready" says the scan is over, "error" how it ended, so both are true after a failure.
    // Progress keeps its last value.
    writeBool(ScannerApp::dpName_ready, true);
    writeBool(ScannerApp::dpName_error, true);
    writeBool(ScannerApp::dpName_scan, false);
    stop();
}

// ---------------------------------------------------------------- detection

void ScannerAppImpl::internalDeviceDetected(const std::string& identifier, schema::Device* device)
{
    // Holds the device until a branch below hands it on with release, so the remaining returns
    // free it.
    std::unique_ptr<schema::Device> owned(device);
    if (!_app) return;
    schema::Device::Meta* meta = owned ? owned->getMeta() : nullptr;
    // An id of 0 or more means the driver already has this device. It needs no decision, only its
    // place in "existing" and in the counts.
    if (meta && meta->getId() >= 0) {
        updateScanLog(identifier, owned.get());
        return;
    }
    const bool scanning = _app->isScanning(ScanAPI::_emptyScannerType);
    if (!scanning) {
        // No scan start has read the modes for this device, so the host's current settings are
        // fetched now.
        determineAutoMember();
        determineAutomode();
    }
    // The generic type has to be set before the decision, since the hook, the created device and
    // the list entry all use this document.
    if (meta && meta->getType().empty()) meta->setType(getGenericDeviceType());
    bool autoBlacklisted = false;
    // An entry made by the host always holds. One made automatically holds only in conservative
    // mode; under "recheck" the device goes on and createAllowed may be asked again.
    if (isBlacklisted(identifier, autoBlacklisted) && (!autoBlacklisted || _automode == AMO_Conservative)) {
        blacklistDevice(identifier, owned.release(), autoBlacklisted);
        return;
    }
    // "extended" creates devices during a scan and outside it, while "true" and forceCreate do so
    // only outside. With "true", a device found by a running scan is therefore just listed, but
    // one that announces itself later is created. A disabled scanner creates nothing here.
    const bool automatic =
        _app->scannerEnabled() &&
        (_autoMember == AM_Extended || ((_app->forceCreate() || _autoMember == AM_True) && !scanning));
    if (automatic && owned) {
        const ScannerApp::AllowCreation decision = _app->createAllowed(identifier, *owned);
        switch (decision) {
        // Marked as automatic, so that "recheck" can reconsider the refusal on a later detection.
        case ScannerApp::AC_Denied: blacklistDevice(identifier, owned.release(), true); return;
        case ScannerApp::AC_Allowed:
            // A device may get here with an automatic blacklist entry under "recheck"; the entry
            // must go now that it is accepted, or it would be both created and blacklisted.
            removeFromBlacklist(identifier);
            triggerCreateDevice(identifier, owned.release());
            return;
        case ScannerApp::AC_Async:
            Logger::warning("[ScannerAppImpl::internalDeviceDetected] async not yet implemented!\n");
            return;
        default:
            Logger::warning("[ScannerAppImpl::internalDeviceDetected] case %ld\n", static_cast<long>(decision));
            break;
        }
    }
    // Listed as disabled, because getEnabledDevices treats an entry that is not disabled as the
    // host's order to create it. The tag marks the device as added through the scanner, which
    // later puts its id in the "autoinstall" list.
    if (meta) {
        meta->setEnabled(false);
        Document::setSysTag(owned.get(), ScannerApp::str_autoinstall, true);
    }
    updateScanLog(identifier, owned.get());
}

void ScannerAppImpl::typeReceived(const std::string& identifier, schema::Device* device)
{
    if (Logger::debugOn())
        Logger::debug("[ScannerAppImpl::typeReceived] %s : %s\n", LogText::excerpt(identifier).c_str(),
                      LogText::excerpt(metaType(device)).c_str());
    internalDeviceDetected(identifier, device);
}

// Takes ownership. If the scanner has no device or driver, or the document no meta, the document
// is freed and nothing is created.
void ScannerAppImpl::triggerCreateDevice(const std::string& identifier, schema::Device* device)
{
    std::unique_ptr<schema::Device> owned(device);
    Device* own = _app ? _app->getDevice() : nullptr;
    if (!owned || !owned->getMeta() || !own || !own->getDriver()) return;
    if (Logger::debugOn())
        Logger::debug("[ScannerAppImpl::triggerCreateDevice] '%s': %s\n", LogText::excerpt(identifier).c_str(),
                      LogText::excerpt(metaType(owned.get())).c_str());
    Device* created = makeDevice(owned.release());
    // When the request is refused the handler has not taken the device over, so it is deleted
    // here.
    if (created && !_requestHandler.requestCreate(identifier, created)) delete created;
}

// Builds a driver device from its document and owns the document until setCfg takes it. On a null
// result the document has been freed; otherwise the caller owns the new device and must hand it on
// or delete it.
Device* ScannerAppImpl::makeDevice(schema::Device* document)
{
    std::unique_ptr<schema::Device> owned(document);
    Driver* driver = _app ? _app->getDriver() : nullptr;
    if (!driver || !owned) return nullptr;
    Device* device = driver->createDevice(owned.get());
    if (!device) return nullptr;
    device->setDriver(driver);
    device->setCfg(owned.release(), true);
    // Follows setCfg, because the link to the channel is part of the document given to the device
    // there.
    device->setChannel(driver->getChannel(base::Uri(device->getChannelLink())));
    return device;
}

// Takes ownership. The device raises "population" but not "count", because it was found yet is not
// offered to the host.
void ScannerAppImpl::blacklistDevice(const std::string& identifier, schema::Device* device, bool autoBlacklisted)
{
    std::unique_ptr<schema::Device> owned(device);
    if (!owned || !owned->getMeta()) {
        Logger::warning("[ScannerAppImpl::blacklistDevice] '%s' (%s)\n", LogText::excerpt(identifier).c_str(),
                        autoBlacklisted ? "T" : "F");
        return;
    }
    // The tag is what isBlacklisted later uses to tell an automatic entry from one of the host's.
    // "autoinstall" is taken off, since a refused device is not on its way to being installed.
    if (autoBlacklisted) {
        Document::setSysTag(owned.get(), ScannerApp::str_autoBlacklisted, true);
        Document::setSysTag(owned.get(), ScannerApp::str_autoinstall, false);
    }
    addToBlacklist(identifier, owned.get());
    increaseCount(false);
}

void ScannerAppImpl::addToBlacklist(const std::string& identifier, schema::Device* device)
{
    schema::Device::Meta* meta = device ? device->getMeta() : nullptr;
    if (!meta) {
        Logger::warning("[ScannerAppImpl::addToBlacklist] '%s'\n", LogText::excerpt(identifier).c_str());
        return;
    }
    // An entry written as enabled would be read by onDpUpdate_blacklist as the host's wish to
    // create the device.
    meta->setEnabled(false);
    const json::Value entry = makeScanEntry(*device);
    setMember(ScannerApp::dpName_blacklist, identifier, &entry);
}

void ScannerAppImpl::removeFromBlacklist(const std::string& identifier)
{
    setMember(ScannerApp::dpName_blacklist, identifier, nullptr);
}

// The return value tells whether the identifier is listed at all, autoBlacklisted who put it
// there. The latter is reset first, so it is false for an unlisted device too.
bool ScannerAppImpl::isBlacklisted(const std::string& identifier, bool& autoBlacklisted) const
{
    autoBlacklisted = false;
    const json::Value* blacklist = _app ? _app->getDpValueObj(ScannerApp::dpName_blacklist) : nullptr;
    if (!blacklist || !blacklist->isObject() || !blacklist->hasProperty(identifier)) return false;
    const json::Value& mark = (*blacklist)[identifier][sMeta][sTag][sSys][ScannerApp::str_autoBlacklisted];
    // The tag may be stored as an object or as a plain true. An entry whose tag is false counts as
    // made by the host.
    autoBlacklisted = mark.isObject() || (mark.isBoolean() && mark.asBool());
    return true;
}

json::Value ScannerAppImpl::makeScanEntry(const schema::Device& device) const
{
    json::Value entry(json::JT_Object);
    json::Value& meta = entry[sMeta];
    if (device.getMeta()) device.getMeta()->toJson(meta);
    // The driver's own generic type is replaced by the common one unless setDriverTypeAllowed
    // permits it. A specific type is kept either way.
    if (!_driverTypeAllowed && device.getMeta() && device.getMeta()->getType() == getGenericDeviceType())
        meta[sType] = json::Value(Device::str_genericType);
    if (const schema::Object::Extension* extension = device.getExtension()) extension->toJson(entry[sExtension]);
    return entry;
}

// ---------------------------------------------------------------- scan log and counts

void ScannerAppImpl::updateScanLog(const std::string& identifier, const schema::Device* device)
{
    if (Logger::traceOn())
        Logger::trace("[ScannerAppImpl::updateScanLog] '%s' %p\n", LogText::excerpt(identifier).c_str(),
                      static_cast<const void*>(device));
    const schema::Device::Meta* meta = device ? device->getMeta() : nullptr;
    // Only devices without an id are offered in "found". With an id, or without a device, the
    // entry is removed instead, so a device that has since been created drops off the list.
    if (meta && meta->getId() < 0) {
        const json::Value entry = makeScanEntry(*device);
        setMember(ScannerApp::dpName_found, identifier, &entry);
    } else {
        setMember(ScannerApp::dpName_found, identifier, nullptr);
    }
    // A call without a device only clears the entry; it is not a find and must not be counted.
    if (!device) return;
    updateScanLog_existing(*device);
    increaseCount(true);
}

void ScannerAppImpl::updateScanLog_existing(const schema::Device& device)
{
    const schema::Device::Meta* meta = device.getMeta();
    if (!meta || meta->getId() < 0) return;
    const int64_t id = meta->getId();
    if (Logger::debugOn())
        Logger::debug("[ScannerAppImpl::updateScanLog_existing] dev-id=%ld\n", static_cast<long>(id));
    // The tag on the document picks the list: a tagged device goes to "autoinstall", the others to
    // "installed".
    const std::string& list =
        Document::hasSysTag(&device, ScannerApp::str_autoinstall) ? ScannerApp::str_autoinstall : ScannerApp::str_installed;
    const json::Value* existing = _app ? _app->getDpValueObj(ScannerApp::dpName_existing) : nullptr;
    // An id already in its list causes no write, so scanning known devices again does not keep
    // changing the data point.
    if (!existing || containsId((*existing)[list], id)) return;
    json::Value copy = existing->isObject() ? *existing : json::Value(json::JT_Object);
    json::Value& target = copy[list];
    if (!target.isArray()) target = json::Value(json::JT_Array);
    target.append(json::Value(id));
    // Pruned on the same copy, so the addition and the clean-up go out as one write. This also
    // drops the new id if the driver does not know it.
    pruneMissing(copy);
    write(ScannerApp::dpName_existing, std::move(copy));
}

// "population" counts each device reported, "count" only those listed as found or existing. One
// new device, one existing and one blacklisted give a population of 3 and a count of 2.
void ScannerAppImpl::increaseCount(bool both)
{
    if (Logger::traceOn())
        Logger::trace("[ScannerAppImpl::increaseCount] both=%s (%d ; %d)\n", boolText(both),
                      static_cast<int>(_population), static_cast<int>(_count));
    ++_population;
    write(ScannerApp::dpName_population, json::Value(_population));
    if (!both) return;
    ++_count;
    write(ScannerApp::dpName_count, json::Value(_count));
}

void ScannerAppImpl::resetCounts()
{
    _population = 0;
    _count = 0;
    // Written even though the members are private, so the host sees the counts of the last scan
    // disappear as the new one starts.
    write(ScannerApp::dpName_population, json::Value(_population));
    write(ScannerApp::dpName_count, json::Value(_count));
}

// ---------------------------------------------------------------- "existing"

void ScannerAppImpl::initExistingDp()
{
    // Rebuilds "existing" from the driver: every confirmed device on the channel becomes
    // "installed" and "autoinstall" starts empty. What was added since the last rebuild is thus no
    // longer told apart.
    if (!_app) return;
    std::set<int32_t> ids;
    _app->getDeviceIds(ids);
    json::Value existing(json::JT_Object);
    existing[ScannerApp::str_autoinstall] = json::Value(json::JT_Array);
    json::Value& installed = existing[ScannerApp::str_installed];
    installed = json::Value(json::JT_Array);
    for (int32_t id : ids) installed.append(json::Value(id));
    write(ScannerApp::dpName_existing, std::move(existing));
    Driver* driver = _app->getDriver();
    if (!driver) return;
    // The tags must agree with the lists just written. A leftover "autoinstall" tag would make
    // addToExistingDp move the id back to the other list.
    for (int32_t id : ids) {
        Device* device = driver->getDevice(id);
        if (!device) continue;
        device->setCfgChanged(true);
        device->setSysTag(ScannerApp::str_autoinstall, false);
    }
}

// copy is filled only when the result is true, and then both lists are present. Callers answer
// false by rebuilding the data point with initExistingDp.
bool ScannerAppImpl::readExisting(json::Value& copy) const
{
    const json::Value* existing = _app ? _app->getDpValueObj(ScannerApp::dpName_existing) : nullptr;
    if (!existing || !existing->isObject() || !existing->hasProperty(ScannerApp::str_autoinstall) ||
        !existing->hasProperty(ScannerApp::str_installed))
        return false;
    copy = *existing;
    return true;
}

bool ScannerAppImpl::pruneMissing(json::Value& existing) const
{
    Driver* driver = _app ? _app->getDriver() : nullptr;
    // Without a driver no id could be looked up and all would seem missing, so the lists are left
    // alone.
    if (!driver || !existing.isObject()) return false;
    bool changed = false;
    for (const std::string* name : {&ScannerApp::str_installed, &ScannerApp::str_autoinstall}) {
        json::Value* list = existing.getProperty(*name);
        if (!list || !list->isArray()) continue;
        // The index moves on only when nothing was removed, because the next element slides into
        // the free place. With [5, 6, 7] and only 7 known, 5 and 6 are both removed at index 0.
        // Elements that are not integers are kept.
        for (size_t i = 0; i < list->getSize();) {
            const json::Value& element = (*list)[i];
            if (element.isInteger() && !driver->getDevice(element.asInt32())) {
                if (Logger::debugOn())
                    Logger::debug("[%s:%d][ScannerAppImpl::%s]Remove id %d\n", "ScannerAppImpl.cpp", __LINE__,
                                  __func__, element.asInt32());
                list->remove(i);
                changed = true;
            } else {
                ++i;
            }
        }
    }
    return changed;
}

// Files an id under the list its device's tag asks for and takes it out of the other, so it never
// stays in both. A device whose "autoinstall" tag was cleared moves to "installed" this way.
void ScannerAppImpl::addToExistingDp(int64_t id)
{
    if (Logger::debugOn()) Logger::debug("[ScannerAppImpl::addToExistingDp] id=%ld\n", static_cast<long>(id));
    if (id < 0) return;
    json::Value existing;
    if (!readExisting(existing)) {
        initExistingDp();
        return;
    }
    // _app needs no check here, since readExisting returns false without it.
    Driver* driver = _app->getDriver();
    Device* device = driver ? driver->getDevice(static_cast<int32_t>(id)) : nullptr;
    if (!device) return;
    const bool autoinstall = device->hasSysTag(ScannerApp::str_autoinstall);
    // Both keys exist after readExisting, so the second lookup adds no member that could disturb
    // the first reference.
    json::Value& into = existing[autoinstall ? ScannerApp::str_autoinstall : ScannerApp::str_installed];
    json::Value& outOf = existing[autoinstall ? ScannerApp::str_installed : ScannerApp::str_autoinstall];
    bool changed = removeId(outOf, id);
    if (into.isArray() && !containsId(into, id)) {
        into.append(json::Value(id));
        changed = true;
    }
    // Nothing moved and nothing added means no write, and so no needless update for the host.
    if (!changed) return;
    pruneMissing(existing);
    write(ScannerApp::dpName_existing, std::move(existing));
}

void ScannerAppImpl::removeFromExistingDp(int64_t id)
{
    if (id < 0) return;
    if (Logger::debugOn()) Logger::debug("[ScannerAppImpl::removeFromExistingDp] id=%ld\n", static_cast<long>(id));
    json::Value existing;
    if (!readExisting(existing)) {
        initExistingDp();
        return;
    }
    // The id is taken out explicitly because pruneMissing would keep it for as long as the driver
    // still knows the device.
    bool changed = removeId(existing[ScannerApp::str_installed], id);
    // The call stands before the "or" on purpose: the other way round, a hit in the first list
    // would skip the second.
    changed = removeId(existing[ScannerApp::str_autoinstall], id) || changed;
    if (!changed) return;
    // The clean-up runs in the same pass: one write, no recursion.
    pruneMissing(existing);
    write(ScannerApp::dpName_existing, std::move(existing));
}

void ScannerAppImpl::cleanupNonexistingDeviceId()
{
    if (Logger::debugOn())
        Logger::debug("[%s:%d][ScannerAppImpl::%s]Enter\n", "ScannerAppImpl.cpp", __LINE__, __func__);
    // A device removal started from the clean-up must not start it again.
    if (_cleaning || !_app) return;
    const json::Value* current = _app->getDpValueObj(ScannerApp::dpName_existing);
    if (!current || !current->isObject()) return;
    _cleaning = true;
    // Worked on as a copy and written only if an id was dropped. As onDpDatUpdate answers a change
    // of "existing" with this method, an unconditional write could feed itself.
    json::Value existing = *current;
    if (pruneMissing(existing)) write(ScannerApp::dpName_existing, std::move(existing));
    _cleaning = false;
}

// ---------------------------------------------------------------- host edits

void ScannerAppImpl::getEnabledDevices(DeviceList& out, const json::Value& value) const
{
    // Collects the entries the host wants created. Entries without meta are skipped, and one that
    // cannot be parsed is logged without holding up the others.
    if (!value.isObject()) return;
    for (const auto& member : value.getPropertyMap()) {
        const json::Value& entry = member.second;
        const json::Value* meta = entry.isObject() ? entry.findProperty(sMeta) : nullptr;
        if (!meta) continue;
        const json::Value* enabled = meta->findProperty(sEnabled);
        // Only an explicit false holds an entry back; a missing flag or one that is not a boolean
        // counts as enabled.
        if (enabled && enabled->isBoolean() && !enabled->asBool()) continue;
        auto device = std::make_unique<schema::Device>();
        base::JsonParsingStack stack;
        if (!device->fromJson(entry, stack)) {
            Logger::warning("[ScannerAppImpl::getEnabledDevices] failed to create device from json: %s\n",
                            util::JsonUtils::toLogExcerpt(entry).c_str());
            continue;
        }
        out.emplace_back(member.first, std::move(device));
    }
}

void ScannerAppImpl::onDpUpdate_found(const json::Value& value)
{
    if (Logger::debugOn()) Logger::debug("[ScannerAppImpl::onDpUpdate_found] \n");
    if (!_app || !_app->getDriver()) return;
    DeviceList enabled;
    getEnabledDevices(enabled, value);
    if (enabled.empty()) return;
    if (Logger::debugOn())
        Logger::debug("[ScannerAppImpl::onDpUpdate_found] trying to instanciate %ld devices\n",
                      static_cast<long>(enabled.size()));
    // The devices were copied out beforehand because each creation rewrites "found", the object
    // that was being walked.
    for (auto& entry : enabled) createDeviceFromFound(entry.first, *entry.second);
}

void ScannerAppImpl::onDpUpdate_blacklist(const json::Value& value)
{
    if (Logger::debugOn()) Logger::debug("[ScannerAppImpl::onDpUpdate_blacklist] \n");
    if (!_app || !_app->getDriver()) return;
    DeviceList enabled;
    getEnabledDevices(enabled, value);
    for (auto& entry : enabled) createDeviceFromBlacklist(entry.first, *entry.second);
}

void ScannerAppImpl::createDeviceFromFound(const std::string& identifier, const schema::Device& device)
{
    // Taken off the list whatever the outcome, so a further update of "found" does not try the
    // same device again.
    setMember(ScannerApp::dpName_found, identifier, nullptr);
    // Outside extended mode the host's choice is enough and the hook is not asked. The mode used
    // is the one read last, as it is not refreshed here.
    const ScannerApp::AllowCreation decision =
        _autoMember == AM_Extended ? _app->createAllowed(identifier, device) : ScannerApp::AC_Allowed;
    switch (decision) {
    // The device still belongs to the caller's list, while blacklistDevice and createListedDevice
    // take ownership, hence the clones.
    case ScannerApp::AC_Denied: blacklistDevice(identifier, device.clone(), true); break;
    case ScannerApp::AC_Allowed:
        removeFromBlacklist(identifier);
        createListedDevice(device.clone());
        break;
    case ScannerApp::AC_Async:
        Logger::warning("[ScannerAppImpl::createDeviceFromFound] async not yet implemented!\n");
        break;
    default: Logger::warning("[ScannerAppImpl::createDeviceFromFound] case %ld\n", static_cast<long>(decision)); break;
    }
}

void ScannerAppImpl::createDeviceFromBlacklist(const std::string& identifier, const schema::Device& device)
{
    // Enabling a blacklisted entry is a deliberate choice of the host, so createAllowed is not
    // consulted and the entry goes before the device is created.
    setMember(ScannerApp::dpName_blacklist, identifier, nullptr);
    createListedDevice(device.clone());
}

// Takes ownership of the document. These devices go straight to the driver instead of through the
// request handler used for automatic creation.
void ScannerAppImpl::createListedDevice(schema::Device* device)
{
    Driver* driver = _app ? _app->getDriver() : nullptr;
    if (!driver) {
        delete device;
        return;
    }
    Device* created = makeDevice(device);
    // An empty result means the driver did not take the device, which then still belongs to this
    // method.
    if (created && driver->addDevice(created).empty()) delete created;
}

// ---------------------------------------------------------------- interface

void ScannerAppImpl::attachToInterface()
{
    if (!_app) return;
    // Any earlier registration is undone first, so that a scanner moved to another interface is
    // not left in the old one's table.
    detachFromInterface();
    Device* device = _app->getDevice();
    auto* networkInterface = device ? dynamic_cast<NetworkInterface*>(device) : nullptr;
    // When the device is not a network interface the scanner stays detached, and start then finds
    // no channel.
    if (!networkInterface) return;
    _networkInterface = networkInterface;
    _networkInterface->setScannerApp(_app->getType(), _app);
}

void ScannerAppImpl::detachFromInterface()
{
    if (!_networkInterface || !_app) return;
    // Every entry that still names this scanner (its type may have changed since).
    std::vector<std::string> types;
    for (const auto& entry : _networkInterface->getScannerAppTable())
        if (entry.second == _app) types.push_back(entry.first);
    // The names are gathered beforehand because setScannerApp may change the table, which must not
    // happen while it is being walked.
    for (const std::string& type : types) _networkInterface->setScannerApp(type, nullptr);
    _networkInterface = nullptr;
}

// Only forgets the pointer, without touching the scanner table of an interface that is going away.
// A later detachFromInterface then has nothing to do, and a call for some other interface has no
// effect.
void ScannerAppImpl::interfaceGone(const NetworkInterface& networkInterface)
{
    if (_networkInterface == &networkInterface) _networkInterface = nullptr;
}

} // namespace app
} // namespace driver
} // namespace kest
