/*
 * Keeps a device's live function blocks in step with its configuration document and links the
 * device to its channel, commands and template requests. Blocks are held by name in _fbs and point
 * into fragments that the configuration owns, so a replaced configuration's fragments wait in
 * _retiredFbs until the blocks have moved on. A configuration arrives through setCfg, after which
 * afterCreate or afterUpdate makes the blocks follow it; commit later renews their pointers.
 * Changes raise the changed flag, which feeds the driver's dirty count and commit list.
 * beforeDelete must precede the destructor, which runs no block hooks.
 */
#include "kest/driver/Device.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/driver/AbstractKeyDB.h"
#include "kest/driver/Channel.h"
#include "kest/driver/Command.h"
#include "kest/driver/CommandTable.h"
#include "kest/driver/DeviceImpl.h"
#include "kest/driver/DocumentImpl.h"
#include "kest/driver/Dp.h"
#include "kest/driver/Driver.h"
#include "kest/driver/DriverImpl.h"
#include "kest/driver/Fb.h"
#include "kest/driver/FieldKeys.h"
#include "kest/driver/NetworkInterface.h"
#include "kest/driver/RelatedObjectTable.h"
#include "kest/driver/RestError.h"
#include "kest/json/Value.h"
#include "kest/rest/RestRequest.h"
#include "kest/schema/Host.h"
#include "kest/util/UriUtils.h"

#include <memory>
#include <vector>

namespace kest {
namespace driver {

using base::Logger;
using base::LogText;
using schema::fragment::DeviceFb;
using util::UriUtils;

const std::string Device::str_channel = "channel";
const std::string Device::statusOffline = "offline";
const std::string Device::statusCondition = "condition";
const std::string Device::statusError = "error";
const std::string Device::commandRequestTemplate = "requestTemplate";
const std::string Device::commandAddPollRate = "addPollRate";
const std::string Device::commandRemovePollRate = "removePollRate";
const std::string Device::str_genericType = "/~/type/dev";

namespace {

const std::string sNoLabel = "No Label";
const std::string sNull = "NULL";
const std::string sEmpty;
const std::string sDefaultFbType = "/~/type/schema/fb/device";
const std::string sDevTypePrefix = "/~/type/dev/";
const std::string sMetaChannel = "meta/channel";
const std::string sMetaInterface = "meta/interface";

// The result refers into the meta or to a constant of this file, so it must not be kept longer
// than the meta.
const std::string& labelOf(const schema::Object::Meta* meta)
{
    const std::string* label = meta ? meta->getLabel() : nullptr;
    return label ? *label : sNoLabel;
}

// Copies an optional member of the device meta into the template's meta when set.
template <class Has, class Get, class Set>
void copyWhenSet(const schema::Device::Meta& from, schema::Device::Meta& to, Has has, Get get, Set set)
{
    // An unset member leaves the template's own value in place.
    if ((from.*has)()) (to.*set)(*(from.*get)());
}

} // namespace

const char* Device::toString(Category category)
{
    switch (category) {
    case Cat_Standard: return "Cat_Standard";
    case Cat_NetworkInterface: return "Cat_NetworkInterface";
    }
    // Reached only by a value outside the enumerators, such as one cast from 7.
    return "(unknown)";
}

Device::Device() : _impl(new DeviceImpl(*this)) {}

Device::~Device()
{
    // Leaves the driver's commit list first, so that the next commit does not reach a destroyed
    // device.
    if (_listedForCommit)
        if (Driver* driver = getDriver()) driver->getImpl()->unlistForCommit(*this);
    // Blocks go while the configuration and _retiredFbs still exist, since they point into both;
    // members and base classes are destroyed after this body.
    for (auto& entry : _fbs) delete entry.second;
    _fbs.clear();
    _commandRetryTimer.stop();
    _offlineDelayTimer.stop();
    _minOfflineTimer.stop();
}

// Gives write access without raising the changed flag, so a caller that makes a real change has to
// call setCfgChanged(true) itself. Null without a configuration.
schema::Device* Device::cfgQuiet()
{
    // The function blocks point into the configuration; reaching them changes nothing.
    return const_cast<schema::Device*>(getCfg());
}

void Device::setCfg(schema::Device* cfg, bool snapshot)
{
    // Has to come before the base call, because afterwards getCfg() no longer yields the
    // configuration whose fragments are to be rescued.
    retireFbFragments(cfg);
    TDocument<schema::Device>::setCfg(cfg, snapshot);
}

void Device::retireFbFragments(const schema::Device* next)
{
    schema::Device* current = cfgQuiet();
    // Setting the same configuration again retires nothing, as its fragments stay in use.
    if (!current || current == next || !current->hasFb()) return;
    for (auto it = current->getFb().begin(); it != current->getFb().end(); ++it) {
        auto fb = _fbs.find(it->first);
        // Only a fragment that its block points to right now is moved out; the others stay with
        // the old configuration.
        if (!it->second || fb == _fbs.end() || fb->second->getCfg() != it->second) continue;
        // The reset deletes a fragment retired earlier under this name. The check above showed
        // that the block points to the current one, so it no longer uses the earlier one.
        _retiredFbs[it->first].reset(it->second);
        // Nulled so that the fragment has one owner; the name stays in the old map with a null
        // value.
        it->second = nullptr;
    }
}

// Frees the retired fragments that no block points to any more. One still in use stays for a later
// call, so this may run at any time after blocks have moved or gone.
void Device::releaseRetiredFbs()
{
    for (auto it = _retiredFbs.begin(); it != _retiredFbs.end();) {
        auto fb = _fbs.find(it->first);
        if (fb != _fbs.end() && fb->second->getCfg() == it->second.get())
            ++it;
        else
            it = _retiredFbs.erase(it);
    }
}

std::unique_ptr<DeviceFb> Device::replaceFbFragment(const std::string& name, DeviceFb* fragment)
{
    schema::Device* cfg = cfgQuiet();
    if (!cfg) {
        // The fragment was handed over with the call, so it is deleted here when there is no
        // configuration to hold it.
        delete fragment;
        return nullptr;
    }
    schema::Device::FbMap& map = cfg->getFb();
    auto it = map.find(name);
    if (it == map.end()) {
        map[name] = fragment;
        return nullptr;
    }
    // A caller that ignores the returned pointer deletes the old fragment at once, so no block may
    // point to it by then.
    std::unique_ptr<DeviceFb> old(it->second);
    it->second = fragment;
    return old;
}

// ---------------------------------------------------------------- document hooks

void Device::setCfgChanged(bool changed)
{
    // The old flag is compared with the new one, so this runs before Document::setCfgChanged.
    // False to true adds one to the driver's count, true to true adds nothing, true to false takes
    // one away.
    if (Driver* driver = getDriver()) {
        if (changed && !getCfgChanged())
            driver->getImpl()->incDirtyDeviceCount();
        else if (!changed && getCfgChanged())
            driver->getImpl()->decDirtyDeviceCount();
        // Also when the flag was set already: it may have been set before the driver was.
        if (changed) driver->getImpl()->listForCommit(*this);
    }
    Document::setCfgChanged(changed);
}

void Device::commitDue()
{
    // Puts the device on the commit list without touching the changed flag or the dirty count.
    if (Driver* driver = getDriver()) driver->getImpl()->listForCommit(*this);
}

void Device::inheritPropertiesToTemplate(schema::Object& templateCfg) const
{
    typedef schema::Device::Meta M;
    const schema::Device* cfg = getCfg();
    auto* target = dynamic_cast<schema::Device*>(&templateCfg);
    // A template that is not a device document is left as it is.
    if (!cfg || !target) return;
    const M& from = *cfg->getMeta();
    M& to = *target->getMeta();
    to.setId(from.getId());
    // A description the device lacks is cleared in the template, whereas a label it lacks leaves
    // the template's label standing. Tags, status and links are replaced in any case.
    if (from.hasDescription())
        to.setDescription(*from.getDescription());
    else
        to.clearDescription();
    if (from.hasLabel()) to.setLabel(*from.getLabel());
    to.getTag() = from.getTag();
    to.getStatus() = from.getStatus();
    if (from.hasHidden()) to.setHidden(from.getHidden());
    to.getLink() = from.getLink();
    if (from.hasEnabled()) to.setEnabled(from.getEnabled());
    copyWhenSet(from, to, &M::hasDriver, &M::getDriver, &M::setDriver);
    copyWhenSet(from, to, &M::hasInterface, &M::getInterface, &M::setInterface);
    if (from.hasInterfaceSpeed()) to.setInterfaceSpeed(from.getInterfaceSpeed());
    to.setHandle(from.getHandle());
    copyWhenSet(from, to, &M::hasHardwareType, &M::getHardwareType, &M::setHardwareType);
    copyWhenSet(from, to, &M::hasHardwareSubType, &M::getHardwareSubType, &M::setHardwareSubType);
    copyWhenSet(from, to, &M::hasHardwareId, &M::getHardwareId, &M::setHardwareId);
    to.setUniqueId(from.getUniqueId());
    copyWhenSet(from, to, &M::hasReplacementId, &M::getReplacementId, &M::setReplacementId);
    copyWhenSet(from, to, &M::hasSerialNumber, &M::getSerialNumber, &M::setSerialNumber);
    copyWhenSet(from, to, &M::hasModelName, &M::getModelName, &M::setModelName);
    copyWhenSet(from, to, &M::hasLocation, &M::getLocation, &M::setLocation);
    to.setEndian(from.getEndian());
    // Cloned, so that device and template each own their address.
    if (from.hasAddress()) to.setAddress(from.getAddress()->clone());
}

void Device::afterServiceCommand(Command& command)
{
    // Each handler answers true for a command it has dealt with, which ends the chain; the rest
    // goes to the base class.
    if (_impl->handlePollRateCmd(command)) return;
    if (_impl->handleTemplateCmd(command)) return;
    Document::afterServiceCommand(command);
}

void Device::getRelatedObjects(RelatedObjects& related)
{
    Document::getRelatedObjects(related);
    const schema::Device* cfg = getCfg();
    if (!getDriver() || !cfg) return;
    const std::string link = getChannelLink();
    // Only a link without a bound channel is subscribed to; once _channel is set, the device has
    // the object itself.
    if (!_channel && !link.empty()) {
        if (Logger::debugOn())
            Logger::debug("[Device::getRelatedObjects] subscribe to foreign channel '%s'\n",
                          LogText::excerpt(link).c_str());
        related[sMetaChannel] = link;
    }
    if (const std::string* iface = cfg->getMeta()->getInterface()) {
        if (Logger::debugOn())
            Logger::debug("[Device::getRelatedObjects] subscribe to interface '%s'\n",
                          LogText::excerpt(*iface).c_str());
        related[sMetaInterface] = *iface;
    }
}

// ---------------------------------------------------------------- own slots

NetworkInterface* Device::getNetworkInterface()
{
    // The category alone is not enough: the cast gives null when the object is not, or during
    // construction not yet, a NetworkInterface.
    if (_category == Cat_NetworkInterface) return dynamic_cast<NetworkInterface*>(this);
    return _channel ? _channel->getNetworkInterface() : nullptr;
}

// Defaults for derived devices: going online may be tried, and the hooks do nothing.
bool Device::canTryGoOnline() const { return true; }
void Device::poll() {}
void Device::onRequestTemplate() {}
void Device::onRequestTypeForProgId() {}
void Device::onNoTemplateFound() {}
void Device::onAppliedRequestedTemplate() {}
void Device::onChannelChanged() {}

void Device::setDefaultChannel()
{
    Driver* driver = getDriver();
    // An existing link wins, and begin() below needs at least one channel.
    if (!getChannelLink().empty() || !driver || driver->getChannels().empty()) return;
    setChannelLink(driver->getChannels().begin()->second->getUri().toString());
}

// ---------------------------------------------------------------- life cycle

void Device::keysUpdated() { FieldKeys::update(*this); }

// Needs a configuration, as updateFbs throws without one. The default channel link is set before
// updateChannel so that the link is there when the channel is looked up, and the base class hook
// runs last.
void Device::afterCreate()
{
    updateOnlineStatusFromCfg();
    updateConditionStatusFromCfg();
    updateErrorStatusFromCfg();
    updateFbs(false);
    checkCreateFromBus();
    setDefaultChannel();
    _impl->updateChannel();
    FieldKeys::update(*this);
    takeLocalHost();
    addToScannerExisting();
    Document::afterCreate();
}

void Device::takeLocalHost()
{
    std::string host;
    // Goes on only for a network interface whose host link is absent or empty.
    if (!dynamic_cast<NetworkInterface*>(this) || (getLink(Document::str_host, host) && !host.empty())) return;
    Driver* driver = getDriver();
    const schema::Device* cfg = getCfg();
    if (Logger::debugOn())
        Logger::debug("[Device::afterCreate] no host, Driver: %p, Cfg: %p, Meta: %p\n", static_cast<void*>(driver),
                      static_cast<const void*>(cfg), static_cast<const void*>(cfg ? cfg->getMeta() : nullptr));
    const schema::Driver* driverCfg = driver ? driver->getCfg() : nullptr;
    if (!driverCfg || !cfg) return;
    // Read through the JSON form, as for the driver's own subscription to its host.
    json::Value meta;
    driverCfg->getMeta()->toJson(meta);
    const json::Value* driverHost = meta.findProperty(Document::str_host);
    if (!driverHost || !driverHost->isString() || driverHost->asString().empty()) {
        if (Logger::debugOn()) Logger::debug("[Device::afterCreate] no host at driver\n");
        return;
    }
    if (Logger::debugOn())
        Logger::debug("[Device::afterCreate] setting NI local host: %s\n",
                      LogText::excerpt(driverHost->asString()).c_str());
    // Marked as changed so that the link taken from the driver reaches the host with the next
    // commit.
    setCfgChanged(true);
    getMetaChangeable()->getLink()[Document::str_host] = driverHost->asString();
}

// The type check compares against getCfgOld(), the configuration before this update. Blocks absent
// from the new configuration are not removed here, since updateFbs only adds and updates;
// cleanupFbs does the removing.
void Device::afterUpdate()
{
    checkCreateFromBus();
    checkTypeChange();
    FieldKeys::update(*this);
    Document::afterUpdate();
    _impl->updateChannel();
    updateFbs(false);
}

void Device::beforeDelete()
{
    // The blocks get their hook first, while the device still has its keys and scanner entry. They
    // are only notified here; the destructor deletes them.
    for (auto& entry : _fbs) entry.second->beforeDelete();
    if (Logger::debugOn())
        Logger::debug("[Device::beforeDelete] Dev: '%s'\n", LogText::excerpt(labelOf(getMeta())).c_str());
    FieldKeys::remove(*this);
    removeFromScannerExisting();
    Document::beforeDelete();
}

void Device::commit()
{
    // Only a configuration that changed can hold references the blocks do not follow
    // yet.
    const bool renew = getCfgChanged() || getSendPost() || !getCfgOrigin();
    // renew is worked out before this call because it describes the state before the commit.
    Document::commit();
    // With true, existing blocks get the new fragment pointer and a commit instead of a full
    // update. The getCfg() test keeps updateFbs from throwing.
    if (renew && getCfg()) updateFbs(true);
}

void Device::startCommandRetryTimer(int32_t ms)
{
    if (ms > 0)
        _commandRetryTimer.start(this, ms, false);
    else
        _commandRetryTimer.stop();
}

// Runs once per timer tick and rearms the timer itself at the end. A period below 1, which
// includes having no driver, stops the cycle.
void Device::checkCommands()
{
    Driver* driver = getDriver();
    const int32_t period = driver ? driver->getCommandRetryTime() : 0;
    if (period < 1) {
        _commandRetryTimer.stop();
        return;
    }
    // This look-up neither creates the command nor marks the document changed, unlike the
    // wrapper's index operator. For a standard device requestTemplate moves the state to pending,
    // so the next tick does not ask again.
    const Command* command = getCommandTable().getCommand(commandRequestTemplate);
    if (command && command->getCmd() && command->getCmd()->getProcessingState() == schema::fragment::Cmd::PS_Request)
        requestTemplate();
    CmdTableWrapper commands(&getCommandTable());
    onCommandTimer(commands);
    _commandRetryTimer.start(this, period, false);
}

// ---------------------------------------------------------------- function blocks

Fb* Device::addNewFb(const std::string& name, DeviceFb* fragment)
{
    // Callers make sure the name is free, because the assignment into _fbs would overwrite a held
    // block without deleting it. The block only points to the fragment; the caller keeps the
    // ownership.
    Driver* driver = getDriver();
    Fb* fb = driver ? driver->createFb(*this, name, fragment) : nullptr;
    if (!fb) return nullptr;
    fb->setCfg(fragment);
    fb->setDevice(this);
    _fbs[name] = fb;
    // Called last, so that the hook finds the block with its fragment and device set and listed
    // under its name.
    fb->afterCreate();
    return fb;
}

Fb* Device::addFb(const std::string& name, const DeviceFb* fragment)
{
    if (name.empty() || _fbs.count(name) || !getCfg()) return nullptr;
    // Held here until the block exists, so that the copy is freed when the driver makes no block.
    std::unique_ptr<DeviceFb> copy(fragment ? fragment->clone() : new DeviceFb());
    if (copy->getMeta().getType().empty()) copy->getMeta().setType(sDefaultFbType);
    Fb* fb = addNewFb(name, copy.get());
    if (!fb) return nullptr;
    setCfgChanged(true);
    // Ownership passes to the configuration while the address stays the same, so the block's
    // pointer remains valid.
    replaceFbFragment(name, copy.release());
    return fb;
}

void Device::updateFbs(bool ignoreExisting)
{
    schema::Device* cfg = cfgQuiet();
    // Callers that may have no configuration, such as commit, test for it first.
    if (!cfg) throw RestError::noConfig;
    if (cfg->hasFb()) {
        // By name: a block's hooks may change the map while we walk it.
        std::vector<std::string> names;
        names.reserve(cfg->getFb().size());
        for (auto it = cfg->getFb().begin(); it != cfg->getFb().end(); ++it) names.push_back(it->first);
        for (const std::string& name : names) {
            // Looked up afresh for each name: a hook may have dropped the whole map or just this
            // entry.
            if (!cfg->hasFb()) break;
            auto entry = cfg->getFb().find(name);
            if (entry == cfg->getFb().end()) continue;
            auto fb = _fbs.find(name);
            if (fb == _fbs.end())
                addNewFb(name, entry->second);
            else
                updateFb(ignoreExisting, *fb->second, entry->second);
        }
    }
    // Blocks named in the configuration now point into it, so their retired fragments can go. A
    // block whose name is absent still points to its retired fragment, which therefore stays until
    // cleanupFbs removes the block.
    releaseRetiredFbs();
}

void Device::updateFb(bool ignoreExisting, Fb& fb, DeviceFb* fragment)
{
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[Device::updateFb] ignoreExisting = %s\n", ignoreExisting ? "T" : "F");
    fb.beforeUpdate();
    // The names in the new fragment are passed on while the block still points to the old one. A
    // null fragment or a mere renewal skips the clean-up.
    if (fragment && !ignoreExisting) {
        std::set<std::string> names;
        for (auto it = fragment->getDp().begin(); it != fragment->getDp().end(); ++it) names.insert(it->first);
        fb.cleanupDps(names);
    }
    fb.setCfg(fragment);
    if (ignoreExisting)
        fb.commit();
    else
        fb.afterUpdate();
}

void Device::cleanupFbs(const std::set<std::string>& keep)
{
    if (!getCfg()) return;
    for (auto it = _fbs.begin(); it != _fbs.end();) {
        if (keep.count(it->first)) {
            ++it;
            continue;
        }
        if (Logger::debugOn())
            Logger::debug("[Device::cleanupFbs] FB no longer exists in new config: %s\n",
                          LogText::excerpt(it->first).c_str());
        // Taken before the deletion, which invalidates only the iterator of the erased entry.
        auto next = std::next(it);
        deleteFb(it);
        it = next;
    }
    releaseRetiredFbs();
}

void Device::deleteFb(FbMap::iterator position)
{
    Fb* fb = position->second;
    // The hook runs while the block is still listed, so getFbId can still name it.
    fb->beforeDelete();
    delete fb;
    _fbs.erase(position);
}

bool Device::deleteFb(const std::string& name)
{
    schema::Device* cfg = cfgQuiet();
    auto it = _fbs.find(name);
    if (!cfg || name.empty() || it == _fbs.end()) return false;
    // The block goes before its fragment is erased from the configuration, because it points into
    // that fragment.
    deleteFb(it);
    setCfgChanged(true);
    if (cfg->hasFb()) cfg->getFb().erase(name);
    releaseRetiredFbs();
    return true;
}

void Device::deleteFbs()
{
    schema::Device* cfg = cfgQuiet();
    if (!cfg) return;
    // Two passes, so that each block gets its hook while all the others still exist.
    for (auto& entry : _fbs) entry.second->beforeDelete();
    for (auto& entry : _fbs) delete entry.second;
    _fbs.clear();
    // With no block left, nothing points into the retired fragments and no check is needed.
    _retiredFbs.clear();
    setCfgChanged(true);
    cfg->clearFb();
}

Fb* Device::getFb(const base::Uri& uri) const { return getFbByName(UriUtils::getFbId(uri)); }

Fb* Device::getFbByName(const std::string& name) const
{
    auto it = _fbs.find(name);
    return it == _fbs.end() ? nullptr : it->second;
}

Dp* Device::getDp(const base::Uri& uri) const
{
    Fb* fb = getFb(uri);
    return fb ? fb->getDp(uri) : nullptr;
}

// Searches by address, so the cost grows with the number of blocks. The reference is to the key in
// _fbs and lasts as long as the block is listed.
const std::string& Device::getFbId(const Fb& fb) const
{
    for (const auto& entry : _fbs)
        if (entry.second == &fb) return entry.first;
    return sEmpty;
}

// ---------------------------------------------------------------- channel

void Device::setChannel(Channel* channel)
{
    if (Logger::debugOn())
        Logger::debug("[Device::setChannel] Set channel: %s for Dev: %s\n",
                      LogText::excerpt(channel ? labelOf(channel->getMeta()) : sNull).c_str(),
                      LogText::excerpt(labelOf(getMeta())).c_str());
    // A network interface that leaves a channel clears the channel's reference to it, but only
    // while the channel still names this device. An interface that has taken its place is left
    // alone.
    if (_channel && _channel != channel && isNetworkInterface() &&
        _channel->getNetworkInterface() == dynamic_cast<NetworkInterface*>(this))
        _channel->setNetworkInterface(nullptr);
    _channel = channel;
    // For a network interface the link goes both ways; a standard device only keeps its own
    // pointer.
    if (channel && isNetworkInterface())
        if (NetworkInterface* own = dynamic_cast<NetworkInterface*>(this)) channel->setNetworkInterface(own);
}

std::string Device::getChannelLink() const
{
    std::string link;
    getLink(str_channel, link);
    return link;
}

void Device::setChannelLink(const std::string& link)
{
    schema::Object::Meta* meta = getMetaChangeable();
    // Without meta the link is silently dropped.
    if (meta) meta->getLink()[str_channel] = link;
}

// ---------------------------------------------------------------- program id and templates

namespace {
// No configuration and an empty text both give a default ProgId, so the two compare alike in
// checkTypeChange.
base::ProgId progIdOf(const schema::Device* cfg)
{
    const std::string* text = cfg ? &cfg->getMeta()->getProgramId() : nullptr;
    return text && !text->empty() ? base::ProgId(*text) : base::ProgId();
}
} // namespace

base::ProgId Device::getProgId() const { return progIdOf(getCfg()); }
base::ProgId Device::getPreviousProgId() const { return progIdOf(getCfgOld()); }

void Device::setProgId(const base::ProgId& progId)
{
    setCfgChanged(true);
    if (schema::Device* cfg = cfgQuiet()) cfg->getMeta()->setProgramId(progId.toString());
}

// An exact match: "/~/type/dev" sets the flag, while a longer type such as "/~/type/dev/x" clears
// it.
void Device::checkCreateFromBus() { _createFromBus = getType() == str_genericType; }

void Device::checkTypeChange()
{
    const schema::Device* previous = getCfgOld();
    if (!previous || !getCfg()) return;
    const std::string& type = getType();
    Driver* driver = getDriver();
    // For a driver type "x" this is "/~/type/dev/x", the type that createdFromBus assigns.
    // Changing to it asks for no template.
    const std::string generic = sDevTypePrefix + (driver ? driver->getDriverType() : sEmpty);
    if (type != previous->getMeta()->getType() && type != generic) {
        requestTemplate();
        return;
    }
    // Reached when the type is the same or the driver's generic one. The return above keeps one
    // update from sending both requests.
    if (!(getProgId() == getPreviousProgId()) && !isNetworkInterface() && driver) requestTypeForProgId();
}

void Device::requestTemplate()
{
    Driver* driver = getDriver();
    if (isNetworkInterface() || !driver) return;
    driver->getImpl()->requestTemplate(*this);
    CmdTableWrapper commands(&getCommandTable());
    // The index operator creates the command when it is absent. Pending also keeps checkCommands
    // from repeating the request.
    commands[commandRequestTemplate].setPending();
}

void Device::requestTypeForProgId()
{
    Driver* driver = getDriver();
    if (isNetworkInterface() || !driver) return;
    driver->getImpl()->requestTypeForProgId(*this);
}

// Changes only the template. Each fragment in it is matched to a block by key and not by name, so
// a block can pass its values on to a fragment with a different name.
void Device::inheritFbsToTemplate(schema::Device& templateCfg) const
{
    Driver* driver = getDriver();
    AbstractKeyDB* keyDb = driver ? driver->getKeyDB() : nullptr;
    const bool debug = Logger::debugOn();
    const std::string name = debug ? LogText::excerpt(getReadableName()) : std::string();
    if (debug)
        Logger::debug("[Device::inheritFbsToTemplate]Dev: %s, New label: %s, KeyDB: %p\n", name.c_str(),
                      LogText::excerpt(labelOf(templateCfg.getMeta())).c_str(), static_cast<void*>(keyDb));
    const schema::Device* cfg = getCfg();
    if (!keyDb || !cfg || !cfg->hasFb() || !templateCfg.hasFb()) return;
    // The index names owners by identity; asking it changes nothing of the device.
    Device& self = const_cast<Device&>(*this);
    const std::string log = "[Device::inheritFbsToTemplate]Dev: " + name;
    for (auto it = templateCfg.getFb().begin(); it != templateCfg.getFb().end(); ++it) {
        DeviceFb* offered = it->second;
        if (!offered) continue;
        const int32_t handle = offered->getMeta().getHandle();
        Fb* existing = FieldKeys::matchByKey(*keyDb, self, nullptr, *offered, log, handle);
        // The index can answer with a block of another device, whose values do not belong in this
        // template.
        if (!existing || existing->getDevice() != this) continue;
        if (debug)
            Logger::debug("%s, existingFb: %s for Handle: %d\n", log.c_str(),
                          LogText::excerpt(getFbId(*existing)).c_str(), handle);
        existing->inheritDpsToTemplate(*offered);
        existing->inheritPropertiesToTemplate(*offered);
    }
}

void Device::createdFromBus(schema::Device* found)
{
    // Owned from the first line, so that the early returns below free the document.
    std::unique_ptr<schema::Device> owned(found);
    if (Logger::debugOn()) Logger::debug("[Device::createdFromBus][%lld]\n", static_cast<long long>(getId()));
    Driver* driver = getDriver();
    if (!_createFromBus || !owned || !driver) return;
    schema::Device::Meta& meta = *owned->getMeta();
    const schema::Device* cfg = getCfg();
    if (cfg && cfg->getMeta()->getDriver()) meta.setDriver(*cfg->getMeta()->getDriver());
    setCfgChanged(true);
    // Channel link, type and id come from this device and driver, so the found document takes this
    // device's place instead of describing another one.
    meta.getLink()[str_channel] = getChannelLink();
    meta.setType(sDevTypePrefix + driver->getDriverType());
    meta.setId(getId());
    json::Value body;
    owned->toJson(body);
    // A negative address is not sent to the host; the local request below is processed in either
    // case.
    if (!getUri().isNeg()) {
        rest::RestRequest* put = Driver::createMessage(rest::PUT, getUri(), 200);
        put->setBody(body);
        driver->sendMessage(put);
    }
    rest::RestRequest local;
    local.setMethod(rest::PUT);
    local.setUri(getUri());
    // Swapping leaves body without its content, so it follows the use of body for the host
    // request.
    local.swapBody(body);
    // Ownership of the document moves to the request, and owned is empty from here on.
    local.setBodyAsSchemaObj(owned.release());
    local.setReceiveTime(nullptr);
    // Processed directly, so the device takes the new document without waiting for the host's
    // answer.
    driver->process(local);
}

// ---------------------------------------------------------------- other

bool Device::isLocal() const
{
    Driver* driver = getDriver();
    std::string url;
    if (!driver || !getMeta() || !getLink(Document::str_host, url)) return false;
    // A host that is not cached yet counts as not local, so the answer can become true later with
    // no change to the device.
    const auto* host = dynamic_cast<const schema::Host*>(driver->getRelatedObjectTable().getCached(url));
    return host && host->getMeta() && host->getMeta()->getHostType() == schema::Host::Meta::HT_Local;
}

// Returns a copy, and an empty text where labelOf would give "No Label".
std::string Device::getReadableName() const
{
    const schema::Object::Meta* meta = getMeta();
    const std::string* label = meta ? meta->getLabel() : nullptr;
    return label ? *label : std::string();
}

} // namespace driver
} // namespace kest
