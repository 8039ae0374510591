/*
 * Sends a document's configuration, status and commands to the host as PUT and DELETE messages,
 * and applies the extension changes the host asks for. The shared state is _origin, the
 * configuration as the host last had it: propagateChanges compares the live configuration with it
 * and sends the parts that differ. Sends of meta, status or extension are followed by a step that
 * brings _origin up to date, so that the next comparison starts from equal sides. Host requests
 * run the other way: a new extension is prepared aside, stored between beforeUpdate and
 * afterUpdate, and copied into _origin so that it is not sent back.
 */
#include "kest/driver/DocumentImpl.h"

#include "kest/base/LogText.h"
#include "kest/driver/Command.h"
#include "kest/driver/DeviceImpl.h"
#include "kest/driver/Document.h"
#include "kest/driver/Driver.h"
#include "kest/driver/RestError.h"
#include "kest/json/Value.h"
#include "kest/rest/RestRequest.h"
#include "kest/schema/Device.h"
#include "kest/schema/SchemaKeys.h"
#include "kest/util/JsonUtils.h"
#include "kest/util/StringUtils.h"
#include "kest/util/UriUtils.h"

#include <exception>
#include <set>

namespace kest {
namespace driver {

using base::Logger;
using base::LogText;
using schema::SchemaKeys;
using schema::fragment::Cmd;
using util::UriUtils;

namespace {

// Lets the comparison in propagateChanges treat a missing object and a missing extension alike:
// both give null.
const schema::Object::Extension* extensionOf(const schema::Object* object)
{
    return object ? object->getExtension() : nullptr;
}

} // namespace

DocumentImpl::DocumentImpl(Document& document) : _document(document) {}
// Document declares _impl ahead of its configuration and command table, so those members are
// already destroyed when this runs and must not be reached through _document.
DocumentImpl::~DocumentImpl() = default;

// Keeps its own copy; null clears what was stored. The copy is made before reset deletes the old
// one, so passing the stored credentials back in works too.
void DocumentImpl::setCredentials(const base::Credentials* credentials)
{
    _credentials.reset(credentials ? new base::Credentials(*credentials) : nullptr);
}

// A document without a driver counts as not being in this mode, so the callers take the other
// branch.
bool DocumentImpl::isCorvex() const
{
    const Driver* driver = _document.getDriver();
    return driver && driver->isInterfaceMode(Driver::DIM_Corvex);
}

bool DocumentImpl::isDriverInitialized() const
{
    const Driver* driver = _document.getDriver();
    return driver && driver->isDriverInitialized();
}

// Works on a copy, so the document's own URI is not lengthened: child of a/b with segment c gives
// a/b/c and leaves a/b as it was.
base::Uri DocumentImpl::child(const base::Uri& uri, const std::string& segment)
{
    base::Uri result(uri);
    result.getParts().push_back(segment);
    return result;
}

base::Uri DocumentImpl::childUri(const std::string& segment) const { return child(_document.getUri(), segment); }

base::Uri DocumentImpl::childUri(const std::string& first, const std::string& second) const
{
    return child(child(_document.getUri(), first), second);
}

// Commands are not addressed below the document's URI but by its meta id. With id 42 and the name
// "x" the parts are tilde, command, "42", command state, "x"; with a null name the last part is
// left off and the URI stands for the whole set of commands. Without a configuration the id part
// is "-1".
base::Uri DocumentImpl::commandUri(const std::string* name) const
{
    base::Uri uri;
    base::Uri::Parts& parts = uri.getParts();
    parts.push_back(UriUtils::str_tilde);
    parts.push_back(UriUtils::str_command);
    parts.push_back(util::StringUtils::toString(_document.getId()));
    parts.push_back(UriUtils::str_command_state);
    if (name) parts.push_back(*name);
    return uri;
}

// ---------------------------------------------------------------- sends

void DocumentImpl::propagateAsRest(const base::Uri& uri, std::unique_ptr<json::Value> body, bool persist)
{
    Driver* driver = _document.getDriver();
    // Without a driver the message is dropped without a log line.
    if (!driver) return;
    // A null body is what selects DELETE. A caller that wants to send an empty value must
    // therefore pass an allocated json::Value, not null.
    rest::RestRequest* message = Driver::createMessage(body ? rest::PUT : rest::DELETE, uri, 200);
    if (body) message->swapBody(*body);
    message->setPersistDB(persist);
    driver->sendMessage(message);
}

void DocumentImpl::propagateSchemaObject(const base::Uri& uri, const base::JsonSchema& object, bool persist)
{
    std::unique_ptr<json::Value> body(new json::Value());
    object.toJson(*body);
    propagateAsRest(uri, std::move(body), persist);
}

void DocumentImpl::propagateChanges()
{
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[DocumentImpl::propagateChanges][%lld]\n", static_cast<long long>(_document.getRID()));
    const schema::Object* cfg = _document.getCfg();
    if (!cfg) return;
    const bool corvex = isCorvex();
    // First commit: there is nothing to compare with yet. The origin is filled before the
    // comparisons below, so they find equal sides and do not send again what goes out here.
    if (!_origin) {
        _origin.reset(cfg->clone());
        if (corvex) {
            if (isDriverInitialized())
                propagateWholeMeta();
            else
                _document.setPutResponse(false);
        } else {
            propagateSchemaObject(_document.getUri(), *cfg, true);
        }
    }
    const schema::Object::Meta* meta = cfg->getMeta();
    const bool metaDiffers = !util::JsonUtils::equals(_origin->getMeta(), meta);
    // In Corvex mode a pending request or response makes the meta go out even when it is
    // unchanged. After a first commit that has just sent it, propagateWholeMeta has cleared both
    // flags, so this does not send it twice.
    if (metaDiffers || (corvex && (_document.getGetRequested() || _document.getPutResponse()))) {
        if (corvex) {
            if (isDriverInitialized())
                propagateWholeMeta();
            else
                _document.setPutResponse(false);
        } else if (meta) {
            propagateSchemaObject(childUri(SchemaKeys::str_meta), *meta, true);
            // propagateWholeMeta updates the origin itself; the direct send above does not, and
            // without this step the same difference would go out at each later commit.
            applyMetaChangesToOrigin();
        }
    }
    if (!corvex) {
        const schema::Object::Extension* now = extensionOf(cfg);
        const schema::Object::Extension* before = extensionOf(_origin.get());
        // The test for either side being present skips documents that have no extension at all. If
        // only the origin has one, the sides differ and propagateWholeExtension sends a DELETE.
        if ((now || before) && !util::JsonUtils::equals(now, before)) propagateWholeExtension();
    }
}

void DocumentImpl::propagateWholeMeta()
{
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[DocumentImpl::propagateWholeMeta]\n");
    const schema::Object* cfg = _document.getCfg();
    const schema::Object::Meta* meta = cfg ? cfg->getMeta() : nullptr;
    if (!meta) return;
    if (isCorvex()) {
        // The one case not persisted is a send that merely answers a request: getRequested true
        // and putResponse false gives false, the other three combinations give true. The flags are
        // cleared further down, so this must be read first.
        const bool persist = _document.getPutResponse() || !_document.getGetRequested();
        propagateSchemaObject(childUri(SchemaKeys::str_meta), *meta, persist);
        applyMetaChangesToOrigin();
    }
    _document.setPutResponse(false);
    _document.setGetRequested(false);
    applyStatusChangesToOrigin();
}

void DocumentImpl::propagateWholeStatus()
{
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[DocumentImpl::propagateWholeStatus]\n");
    const schema::Object* cfg = _document.getCfg();
    const schema::Object::Meta* meta = cfg ? cfg->getMeta() : nullptr;
    if (!meta) return;
    propagateSchemaObject(childUri(SchemaKeys::str_meta, SchemaKeys::str_status), meta->getStatus(), true);
    applyStatusChangesToOrigin();
}

void DocumentImpl::propagateStatus(const std::string& name)
{
    // This mode has no sends for single flags; the whole status map goes out instead, and
    // propagateWholeStatus updates the origin.
    if (isCorvex()) {
        propagateWholeStatus();
        return;
    }
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[DocumentImpl::propagateStatus] %s\n", LogText::excerpt(name).c_str());
    const schema::Object* cfg = _document.getCfg();
    const schema::Object::Meta* meta = cfg ? cfg->getMeta() : nullptr;
    if (!meta) return;
    base::Uri uri = child(childUri(SchemaKeys::str_meta, SchemaKeys::str_status), name);
    auto flag = meta->getStatus().find(name);
    // Absent and false are different states: a flag stored as false is sent as a PUT of false,
    // while a flag missing from the map is sent as a DELETE. The origin is given the same
    // distinction below.
    const bool present = flag != meta->getStatus().end();
    const bool value = present && flag->second;
    if (present)
        propagateAsRest(uri, std::unique_ptr<json::Value>(new json::Value(value)), true);
    else
        propagateDelete(uri);
    applyStatusChangeToOrigin(name, present, value);
}

void DocumentImpl::propagateWholeExtension()
{
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[DocumentImpl::propagateWholeExtension]\n");
    const schema::Object::Extension* extension = extensionOf(_document.getCfg());
    if (extension)
        propagateSchemaObject(childUri(SchemaKeys::str_extension), *extension, true);
    else
        propagateDelete(childUri(SchemaKeys::str_extension));
    // Runs for the DELETE as well, where it clears the origin's extension; otherwise the removal
    // would be found again at the next comparison.
    applyExtensionChangesToOrigin();
}

void DocumentImpl::propagateWholeDoc()
{
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[DocumentImpl::propagateWholeDoc]\n");
    // Before the first commit there is no origin, and nothing is sent.
    if (_origin) propagateSchemaObject(_document.getUri(), *_origin, false);
}

void DocumentImpl::propagateCommand(Command& command)
{
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[DocumentImpl::propagateCommand] Cmd: %s\n", LogText::excerpt(command.getName()).c_str());
    // A command without content sends nothing here, not even a DELETE; propagateCmdProperty is the
    // method that sends the removal.
    if (command.getCmd()) propagateSchemaObject(commandUri(&command.getName()), *command.getCmd(), true);
}

void DocumentImpl::propagateWholeCommand()
{
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[DocumentImpl::propagateWholeCommand]\n");
    // Created as an object, so that a table without commands goes out as a PUT of an empty object.
    std::unique_ptr<json::Value> body(new json::Value(json::JT_Object));
    CommandTable& table = _document.getCommandTable();
    std::set<std::string> names;
    table.getCommandNameSet(names);
    for (const std::string& name : names) {
        Command* command = table.getCommandChangeable(name);
        // The content is checked before the body is indexed, because indexing adds the member: a
        // command without content must not leave an empty entry under its name.
        if (command && command->getCmd()) command->getCmd()->toJson((*body)[name]);
    }
    propagateAsRest(commandUri(nullptr), std::move(body), true);
}

// Sends one part of a command and makes the same change in the command's own origin. The property
// is a path whose first name selects the part; only the result can be followed deeper. A removed
// command becomes a DELETE, and a command without an origin is sent whole.
void DocumentImpl::propagateCmdProperty(Command& command, const std::string& property)
{
    const std::string& name = command.getName();
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[DocumentImpl::propagateCmdProperty] %s\n", LogText::excerpt(name).c_str());
    if (name.empty()) {
        Logger::warning("cannot propagate command with empty name\n");
        return;
    }
    base::Uri uri = commandUri(&name);
    const Cmd* now = command.getCmd();
    if (!now) {
        command.populateCfgOrigin();
        propagateDelete(uri);
        return;
    }
    Cmd* origin = command.getCfgOrigin();
    // With no origin there is no earlier state to change one part of, so the whole command goes
    // out and becomes the origin.
    if (!origin) {
        propagateSchemaObject(uri, *now, true);
        command.populateCfgOrigin();
        return;
    }
    const base::Uri path(property);
    const base::Uri::Parts& names = path.getParts();
    const std::string& first = names.empty() ? UriUtils::noValue : names.front();
    if (first == UriUtils::str_processingState) {
        origin->setProcessingState(now->getProcessingState());
        propagateAsRest(child(uri, first),
                        std::unique_ptr<json::Value>(new json::Value(Cmd::toString(now->getProcessingState()))), true);
    } else if (first == UriUtils::str_lastUpdate) {
        origin->setLastUpdate(now->getLastUpdate());
        propagateAsRest(child(uri, first), std::unique_ptr<json::Value>(new json::Value(now->getLastUpdate())), true);
    } else if (first == UriUtils::str_arg) {
        origin->getArg().assign(now->getArg());
        propagateSchemaObject(child(uri, first), now->getArg(), true);
    } else if (first == UriUtils::str_result) {
        uri = child(uri, first);
        // A result that no longer exists is deleted as a whole, even if the path names something
        // deeper inside it.
        if (!now->hasResult()) {
            origin->clearResult();
            propagateDelete(uri);
            return;
        }
        // Gives the walk below a place to write to. It starts as an empty value and is turned into
        // an object once a name has to be stored in it.
        if (!origin->hasResult()) origin->setResult(json::Value());
        // Follow the names below "result" while both sides have them; the first name the
        // origin lacks is the part that goes out.
        const json::Value* reached = now->getResult();
        json::Value* known = origin->getResult();
        // Take the path result/a/b and a current result of {"a":{"b":1}}. If the origin holds
        // {"a":{}}, the walk passes a, finds b missing and sends 1 to result/a/b. If the origin
        // holds {}, it stops at a and sends {"b":1} to result/a, so that the host is not given a
        // value below a parent it does not have.
        for (size_t i = 1; i < names.size(); ++i) {
            uri = child(uri, names[i]);
            const json::Value* next = reached->isObject() ? reached->findProperty(names[i]) : nullptr;
            // The current result ends here, so the name is removed from the origin and deleted at
            // the host. The URI has already been extended by this name, so the DELETE hits this
            // member and not its parent.
            if (!next) {
                if (known && known->isObject()) known->removeProperty(names[i]);
                propagateDelete(uri);
                return;
            }
            reached = next;
            const bool knownHas = known && known->isObject() && known->hasProperty(names[i]);
            if (!knownHas) {
                if (known) {
                    if (!known->isObject()) known->switchType(json::JT_Object);
                    (*known)[names[i]] = *reached;
                }
                // The missing part has just been stored in the origin. Null tells the code after
                // the loop not to write it a second time.
                known = nullptr;
                break;
            }
            known = known->getProperty(names[i]);
        }
        // Reached when the origin has each name on the path, or when the path is just the result:
        // the value at that place is overwritten.
        if (known) *known = *reached;
        propagateAsRest(uri, std::unique_ptr<json::Value>(new json::Value(*reached)), true);
    } else if (Logger::_logLevel >= Logger::DEBUG) {
        Logger::debug("[DocumentImpl::propagateCmdProperty] unsupported property '%s'\n",
                      LogText::excerpt(property).c_str());
    }
}

// ---------------------------------------------------------------- origin

void DocumentImpl::applyMetaChangesToOrigin()
{
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[DocumentImpl::applyMetaChangesToOrigin]\n");
    const schema::Object* cfg = _document.getCfg();
    schema::Object::Meta* originMeta = _origin ? _origin->getMeta() : nullptr;
    if (originMeta) {
        if (cfg && cfg->getMeta()) originMeta->assign(*cfg->getMeta());
    } else {
        // Without an origin meta there is nothing to assign into, so the whole origin is taken
        // anew from the configuration, not just its meta.
        populateCfgOld();
    }
}

void DocumentImpl::applyStatusChangesToOrigin()
{
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[DocumentImpl::applyStatusChangesToOrigin]\n");
    const schema::Object* cfg = _document.getCfg();
    schema::Object::Meta* originMeta = _origin ? _origin->getMeta() : nullptr;
    if (originMeta) {
        if (cfg && cfg->getMeta()) originMeta->getStatus().assign(cfg->getMeta()->getStatus());
    } else {
        populateCfgOld();
    }
}

// With set true the flag is stored with its value, which may be false; with set false it is erased
// and value is ignored.
void DocumentImpl::applyStatusChangeToOrigin(const std::string& name, bool set, bool value)
{
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[DocumentImpl::applyStatusChangeToOrigin] set=%s value=%s\n", tf(set), tf(value));
    schema::Object::Meta* originMeta = _origin ? _origin->getMeta() : nullptr;
    if (!originMeta) {
        populateCfgOld();
        return;
    }
    if (set)
        originMeta->getStatus()[name] = value;
    else
        originMeta->getStatus().erase(name);
}

void DocumentImpl::applyExtensionChangesToOrigin()
{
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[DocumentImpl::applyExtensionChangesToOrigin]\n");
    if (!_origin) {
        populateCfgOld();
        return;
    }
    const schema::Object::Extension* extension = extensionOf(_document.getCfg());
    if (extension)
        _origin->setExtension(*extension);
    else
        _origin->clearExtension();
}

// Replaces the origin with a copy of the configuration, or with null when there is none.
// Differences not yet sent are no longer visible to propagateChanges afterwards.
void DocumentImpl::populateCfgOld()
{
    const schema::Object* cfg = _document.getCfg();
    _origin.reset(cfg ? cfg->clone() : nullptr);
    // A device's data points are most of the tree: the origin reads their cfgs.
    if (auto* device = dynamic_cast<schema::Device*>(_origin.get()))
        DeviceImpl::shareCfgs(*device, static_cast<const schema::Device&>(*cfg));
}

// False means that an origin was already there and has been left alone. True means it was taken
// anew; without a configuration that also returns true, but the origin is then null.
bool DocumentImpl::ensureCfgOld()
{
    const schema::Object* cfg = _document.getCfg();
    if (_origin && cfg) return false;
    populateCfgOld();
    return true;
}

// ---------------------------------------------------------------- host requests

namespace {

// The body read as a map of texts; null (logged) when it is none.
std::unique_ptr<schema::Object::Extension> readExtension(const json::Value& body)
{
    std::unique_ptr<schema::Object::Extension> extension(new schema::Object::Extension());
    base::JsonParsingStack stack;
    bool ok = false;
    try {
        // A body that is not an object is never handed to fromJson. It gets its own fault text, so
        // the log line below has a reason to show.
        ok = body.isObject() && extension->fromJson(body, stack);
        if (!body.isObject()) stack.setFault("not an object");
    } catch (const std::exception& e) {
        // Exceptions from parsing end here and become null like any other failure, so the caller
        // has one case to turn into a RestError.
        Logger::warning("[createSchemaObject][exception] %s\n", LogText::excerpt(e.what()).c_str());
        return nullptr;
    } catch (...) {
        Logger::warning("[createSchemaObject][exception] (unknown)\n");
        return nullptr;
    }
    if (!ok) {
        Logger::warning("[createSchemaObject][parsing-error] %s\n", LogText::excerpt(stack.toString()).c_str());
        return nullptr;
    }
    return extension;
}

} // namespace

// Both ways of building the new extension may throw, and both come before beforeUpdate. A refused
// request therefore changes neither configuration nor origin and does not leave an update begun
// but not ended.
void DocumentImpl::processRestPutExtension(rest::RestRequest& request)
{
    schema::Object* cfg = _document._cfg.get();
    if (request.getMethod() != rest::PUT || !cfg) return;
    const base::Uri& uri = request.getUri();
    // Three parts with the extension name as the third replace everything; a longer URI such as
    // x/y/<extension>/k changes only what lies at k.
    const bool whole = uri.getParts().size() == 3 && uri.getParts()[2] == UriUtils::str_extension;
    // Worked on a copy, so that a body that does not fit leaves the extension as it was.
    std::unique_ptr<schema::Object::Extension> extension;
    if (whole) {
        extension = readExtension(request.getBody());
        if (!extension) throw RestError::cannotConvert;
    } else {
        extension.reset(cfg->getExtension() ? cfg->getExtension()->clone() : new schema::Object::Extension());
        applyUrlToSchemaObject(*extension, SchemaKeys::str_extension, request);
    }
    _document.beforeUpdate();
    cfg->setExtension(*extension);
    _document.setCfgChanged(true);
    // Copies the host's own change into the origin before the update ends, so that a later
    // comparison finds both sides equal and does not echo it.
    applyExtensionChangesToOrigin();
    _document.afterUpdate();
}

void DocumentImpl::processRestDeleteExtension(rest::RestRequest& request)
{
    schema::Object* cfg = _document._cfg.get();
    if (request.getMethod() != rest::DELETE || !cfg || !cfg->getExtension()) return;
    std::unique_ptr<schema::Object::Extension> extension;
    // For the whole extension the pointer stays null, which selects clearExtension below.
    // Otherwise the named part is removed from a copy, which then replaces the extension.
    if (!UriUtils::isWholeExtension(request.getUri())) {
        extension.reset(cfg->getExtension()->clone());
        applyUrlToSchemaObject(*extension, SchemaKeys::str_extension, request);
    }
    _document.beforeUpdate();
    if (extension)
        cfg->setExtension(*extension);
    else
        cfg->clearExtension();
    _document.setCfgChanged(true);
    applyExtensionChangesToOrigin();
    _document.afterUpdate();
}

// Edits an object through its JSON form: write it out, change the member the URI names below
// subPath, and read it back. With {"a":"1"}, a PUT of "2" to b makes the JSON {"a":"1","b":"2"},
// and a DELETE of a makes it {}. Throws a RestError text when the request cannot be applied.
void DocumentImpl::applyUrlToSchemaObject(base::JsonSchema& object, const std::string& subPath,
                                          rest::RestRequest& request)
{
    json::Value json;
    object.toJson(json);
    const rest::Method method = request.getMethod();
    if (method != rest::PUT && method != rest::DELETE) throw RestError::notAccepted;
    base::Uri relative;
    // A URI that does not lead below subPath is an error for PUT, since the body has nowhere to
    // go. For DELETE it counts as nothing to remove, and the object stays as it is.
    if (!UriUtils::cutDocSubPath(request.getUri(), subPath, relative)) {
        if (method == rest::PUT) throw RestError::unexpectedUri;
        return;
    }
    if (method == rest::PUT) {
        json::Value* member = util::JsonUtils::getChild(json, relative, true);
        if (!member) throw RestError::unexpectedUri;
        // A copy: the request keeps its body for the log line of a failure.
        *member = request.getBody();
    } else {
        util::JsonUtils::deleteChild(json, relative);
    }
    // Read into a copy first: a result that does not read back leaves the object alone.
    std::unique_ptr<base::JsonSchema> fresh(object.clone());
    base::JsonParsingStack trial;
    if (!fresh->fromJson(json, trial)) {
        Logger::warning("could not apply url '%s'\n", LogText::excerpt(request.getUri().toString()).c_str());
        throw RestError::cannotConvert;
    }
    // The trial has already accepted this JSON, so the result of the second read is not checked.
    // It gets a fresh parsing stack instead of the one the trial used.
    base::JsonParsingStack stack;
    object.fromJson(json, stack);
}

} // namespace driver
} // namespace kest
