/*
 * Keeps a document's configuration, applies host requests to it and sends its changes back. The
 * host write handlers mark the document changed, demand a configuration with meta, copy it in
 * beforeUpdate, edit it, and bring the origin or snapshot in step before afterUpdate. That last
 * step lets the hooks compare with the copy, renews the subscriptions and drops the copy. commit
 * later sends either the whole document or the differences and clears the flag; origin,
 * credentials and the sends themselves sit behind _impl.
 */
#include "kest/driver/Document.h"

#include "kest/base/Credentials.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/driver/Command.h"
#include "kest/driver/Device.h"
#include "kest/driver/DocumentImpl.h"
#include "kest/driver/Driver.h"
#include "kest/driver/DriverImpl.h"
#include "kest/driver/RelatedObjectTable.h"
#include "kest/driver/RestError.h"
#include "kest/json/Value.h"
#include "kest/rest/RestRequest.h"
#include "kest/schema/Device.h"
#include "kest/schema/SchemaKeys.h"
#include "kest/schema/Service.h"
#include "kest/schema/fragment/Credentials.h"
#include "kest/util/JsonUtils.h"
#include "kest/util/SchemaUtil.h"
#include "kest/util/StringUtils.h"
#include "kest/util/UriUtils.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace kest {
namespace driver {

using base::Logger;
using base::LogText;
using schema::SchemaKeys;
using util::UriUtils;

const std::string Document::str_SYS = "sys";
const std::string Document::str_maintenance = "maintenance";
// This is a command name, while user, password and persistent are keys of that command's
// arguments.
const std::string Document::str_authenticate = "authenticate";
const std::string Document::str_user = "user";
const std::string Document::str_password = "password";
const std::string Document::str_persistent = "persistent";
const std::string Document::str_true = "true";
const std::string Document::str_link = "link";
const std::string Document::str_host = "host";

namespace {

// Has static lifetime because getType returns a reference to it. It also serves as the empty
// sub-path for calls that work from the root.
const std::string sEmpty;
const std::string sMetaLinkPrefix = "meta/link/";
const std::string sMetaHostSuffix = "/meta/host";

} // namespace

Document::Document() : _impl(new DocumentImpl(*this)), _commands(this) {}

Document::~Document()
{
    // Drops the subscriptions held under this document's RID, so the table does not go on serving
    // a document that is gone.
    if (_driver) _driver->getRelatedObjectTable().removeAll(getRID());
}

// ---------------------------------------------------------------- hooks

void Document::onCredentialsUpdate() {}
void Document::onCredentialsDelete() {}
void Document::onAuthenticate(const base::Credentials&) {}
void Document::setCfgChanged(bool changed) { _cfgChanged = changed; }

// Has an answer just while _cfgOld exists, which is from beforeUpdate until afterUpdate drops it.
// Outside that time it returns false.
bool Document::hasChanged()
{
    if (!_cfgOld) return false;
    // Both sides are cloned because stripCfgForCompare changes what it is given; the live
    // configuration and the old copy must stay whole.
    std::unique_ptr<schema::Object> now(_cfg ? _cfg->clone() : nullptr);
    std::unique_ptr<schema::Object> before(_cfgOld->clone());
    if (now) stripCfgForCompare(*now);
    stripCfgForCompare(*before);
    const bool changed = !util::JsonUtils::equals(now.get(), before.get());
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[Document::hasChanged] ->%s\n", changed ? "T" : "F");
    return changed;
}

void Document::inheritProperties(const schema::Object&) {}
void Document::inheritPropertiesToTemplate(schema::Object&) const {}
void Document::beforeCommandUpdate(Command&, const Command*) {}
// By default a finished update is simply passed on as onCommand, so an override that does not call
// this one also cuts off onCommand.
void Document::afterCommandUpdate(Command& command) { onCommand(command); }

void Document::onCommand(Command& command)
{
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[Document::onCommand] '%s'\n", LogText::excerpt(command.getName()).c_str());
}

void Document::onCommandDelete(Command&) {}
void Document::onCommandTimer(CmdTableWrapper&) {}

void Document::afterServiceCommand(Command& command)
{
    // The authenticate command is handled by the document itself and never reaches
    // onServiceCommand.
    if (command.getName() == str_authenticate)
        authenticate(command);
    else
        onServiceCommand(command);
}

void Document::onServiceCommand(Command&) {}
void Document::onRelatedObjectUpdate(const std::string&, const std::string&, const base::JsonSchema&) {}
void Document::onRelatedObjectDelete(const std::string&, const std::string&) {}
void Document::stripCfgForCompare(schema::Object&) {}

void Document::propagateChanges()
{
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[Document::propagateChanges][%lld]\n", static_cast<long long>(getRID()));
    _impl->propagateChanges();
}

// Builds the complete set of wanted subscriptions, path to URL, without subscribing. The caller
// passes a map, and entries already in it under other paths stay.
void Document::getRelatedObjects(RelatedObjects& related)
{
    const schema::Object::Meta* meta = getMeta();
    if (!meta) return;
    const bool debug = Logger::_logLevel >= Logger::DEBUG;
    for (const auto& link : meta->getLink()) {
        const std::string path = sMetaLinkPrefix + link.first;
        related[path] = link.second;
        if (debug)
            Logger::debug("[Document::getRelatedObjects] subscribe to '%s' '%s'\n", LogText::excerpt(path).c_str(),
                          LogText::excerpt(link.second).c_str());
        if (!_driver) continue;
        // The link may lead to something not cached or not a service; the cast then gives null and
        // no host entry is made.
        const auto* service =
            dynamic_cast<const schema::Service*>(_driver->getRelatedObjectTable().getCached(link.second));
        const schema::Service::Meta* serviceMeta = service ? service->getMeta() : nullptr;
        const std::string* host = serviceMeta ? serviceMeta->getHost() : nullptr;
        // For a link named a this adds a second entry, meta/link/a/meta/host, next to meta/link/a.
        // It depends on the service being cached, so it can appear on a later pass.
        if (host && !host->empty()) related[path + sMetaHostSuffix] = *host;
    }
}

void Document::subscribeToRelatedObject(const std::string& linkPath, const std::string& url)
{
    if (_driver) _driver->getRelatedObjectTable().subscribe(getRID(), linkPath, sEmpty, url);
}

void Document::unsubscribeFromRelatedObject(const std::string& linkPath)
{
    if (_driver) _driver->getRelatedObjectTable().unsubscribe(getRID(), linkPath, sEmpty);
}

void Document::updateRelatedObjectSubscription()
{
    if (!_driver) {
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("[Document::updateRelatedObjectSubscription] no driver : %lld\n",
                          static_cast<long long>(getRID()));
        return;
    }
    RelatedObjects related;
    getRelatedObjects(related);
    // The table gets the full set and not a difference, so links that have gone need no separate
    // unsubscribe here.
    _driver->getRelatedObjectTable().updateSubscriptions(getRID(), related);
}

// Guards links against URLs the driver cannot resolve: such a link goes back to the URL it had in
// the previous configuration.
void Document::inheritLinkProperties(const schema::Object& previous)
{
    const bool debug = Logger::_logLevel >= Logger::DEBUG;
    if (debug) Logger::debug("[Document::inheritLinkProperties] Id: %d\n", getId());
    setCfgChanged(true);
    schema::Object::Meta* meta = _cfg ? _cfg->getMeta() : nullptr;
    const schema::Object::Meta* before = previous.getMeta();
    if (!meta || !_driver) return;
    for (auto& link : meta->getLink()) {
        const base::Uri uri(link.second);
        const std::string& id = UriUtils::getDocumentId(uri);
        if (debug)
            Logger::debug("[Document::inheritLinkProperties] Id: %d, link: %s, url: %s, Uri: %s\n", getId(),
                          LogText::excerpt(link.first).c_str(), LogText::excerpt(link.second).c_str(),
                          LogText::excerpt(uri.toString()).c_str());
        // The new URL stays if its id belongs to a document the driver knows or if the URL is
        // cached. Suppose link a led to U1 and now leads to U2: with U2 unknown on both counts it
        // returns to U1, while a link with no earlier entry keeps U2.
        if (_driver->getImpl()->getDocType(id) != DT_invalid) continue;
        if (_driver->getRelatedObjectTable().isCached(link.second)) continue;
        if (!before) continue;
        auto old = before->getLink().find(link.first);
        if (old == before->getLink().end()) continue;
        if (debug)
            Logger::debug("[Document::inheritLinkProperties] Id: %d, Set link: %s from: %s to: url: %s\n", getId(),
                          LogText::excerpt(link.first).c_str(), LogText::excerpt(link.second).c_str(),
                          LogText::excerpt(old->second).c_str());
        link.second = old->second;
    }
}

// ---------------------------------------------------------------- authentication

void Document::authenticate(Command& command)
{
    // A command without a body has nothing to authenticate, but it is still answered at the end.
    schema::fragment::Cmd* cmd = command.getCmdChangeable();
    if (cmd) {
        cmd->setProcessingState(schema::fragment::Cmd::PS_Done);
        schema::fragment::Cmd::Arg& arg = cmd->getArg();
        auto user = arg.find(str_user);
        auto password = arg.find(str_password);
        auto persistent = arg.find(str_persistent);
        const bool hasUser = user != arg.end();
        const bool hasPassword = password != arg.end();
        // Just the exact text true counts; a missing argument or another spelling means that
        // nothing is stored.
        const bool isPersistent = persistent != arg.end() && persistent->second == str_true;
        // Only a device keeps the credentials in its document.
        schema::Device::Meta* deviceMeta = nullptr;
        // The static cast relies on a Device holding a schema::Device as its configuration.
        if (_cfg && dynamic_cast<Device*>(this)) deviceMeta = static_cast<schema::Device*>(_cfg.get())->getMeta();
        // Copies the values before the secret arguments are erased, because the iterators found
        // above may then be invalid. From here on the code uses the copies and the two flags.
        const base::Credentials credentials(hasUser ? user->second : std::string(),
                                            hasPassword ? password->second : std::string());
        // The answer goes back to the host and, in the persistence mode, into its store:
        // it must carry no password or key.
        std::vector<std::string> secrets;
        // The keys are collected first, since erasing inside the loop would invalidate the
        // iterator it runs on.
        for (const auto& entry : arg)
            if (LogText::isSecretKey(entry.first)) secrets.push_back(entry.first);
        for (const std::string& key : secrets) arg.erase(key);
        if (isPersistent) {
            // Old credentials go in both persistent cases, so new ones never mix with what was
            // there.
            _impl->setCredentials(nullptr);
            // Neither user nor password is the request to forget. One of the two is enough to
            // store, with the other left empty.
            if (!hasUser && !hasPassword) {
                if (deviceMeta && deviceMeta->hasCredentials()) {
                    setCfgChanged(true);
                    deviceMeta->clearCredentials();
                }
                onCredentialsDelete();
            } else {
                if (deviceMeta) {
                    setCfgChanged(true);
                    auto* stored = new schema::fragment::Credentials();
                    stored->setUser(credentials.user);
                    // The document records whether a password was given, not the password; the
                    // real value goes to _impl alone.
                    stored->setPassword(hasPassword);
                    deviceMeta->setCredentials(stored);
                }
                _impl->setCredentials(&credentials);
                onCredentialsUpdate();
            }
        } else {
            // Without persistence the credentials live just for this call: the hook must use them
            // now, and those already stored stay.
            onAuthenticate(credentials);
        }
    }
    if (_driver) _driver->sendServiceCommandResponse(command);
}

// ---------------------------------------------------------------- life cycle

void Document::afterCreate()
{
    // onCreate runs first, so links it adds or changes are covered by the subscription that
    // follows.
    onCreate();
    updateRelatedObjectSubscription();
}

// Must come before any edit of the configuration, since this copy is what hasChanged and the
// inherit hooks compare with.
void Document::beforeUpdate() { populateCfgOld(); }

// The order counts. Inheriting can restore link URLs and onUpdate may change more, so
// subscriptions are renewed after both, and the old copy goes last because the hooks may still
// read it.
void Document::afterUpdate()
{
    if (_cfgOld) {
        inheritProperties(*_cfgOld);
        inheritLinkProperties(*_cfgOld);
    }
    onUpdate();
    updateRelatedObjectSubscription();
    deleteCfgOld();
}

void Document::beforeDelete()
{
    // Removes the entry that inheritLinkProperties looks up through getDocType, so links to this
    // id no longer count as known. It happens before onDelete.
    if (_driver) _driver->getImpl()->removeDocType(util::StringUtils::toString(getId()));
    onDelete();
}

// Sends at most once per call: the whole document on request or when no origin exists to compare
// with, otherwise the differences if the flag is set.
void Document::commit()
{
    if (!_cfg) return;
    bool whole = false;
    if (_sendPost) {
        // The request for a whole send is good for one commit and is cleared before the sending
        // starts.
        _sendPost = false;
        whole = true;
    } else if (!_impl->getOrigin()) {
        whole = true;
    } else if (_cfgChanged) {
        propagateChanges();
    }
    // Most documents are unchanged at most commits: no call for a flag that is clear.
    if (_cfgChanged) setCfgChanged(false);
    if (whole) {
        // In this mode the whole meta is sent instead of the whole object, and not before the
        // driver is initialized.
        if (_impl->isCorvex()) {
            if (_impl->isDriverInitialized()) _impl->propagateWholeMeta();
        } else {
            _impl->propagateSchemaObject(_uri, *_cfg, true);
        }
        // After a whole send the current state becomes the new basis, so later commits can send
        // differences.
        _impl->populateCfgOld();
    }
    // Commands have their own changes and are committed even when the document itself has none.
    if (!_commands.getCommands().empty()) _commands.commit();
}

// ---------------------------------------------------------------- configuration

int32_t Document::getId() const
{
    // A missing meta gives -1, the same value the handlers below treat as no id.
    const schema::Object::Meta* meta = getMeta();
    return meta ? meta->getId() : -1;
}

const std::string& Document::getType() const
{
    const schema::Object::Meta* meta = getMeta();
    return meta ? meta->getType() : sEmpty;
}

// Sets the flag before handing out the pointer, because edits made through it cannot be seen here.
// Code that just reads should not use it, or the next commit propagates for nothing.
schema::Object* Document::getCfgChangeable()
{
    setCfgChanged(true);
    return _cfg.get();
}

schema::Object* Document::getCfgOrigin() { return _impl->getOrigin(); }
const schema::Object* Document::getCfgOrigin() const { return _impl->getOrigin(); }

const schema::Object::Meta* Document::getMeta() const { return _cfg ? _cfg->getMeta() : nullptr; }

schema::Object::Meta* Document::getMetaChangeable()
{
    // Without a configuration nothing can change, so the flag stays as it is, unlike in
    // getCfgChangeable.
    if (!_cfg) return nullptr;
    setCfgChanged(true);
    return _cfg->getMeta();
}

bool Document::isCfgClass(const schema::Object&) const { return true; }

// Takes ownership of cfg in every case. A refused object is deleted here, so the caller must not
// touch it afterwards; null drops the current configuration, and passing the current pointer again
// leaves it in place.
void Document::setCfg(schema::Object* cfg, bool snapshot)
{
    if (cfg && cfg != _cfg.get()) {
        if (!isCfgClass(*cfg)) {
            Logger::error("[Document::setCfg] configuration of another class refused (id %d)\n", getId());
            delete cfg;
            return;
        }
        _cfg.reset(cfg);
    } else if (!cfg) {
        _cfg.reset();
    }
    if (snapshot) _impl->populateCfgOld();
}

// A deep copy, so edits to the configuration leave it untouched. Without a configuration the old
// copy is cleared as well.
void Document::populateCfgOld() { _cfgOld.reset(_cfg ? _cfg->clone() : nullptr); }
void Document::deleteCfgOld() { _cfgOld.reset(); }
bool Document::checkObjIdChanged(int32_t id) const { return id != getId(); }

const Document::Extension* Document::getExtensionObj() const { return _cfg ? _cfg->getExtension() : nullptr; }

Document::Extension* Document::getExtensionObjChangeable()
{
    setCfgChanged(true);
    return _cfg ? _cfg->getExtension() : nullptr;
}

Document::Extension* Document::ensureExtensionObj()
{
    if (!_cfg) return nullptr;
    setCfgChanged(true);
    // Called without a test for an existing extension, so that the pointer returned next is there
    // to be filled.
    _cfg->addExtension();
    return _cfg->getExtension();
}

void Document::clearExtension(const std::string& key)
{
    setCfgChanged(true);
    if (_cfg && _cfg->getExtension()) _cfg->getExtension()->erase(key);
}

bool Document::getLink(const std::string& name, std::string& url) const { return getLinkFromObject(_cfg.get(), name, url); }

// On false the url argument keeps its former value, so callers must look at the result first.
bool Document::getLinkFromObject(const schema::Object* cfg, const std::string& name, std::string& url)
{
    const schema::Object::Meta* meta = cfg ? cfg->getMeta() : nullptr;
    if (!meta) return false;
    auto it = meta->getLink().find(name);
    if (it == meta->getLink().end()) return false;
    url = it->second;
    return true;
}

// Looks for the tag below sys, so tag a is searched as sys/a. A path the tag helper rejects as
// invalid counts as not set rather than as an error.
bool Document::hasSysTag(const schema::Object* cfg, const std::string& tag)
{
    const schema::Object::Meta* meta = cfg ? cfg->getMeta() : nullptr;
    if (!meta) return false;
    try {
        return util::SchemaUtil::hasDeepTag(meta->getTag(), str_SYS + "/" + tag);
    } catch (const std::invalid_argument&) {
        return false;
    }
}

bool Document::setSysTag(schema::Object* cfg, const std::string& tag, bool set)
{
    schema::Object::Meta* meta = cfg ? cfg->getMeta() : nullptr;
    // A tag already in the wanted state returns false, so true means that something really
    // changed.
    if (!meta || hasSysTag(cfg, tag) == set) return false;
    const std::string path = str_SYS + "/" + tag;
    if (set)
        util::SchemaUtil::setDeepTag(meta->getTag(), path);
    else
        util::SchemaUtil::removeDeepTag(meta->getTag(), path);
    return true;
}

bool Document::hasSysTag(const std::string& tag) const { return hasSysTag(_cfg.get(), tag); }

bool Document::setSysTag(const std::string& tag, bool set)
{
    // The flag is set here whether or not the tag changes, while the static form, which has no
    // document, cannot set it.
    setCfgChanged(true);
    return setSysTag(_cfg.get(), tag, set);
}

bool Document::setStatus(const std::string& name, bool value)
{
    schema::Object::Meta* meta = _cfg ? _cfg->getMeta() : nullptr;
    if (!meta) return false;
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[Document::setStatus] id=%d : %s -> %s\n", getId(), LogText::excerpt(name).c_str(),
                      value ? "set" : "delete");
    // An empty name or a flag already at this value ends here, before the changed flag is touched.
    // Setting the same status twice therefore returns true once.
    if (name.empty() || util::SchemaUtil::isStatus(meta->getStatus(), name, value)) return false;
    setCfgChanged(true);
    util::SchemaUtil::setStatus(meta->getStatus(), name, value);
    return true;
}

void Document::updateStatus(const std::string& name, bool value)
{
    // Sends at once, without waiting for commit, but just on a real change, so repeated calls do
    // not flood the host.
    if (setStatus(name, value)) propagateStatus(name);
}

void Document::setMaintenanceStatus(bool maintenance)
{
    // The member follows the call even when there is no configuration to hold the status.
    _maintenance = maintenance;
    updateStatus(str_maintenance, maintenance);
}

const base::Credentials* Document::getCredentials() const { return _impl->getCredentials(); }

// ---------------------------------------------------------------- sends

void Document::propagateStatus(const std::string& name) { _impl->propagateStatus(name); }
void Document::propagateWholeStatus() { _impl->propagateWholeStatus(); }
void Document::propagateWholeMeta() { _impl->propagateWholeMeta(); }
void Document::propagateWholeExtension() { _impl->propagateWholeExtension(); }
void Document::propagateWholeDoc() { _impl->propagateWholeDoc(); }
void Document::propagateCommand(Command& command) { _impl->propagateCommand(command); }
void Document::propagateWholeCommand() { _impl->propagateWholeCommand(); }
void Document::propagateCmdProperty(Command& command, const std::string& property)
{
    _impl->propagateCmdProperty(command, property);
}

// ---------------------------------------------------------------- host requests

namespace {

// Where a handler finds the document without configuration.
void requireCfg(const schema::Object* cfg, const char* logLine)
{
    // A configuration without meta is as unusable as none, since the handlers dereference the meta
    // right after this call.
    if (cfg && cfg->getMeta()) return;
    if (logLine && Logger::_logLevel >= Logger::DEBUG) Logger::debug("%s", logLine);
    throw RestError::noConfig;
}

// Four parts end at the status itself; a fifth part, at index 4, names a single flag.
bool isWholeStatus(const base::Uri& uri) { return uri.getParts().size() == 4 && UriUtils::isMetaStatus(uri); }

const std::string& statusName(const base::Uri& uri)
{
    return uri.getParts().size() > 4 ? uri.getParts()[4] : UriUtils::noValue;
}

} // namespace

void Document::processRestPutStatus(rest::RestRequest& request)
{
    if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[Document::processRestPutStatus]\n");
    setCfgChanged(true);
    requireCfg(_cfg.get(), nullptr);
    const base::Uri& uri = request.getUri();
    const json::Value& body = request.getBody();
    const bool whole = isWholeStatus(uri);
    // One flag: true sets it, false or null clears it; nothing else is a flag.
    if (!whole && !body.isBoolean() && !body.isNull()) throw RestError::cannotConvert;
    // Comes after the body check, so a refused value leaves no old copy behind.
    beforeUpdate();
    schema::Object::Meta::Status& status = _cfg->getMeta()->getStatus();
    if (whole) {
        base::JsonParsingStack stack;
        status.fromJson(body, stack);
    } else if (!statusName(uri).empty()) {
        util::SchemaUtil::setStatus(status, statusName(uri), body.isBoolean() && body.asBool());
    }
    // The host sent this state itself, so the origin takes it over and the next comparison does
    // not report it back.
    _impl->applyStatusChangesToOrigin();
    afterUpdate();
}

void Document::processRestDeleteStatus(rest::RestRequest& request)
{
    setCfgChanged(true);
    requireCfg(_cfg.get(), nullptr);
    beforeUpdate();
    schema::Object::Meta::Status& status = _cfg->getMeta()->getStatus();
    // The same split by depth as in the PUT: four parts clear all flags, a longer URI removes the
    // one it names.
    if (isWholeStatus(request.getUri()))
        status.clear();
    else
        status.erase(statusName(request.getUri()));
    _impl->applyStatusChangesToOrigin();
    afterUpdate();
}

void Document::processRestPutMeta(rest::RestRequest& request)
{
    if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[Document::processRestPutMeta]\n");
    setCfgChanged(true);
    requireCfg(_cfg.get(), "[Document::processRestPutMeta] invalid document (no schema::Object)\n");
    _putResponse = true;
    beforeUpdate();
    schema::Object::Meta& meta = *_cfg->getMeta();
    const json::Value& body = request.getBody();
    // The id is looked up ahead of the full parse, because the move to a new id happens while the
    // meta still holds the old one.
    const json::Value* id = body.isObject() ? body.findProperty(SchemaKeys::str_id) : nullptr;
    const int32_t newId = id && id->isInteger() ? id->asInt32() : -1;
    // True just for an integer id that the driver accepted. The failure branch needs this to know
    // whether there is a move to undo.
    const bool moved = id && id->isInteger() && _driver && _driver->processIdChange(newId, *this);
    // Emptied first, so members missing from the body do not survive: this is a replacement, not a
    // merge.
    meta.clear();
    base::JsonParsingStack stack;
    if (!meta.fromJson(body, stack)) {
        // The meta from before, and the document back at its old id, which the repair
        // of links commits: the half-read meta must not be what it sends.
        const schema::Object::Meta* before = _cfgOld ? _cfgOld->getMeta() : nullptr;
        if (before) meta.assign(*before);
        if (before && moved) {
            // Suppose the document moved from 7 to 9 and the parse then failed. The restored meta
            // says 7, so it is set to 9 to match the move already made, and processIdChange then
            // leads it back to 7.
            meta.setId(newId);
            _driver->processIdChange(before->getId(), *this);
        }
    }
    // An id of -1, or one the document could not move to, gives way to the one it is held under.
    Driver::setIdFromUri(getUri(), _cfg.get());
    _impl->applyMetaChangesToOrigin();
    afterUpdate();
}

// For use between beforeUpdate and afterUpdate. The exception is passed on, so the caller's
// remaining steps, such as updating the origin, do not run.
void Document::applyInUpdate(base::JsonSchema& object, const std::string& subPath, rest::RestRequest& request)
{
    try {
        _impl->applyUrlToSchemaObject(object, subPath, request);
    } catch (...) {
        // The update ends here: no afterUpdate, so the copy taken before it goes now.
        deleteCfgOld();
        throw;
    }
}

// Serves PUT and DELETE alike; the request's method travels with it into the call that applies the
// change.
void Document::processRest_MetaFragment(rest::RestRequest& request)
{
    if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[Document::processRest_MetaFagment]\n");
    setCfgChanged(true);
    requireCfg(_cfg.get(), "[Document::processRest_MetaFagment] invalid document (no schema::Object)\n");
    _putResponse = true;
    beforeUpdate();
    schema::Object::Meta& meta = *_cfg->getMeta();
    const base::Uri& uri = request.getUri();
    // Only a PUT of an integer to the id itself moves the document, and this happens before the
    // value is written into the meta.
    if (UriUtils::isMetaId(uri) && request.getMethod() == rest::PUT && request.getBody().isInteger() && _driver)
        _driver->processIdChange(request.getBody().asInt32(), *this);
    applyInUpdate(meta, SchemaKeys::str_meta, request);
    // An id of -1 is none, and one the document could not move to is another's: it keeps
    // the one it is held under.
    Driver::setIdFromUri(getUri(), _cfg.get());
    // Removing a tag can leave an empty parent, so sys may remain after its last child goes. Other
    // meta URIs do not touch tags and skip this.
    if (UriUtils::isMetaTag(uri)) util::SchemaUtil::reduceEmptyTags(meta.getTag());
    _impl->applyMetaChangesToOrigin();
    afterUpdate();
}

// Works from the root of the configuration with an empty sub-path, so the URI may lead to any part
// of it. Device uses it to PUT the whole map of function blocks.
void Document::processRest_GenericFragment(rest::RestRequest& request)
{
    if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[Document::processRest_GenericFragment]\n");
    setCfgChanged(true);
    requireCfg(_cfg.get(), "[Document::processRest_GenericFragment] invalid document (no schema::Object)\n");
    beforeUpdate();
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[Document::processRest_GenericFragment]>>%s<<\n", request.bodyToLogExcerpt().c_str());
    applyInUpdate(*_cfg, sEmpty, request);
    // The change can lie anywhere, so the full snapshot is taken again, where the status and meta
    // handlers update just their part of the origin.
    _impl->populateCfgOld();
    afterUpdate();
}

} // namespace driver
} // namespace kest
