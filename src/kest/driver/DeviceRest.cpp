// The REST face of a device below its meta: function blocks and data points, the
// origin of what the host already has of them, and the agreement check between the
// live objects and the configuration they point into.

#include "kest/driver/Device.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/driver/DeviceImpl.h"
#include "kest/driver/DocumentImpl.h"
#include "kest/driver/Dp.h"
#include "kest/driver/Driver.h"
#include "kest/driver/Fb.h"
#include "kest/driver/FieldRest.h"
#include "kest/driver/RestError.h"
#include "kest/json/Value.h"
#include "kest/rest/RestRequest.h"
#include "kest/util/UriUtils.h"

#include <memory>
#include <set>

namespace kest {
namespace driver {

using base::Logger;
using base::LogText;
using schema::fragment::DeviceFb;
using util::UriUtils;

namespace {

// Depth decides many cases below. A meta URI of three parts is the device's whole meta, and a
// function block URI of four parts is the block itself; longer ones point inside them.
size_t segments(const base::Uri& uri) { return uri.getParts().size(); }

// A list of names as the host reads it: PUT on the request's URI, status 200.
void sendList(Driver* driver, const rest::RestRequest& request, const json::Value& names)
{
    // Tested before the message is made, so none is created that nobody would send. The raw
    // pointer is handed to sendMessage and not deleted here.
    if (!driver) return;
    rest::RestRequest* message = Driver::createMessage(rest::PUT, request.getUri(), 200);
    message->setBody(names);
    driver->sendMessage(message);
}

void answer(Driver* driver, const rest::RestRequest& request, int32_t status)
{
    // Without a driver the status is dropped silently, which lets the handlers call this without a
    // test of their own.
    if (driver) driver->sendRestResponse(request, status);
}

} // namespace

// ---------------------------------------------------------------- GET

void Device::processRestGet(rest::RestRequest& request)
{
    // The tests run from top to bottom and the first match wins. Those with a depth check let
    // deeper URIs fall through to later branches.
    const base::Uri& uri = request.getUri();
    const size_t n = segments(uri);
    if (UriUtils::isMeta(uri) && n == 3) {
        // No answer is sent from here. Setting the changed flag makes the next commit call
        // propagateChanges, provided an origin exists and no whole send is due.
        setGetRequested(true);
        setCfgChanged(true);
    } else if (UriUtils::isFbMeta(uri) && n == 5) {
        // The whole meta of a block goes the same way as the block itself, with the request passed
        // on unchanged, so the block gets the URI to tell them apart.
        processRestGetFb(request);
    } else if (UriUtils::isFbList(uri)) {
        processRestGetFbList(request);
    } else if (UriUtils::isFb(uri) && n == 4) {
        processRestGetFb(request);
    } else if (UriUtils::isDpList(uri) || UriUtils::isCpList(uri)) {
        processRestGetDpList(request);
    } else if (UriUtils::isDp(uri)) {
        processRestGetDp(request);
    } else if (UriUtils::isWholeDocument(uri)) {
        propagateWholeDoc();
    }
}

void Device::processRestGetFbList(rest::RestRequest& request)
{
    if (Logger::debugOn())
        Logger::debug("[Device::processRestGetFbList] Uri: %s\n", LogText::excerpt(request.getUri()).c_str());
    // The body is an array of the map's keys. A device without blocks answers with an empty array
    // and status 200, not with 404.
    json::Value names(json::JT_Array);
    for (const auto& entry : _fbs) names.append(json::Value(entry.first));
    sendList(getDriver(), request, names);
}

void Device::processRestGetDpList(rest::RestRequest& request)
{
    const base::Uri& uri = request.getUri();
    if (Logger::debugOn()) Logger::debug("[Device::processRestGetDpList] Uri: %s\n", LogText::excerpt(uri).c_str());
    // One handler serves both lists. For the isCpList form the loop drops the entries whose isCp
    // is false; for the other form it keeps them all.
    const bool onlyCps = UriUtils::isCpList(uri);
    json::Value names(json::JT_Array);
    // An unknown block yields an empty list, unlike processRestGetFb, which answers 404 for it.
    if (Fb* fb = getFb(uri))
        for (const auto& entry : fb->getDps())
            if (!onlyCps || entry.second->isCp()) names.append(json::Value(entry.first));
    sendList(getDriver(), request, names);
}

void Device::processRestGetFb(rest::RestRequest& request)
{
    if (Fb* fb = getFb(request.getUri()))
        fb->processRestGet(request);
    else
        answer(getDriver(), request, 404);
}

void Device::processRestGetDp(rest::RestRequest& request)
{
    if (Dp* dp = getDp(request.getUri()))
        dp->processRestGet(request);
    else
        answer(getDriver(), request, 404);
}

// ---------------------------------------------------------------- PUT and DELETE

void Device::processRestPutFragment(rest::RestRequest& request)
{
    // A true result means the request was dealt with there, so the branches below see just what
    // putMeta left alone.
    if (FieldRest::putMeta(*this, request, DT_Device, "Device")) return;
    const base::Uri& uri = request.getUri();
    // The depth is not tested here: processRestPutFb itself separates the whole map, one block and
    // a URI inside a block.
    if (UriUtils::isFb(uri)) {
        if (Logger::debugOn()) Logger::debug("[Device::processRestPutFragment] FB\n");
        processRestPutFb(request);
    } else if (UriUtils::isExtension(uri)) {
        getImplBase()->processRestPutExtension(request);
    } else {
        if (Logger::debugOn())
            Logger::debug("[Device::processRestPutFragment] cannot handle uri: %s\n", LogText::excerpt(uri).c_str());
        // Thrown rather than answered, so the status sent to the host is up to whoever catches it.
        throw RestError::unexpectedUri;
    }
}

void Device::processRestDeleteFragment(rest::RestRequest& request)
{
    const base::Uri& uri = request.getUri();
    // Status is tested ahead of the meta branches, so a status URI gets its own handler even where
    // isMeta matches it too.
    if (UriUtils::isMetaStatus(uri)) {
        if (Logger::debugOn()) Logger::debug("[Device::processRestDeleteFragment] status\n");
        processRestDeleteStatus(request);
    } else if (UriUtils::isMeta(uri) && segments(uri) == 3) {
        // The whole meta carries the device's id and is refused. A deeper meta URI reaches the
        // next branch and removes just the part it names.
        Logger::warning("cannot delete device's meta object %s\n", LogText::excerpt(uri).c_str());
        throw RestError::cannotProcessFragment;
    } else if (UriUtils::isMeta(uri)) {
        if (Logger::debugOn()) Logger::debug("[Device::processRestDeleteFragment] meta fragment\n");
        processRest_MetaFragment(request);
    } else if (UriUtils::isFb(uri)) {
        processRestDeleteFb(request);
    } else if (UriUtils::isExtension(uri)) {
        getImplBase()->processRestDeleteExtension(request);
    } else {
        if (Logger::debugOn())
            Logger::debug("[Device::processRestDeleteFragment] cannot handle uri: %s\n", LogText::excerpt(uri).c_str());
        throw RestError::unexpectedUri;
    }
}

void Device::processRestPutFb(rest::RestRequest& request)
{
    schema::Device* cfg = cfgQuiet();
    if (!cfg) throw RestError::noConfig;
    const base::Uri& uri = request.getUri();
    // A copy, not a reference into the request: the URI may be rewritten below while the name is
    // still needed.
    const std::string name = UriUtils::getFbId(uri);
    if (name.empty()) {
        if (Logger::debugOn()) Logger::debug("[Device::processRestPutFb] all FBs <<GENERIC>>\n");
        // Checked before anything goes: a body that is no map of function blocks
        // changes nothing.
        const rest::RestRequest& constRequest = request;
        const json::Value& body = constRequest.getBody();
        schema::Device::FbMap trial;
        base::JsonParsingStack stack;
        // The parse goes into a trial map that is thrown away. It shows that the body converts
        // before cleanupFbs and the real update touch live objects.
        if (!FieldRest::isObjectOfObjects(body) || !trial.fromJson(body, stack)) throw RestError::cannotConvert;
        std::set<std::string> keep;
        // For a body with the members a and d on a device that has a, b and c, keep holds a and d.
        for (const auto& member : body.getPropertyMap()) keep.insert(member.first);
        cleanupFbs(keep);
        // The update rebuilds the map; the blocks keep their fragments until they follow.
        if (cfg->hasFb())
            for (auto it = cfg->getFb().begin(); it != cfg->getFb().end(); ++it) {
                Fb* fb = getFbByName(it->first);
                // Skips entries with no fragment, no live block, or a block that points to some
                // other fragment. In these cases no live block depends on the map's pointer.
                if (!it->second || !fb || fb->getCfg() != it->second) continue;
                // Ownership of the fragment the block still uses moves here, and the map gets a
                // clone. The update may then free or replace its map entries without leaving the
                // block with a dangling pointer.
                _retiredFbs[it->first].reset(it->second);
                it->second = it->second->clone();
            }
        processRest_GenericFragment(request);
        // The check runs at every log level, but its result decides just the log line; the request
        // counts as handled either way.
        if (!checkConstraints(this) && Logger::debugOn())
            Logger::debug("[Device::processRestPutFb] constraints check failed: %s\n", LogText::excerpt(uri).c_str());
        return;
    }
    Fb* fb = getFbByName(name);
    if (fb) {
        // A URI below an existing block belongs to that block, including its meta at five
        // segments. Four segments mean that the whole block is replaced.
        if (segments(uri) != 4) {
            fb->processRestPutFragment(request);
            return;
        }
        // The cast gives null both for a missing object and for one of another class; either is
        // refused before anything changes.
        const auto* body = dynamic_cast<const DeviceFb*>(request.getBodyAsSchemaObj());
        if (!body || !FieldRest::isObjectBody(request)) throw RestError::cannotConvert;
        // The request keeps its own object, so the configuration needs a copy that outlives the
        // request.
        DeviceFb* copy = body->clone();
        setCfgChanged(true);
        // The old fragment goes only once the block and its data points have left it.
        std::unique_ptr<DeviceFb> old = replaceFbFragment(name, copy);
        _impl->setFbInOrigin(name, copy);
        updateFb(false, *fb, copy);
        return;
    }
    // A body M sent to the five-part meta URI becomes an object with M under str_meta, and the URI
    // is cut to the block's four parts. The body is evaluated again because the code below reads
    // it as a schema object.
    if (UriUtils::isFbMeta(uri) && segments(uri) == 5) {
        // A meta of a block not yet there makes the block with that meta.
        const rest::RestRequest& constRequest = request;
        json::Value wrapped(json::JT_Object);
        wrapped[UriUtils::str_meta] = constRequest.getBody();
        request.setUri(UriUtils::cutToFbId(uri));
        request.swapBody(wrapped);
        request.evaluateJson(true);
    }
    // Reads the URI afresh, since it may just have been cut. Other deep URIs into a block that
    // does not exist end here, as there is nothing to apply them to.
    if (segments(request.getUri()) != 4) throw RestError::cannotProcessFragment;
    const auto* body = dynamic_cast<const DeviceFb*>(request.getBodyAsSchemaObj());
    if (!body || !FieldRest::isObjectBody(request)) throw RestError::cannotConvert;
    // The unique_ptr owns the copy until the block is accepted, so a refusal or an exception from
    // addNewFb frees it.
    std::unique_ptr<DeviceFb> copy(body->clone());
    if (!addNewFb(name, copy.get())) throw RestError::notAccepted;
    setCfgChanged(true);
    // Ownership leaves the pointer once addNewFb has said yes. The block already refers to this
    // same object, so it must be this one, not another clone, that enters the configuration.
    DeviceFb* stored = copy.release();
    // The returned owner is not kept, so a fragment that was stored under this name before is
    // freed at once.
    replaceFbFragment(name, stored);
    _impl->setFbInOrigin(name, stored);
}

void Device::processRestDeleteFb(rest::RestRequest& request)
{
    schema::Device* cfg = cfgQuiet();
    if (!cfg) throw RestError::noConfig;
    const base::Uri& uri = request.getUri();
    const std::string name = UriUtils::getFbId(uri);
    if (name.empty()) {
        deleteFbs();
        // The host removed them: nothing to tell it.
        if (schema::Device* origin = getCfgOrigin()) origin->clearFb();
        return;
    }
    auto it = _fbs.find(name);
    if (it == _fbs.end()) {
        // A block that is not there is answered with 404 rather than thrown, and the configuration
        // stays as it was.
        answer(getDriver(), request, 404);
        return;
    }
    // Deleting a block's whole meta counts as deleting the block. Other URIs inside it are left to
    // the block at the end.
    if ((UriUtils::isFb(uri) && segments(uri) == 4) || UriUtils::isWholeFbMeta(uri)) {
        // The live block goes before its fragment is erased, because it points into the
        // configuration. The iterator must not be used after this call.
        deleteFb(it);
        setCfgChanged(true);
        if (cfg->hasFb()) cfg->getFb().erase(name);
        // Fragments set aside by an earlier PUT of the whole map may still have been in use by a
        // block, so they are released after the block is gone.
        releaseRetiredFbs();
        _impl->setFbInOrigin(name, nullptr);
        answer(getDriver(), request, 200);
        return;
    }
    it->second->processRestDeleteFragment(request);
}

// ---------------------------------------------------------------- propagation and origin

void Device::propagateChanges()
{
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[Device::propagateChanges][%lld]\n", static_cast<long long>(getId()));
    // The base class handles the parts common to documents first, then the device's own
    // implementation follows.
    Document::propagateChanges();
    _impl->propagateChanges();
}

// Creates what is missing: a block the origin lacks gets an empty fragment. The result is null
// just when there is no origin or the block has no id.
DeviceFb* Device::getFbOrigin(const Fb& fb)
{
    schema::Device* origin = getCfgOrigin();
    const std::string& name = getFbId(fb);
    if (!origin || name.empty()) return nullptr;
    // A reference into the map, so the new fragment is stored there as well as returned, and the
    // caller must not delete it.
    DeviceFb*& slot = origin->getFb()[name];
    if (!slot) slot = new DeviceFb();
    return slot;
}

// The read-only form adds nothing to the origin. It returns null for an unknown block and also for
// an entry whose pointer is null.
const DeviceFb* Device::getFbOrigin(const Fb& fb) const
{
    const schema::Device* origin = getCfgOrigin();
    const std::string& name = getFbId(fb);
    if (!origin || name.empty() || !origin->hasFb()) return nullptr;
    auto it = origin->getFb().find(name);
    return it == origin->getFb().end() ? nullptr : it->second;
}

void Device::applyDatChangesToOrigin(Dp& dp)
{
    if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[Device::applyDpChangesToOrigin]\n");
    Fb* fb = dp.getFb();
    // A data point without a block has no place in the origin and is skipped, as is one whose
    // block getFbOrigin cannot place.
    DeviceFb* origin = fb ? getFbOrigin(*fb) : nullptr;
    if (origin) fb->applyDatChangesToOrigin(dp, *origin);
}

void Device::applyDpChangesToOrigin(Dp& dp)
{
    if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[Device::applyDpChangesToOrigin]\n");
    Fb* fb = dp.getFb();
    DeviceFb* origin = fb ? getFbOrigin(*fb) : nullptr;
    if (origin) fb->applyDpChangesToOrigin(dp, *origin);
}

void Device::applyFbChangesToOrigin(Fb& fb)
{
    if (Logger::debugOn()) Logger::debug("[Device::applyFbChangesToOrigin]\n");
    schema::Device* origin = getCfgOrigin();
    const std::string& name = getFbId(fb);
    if (!origin || name.empty()) return;
    // The whole fragment is replaced by a clone, so later edits to the live one do not show in the
    // origin. A block without configuration leaves its name there with a null pointer.
    DeviceFb*& slot = origin->getFb()[name];
    delete slot;
    slot = fb.getCfg() ? fb.getCfg()->clone() : nullptr;
    if (Logger::debugOn())
        Logger::debug("[Device::applyFbChangesToOrigin] '%s' updated\n", LogText::excerpt(name).c_str());
}

// ---------------------------------------------------------------- constraints

bool checkConstraints(const Device* device)
{
    const bool debug = Logger::debugOn();
    // Returns false in every case, so a caller can log and fail in one expression. The level is
    // read once, and with debug off the checks still run silently.
    auto failed = [debug](const char* format, auto... args) {
        // A message without arguments is printed through %s, which keeps the format a literal when
        // there is nothing to fill in.
        if constexpr (sizeof...(args) == 0) {
            if (debug) Logger::debug("%s", format);
        } else {
            if (debug) Logger::debug(format, args...);
        }
        return false;
    };
    if (!device) return failed("[CONSTRAINT FAILED] device is null\n");
    const schema::Device* cfg = device->getCfg();
    if (!cfg) return failed("[CONSTRAINT FAILED] dev-schema is null\n");
    if (!cfg->getMeta()) return failed("[CONSTRAINT FAILED] dev-meta is null\n");
    const long id = cfg->getMeta()->getId();
    const schema::Device::FbMap& map = cfg->getFb();
    // Equal counts matter for the loop below: with three blocks and three entries, finding each
    // live name in the map also proves that no entry is left over.
    if (device->getFbs().size() != map.size())
        return failed("[CONSTRAINT FAILED] [%ld] dev fb count mismatch (%ld != %ld)\n", id,
                      static_cast<long>(device->getFbs().size()), static_cast<long>(map.size()));
    // From here a failure does not end the check. Nothing sets ok back to true, and one run logs
    // the mismatches of all blocks.
    bool ok = true;
    for (const auto& entry : device->getFbs()) {
        const std::string fbName = LogText::excerpt(entry.first);
        const char* fbText = fbName.c_str();
        const Fb* fb = entry.second;
        if (!fb) {
            ok = failed("[CONSTRAINT FAILED] [%ld][%s] fb is null\n", id, fbText);
            continue;
        }
        if (!fb->getCfg()) {
            ok = failed("[CONSTRAINT FAILED] [%ld][%s] schema at fb is null\n", id, fbText);
            continue;
        }
        auto found = map.find(entry.first);
        if (found == map.end()) {
            ok = failed("[CONSTRAINT FAILED] [%ld][%s] fb-schema not found\n", id, fbText);
            continue;
        }
        if (!found->second) {
            ok = failed("[CONSTRAINT FAILED] [%ld][%s] fb-schema is null\n", id, fbText);
            continue;
        }
        // Identity is compared, not content. An equal copy fails too, because changes made through
        // the block would then not reach the configuration.
        if (found->second != fb->getCfg()) {
            ok = failed("[CONSTRAINT FAILED] [%ld][%s] fb-schema pointers differ\n", id, fbText);
            continue;
        }
        // Data points are checked from the live side: each must have its entry, but an entry
        // without a live data point is not reported.
        const DeviceFb::DpMap& dps = found->second->getDp();
        for (const auto& dpEntry : fb->getDps()) {
            const std::string dpName = LogText::excerpt(dpEntry.first);
            const char* dpText = dpName.c_str();
            const Dp* dp = dpEntry.second;
            if (!dp) {
                ok = failed("[CONSTRAINT FAILED] [%ld][%s][%s] dp is null\n", id, fbText, dpText);
                continue;
            }
            if (!dp->getCfg()) {
                ok = failed("[CONSTRAINT FAILED] [%ld][%s][%s] schema at dp is null\n", id, fbText, dpText);
                continue;
            }
            auto dpFound = dps.find(dpEntry.first);
            if (dpFound == dps.end())
                ok = failed("[CONSTRAINT FAILED] [%ld][%s][%s] dp-schema not found\n", id, fbText, dpText);
            else if (!dpFound->second)
                ok = failed("[CONSTRAINT FAILED] [%ld][%s][%s] dp-schema is null\n", id, fbText, dpText);
            else if (dpFound->second != dp->getCfg())
                ok = failed("[CONSTRAINT FAILED] [%ld][%s][%s] dp-schema pointers differ\n", id, fbText, dpText);
        }
    }
    return ok;
}

} // namespace driver
} // namespace kest
