// The driver's registry: networks, channels and devices by id, temporary ids and their
// move to the final ones, look-ups, and the state commands taken into documents.

#include "kest/driver/Driver.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/driver/Command.h"
#include "kest/driver/DriverImpl.h"
#include "kest/driver/DriverKind.h"
#include "kest/json/Value.h"
#include "kest/rest/RestRequest.h"
#include "kest/schema/SchemaKeys.h"
#include "kest/schema/fragment/Cmd.h"
#include "kest/util/StringUtils.h"
#include "kest/util/UriUtils.h"

#include <memory>
#include <type_traits>

namespace kest {
namespace driver {

using base::Logger;
using base::LogText;
using schema::SchemaKeys;
using util::StringUtils;
using util::UriUtils;

namespace {

// A text member of a meta, through its JSON form: the same for every meta class.
void setMetaText(schema::Object::Meta& meta, const std::string& key, const std::string& text)
{
    // The meta is written out, one member is replaced and the whole is read back, so the other
    // members pass through their JSON form as well.
    json::Value value;
    meta.toJson(value);
    value[key] = text;
    base::JsonParsingStack stack;
    meta.fromJson(value, stack);
}

// The one look-up behind the three maps. A missing id gives null, and nothing is inserted, as the
// map's own index operator would do.
template <class T>
T* findById(const std::map<std::string, T*>& map, const std::string& id)
{
    auto it = map.find(id);
    return it == map.end() ? nullptr : it->second;
}

} // namespace

// ---------------------------------------------------------------- registration

template <class T>
std::string Driver::registerObject(T* object)
{
    typedef DriverKind<T> K;
    // A null argument asks the driver to make the object itself. Only the returned id tells the
    // caller of it, since the pointer is a local copy.
    if (!object) object = K::create(*this, nullptr);
    if (!object) return std::string();
    // Every registered object carries its document.
    if (!object->getCfg()) object->setCfg(new typename K::Schema(), false);
    // From here on the object knows its driver, even if the registration is refused further down.
    object->setDriver(this);
    object->setCfgChanged(true);
    if (isInterfaceMode(DIM_Standard)) {
        object->setCfgChanged(true);
        setMetaText(*object->getMetaChangeable(), SchemaKeys::str_driver, getUri().toString());
    }
    if (object->getUri().isEmpty()) {
        schema::Object::Meta* meta = object->getMetaChangeable();
        // Only an object without a URI gets here. An id of -2 or below counts as a temporary one
        // already and is kept; -1, 0 and 15 alike are replaced by a fresh one. The number -1
        // cannot serve as a temporary id, as it means "no id" in a meta and "none left" from
        // takeTemporaryId.
        if (meta->getId() > -2) {
            const int32_t temporary = _impl->takeTemporaryId();
            if (temporary == -1) {
                Logger::error("[Driver::register%s] no temporary id left, not registered\n", K::name);
                return std::string();
            }
            meta->setId(temporary);
        }
        // Built from the meta's id after it may have been replaced, so meta, URI and map key
        // agree.
        object->setUri(base::Uri::getIdUri(meta->getId()));
    }
    const std::string id = UriUtils::getDocumentId(object->getUri());
    auto& map = K::map(*this);
    T* holder = findById(map, id);
    // Registering the same object again under its id is harmless and gives the same id.
    if (holder == object) return id;
    // The map covers one kind only. This asks by number across the registered ids, so a channel
    // cannot take the id of a device.
    Document* user = _impl->idUser(object->getId());
    if (holder || (user && user != object)) {
        // Replacing would leave the other object's registrations behind.
        Logger::error("[Driver::register%s] id %s is taken by another object, not registered\n", K::name,
                      LogText::excerpt(id).c_str());
        return std::string();
    }
    // Three records belong together: the type by id text, the user by id number, and the map
    // entry. They are written only after all checks have passed, so a refused object leaves none
    // of them.
    _impl->addDocType(id, K::type);
    _impl->markIdUsed(object->getId(), object);
    map[id] = object;
    return id;
}

// The internal variants register without announcing: no post flag, commit or afterCreate follows.
std::string Driver::addInternalNetwork(Network* network) { return registerObject(network); }
std::string Driver::addInternalChannel(Channel* channel) { return registerObject(channel); }
std::string Driver::addInternalDevice(Device* device) { return registerObject(device); }

template <class T>
void Driver::announce(T* object, const std::string& id)
{
    // Only an object with a negative id is announced: "-5" is, "15" is not, since such an id came
    // from the host. A null object, one the driver made itself, is skipped too.
    if (!object || !StringUtils::isNegNumber(id)) return;
    // The host does not know it yet.
    object->setSendPost(true);
    // Comes after the post flag, so that the commit already finds it set.
    object->commit();
    object->afterCreate();
}

std::string Driver::addNetwork(Network* network)
{
    const std::string id = registerObject(network);
    // The empty id stands for a refused registration, and nothing is announced then.
    if (!id.empty()) announce(network, id);
    return id;
}

std::string Driver::addChannel(Channel* channel)
{
    const std::string id = registerObject(channel);
    if (!id.empty()) announce(channel, id);
    return id;
}

std::string Driver::addDevice(Device* device)
{
    // Remembered because a device made inside registerObject never reaches this pointer; it is
    // fetched from the map by its id below.
    const bool given = device != nullptr;
    const std::string id = registerObject(device);
    if (id.empty()) return id;
    Device* registered = getDevice(id);
    // The channel is set before the announcement, so commit and afterCreate already see it. A link
    // to a channel that is not registered gives a null channel.
    if (registered) registered->setChannel(getChannel(base::Uri(registered->getChannelLink())));
    if (given) announce(device, id);
    // Runs for given and driver-made devices alike, and after the announcement.
    if (registered) registered->startCommandRetryTimer(_commandRetryTime);
    return id;
}

// Takes an object out of the registry and deletes it; the caller's pointer is dead afterwards. The
// search goes by pointer and not by id, so an object that is not registered is neither reported to
// the host nor deleted.
template <class T>
void Driver::removeObject(T* object, int32_t status)
{
    auto& map = DriverKind<T>::map(*this);
    std::string key;
    bool found = false;
    for (const auto& entry : map)
        if (entry.second == object) {
            key = entry.first;
            found = true;
            break;
        }
    if (!found) return;
    // Sent first, while the object still has its URI and all its registrations.
    sendToHost(rest::DELETE, object->getUri(), status, nullptr);
    // The object is still in its map during this call, so look-ups made from it find it.
    object->beforeDelete();
    object->setCfgChanged(false);
    // The host's answers to the device's requests find nobody from here on.
    if constexpr (std::is_same<T, Device>::value) _impl->forgetDevice(*object);
    // Needs the object's id, so it has to come before the delete below. The map entry goes before
    // the object too, which leaves no dangling pointer in the map.
    _impl->releaseId(object->getId());
    map.erase(key);
    delete object;
}

void Driver::deleteNetwork(Network* network) { removeObject(network, 0); }
void Driver::deleteChannel(Channel* channel) { removeObject(channel, 0); }
void Driver::deleteDevice(Device* device) { removeObject(device, 200); }

// ---------------------------------------------------------------- id moves

namespace {
// Moves an entry to another key without touching the object: {"-5": d} becomes {"15": d}. If the
// old key is missing or the new one taken, the map stays as it is, so no object is overwritten.
template <class T>
void rekey(std::map<std::string, T*>& map, const std::string& from, const std::string& to)
{
    auto it = map.find(from);
    if (it == map.end() || map.count(to)) return;
    // Copied out first, because erase invalidates the iterator.
    T* object = it->second;
    map.erase(it);
    map[to] = object;
}
// What a meta holds without an id.
constexpr int32_t kNoId = -1;

} // namespace

// Moves a document from its present id to the one given and returns whether it moved. Going from
// -5 to 15, the change is recorded, then meta, origin and URI take 15, links to the old URI are
// rewritten in all documents, and last the map key and the type record change from "-5" to "15".
// An id that already has a type record is refused, which also makes a repeated call harmless.
bool Driver::processIdChange(int32_t newId, Document& document)
{
    const std::string newText = StringUtils::toString(newId);
    bool moved = false;
    // -1 is a meta without an id: nothing to move to.
    if (newId != kNoId && _impl->getDocType(newText) == DT_invalid && document.checkObjIdChanged(newId)) {
        // The old URI is kept as a copy, since setUri below replaces it while the link update
        // still needs it.
        const base::Uri oldUri = document.getUri();
        const std::string oldText = UriUtils::getDocumentId(oldUri);
        const int32_t oldId = StringUtils::toInt32(oldText);
        const bool debug = Logger::_logLevel >= Logger::DEBUG;
        if (debug) Logger::debug("[Driver::processIdChange] Change ID: %d , New ID: %s\n", oldId, newText.c_str());
        // Lets checkObjectLinkForPreviousChanges translate a link to the old id that turns up
        // later.
        _impl->recordIdChange(oldId, newId, document);
        if (schema::Object::Meta* meta = document.getMetaChangeable()) meta->setId(newId);
        // The host gave the id: it is no news for it.
        schema::Object* origin = document.getCfgOrigin();
        if (origin && origin->getMeta()) origin->getMeta()->setId(newId);
        const base::Uri newUri = base::Uri::getIdUri(newId);
        document.setUri(newUri);
        updateObjectLinkUri(oldUri, newUri);
        // The type is still filed under the old id, so moveDocType must come after this switch;
        // before it, no case would match and the map key would stay old.
        switch (_impl->getDocType(oldText)) {
        case DT_Network:
            if (debug)
                Logger::debug("[Driver::processIdChange] Change network ID: %s , New ID: %s\n",
                              LogText::excerpt(oldText).c_str(), newText.c_str());
            rekey(_networks, oldText, newText);
            break;
        case DT_Channel:
            if (debug)
                Logger::debug("[Driver::processIdChange] Change channel ID: %s , New ID: %s\n",
                              LogText::excerpt(oldText).c_str(), newText.c_str());
            rekey(_channels, oldText, newText);
            break;
        case DT_Device:
            if (debug)
                Logger::debug("[Driver::processIdChange] Change device ID: %s , New ID: %s\n",
                              LogText::excerpt(oldText).c_str(), newText.c_str());
            rekey(_devices, oldText, newText);
            break;
        // A document of another type is in none of the three maps and has no key to move.
        default: break;
        }
        _impl->moveDocType(oldText, newText);
        moved = true;
    }
    // Runs whether or not the document itself moved: it may link to an object that changed its id
    // before this document arrived.
    checkObjectLinkForPreviousChanges(document);
    return moved;
}

void Driver::updateObjectLinkUri(Document& document, const std::string& oldUri, const std::string& newUri)
{
    const schema::Object::Meta* current = document.getMeta();
    if (!current) return;
    // The links are first searched through the read-only meta; the changeable one is fetched only
    // when a link really matches.
    bool linked = false;
    for (const auto& link : current->getLink()) linked = linked || link.second == oldUri;
    // Only a document whose links change has anything to send.
    if (!linked) return;
    schema::Object::Meta* meta = document.getMetaChangeable();
    for (auto& link : meta->getLink()) {
        // The whole text must match, so a link that merely contains the old URI is left alone.
        if (link.second != oldUri) continue;
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("[Driver::updateObjectLinkUri]ObjUri: '%s' Change link: '%s' from: '%s' to: '%s'\n",
                          LogText::excerpt(document.getUri().toString()).c_str(), LogText::excerpt(link.first).c_str(),
                          LogText::excerpt(oldUri).c_str(), LogText::excerpt(newUri).c_str());
        link.second = newUri;
    }
}

// Rewrites the links of all registered documents from the old URI to the new one, kind by kind,
// and commits a kind before going on to the next. Each commit comes after its loop, so no map is
// being walked while its documents are committed.
void Driver::updateObjectLinkUri(const base::Uri& oldUri, const base::Uri& newUri)
{
    const std::string from = oldUri.toString();
    const std::string to = newUri.toString();
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[Driver::updateObjectLinkUri]OldUri: '%s', newUri: '%s'\n", LogText::excerpt(from).c_str(),
                      LogText::excerpt(to).c_str());
    for (auto& entry : _devices) updateObjectLinkUri(*entry.second, from, to);
    commitDevices();
    for (auto& entry : _channels) updateObjectLinkUri(*entry.second, from, to);
    commitChannels();
    for (auto& entry : _networks) updateObjectLinkUri(*entry.second, from, to);
    commitNetworks();
}

// The counterpart of updateObjectLinkUri. That one reaches the documents present at the time of a
// move; this one repairs a single document against the moves already recorded.
void Driver::checkObjectLinkForPreviousChanges(Document& document)
{
    schema::Object::Meta* meta = document.getMetaChangeable();
    if (!meta) return;
    for (auto& link : meta->getLink()) {
        int32_t id = 0;
        int32_t moved = 0;
        // Skips a link whose document id is not a number or has no recorded move. If -5 moved to
        // 15, a link to -5 is rewritten to the id URI of 15.
        if (!DriverImpl::readId(UriUtils::getDocumentId(base::Uri(link.second)), id) || !_impl->findIdChange(id, moved)) continue;
        const std::string newUri = base::Uri::getIdUri(moved).toString();
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("[Driver::updateObjectLinkUri]ObjUri: '%s' Change link: '%s' from: '%s' to: '%s'\n",
                          LogText::excerpt(document.getUri().toString()).c_str(), LogText::excerpt(link.first).c_str(),
                          LogText::excerpt(link.second).c_str(), newUri.c_str());
        link.second = newUri;
    }
}

// ---------------------------------------------------------------- look-ups

Network* Driver::getNetwork(const std::string& id) const { return findById(_networks, id); }
// Only the document id of the URI counts, so a URI that points inside a network finds the network
// as well. The channel and device variants work alike.
Network* Driver::getNetwork(const base::Uri& uri) const { return getNetwork(UriUtils::getDocumentId(uri)); }
Channel* Driver::getChannel(const std::string& id) const { return findById(_channels, id); }
Channel* Driver::getChannel(const base::Uri& uri) const { return getChannel(UriUtils::getDocumentId(uri)); }
Device* Driver::getDevice(const std::string& id) const { return findById(_devices, id); }
Device* Driver::getDevice(const base::Uri& uri) const { return getDevice(UriUtils::getDocumentId(uri)); }
// The map keys are texts, so the number is turned into its text form first; a key has to match
// character for character.
Device* Driver::getDevice(int32_t id) const { return getDevice(StringUtils::toString(id)); }

// Two steps: the document id of the URI selects the device, which then resolves the same URI among
// its own Fbs. Null if either step fails.
Fb* Driver::getFb(const base::Uri& uri) const
{
    Device* device = getDevice(uri);
    return device ? device->getFb(uri) : nullptr;
}

// Resolved like getFb, through the device.
Dp* Driver::getDp(const base::Uri& uri) const
{
    Device* device = getDevice(uri);
    return device ? device->getDp(uri) : nullptr;
}

Document* Driver::getDocument(const std::string& id)
{
    // No id means the driver's own document. The const variant below gives null here, so the two
    // are not interchangeable.
    if (id.empty()) return this;
    int32_t value = 0;
    // An id that does not read as a number ends the search at once.
    if (!DriverImpl::readId(id, value)) return nullptr;
    // The driver's own id is compared as a number, but only if it has a document. The maps after
    // it are searched by the text.
    if (getCfg() && getId() == value) return this;
    if (Network* network = getNetwork(id)) return network;
    if (Channel* channel = getChannel(id)) return channel;
    return getDevice(id);
}

// The read-only look-up knows the driver, its channels and devices, not its networks,
// and no driver document for an empty id.
const Document* Driver::getDocument(const std::string& id) const
{
    // The empty id is turned away before it is read.
    int32_t value = 0;
    if (id.empty() || !DriverImpl::readId(id, value)) return nullptr;
    if (getCfg() && getId() == value) return this;
    auto channel = _channels.find(id);
    if (channel != _channels.end()) return channel->second;
    auto device = _devices.find(id);
    return device != _devices.end() ? device->second : nullptr;
}

const Command* Driver::getCommand(const base::Uri& uri)
{
    const std::string& id = UriUtils::getDocumentId(uri);
    const std::string& name = UriUtils::getCmdId(uri);
    // Both parts are required. Without the check an empty document id would select the driver
    // itself through getDocument.
    Document* document = id.empty() || name.empty() ? nullptr : getDocument(id);
    return document ? document->getCommandTable().getCommand(name) : nullptr;
}

Command* Driver::getCommandChangeable(const base::Uri& uri)
{
    const std::string& id = UriUtils::getDocumentId(uri);
    const std::string& name = UriUtils::getCmdId(uri);
    // The same path as getCommand, including the check of both parts, but the table hands out the
    // command for changing.
    Document* document = id.empty() || name.empty() ? nullptr : getDocument(id);
    return document ? document->getCommandTable().getCommandChangeable(name) : nullptr;
}

// ---------------------------------------------------------------- commands

void Driver::addCommand(const std::string& name, schema::fragment::Cmd* fragment, Document& document)
{
    // Takes ownership of the fragment at once, so each early return below deletes it.
    std::unique_ptr<schema::fragment::Cmd> owned(fragment);
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[Driver::addCommand] '%s'\n", LogText::excerpt(name).c_str());
    if (!owned) return;
    // Gets the bare pointer while the fragment is still owned here; when no command is made, the
    // fragment is deleted on return.
    Command* command = createCommand(name, owned.get());
    if (!command) return;
    // Until the driver is initialised a pending command goes back to the requested state. This has
    // to happen before release, after which owned is null.
    if (!_driverInitialized && owned->getProcessingState() == schema::fragment::Cmd::PS_Pending)
        owned->setProcessingState(schema::fragment::Cmd::PS_Request);
    command->setName(name);
    command->setCmd(owned.release());
    command->setMasterDoc(&document);
    // A time that came with the fragment is kept; only a missing one is filled in.
    if (!command->getCmd()->hasLastUpdate()) command->setLastUpdateToNow();
    CommandTable& table = document.getCommandTable();
    // Called while the table still holds the previous command of that name, so the document can
    // compare old and new. After setCommand the old one can no longer be looked up; for a new name
    // it is absent.
    document.beforeCommandUpdate(*command, table.getCommand(name));
    table.setCommand(name, command);
    document.afterCommandUpdate(*command);
    // Commands added before initialisation are stored but not propagated, and other interface
    // modes do not propagate from here at all.
    if (isInterfaceMode(DIM_Corvex) && _driverInitialized) document.propagateCommand(*command);
}

} // namespace driver
} // namespace kest
