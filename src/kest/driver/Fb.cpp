/*
 * Keeps a device block's live data points in step with its configuration, serves REST requests on
 * the block and its parts, and passes bus calls on to the points. `_dps` owns the live points,
 * while each point only refers to a fragment held in the map of `_cfg`, so a fragment must stay
 * alive until its point has left it. A REST change is written to `_cfg`, handed to the device's
 * origin configuration, and made known to the points and the block through update hooks. Those
 * hooks may change the maps, which is why several loops and lookups start afresh after a hook has
 * run. Where `_cfgOld` is set, it serves for comparing and inheriting during an update and is
 * dropped at its end.
 */
#include "kest/driver/Fb.h"

#include "kest/base/Buffer.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/MessageQueue.h"
#include "kest/driver/AbstractKeyDB.h"
#include "kest/driver/AppMessage.h"
#include "kest/driver/BusInterface.h"
#include "kest/driver/Device.h"
#include "kest/driver/DeviceImpl.h"
#include "kest/driver/DocumentImpl.h"
#include "kest/driver/Dp.h"
#include "kest/driver/DpImpl.h"
#include "kest/driver/Driver.h"
#include "kest/driver/FbImpl.h"
#include "kest/driver/FieldRest.h"
#include "kest/driver/FieldKeys.h"
#include "kest/driver/RestError.h"
#include "kest/json/Value.h"
#include "kest/rest/RestRequest.h"
#include "kest/schema/fragment/DeviceFb.h"
#include "kest/util/JsonUtils.h"
#include "kest/util/RestUtils.h"
#include "kest/util/SchemaUtil.h"
#include "kest/util/UriUtils.h"

#include <vector>

namespace kest {
namespace driver {

using base::Logger;
using base::LogText;
using schema::fragment::DeviceDp;
using schema::fragment::DeviceFb;
using util::UriUtils;

namespace {

// Getters that return a string by reference need an object that outlives the call when there is
// nothing to return; this is it.
const std::string sEmpty;

// The handlers tell a whole item from a piece of it by this count: 4 is the block, 5 its whole
// meta, 6 a data point, 7 the point's whole cfg or dat, 8 the value in dat.
size_t segments(const base::Uri& uri) { return uri.getParts().size(); }

// The fragments of the map that data points point into are moved out and replaced
// by copies, so that a rebuild of the map does not pull them from under the points.
std::vector<std::unique_ptr<DeviceDp>> retireDpFragments(DeviceFb& cfg, const Fb::DpMap& dps)
{
    // The result owns the old fragments, so the caller must hold it until its points have been
    // given new ones. Dropping it earlier would leave those points with dangling pointers.
    std::vector<std::unique_ptr<DeviceDp>> retired;
    for (auto it = cfg.getDp().begin(); it != cfg.getDp().end(); ++it) {
        auto dp = dps.find(it->first);
        // Just the fragments that a live point refers to at this moment are moved. An entry with
        // no point, or whose point uses another fragment, stays as it is.
        if (!it->second || dp == dps.end() || dp->second->getCfg() != it->second) continue;
        retired.emplace_back(it->second);
        // The original is still alive here because the vector took it over on the line before. The
        // map gets an equal copy that a rebuild may free.
        it->second = it->second->clone();
    }
    return retired;
}

} // namespace

// ---------------------------------------------------------------- notifications

void FbImpl::dpDatUpdated(Fb& fb, Dp& dp)
{
    if (Logger::debugOn()) Logger::debug("[FbImpl::dpDatUpdated]\n");
    Driver* driver = fb.getDriver();
    base::MessageQueue* queue = driver ? driver->getMessageQueue() : nullptr;
    const schema::fragment::dp::Dat* dat = dp.dat();
    // A point without a value is not reported.
    if (!queue || !dat || !dat->getValue()) return;
    // The value change is queued, not handled in this call. The message names the block by its RID
    // and the point by its id, so it carries no pointer to an object that may be deleted while the
    // message waits.
    queue->push(new AppMessage_onDpDatUpdate(fb.getRID(), fb.getDpId(dp)));
}

// Unlike a value change, this one calls the block's hook directly, within the caller's stack. The
// hook is skipped if the driver has no message queue or the point has no value yet, even though
// nothing is queued here.
void FbImpl::dpCfgUpdated(Fb& fb, Dp& dp)
{
    if (Logger::debugOn()) Logger::debug("[FbImpl::dpCfgUpdated]\n");
    Driver* driver = fb.getDriver();
    const schema::fragment::dp::Dat* dat = dp.dat();
    if (!driver || !driver->getMessageQueue() || !dat || !dat->getValue()) return;
    fb.onDpCfgUpdate(fb.getDpId(dp), dp);
}

// ---------------------------------------------------------------- construction

Fb::Fb() = default;

// Frees the live points without calling their beforeDelete. That hook runs in Fb::beforeDelete, or
// in deleteDp when a single point goes, so an orderly removal calls beforeDelete first. `_cfg` is
// not freed here.
Fb::~Fb()
{
    for (auto& entry : _dps) delete entry.second;
}

// These hooks do nothing by default, so a plain block needs no behaviour of its own for value
// changes, configuration changes or inherited properties.
void Fb::onDpDatUpdate(const std::string&, Dp&) {}
void Fb::onDpCfgUpdate(const std::string&, Dp&) {}
void Fb::inheritProperties(const DeviceFb&) {}
bool Fb::onRestDp(const std::string&, rest::RestRequest&) { return false; }
void Fb::deleteCfgOld() { _cfgOld.reset(); }

// Sets nothing by default. The steps that compare with or inherit from `_cfgOld` test it for null
// first and are skipped when it is unset.
void Fb::populateCfgOld() {}

// Null while the block has no device, so callers must test the result before using it.
Driver* Fb::getDriver() const { return _device ? _device->getDriver() : nullptr; }

// Marks the device's configuration as changed before the caller has written anything, so use this
// for writing only. The result may be null.
DeviceFb* Fb::getCfgChangeable()
{
    if (_device) _device->setCfgChanged(true);
    return _cfg;
}

const std::string& Fb::getType() const { return _cfg ? _cfg->getMeta().getType() : sEmpty; }

// The block does not store its own id but asks the device for it. A block without a device
// therefore has an empty id, which addDp takes as a reason to refuse.
const std::string& Fb::getId() const { return _device ? _device->getFbId(*this) : sEmpty; }

base::Uri Fb::getUri() const
{
    if (!_device) return base::Uri();
    return DocumentImpl::child(DocumentImpl::child(_device->getUri(), UriUtils::str_fb), getId());
}

// Joins the device's name and the block's label with a slash: "Hall" and "Light" give
// "Hall/Light", and a block without a label gives "Hall/".
std::string Fb::getReadableName() const
{
    const std::string* label = _cfg ? _cfg->getMeta().getLabel() : nullptr;
    return (_device ? _device->getReadableName() : std::string()) + "/" + (label ? *label : std::string());
}

// ---------------------------------------------------------------- data points

Dp* Fb::getDp(const base::Uri& uri) const { return getDpByName(UriUtils::getDpId(uri)); }

// The map keeps ownership of the returned point. The pointer ends with the point, for instance
// after deleteDp or cleanupDps.
Dp* Fb::getDpByName(const std::string& id) const
{
    auto it = _dps.find(id);
    return it == _dps.end() ? nullptr : it->second;
}

// Searches by address, so the cost grows with the number of points. The result refers to the key
// inside the map and is valid only while that entry exists; a point that is not in this block
// gives an empty string.
const std::string& Fb::getDpId(const Dp& dp) const
{
    for (const auto& entry : _dps)
        if (entry.second == &dp) return entry.first;
    return sEmpty;
}

// Finds the fragment under the same id in the device's origin of this block. The result is null if
// the point is not in this block, there is no device, or the origin lacks the block or the id.
const DeviceDp* Fb::getDpOrigin(const Dp& dp) const
{
    const std::string& id = getDpId(dp);
    const Device* device = _device;
    const DeviceFb* origin = device && !id.empty() ? device->getFbOrigin(*this) : nullptr;
    if (!origin) return nullptr;
    auto it = origin->getDp().find(id);
    return it == origin->getDp().end() ? nullptr : it->second;
}

// The result points into the point's own dat and is not a copy, so it must not be kept across a
// change of the value.
const json::Value* Fb::getDpValueObj(const std::string& id) const
{
    Dp* dp = getDpByName(id);
    if (!dp) {
        if (Logger::debugOn()) Logger::debug("[Fb::getDpValueObj] no dp '%s'\n", LogText::excerpt(id).c_str());
        return nullptr;
    }
    const schema::fragment::dp::Dat* dat = dp->dat();
    if (!dat || !dat->getValue()) {
        if (Logger::debugOn())
            Logger::debug("[Fb::getDpValueObj] no value obj for dp '%s'\n", LogText::excerpt(id).c_str());
        return nullptr;
    }
    return dat->getValue();
}

// Creates the live point only; the caller owns the fragment and must place it in `_cfg`. The id
// must not be in `_dps` yet, since the assignment below would lose the old point without deleting
// it. Each caller checks this first.
Dp* Fb::addNewDp(const std::string& id, DeviceDp* fragment)
{
    if (Logger::debugOn()) {
        Logger::debug("[Fb::addNewDp] '%s' %p\n", LogText::excerpt(id).c_str(), static_cast<void*>(fragment));
        if (!fragment)
            Logger::debug("[Fb::addNewDp] ####################### no cfg ###############################'%s' %p\n",
                          LogText::excerpt(id).c_str(), static_cast<void*>(fragment));
    }
    Driver* driver = getDriver();
    Dp* dp = driver ? driver->createDp(*this, id, fragment) : nullptr;
    // Without a driver, or if the driver makes no point, nothing has been changed so far and the
    // caller still owns the fragment.
    if (!dp) return nullptr;
    dp->setFb(this);
    dp->setCfg(fragment);
    // The entry has to exist before afterCreate runs, because getDpId finds a point by searching
    // this map. Block and fragment are set before that for the same reason: the hook starts with a
    // complete point.
    _dps[id] = dp;
    dp->afterCreate();
    return dp;
}

// Adds a point with a private copy of the given fragment, or with an empty fragment if none is
// given. It returns null and changes nothing if the id is empty or taken, or if the block has no
// device, id or configuration.
Dp* Fb::addDp(const std::string& id, const DeviceDp* fragment)
{
    if (!_device || id.empty() || getId().empty() || _dps.count(id) || !_cfg) return nullptr;
    // Held by a smart pointer so that the copy is freed if no point can be created; it is released
    // only when the configuration map takes it over.
    std::unique_ptr<DeviceDp> copy(fragment ? fragment->clone() : new DeviceDp());
    Dp* dp = addNewDp(id, copy.get());
    if (!dp) return nullptr;
    _device->setCfgChanged(true);
    // The slot is looked up after the point's creation, since afterCreate may have changed the
    // map. It can already hold a fragment that had no live point, which is freed before it is
    // replaced.
    DeviceDp*& slot = _cfg->getDp()[id];
    delete slot;
    slot = copy.release();
    return dp;
}

// Removes the live point only and leaves its fragment in `_cfg` to the caller. beforeDelete comes
// first, while the point is still in the map and can be found by its id.
void Fb::deleteDp(DpMap::iterator position)
{
    Dp* dp = position->second;
    dp->beforeDelete();
    delete dp;
    _dps.erase(position);
}

// The live point goes before its fragment is erased from the configuration, so beforeDelete can
// still read the fragment.
bool Fb::deleteDp(const std::string& id)
{
    auto it = _dps.find(id);
    if (!_cfg || !_device || id.empty() || it == _dps.end()) return false;
    deleteDp(it);
    _device->setCfgChanged(true);
    _cfg->getDp().erase(id);
    return true;
}

// Drops the live points whose ids are not in `keep` and leaves the configuration map alone. With
// points a, b and c and keep {b}, a and c are deleted; an empty set removes all points.
void Fb::cleanupDps(const std::set<std::string>& keep)
{
    if (!_cfg) return;
    for (auto it = _dps.begin(); it != _dps.end();) {
        if (keep.count(it->first)) {
            ++it;
            continue;
        }
        if (Logger::debugOn())
            Logger::debug("[Fb::cleanupDps] DP no longer exists in new config: %s\n",
                          LogText::excerpt(it->first).c_str());
        // Taken before the deletion, because deleteDp erases the entry that `it` stands on and the
        // iterator cannot be advanced afterwards.
        auto next = std::next(it);
        deleteDp(it);
        it = next;
    }
}

// Gives each fragment in the configuration a live point that refers to it. A silent run moves the
// pointers of existing points without update hooks, though new points still get afterCreate. Live
// points that the configuration no longer has are not removed here; cleanupDps does that.
void Fb::updateDps(bool silent)
{
    if (!_cfg) throw RestError::noConfig;
    DeviceFb::DpMap& map = _cfg->getDp();
    if (silent) {
        // Only pointers move here; points that are missing are made after the walk,
        // since their hooks may change the map.
        std::vector<std::string> missing;
        for (auto it = map.begin(); it != map.end(); ++it) {
            auto dp = _dps.find(it->first);
            if (dp == _dps.end())
                missing.push_back(it->first);
            else
                dp->second->setCfg(it->second);
        }
        for (const std::string& id : missing) {
            // Looked up again for each id, since the hook of a point made earlier in this loop may
            // have removed the entry, created the point itself or taken away `_cfg`.
            auto entry = _cfg ? _cfg->getDp().find(id) : map.end();
            if (_cfg && entry != _cfg->getDp().end() && !_dps.count(id)) addNewDp(id, entry->second);
        }
        return;
    }
    // The ids are copied first because addNewDp and updateDp run hooks that may change the map,
    // and an iterator kept across them could become invalid. An id that has vanished in the
    // meantime is skipped.
    std::vector<std::string> ids;
    ids.reserve(map.size());
    for (auto it = map.begin(); it != map.end(); ++it) ids.push_back(it->first);
    for (const std::string& id : ids) {
        if (!_cfg) break;
        auto entry = _cfg->getDp().find(id);
        if (entry == _cfg->getDp().end()) continue;
        Dp* dp = getDpByName(id);
        if (!dp)
            addNewDp(id, entry->second);
        else
            updateDp(false, *dp, entry->second);
    }
}

// beforeUpdate runs while the point still refers to its old fragment, and afterUpdate once it has
// the new one. The old fragment must therefore live until setCfg has been called.
void Fb::updateDp(bool silent, Dp& dp, DeviceDp* fragment)
{
    if (!silent) dp.beforeUpdate();
    dp.setCfg(fragment);
    if (silent) return;
    dp.afterUpdate();
    dp.afterUpdateDat(false);
}

// Stores a value, or one member of it if a sub path is given. The content is swapped in rather
// than copied, so the caller's `value` is empty after it has been stored. It keeps its content
// when the call returns early because the point is unknown, has no configuration or already holds
// an equal value.
void Fb::setDpValueObj(const std::string& id, json::Value& value, const std::string* subPath, bool onlyIfChanged)
{
    Dp* dp = getDpByName(id);
    if (!dp) {
        if (Logger::debugOn())
            Logger::debug("[Fb::setDpValueObj] no dp for programmatic name '%s'\n", LogText::excerpt(id).c_str());
        return;
    }
    if (!dp->getCfg()) return;
    const schema::fragment::dp::Dat& before = *dp->dat();
    if (!subPath) {
        if (onlyIfChanged && before.getValue() && *before.getValue() == value) return;
        schema::fragment::dp::Dat& dat = *dp->datChangeable();
        // A point that had no value needs an empty one first, so that there is something to swap
        // with. After the swap `value` holds the previous content, which the clear discards.
        if (!dat.getValue()) dat.setValue(json::Value());
        dat.getValue()->swap(value);
        value.clear();
        dp->propagateCurrentValue(nullptr);
        return;
    }
    base::Uri path;
    path.setAbsolute(false);
    path.parse(*subPath);
    // Set again after the parse, so the path counts as relative however the text began.
    path.setAbsolute(false);
    if (onlyIfChanged && before.getValue()) {
        const json::Value* member = util::JsonUtils::getChildAtPath(*before.getValue(), path);
        // A member that does not exist counts as different, so the call goes on even with
        // onlyIfChanged.
        if (member && *member == value) return;
    }
    schema::fragment::dp::Dat& dat = *dp->datChangeable();
    if (!dat.getValue()) dat.setValue(json::Value());
    // With a sub path, null means removal: {"a":1,"b":2} with path "b" and a null value becomes
    // {"a":1}.
    if (value.isNull()) {
        util::JsonUtils::deleteChild(*dat.getValue(), path);
    } else if (json::Value* member = util::JsonUtils::getChild(*dat.getValue(), path, true)) {
        member->swap(value);
        value.clear();
    } else {
        Logger::warning("[Fb::setDpValueObj] dp '%s': no place for a value at '%s'\n", LogText::excerpt(id).c_str(),
                        LogText::excerpt(*subPath).c_str());
        // Leaves before the propagation, as no new value was stored.
        return;
    }
    dp->propagateCurrentValue(subPath);
}

// ---------------------------------------------------------------- origin

void Fb::applyDatChangesToOrigin(Dp& dp, DeviceFb& origin)
{
    if (Logger::traceOn()) Logger::trace("[Fb::applyDatChangesToOrigin]\n");
    const std::string& id = getDpId(dp);
    if (id.empty() || !dp.getCfg()) return;
    DeviceDp*& slot = origin.getDp()[id];
    if (!slot) return;
    // Just the dat goes over, so the rest of the origin's fragment stays as it was.
    // applyDpChangesToOrigin replaces the whole fragment instead.
    slot->setDat(dp.getCfg()->getDat());
    if (Logger::traceOn()) Logger::trace("[Fb::applyDatChangesToOrigin] '%s' updated\n", LogText::excerpt(id).c_str());
}

// Replaces the origin's fragment with a clone. The origin and `_cfg` must not share one object,
// since each side deletes the fragment in its slot when it is replaced. A point without a
// configuration leaves a null entry.
void Fb::applyDpChangesToOrigin(Dp& dp, DeviceFb& origin)
{
    if (Logger::debugOn()) Logger::debug("[Fb::applyDpChangesToOrigin]\n");
    const std::string& id = getDpId(dp);
    if (id.empty()) return;
    DeviceDp*& slot = origin.getDp()[id];
    delete slot;
    slot = dp.getCfg() ? dp.getCfg()->clone() : nullptr;
    if (Logger::debugOn()) Logger::debug("[Fb::applyDpChangesToOrigin] '%s' updated\n", LogText::excerpt(id).c_str());
}

// ---------------------------------------------------------------- life cycle

void Fb::keysUpdated() { FieldKeys::update(*this); }

// The points are made first because the key update and onCreate work on the block as a whole. The
// meta is reported last, after onCreate had its chance to change it.
void Fb::afterCreate()
{
    updateDps(false);
    FieldKeys::update(*this);
    onCreate();
    sendMetaAsRestResponse();
}

// Brings points and keys up to the new configuration before onUpdate runs. inheritProperties comes
// before that hook as well, so the hook sees the inherited state.
void Fb::afterUpdate()
{
    updateDps(false);
    FieldKeys::update(*this);
    if (_cfgOld) inheritProperties(*_cfgOld);
    onUpdate();
    // The meta is sent if it was asked for or if it differs from the old one. Without `_cfgOld`
    // there is nothing to compare with, so only a pending request leads to a report. `_cfgOld` can
    // be dropped only after this test.
    if (_getRequested || (_cfg && _cfgOld && !_cfg->getMeta().equals(_cfgOld->getMeta()))) sendMetaAsRestResponse();
    _cfgOld.reset();
}

// Tells the points first, while they are all still in the map, then removes the block's keys and
// runs its own hook. The points are not freed here; the destructor does that.
void Fb::beforeDelete()
{
    for (auto& entry : _dps) entry.second->beforeDelete();
    FieldKeys::remove(*this);
    onDelete();
}

// Points the live points at the fragments of the current `_cfg` without update hooks, and creates
// those still missing. It throws noConfig if there is no configuration.
void Fb::commit() { updateDps(true); }

// ---------------------------------------------------------------- reports

void Fb::sendAsRestResponse()
{
    Driver* driver = getDriver();
    if (!driver || !driver->isInterfaceMode(Driver::DIM_Corvex)) return;
    rest::RestRequest* message = Driver::createMessage(rest::PUT, getUri(), 200);
    // An answer to a read is marked as not to be persisted, while a report of a change is. This
    // method leaves the flag set; sendMetaAsRestResponse clears it.
    message->setPersistDB(!_getRequested);
    json::Value body;
    if (_cfg) _cfg->toJson(body);
    message->swapBody(body);
    driver->sendMessage(message);
}

void Fb::sendMetaAsRestResponse()
{
    Driver* driver = getDriver();
    if (!driver || !driver->isInterfaceMode(Driver::DIM_Corvex) || !driver->isDriverInitialized() || !_cfg) {
        if (Logger::debugOn()) Logger::debug("[Fb::sendMetaAsRestResponse] not sending!\n");
        // The request flag is cleared even if nothing is sent. Otherwise a later report of a real
        // change would pass for an answer to a read and be marked as not to be persisted.
        _getRequested = false;
        return;
    }
    rest::RestRequest* message = Driver::createMessage(rest::PUT, DocumentImpl::child(getUri(), UriUtils::str_meta), 200);
    message->setPersistDB(!_getRequested);
    json::Value body;
    _cfg->getMeta().toJson(body);
    message->swapBody(body);
    // Cleared only after setPersistDB has used it.
    _getRequested = false;
    driver->sendMessage(message);
}

// ---------------------------------------------------------------- REST

void Fb::processRestGet(rest::RestRequest& request)
{
    const size_t n = segments(request.getUri());
    // Only the whole block and its whole meta are answered here; other URIs are left without a
    // response by this method.
    if (n == 4) {
        if (Logger::traceOn()) Logger::trace("[Fb::processRestGet] 1\n");
        sendAsRestResponse();
    } else if (n == 5 && UriUtils::isFbMeta(request.getUri())) {
        if (Logger::traceOn()) Logger::trace("[Fb::processRestGet] 2\n");
        sendMetaAsRestResponse();
    }
}

void Fb::processRestPutFragment(rest::RestRequest& request)
{
    if (Logger::debugOn()) Logger::debug("[Fb::processRestPutFragment]\n");
    if (!_cfg) throw RestError::noConfig;
    const base::Uri& uri = request.getUri();
    // The length separates the whole meta from a piece of it: .../fb/x/meta has 5 segments and
    // replaces everything, while .../fb/x/meta/label has 6 and changes one member. This test must
    // come before the plain isFbMeta test, which would accept both.
    if (UriUtils::isFbMeta(uri) && segments(uri) == 5) {
        if (Logger::debugOn()) Logger::debug("[Fb::processRestPutFragment] meta\n");
        processRestPutMeta(request);
    } else if (UriUtils::isFbMeta(uri)) {
        if (Logger::debugOn()) Logger::debug("[Fb::processRestPutFragment] meta fragment\n");
        processRest_MetaFragment(request);
    } else if (UriUtils::isWholeDpColl(uri)) {
        processRest_DpColl(request);
    } else if (!UriUtils::isDp(uri) || UriUtils::getDpId(uri).empty()) {
        throw RestError::cannotProcessFragment;
    } else {
        processRestPutDp(request);
    }
}

void Fb::processRestDeleteFragment(rest::RestRequest& request)
{
    if (Logger::debugOn()) Logger::debug("[Fb::processRestDeleteFragment]\n");
    if (!_cfg) throw RestError::noConfig;
    const base::Uri& uri = request.getUri();
    // A block keeps its meta for as long as it exists, so only pieces of it may be deleted. Those,
    // like the whole collection, go to the same handlers as a PUT, which look at the request's
    // method.
    if (UriUtils::isFbMeta(uri) && segments(uri) == 5) {
        Logger::warning("[Fb::processRestDeleteFragment] cannot delete meta: %s\n", LogText::excerpt(uri).c_str());
        throw RestError::unexpectedUri;
    }
    if (UriUtils::isFbMeta(uri)) {
        if (Logger::debugOn()) Logger::debug("[Fb::processRestDeleteFragment] meta fragment\n");
        processRest_MetaFragment(request);
    } else if (UriUtils::isWholeDpColl(uri)) {
        if (Logger::debugOn()) Logger::debug("[Fb::processRestDeleteFragment] whole DP coll\n");
        processRest_DpColl(request);
    } else if (!UriUtils::isDp(uri) || UriUtils::getDpId(uri).empty()) {
        throw RestError::cannotProcessFragment;
    } else {
        if (Logger::debugOn()) Logger::debug("[Fb::processRestDeleteFragment] DP\n");
        processRestDeleteDp(request);
    }
}

void Fb::processRestPutMeta(rest::RestRequest& request)
{
    if (Logger::debugOn()) Logger::debug("[Fb::processRestPutMeta] %s\n", LogText::excerpt(request.getUri()).c_str());
    if (_device) _device->setCfgChanged(true);
    if (!_cfg) throw RestError::noConfig;
    // Called before the meta is overwritten, so the hook still meets the old state.
    beforeUpdate();
    DeviceFb::Meta& meta = _cfg->getMeta();
    // Reset to a fresh object first, so that members missing from the body do not survive from the
    // old meta.
    meta = DeviceFb::Meta();
    const rest::RestRequest& constRequest = request;
    base::JsonParsingStack stack;
    meta.fromJson(constRequest.getBody(), stack);
    if (_cfgOld) inheritProperties(*_cfgOld);
    if (_device) _device->getImpl()->setFbInOrigin(getId(), _cfg);
    sendMetaAsRestResponse();
    onUpdate();
    _cfgOld.reset();
}

void Fb::processRest_MetaFragment(rest::RestRequest& request)
{
    if (Logger::debugOn()) Logger::debug("[Fb::processRest_MetaFragment]\n");
    if (_device) _device->setCfgChanged(true);
    if (!_cfg || !_device) throw RestError::noConfig;
    beforeUpdate();
    // The id is escaped because this path is matched against the request's URI; an id containing a
    // slash would otherwise look like two segments.
    const std::string path = UriUtils::str_fb + "/" + base::Uri::escapePart(getId()) + "/" + UriUtils::str_meta;
    DeviceFb::Meta& meta = _cfg->getMeta();
    base::Uri relative;
    if (request.getMethod() == rest::DELETE && UriUtils::cutDocSubPath(request.getUri(), path, relative) &&
        !relative.isEmpty()) {
        // The meta keeps a label or description that a read does not name: a deleted
        // one is read into a fresh meta.
        json::Value value;
        // The deletion goes through JSON: a meta {"label":"A","hidden":true} without its label is
        // written as {"hidden":true}, and the fresh object read from that has no label.
        meta.toJson(value);
        util::JsonUtils::deleteChild(value, relative);
        DeviceFb::Meta fresh;
        base::JsonParsingStack stack;
        // Thrown before the assignment, so a result that cannot be read leaves the meta as it was.
        if (!fresh.fromJson(value, stack)) throw RestError::cannotConvert;
        meta = fresh;
    } else {
        _device->getImplBase()->applyUrlToSchemaObject(meta, path, request);
    }
    if (UriUtils::isFbMetaTag(request.getUri())) util::SchemaUtil::reduceEmptyTags(_cfg->getMeta().getTag());
    if (_cfgOld) inheritProperties(*_cfgOld);
    _device->getImpl()->setFbInOrigin(getId(), _cfg);
    sendMetaAsRestResponse();
    onUpdate();
    _cfgOld.reset();
}

void Fb::processRest_DpColl(rest::RestRequest& request)
{
    if (Logger::debugOn()) Logger::debug("[Fb::processRest_DpColl]\n");
    if (!_cfg || !_device) throw RestError::cannotConvert;
    const rest::RestRequest& constRequest = request;
    const json::Value& body = constRequest.getBody();
    // Checked before anything goes: a collection that does not read changes nothing.
    if (request.getMethod() == rest::PUT) {
        DeviceFb::DpMap trial;
        base::JsonParsingStack stack;
        // The body is read into a throwaway map first, since a failure after cleanupDps would come
        // too late to bring the deleted points back.
        if (!FieldRest::isObjectOfObjects(body) || !trial.fromJson(body, stack)) throw RestError::cannotConvert;
    }
    beforeUpdate();
    _device->setCfgChanged(true);
    // Collects the ids the new collection names. If the block has a and b and the body names b and
    // c, then a is deleted, b gets its new fragment and c is created by afterUpdate. A body that
    // is not an object leaves the set empty, so all live points go.
    std::set<std::string> keep;
    if (body.isObject())
        for (const auto& member : body.getPropertyMap()) keep.insert(member.first);
    // Has to happen before the map is rebuilt, while the points to be deleted still have their
    // fragments for beforeDelete.
    cleanupDps(keep);
    // The remaining points keep their fragments until they follow the rebuilt map.
    std::vector<std::unique_ptr<DeviceDp>> retired = retireDpFragments(*_cfg, _dps);
    _device->getImplBase()->applyUrlToSchemaObject(*_cfg, UriUtils::str_fb + "/" + base::Uri::escapePart(getId()),
                                                   request);
    _device->getImpl()->setFbInOrigin(getId(), _cfg);
    // Moves the remaining points to the rebuilt fragments. `retired` is destroyed only when this
    // method returns, so the old fragments are still there for beforeUpdate.
    afterUpdate();
}

void Fb::processRestPutDp(rest::RestRequest& request)
{
    if (Logger::debugOn()) Logger::debug("[Fb::processRestPutDp] %s\n", LogText::excerpt(request.getUri()).c_str());
    if (!_cfg || !_device) throw RestError::noConfig;
    if (UriUtils::getFbId(request.getUri()).empty()) throw RestError::unexpectedUri;
    bool keepDat = false;
    if (UriUtils::isDpCfg(request.getUri()) && segments(request.getUri()) == 7) {
        // A whole "cfg" is a whole data point with that "cfg" and the value it has.
        const rest::RestRequest& constRequest = request;
        // The body is copied into the wrapper before swapBody replaces it. Cutting the URI to the
        // point's id turns 7 segments into 6, so the request then takes the path of a whole data
        // point, and evaluateJson works on the wrapped form.
        json::Value wrapped(json::JT_Object);
        wrapped[UriUtils::str_cfg] = constRequest.getBody();
        request.setUri(UriUtils::cutToDpId(request.getUri()));
        request.swapBody(wrapped);
        request.evaluateJson(true);
        keepDat = true;
    }
    // Read only after the possible rewrite above, since the segment count decides which branch
    // applies.
    const base::Uri& uri = request.getUri();
    const size_t n = segments(uri);
    const std::string id = UriUtils::getDpId(uri);
    const std::string& fbId = getId();
    Dp* dp = getDpByName(id);
    if (!dp) {
        // An unknown point can be created only from a whole fragment. A whole "cfg" qualifies too,
        // as it was cut to 6 segments above; a lone value does not.
        if (n != 6) throw RestError::cannotProcessFragment;
        const auto* body = dynamic_cast<const DeviceDp*>(request.getBodyAsSchemaObj());
        if (!body || !FieldRest::isObjectBody(request)) throw RestError::cannotConvert;
        std::unique_ptr<DeviceDp> copy(body->clone());
        // If the point is refused, the smart pointer frees the copy and `_cfg` stays without it.
        // The configuration takes the fragment over only once the point exists.
        if (!addNewDp(id, copy.get())) throw RestError::notAccepted;
        DeviceDp* stored = copy.release();
        DeviceDp*& slot = _cfg->getDp()[id];
        delete slot;
        slot = stored;
        _device->getImpl()->applyDpChangesToOrigin(fbId, id, stored);
        return;
    }
    const std::string valueType = util::RestUtils::getValueType(request);
    std::unique_ptr<json::Value> oldValue;
    // Copied before the dat is overwritten, because handleDpDatUpdateWithValueType falls back to
    // it if the bytes sent cannot be turned into the configured type.
    if (UriUtils::isDpDat(uri) && !valueType.empty() && dp->dat() && dp->dat()->getValue())
        oldValue.reset(new json::Value(*dp->dat()->getValue()));
    if (n == 6) {
        const auto* body = dynamic_cast<const DeviceDp*>(request.getBodyAsSchemaObj());
        if (!body || !FieldRest::isObjectBody(request)) throw RestError::cannotConvert;
        DeviceDp* copy = body->clone();
        // The request carried only a "cfg", so the present dat is copied over; without this a
        // change of configuration would lose the value.
        if (keepDat && dp->getCfg()) copy->setDat(dp->getCfg()->getDat());
        dp->setGetRequested(true);
        _device->setCfgChanged(true);
        // The old fragment goes once the data point has left it.
        DeviceDp*& slot = _cfg->getDp()[id];
        // Kept until the branch ends if the point still uses it, since beforeUpdate may read it.
        // If the point refers to another fragment, the one in the slot is freed at once.
        std::unique_ptr<DeviceDp> old(slot == dp->getCfg() ? slot : nullptr);
        if (!old) delete slot;
        slot = copy;
        _device->getImpl()->applyDpChangesToOrigin(fbId, id, copy);
        dp->beforeUpdate();
        dp->setCfg(copy);
        dp->afterUpdate();
        dp->afterUpdateDat(false);
        handleDpDatUpdateWithValueType(*dp, oldValue.get(), valueType);
        return;
    }
    if (n == 7 && UriUtils::isDpDat(uri)) {
        const auto* body = dynamic_cast<const schema::fragment::dp::Dat*>(request.getBodyAsSchemaObj());
        if (!body || !FieldRest::isObjectBody(request)) throw RestError::cannotConvert;
        std::unique_ptr<schema::fragment::dp::Dat> dat(body->clone());
        // A rejected value is not stored. The point reports it as invalid and then propagates the
        // value it still has.
        if (!dp->checkValue(dat->getValue(), valueType)) {
            dp->sendValueInvalid(dat->getValue());
            dp->propagateCurrentValue(nullptr);
            return;
        }
        DpImpl::assignDat(*dp, *dat);
        // Conversion comes before the origin is updated and before afterUpdateDat, so both get the
        // value in its final type.
        handleDpDatUpdateWithValueType(*dp, oldValue.get(), valueType);
        dp->checkRawValueChanges();
        _device->applyDatChangesToOrigin(*dp);
        dp->afterUpdateDat(true);
        return;
    }
    if (n == 8 && UriUtils::isDpDatValue(uri)) {
        const rest::RestRequest& constRequest = request;
        const json::Value& body = constRequest.getBody();
        if (Logger::debugOn())
            Logger::debug("[Fb::processRestPutDp] %s, Value: %s\n", LogText::excerpt(uri).c_str(),
                          request.bodyToLogExcerpt().c_str());
        if (!dp->checkValue(&body, valueType)) {
            dp->sendValueInvalid(&body);
            dp->propagateCurrentValue(nullptr);
            return;
        }
        if (!dp->getCfg()) return;
        dp->datChangeable()->setValue(body);
        handleDpDatUpdateWithValueType(*dp, oldValue.get(), valueType);
        dp->checkRawValueChanges();
        // A bare value brings nothing but itself, so the update time is set here, before the dat
        // is copied to the origin.
        dp->setLastUpdateToNow();
        _device->applyDatChangesToOrigin(*dp);
        dp->afterUpdateDat(true);
        return;
    }
    // What is left are deeper or other pieces of the point, which it handles itself.
    dp->processRestPutFragment(request);
}

void Fb::handleDpDatUpdateWithValueType(Dp& dp, const json::Value* oldValue, const std::string& valueType)
{
    if (Logger::debugOn())
        Logger::debug("[handleDpDatUpdateWithValueType] valueType=%s\n", LogText::excerpt(valueType).c_str());
    const std::string& configured = dp.getValueType();
    const schema::fragment::dp::Dat* current = dp.dat();
    // Goes on only if the value was sent as raw hex and the point is configured for another type.
    // In other cases the stored value stays as it is.
    if (valueType.empty() || !current || !current->getValue() || configured == valueType ||
        valueType != Dp::typeRawHex)
        return;
    if (Logger::debugOn()) {
        Logger::debug("[handleDpDatUpdateWithValueType] using valueType %s\n", LogText::excerpt(configured).c_str());
        Logger::debug("[handleDpDatUpdateWithValueType] switching to JT_Buffer: %s\n",
                      dp.logValue(current->getValue()).c_str());
    }
    schema::fragment::dp::Dat& dat = *dp.datChangeable();
    json::Value& value = *dat.getValue();
    value.convertToBuffer();
    Driver* driver = getDriver();
    BusInterface* bus = driver ? driver->getBusInterface() : nullptr;
    if (driver && driver->hasDriverFlag(Driver::DF_EnableFormatting) && bus) {
        json::Value typed;
        // On success the typed value takes the place of the bytes. Without a bus interface or the
        // formatting flag no conversion is tried, and the fallback below applies without a
        // warning.
        if (bus->rawToJson(typed, value.asBuffer(), configured, dp)) {
            value.swap(typed);
            return;
        }
        Logger::warning("cannot convert bytes to %s: %s\n", LogText::excerpt(configured).c_str(),
                        dp.logValue(&value).c_str());
    }
    // Unconverted bytes must not stay under a type they do not match. If the value was 20 before
    // the request, it is 20 again; if no old value was passed in, it is cleared.
    if (oldValue)
        value = *oldValue;
    else
        value.clear();
}

void Fb::processRestDeleteDp(rest::RestRequest& request)
{
    if (!_cfg || !_device) throw RestError::noConfig;
    const base::Uri& uri = request.getUri();
    const std::string id = UriUtils::getDpId(uri);
    auto it = _dps.find(id);
    Driver* driver = getDriver();
    if (it == _dps.end()) {
        // An unknown point is answered with 404 and the configuration stays untouched.
        if (driver) driver->sendRestResponse(request, 404);
        return;
    }
    const size_t n = segments(uri);
    // Deleting a point's whole "cfg" removes the point, just like deleting the point itself.
    if (n == 6 || (n == 7 && UriUtils::isDpCfg(uri))) {
        // The live point goes first, as it refers to the fragment erased below. The origin then
        // gets a null fragment for the id, and `it` must not be used any more.
        deleteDp(it);
        _device->setCfgChanged(true);
        _cfg->getDp().erase(id);
        _device->getImpl()->applyDpChangesToOrigin(getId(), id, nullptr);
        if (driver) driver->sendRestResponse(request, 200);
        return;
    }
    it->second->processRestDeleteFragment(request);
}

// ---------------------------------------------------------------- bus side

bool Fb::goOnline()
{
    if (Logger::traceOn()) Logger::trace("[Fb::goOnline]\n");
    // The result says whether the block has a bus point at all, not whether one went online; each
    // bus point is asked regardless of the others' results.
    bool any = false;
    for (auto& entry : _dps) {
        if (!entry.second->isBusDp()) continue;
        any = true;
        entry.second->tryGoOnline();
    }
    return any;
}

bool Fb::tryGoOnline()
{
    if (Logger::traceOn()) Logger::trace("[Fb::tryGoOnline]\n");
    // In contrast to goOnline this stops at the first bus point that reports success, so later
    // points are not asked. False means that none did, or that there is no bus point.
    for (auto& entry : _dps) {
        if (!entry.second->isBusDp()) continue;
        if (Logger::debugOn()) Logger::debug("[Fb::tryGoOnline] '%s'\n", LogText::excerpt(entry.first).c_str());
        if (entry.second->tryGoOnline()) return true;
    }
    return false;
}

void Fb::removePendingMessages()
{
    for (auto& entry : _dps) entry.second->removePendingMessages();
}

// ---------------------------------------------------------------- templates

void Fb::inheritPropertiesToTemplate(DeviceFb& templateCfg) const
{
    // Description and status follow the block even when absent, and the tags are replaced as a
    // whole, whereas label and hidden are taken over only if the block has them. A template with a
    // label and a description thus keeps the label but loses the description if the block has
    // neither.
    if (!_cfg) return;
    const DeviceFb::Meta& from = _cfg->getMeta();
    DeviceFb::Meta& to = templateCfg.getMeta();
    if (from.hasDescription())
        to.setDescription(*from.getDescription());
    else
        to.clearDescription();
    if (from.hasLabel()) to.setLabel(*from.getLabel());
    to.getTag() = from.getTag();
    if (from.getStatus())
        to.ensureStatus() = *from.getStatus();
    else
        to.clearStatus();
    if (from.hasHidden()) to.setHidden(from.getHidden());
}

// Pairs the template's points with live ones by key rather than by id, so a point may have another
// id in the template. Each match then hands its properties to the template's fragment. Without a
// key database nothing can be matched and the template stays as it is.
void Fb::inheritDpsToTemplate(DeviceFb& templateCfg) const
{
    const bool debug = Logger::debugOn();
    const std::string name = debug ? LogText::excerpt(getReadableName()) : std::string();
    if (debug)
        Logger::debug(
            "[Device::inheritDpsToTemplate]Fb: %s, New label: %s\n", name.c_str(),
            LogText::excerpt(templateCfg.getMeta().getLabel() ? *templateCfg.getMeta().getLabel() : sEmpty).c_str());
    Driver* driver = getDriver();
    AbstractKeyDB* keyDb = driver ? driver->getKeyDB() : nullptr;
    if (!keyDb) return;
    // The index names owners by identity; asking it changes nothing of the block.
    Fb& self = const_cast<Fb&>(*this);
    const std::string log = "[Device::inheritDpsToTemplate]Fb: " + name;
    for (auto it = templateCfg.getDp().begin(); it != templateCfg.getDp().end(); ++it) {
        DeviceDp* offered = it->second;
        if (!offered || !_device) continue;
        const int32_t handle = offered->getCfg().getHandle();
        Dp* existing = FieldKeys::matchByKey(*keyDb, *_device, &self, *offered, log, handle);
        // The search covers the device's keys, so the point found may belong to another block;
        // only points of this block pass on their properties.
        if (!existing || existing->getFb() != this) continue;
        if (debug)
            Logger::debug("%s, existingDp: %s for Handle: %d\n", log.c_str(),
                          LogText::excerpt(getDpId(*existing)).c_str(), handle);
        existing->inheritPropertiesToTemplate(*offered);
    }
}

} // namespace driver
} // namespace kest
