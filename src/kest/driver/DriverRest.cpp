// The driver's REST face: requests routed by message id, method and document kind to
// the handlers of its own document, the networks, channels, devices and commands, and
// the documents of the host that it only caches.

#include "kest/driver/Driver.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/driver/Command.h"
#include "kest/driver/DriverImpl.h"
#include "kest/driver/DriverKind.h"
#include "kest/driver/RelatedObjectTable.h"
#include "kest/driver/RestClient.h"
#include "kest/driver/RestError.h"
#include "kest/driver/TypeUtil.h"
#include "kest/json/Value.h"
#include "kest/rest/RestRequest.h"
#include "kest/schema/About.h"
#include "kest/schema/Command.h"
#include "kest/schema/Host.h"
#include "kest/schema/Iface.h"
#include "kest/schema/Niface.h"
#include "kest/schema/SchemaKeys.h"
#include "kest/schema/Service.h"
#include "kest/schema/fragment/Cmd.h"
#include "kest/util/JsonUtils.h"
#include "kest/util/StringUtils.h"
#include "kest/util/UriUtils.h"

#include <memory>
#include <type_traits>
#include <set>
#include <vector>

namespace kest {
namespace driver {

using base::Logger;
using base::LogText;
using schema::SchemaKeys;
using util::StringUtils;
using util::UriUtils;

namespace {

const std::string sAbout = "about";
const std::string sMetaHostSuffix = "/meta/host";
const std::string sMetaHostPath = "meta/host";

// The parts of a URL begin with the tilde, then the document id, so a document has two parts and
// its whole meta three: ~, 57, meta. A longer meta URL names a fragment inside the meta and gives
// false here.
bool isWholeMeta(const base::Uri& uri) { return UriUtils::isMeta(uri) && uri.getParts().size() == 3; }

// Kinds that may stand in the cache of related objects. A PUT to a cached URL whose type is not
// among them is refused by processRestPut; DT_invalid and DT_Command are not among them either.
bool isHostOwned(DocumentType type)
{
    return type == DT_Host || type == DT_Iface || type == DT_Niface || type == DT_Service || type == DT_App;
}

bool isOwnKind(DocumentType type)
{
    return type == DT_Driver || type == DT_Network || type == DT_Channel || type == DT_Device;
}

// The key of a related document: the URL, or for its whole meta the document's URL.
std::string relatedKey(const base::Uri& uri)
{
    // A document and its whole meta share one cache entry: parts ~, 57, meta give the key of ~,
    // 57. Other fragments keep their full URL as the key.
    return isWholeMeta(uri) ? UriUtils::cutToDocumentId(uri).toString() : uri.toString();
}

// A map of command fragments read from a body; null when it does not read.
std::unique_ptr<schema::Command::State> readCommands(const json::Value& body)
{
    // The state is owned here until it has read completely, so a body that fails halfway leaves no
    // partial map behind. Callers turn the null into RestError::cannotConvert before they touch a
    // command.
    std::unique_ptr<schema::Command::State> state(new schema::Command::State());
    base::JsonParsingStack stack;
    if (!body.isObject() || !state->fromJson(body, stack)) return nullptr;
    return state;
}

} // namespace

// ---------------------------------------------------------------- answers

void Driver::sendToHost(int32_t method, const base::Uri& uri, int32_t status, const json::Value* body)
{
    // Builds a message of the driver's own rather than a response to a request; the GET handlers
    // for about, list and cached documents deliver their result through it as a PUT. With a null
    // body the message goes out with none set.
    rest::RestRequest* message = createMessage(method, uri, status);
    if (body) message->setBody(*body);
    sendMessage(message);
}

// The response is derived from the request and is matched by its request id. A request without
// that id gets no error response at all, just a debug line.
void Driver::respondError(const rest::RestRequest& request, const std::string& error, int32_t status)
{
    if (!request.hasReqId()) {
        if (Logger::debugOn()) Logger::debug("[Driver::respondError] cannot send response without reqID field\n");
        return;
    }
    rest::RestRequest* response = request.createResponse();
    response->setHttpStatus(status);
    response->setError(error);
    sendMessage(response);
}

// Takes ownership of the response. It is destroyed on each early return, which covers a missing
// message router and a missing request id, and a null pointer is accepted and ignored.
void Driver::respondResult(rest::RestRequest* response)
{
    std::unique_ptr<rest::RestRequest> owned(response);
    if (!owned || !getMessageRouter()) return;
    if (!owned->hasReqId()) {
        Logger::warning("[Device::sendResponse] cannot send response without reqID\n");
        return;
    }
    // A status set by the caller is kept; 200 is filled in just where none was set.
    if (!owned->hasHttpStatus()) owned->setHttpStatus(200);
    // Ownership passes to sendMessage here, so the response must not be touched afterwards.
    sendMessage(owned.release());
}

// ---------------------------------------------------------------- entry

bool Driver::processRestRequestWithMsgId(rest::RestRequest& request)
{
    if (Logger::debugOn())
        Logger::debug("[Driver::processRestRequestWithMsgId] %lld\n", static_cast<long long>(request.getMsgId()));
    // True means the message is used up and must not be routed further. The pending requests get
    // the first look; a message they do not claim goes on to normal routing if it has a URL, and
    // is swallowed if it has none.
    if (_pendingRequests->processResponse(request)) return true;
    if (!request.getUri().isEmpty()) return false;
    if (Logger::debugOn()) Logger::debug("[Driver::processRestRequestWithMsgId] ignoring msg without url\n");
    return true;
}

// Entry for a request from the host. A message id of 0 or more is first tried as an answer to one
// of the driver's own requests, then datapoint URLs are taken out, and what remains is split by
// method. Handlers report a refusal by throwing a RestError or by sending a status themselves, so
// the caller has to be ready for both.
void Driver::processRestRequest(rest::RestRequest& request)
{
    if (request.getMsgId() >= 0 && processRestRequestWithMsgId(request)) return;
    // This test comes before the switch, so a datapoint request reaches its handler with whatever
    // method it has, even POST, which is refused for other URLs.
    if (UriUtils::isRestDpRequest(request.getUri())) {
        _impl->processRestDpRequest(request);
        return;
    }
    switch (request.getMethod()) {
    case rest::GET: processRestGet(request); break;
    case rest::PUT: processRestPut(request); break;
    case rest::DELETE: processRestDelete(request); break;
    case rest::POST: throw RestError::noPost;
    default: break;
    }
}

DocumentType Driver::getDocumentType(const base::Uri& uri, const json::Value* body, int32_t discriminator)
{
    // Commands are tested before the id is looked up, because the id in a command URL belongs to
    // the document that holds the commands and would give that document's kind instead.
    if (discriminator == rest::RestRequest::Command || UriUtils::isCommand(uri)) return DT_Command;
    const std::string& id = UriUtils::getDocumentId(uri);
    if (id.empty()) {
        if (Logger::debugOn())
            Logger::debug("[Driver::getDocumentType] no document id in uri: %s\n", LogText::excerpt(uri).c_str());
        return DT_invalid;
    }
    // A kind already recorded for the id wins over the body. The body decides just for an unknown
    // id, and then only at a whole document URL, since a fragment does not show what kind of
    // document it came from.
    const DocumentType cached = _impl->getDocType(id);
    if (cached != DT_invalid) return cached;
    if (body && !body->isNull()) {
        if (UriUtils::isWholeDocument(uri)) return TypeUtil::getDocumentType(*body);
        Logger::warning("[Driver::getDocumentType] need whole document: %s\n", LogText::excerpt(uri).c_str());
        return DT_invalid;
    }
    Logger::warning("[Driver::getDocumentType] cannot determine doc type without doc: %s\n",
                    LogText::excerpt(uri).c_str());
    return DT_invalid;
}

// ---------------------------------------------------------------- GET

void Driver::processRestGet(rest::RestRequest& request)
{
    const base::Uri& uri = request.getUri();
    const std::string& id = UriUtils::getDocumentId(uri);
    // As in getDocumentType, a command URL is recognised before the id's recorded kind is used.
    // There is no body to fall back on, so an unknown id becomes DT_invalid and is sorted out by
    // processRestGetInvalid.
    const DocumentType type = UriUtils::isCommand(uri) ? DT_Command : _impl->getDocType(id);
    if (Logger::debugOn())
        Logger::debug("[Driver::processRestGet] Uri: %s, DocId: %s, type: %d\n", LogText::excerpt(uri).c_str(),
                      LogText::excerpt(id).c_str(), static_cast<int>(type));
    switch (type) {
    case DT_invalid: processRestGetInvalid(request); break;
    case DT_About: processRestGetAbout(request); break;
    case DT_Driver: processRestGetDriver(request); break;
    case DT_Network: processRestGetNetwork(request); break;
    case DT_Channel: processRestGetChannel(request); break;
    case DT_Device: processRestGetDevice(request); break;
    case DT_Command: processRestGetCommand(request); break;
    default: break;
    }
}

void Driver::processRestGetInvalid(rest::RestRequest& request)
{
    const base::Uri::Parts& parts = request.getUri().getParts();
    // Two parts with an empty second one, a URL ending right after the tilde's slash, ask for the
    // list of ids. This has to be settled first because such a URL has no document id for the
    // later tests. An id that is neither about nor cached ends in 404.
    if (parts.size() == 2 && parts[1].empty())
        processRestList(request);
    else if (UriUtils::getDocumentId(request.getUri()) == sAbout)
        processRestGetAbout(request);
    else if (!processRestGetRelatedObject(request))
        sendRestResponse(request, 404);
}

// The answer is a PUT of the stored about document to the host, not a response to the request.
// Outside DIM_Corvex, or before the driver is initialized, nothing is sent.
void Driver::processRestGetAbout(rest::RestRequest&)
{
    if (Logger::debugOn()) Logger::debug("[Driver::processRestGetAbout]\n");
    if (!isInterfaceMode(DIM_Corvex) || !_driverInitialized) return;
    json::Value body;
    _about.toJson(body);
    base::Uri uri;
    uri.getParts() = {UriUtils::str_tilde, sAbout};
    sendToHost(rest::PUT, uri, 200, &body);
}

// Collects ids from the cache of related objects and from the three maps of own objects and sends
// them as one array in a PUT to the requested URL. Nothing is sent outside DIM_Corvex or before
// initialization.
void Driver::processRestList(rest::RestRequest& request)
{
    const bool debug = Logger::debugOn();
    if (debug) Logger::debug("[Driver::processRestList] Uri: %s\n", LogText::excerpt(request.getUri()).c_str());
    if (!isInterfaceMode(DIM_Corvex) || !_driverInitialized) return;
    json::Value ids(json::JT_Array);
    auto add = [&](const std::string& id, const char* from) {
        if (debug) Logger::debug("[Driver::processRestList] Add: %s from %s\n", LogText::excerpt(id).c_str(), from);
        // Ids are held as strings but go out as JSON numbers, so "57" is listed as 57.
        ids.append(json::Value(StringUtils::toInt64(id)));
    };
    // The cache is keyed by URL, so the id has to be cut out of each key; the maps below are keyed
    // by the id itself.
    for (const auto& entry : getRelatedObjectCache()) add(UriUtils::getDocumentId(base::Uri(entry.first)), "ObjCache");
    for (const auto& entry : _networks) add(entry.first, "networks");
    for (const auto& entry : _channels) add(entry.first, "channels");
    for (const auto& entry : _devices) add(entry.first, "devices");
    sendToHost(rest::PUT, request.getUri(), 200, &ids);
}

// Sends a cached document, or just its meta, to the host as a PUT. False means that nothing was
// sent, either because the key is not cached or because mode or initialization forbid it;
// processRestGetInvalid then answers 404. The PUT path also calls this to echo a meta and ignores
// the result.
bool Driver::processRestGetRelatedObject(rest::RestRequest& request)
{
    const base::Uri& uri = request.getUri();
    if (Logger::debugOn())
        Logger::debug("[Driver::processRestRelatedObject]: Uri: %s\n", LogText::excerpt(uri).c_str());
    if (!isInterfaceMode(DIM_Corvex) || !_driverInitialized) return false;
    const bool wholeMeta = isWholeMeta(uri);
    const std::string key = relatedKey(uri);
    const base::JsonSchema* cached = _relatedObjectTable->getCached(key);
    if (!cached) return false;
    base::Uri target(key);
    json::Value document;
    cached->toJson(document);
    if (wholeMeta) {
        // The key was cut down to the document, so the meta part is put back: a request for ~, 57,
        // meta looks up ~, 57 and is answered at ~, 57, meta with the meta alone.
        target.getParts().push_back(SchemaKeys::str_meta);
        sendToHost(rest::PUT, target, 200, document.findProperty(SchemaKeys::str_meta));
    } else {
        sendToHost(rest::PUT, target, 200, &document);
    }
    return true;
}

void Driver::processRestGetNetwork(rest::RestRequest& request)
{
    // getNetwork yields null when no network fits the URL, and the request is then dropped without
    // an answer. Channels and devices are treated the same way below.
    if (Network* network = getNetwork(request.getUri())) network->processRestGet(request);
}

void Driver::processRestGetDriver(rest::RestRequest&) {}

void Driver::processRestGetChannel(rest::RestRequest& request)
{
    if (Channel* channel = getChannel(request.getUri())) channel->processRestGet(request);
}

void Driver::processRestGetDevice(rest::RestRequest& request)
{
    Device* device = getDevice(request.getUri());
    if (Logger::debugOn())
        Logger::debug("[Driver::processRestGetDevice] device: %p for Uri: %s\n", static_cast<void*>(device),
                      LogText::excerpt(request.getUri()).c_str());
    if (device) device->processRestGet(request);
}

void Driver::processRestGetCommand(rest::RestRequest& request)
{
    const base::Uri& uri = request.getUri();
    const std::string& id = UriUtils::getDocumentId(uri);
    if (Logger::debugOn()) Logger::debug("[Driver::processRestGetCommand] '%s'\n", LogText::excerpt(id).c_str());
    Document* document = getDocument(id);
    // A command has no existence of its own: without the document that holds it there is no table
    // to read, so the request fails before the URL is examined further.
    if (!document) throw RestError::noMasterDoc;
    const size_t segments = uri.getParts().size();
    // Five parts with the state segment name a single command. An entry that exists but holds null
    // counts as not found and gives 404, like a missing one.
    if (UriUtils::isState(uri) && segments == 5) {
        const CommandTable::Map& commands = document->getCommandTable().getCommands();
        auto it = commands.find(UriUtils::getCmdId(uri));
        if (it == commands.end() || !it->second)
            sendRestResponse(request, 404);
        else
            document->propagateCommand(*it->second);
        return;
    }
    if (!UriUtils::isState(uri) && !UriUtils::isCommand(uri)) throw RestError::unexpectedUri;
    // Reached by the shorter command URLs and also by state URLs of more than five parts, so a
    // request for a detail inside one command is answered with the whole set.
    document->propagateWholeCommand();
}

// ---------------------------------------------------------------- PUT

void Driver::processRestPut(rest::RestRequest& request)
{
    if (Logger::debugOn()) Logger::debug("[Driver::processRestPut] '%s'\n", LogText::excerpt(request.getUri()).c_str());
    // The cache is served before the type is determined, so host documents are stored and passed
    // to subscribers even though the switch below has no case for them. The result tells whether
    // the document of this URL is in the cache afterwards.
    const bool related = processRestPutRelatedObject(request);
    const rest::RestRequest& constRequest = request;
    const DocumentType type = getDocumentType(request.getUri(), &constRequest.getBody(), request.getDiscriminator());
    // A cached URL must keep a host-owned kind. A device document sent to the URL of a cached
    // host, for example, is answered with 400 and then thrown out, before a handler could create a
    // device under that id.
    if (related && !isHostOwned(type)) {
        sendRestResponse(request, 400);
        throw RestError::differentType;
    }
    switch (type) {
    case DT_invalid: processRestPutInvalid(request); break;
    case DT_About: processRestPutAbout(request); break;
    case DT_Driver: processRestPutDriver(request); break;
    case DT_Network: processRestPutNetwork(request); break;
    case DT_Channel: processRestPutChannel(request); break;
    case DT_Device: processRestPutDevice(request); break;
    case DT_Command: processRestPutCommand(request); break;
    default:
        if (Logger::debugOn())
            Logger::debug("[Driver::processRestPut] non-driver object %s, type=%s\n",
                          LogText::excerpt(request.getUri()).c_str(), driver::toString(type));
        break;
    }
}

// Tells whether a document belongs to somebody other than this driver. Driver documents need the
// id to decide: one with another id, or with no meta to read an id from, counts as foreign. A null
// object gives false.
bool Driver::isForeignDoc(const base::JsonSchema* object) const
{
    if (dynamic_cast<const schema::Host*>(object) || dynamic_cast<const schema::Service*>(object) ||
        dynamic_cast<const schema::Niface*>(object) || dynamic_cast<const schema::Iface*>(object))
        return true;
    if (const auto* document = dynamic_cast<const schema::Driver*>(object)) {
        const schema::Object::Meta* meta = document->getMeta();
        return !meta || meta->getId() != getId();
    }
    return false;
}

bool Driver::isManagedObj(const base::Uri& uri, const base::JsonSchema* object) const
{
    const std::string& id = UriUtils::getDocumentId(uri);
    if (id.empty()) {
        if (Logger::debugOn())
            Logger::debug("[Driver::isManagedObj] no document id in uri: %s\n", LogText::excerpt(uri).c_str());
        return false;
    }
    // The kind recorded for the id outweighs the body. If 57 is registered as a device, a host
    // document sent to 57 still counts as managed and so stays out of the cache.
    const DocumentType cached = _impl->getDocType(id);
    if (cached != DT_invalid) return isOwnKind(cached);
    return object && isOwnKind(util::JsonUtils::getDocumentType(object));
}

bool Driver::isRelatedObject(const rest::RestRequest& request) const
{
    // The URL is cut to its document first, so a fragment counts as related when its document is
    // cached.
    return _relatedObjectTable->isCached(UriUtils::cutToDocumentId(request.getUri()).toString());
}

// Finds a cached interface with the same hardware path but a different id. If there is one, its
// meta is sent to the host and true tells the caller not to cache the newcomer. With 12 cached and
// 30 arriving on the same path, the host is sent the meta of 12 and 30 is not stored.
bool Driver::checkDoubleIfaceHardwarePath(const base::JsonSchema* object)
{
    if (!isInterfaceMode(DIM_Corvex)) return false;
    const auto* iface = dynamic_cast<const schema::Iface*>(object);
    const schema::Iface::Meta* meta = iface ? iface->getMeta() : nullptr;
    const std::string* path = meta ? meta->getHardwarePath() : nullptr;
    if (!path) return false;
    for (const auto& entry : getRelatedObjectCache()) {
        const auto* other = dynamic_cast<const schema::Iface*>(entry.second);
        const schema::Iface::Meta* otherMeta = other ? other->getMeta() : nullptr;
        const std::string* otherPath = otherMeta ? otherMeta->getHardwarePath() : nullptr;
        // The same id with the same path is just an update of the cached interface and must not
        // count as a double. This relies on the caller having set the incoming id from the URL
        // beforehand.
        if (!otherPath || *otherPath != *path || otherMeta->getId() == meta->getId()) continue;
        base::Uri uri = base::Uri::getIdUri(otherMeta->getId());
        uri.getParts().push_back(SchemaKeys::str_meta);
        // A request made up on the spot, with nothing but a URL, is enough to reuse the GET path
        // for sending the cached meta.
        rest::RestRequest answer;
        answer.setUri(uri);
        processRestGetRelatedObject(answer);
        return true;
    }
    return false;
}

// Lets whoever follows a service follow the host of that service too. Each subscriber of the
// service's URL is subscribed to the host under its own link path with the suffix added, so
// "meta/x" becomes "meta/x/meta/host". A service without a host changes nothing.
void Driver::fixServiceHostSubscription(const rest::RestRequest& request)
{
    const auto* service = dynamic_cast<const schema::Service*>(request.getBodyAsSchemaObj());
    if (!service || !isForeignDoc(service)) return;
    const schema::Service::Meta* meta = service->getMeta();
    const std::string* host = meta ? meta->getHost() : nullptr;
    if (!host || host->empty()) return;
    const std::string url = request.getUri().toString();
    const RelatedObjectTable::KeySet* subscribers = _relatedObjectTable->getSubscribers(url);
    if (!subscribers) return;
    // The keys are copied because subscribe works on the same table that the pointer leads into,
    // and the loop must not run over a set that can change under it.
    const RelatedObjectTable::KeySet keys = *subscribers;
    for (const auto& key : keys) {
        if (Logger::debugOn())
            Logger::debug("[Driver::fixServiceHostSubscription] %lld %s: %s\n", static_cast<long long>(key.rid),
                          LogText::excerpt(url).c_str(), LogText::excerpt(*host).c_str());
        _relatedObjectTable->subscribe(key.rid, key.linkPath + sMetaHostSuffix, str_host, *host);
    }
}

// Puts host documents into the cache, tells the host their meta, and passes unmanaged objects to
// the table's subscribers. The driver's own objects skip the caching and the passing on. A body
// that does not form a schema object returns false at once.
bool Driver::processRestPutRelatedObject(rest::RestRequest& request)
{
    base::JsonSchema* object = request.getBodyAsSchemaObj();
    if (!object) return false;
    const bool managed = isManagedObj(request.getUri(), object);
    if (isForeignDoc(object)) {
        if (!managed) {
            // The id must follow the URL before the next two calls: the double check compares ids,
            // and the cache would otherwise hold a document whose meta disagrees with its key.
            setIdFromUri(request.getUri(), object);
            if (checkDoubleIfaceHardwarePath(object)) return isRelatedObject(request);
            _relatedObjectTable->updateCache(request.getUri().toString(), object);
        }
        fixServiceHostSubscription(request);
        if (isWholeMeta(request.getUri())) {
            processRestGetRelatedObject(request);
        } else {
            // The request is turned into one for the meta for the length of one call, so that the
            // host gets just the meta echoed back. The copy is needed because the original URL is
            // used again below and by the caller.
            const base::Uri saved = request.getUri();
            base::Uri meta(saved);
            meta.getParts().push_back(SchemaKeys::str_meta);
            request.setUri(meta);
            processRestGetRelatedObject(request);
            request.setUri(saved);
        }
    }
    // putObject reports whether the table had a use for the object. If it had none, a foreign
    // document is handed to onUnrelatedObjectUpdate; fragments and other bodies are let go.
    if (!managed && !_relatedObjectTable->putObject(request.getUri().toString(), *object) && isForeignDoc(object))
        onUnrelatedObjectUpdate(request.getUri(), *object);
    return isRelatedObject(request);
}

void Driver::processRestPutInvalid(rest::RestRequest& request)
{
    const base::Uri& uri = request.getUri();
    if (isWholeMeta(uri)) {
        // A meta for a document not known yet: taken as the whole document.
        json::Value document(json::JT_Object);
        // Wraps the meta into a document with that one member and cuts the URL to match: a body
        // for ~, 57, meta becomes a document for ~, 57 with the old body as its meta. The swaps
        // move the JSON instead of copying it.
        document[SchemaKeys::str_meta].swap(request.getBody());
        request.setUri(UriUtils::cutToDocumentId(uri));
        request.swapBody(document);
        // The body was exchanged, so it has to be evaluated again before the handlers ask for its
        // schema object. The repeated processRestPut cannot come back into this branch, because
        // the URL now has two parts.
        request.evaluateJson(true);
        processRestPut(request);
        return;
    }
    // A whole document that arrives here has a body of no recognised kind, hence 400. A fragment
    // arrives here because its document is unknown, hence 404.
    sendRestResponse(request, UriUtils::isWholeDocument(uri) ? 400 : 404);
}

void Driver::processRestPutAbout(rest::RestRequest& request)
{
    const auto* about = dynamic_cast<const schema::About*>(request.getBodyAsSchemaObj());
    if (!about) throw RestError::cannotConvert;
    // The received content is copied into the member that processRestGetAbout later sends out.
    _about.assign(*about);
}

void Driver::processRestPutDriver(rest::RestRequest& request)
{
    const base::Uri& uri = request.getUri();
    const std::string& id = UriUtils::getDocumentId(uri);
    if (id.empty()) throw RestError::unexpectedUri;
    const bool whole = UriUtils::isWholeDocument(uri);
    auto* body = dynamic_cast<schema::Driver*>(request.getBodyAsSchemaObj());
    const bool isDriverDoc = body && body->getMeta();
    // Without a configuration this is the document that brings the driver into being. It has to be
    // whole and carry a meta. The URL, driver type and recorded kind are all set before
    // afterCreate runs, so that step finds the driver complete.
    if (!getCfg()) {
        if (!whole) throw RestError::cannotProcessFragment;
        if (!isDriverDoc) throw RestError::cannotConvert;
        setCfg(body->clone(), true);
        setUri(UriUtils::cutToDocumentId(uri));
        const std::string subType = TypeUtil::getSubType(getType());
        setDriverType(subType.empty() ? str_unknown : subType);
        _impl->addDocType(id, DT_Driver);
        afterCreate();
        return;
    }
    // The document of another driver leaves this driver's configuration alone; at most a missing
    // id in the body is filled in.
    if (id != UriUtils::getDocumentId(getUri())) {
        if (!whole) throw RestError::cannotProcessFragment;
        if (!isDriverDoc) throw RestError::cannotConvert;
        setDefaultId(id, body);
        return;
    }
    if (!whole) {
        processRestPutFragment(request);
        return;
    }
    if (!isDriverDoc) throw RestError::cannotConvert;
    // Update of the driver's own document. beforeUpdate still sees the old configuration and
    // afterUpdate the new one, so setCfg has to stay between them. The clone keeps the
    // configuration independent of the request's body.
    setPutResponse(true);
    beforeUpdate();
    setCfg(body->clone(), true);
    setUri(UriUtils::cutToDocumentId(uri));
    afterUpdate();
}

void Driver::processRestPutFragment(rest::RestRequest& request)
{
    const base::Uri& uri = request.getUri();
    const bool debug = Logger::debugOn();
    if (debug) Logger::debug("[Driver::processRestPutFragment] url='%s'\n", LogText::excerpt(uri).c_str());
    if (UriUtils::isMetaStatus(uri)) {
        if (debug) Logger::debug("[Driver::processRestPutFragment] status\n");
        processRestPutStatus(request);
    } else if (isWholeMeta(uri)) {
        if (debug) Logger::debug("[Driver::processRestPutFragment] meta\n");
        processRestPutMeta(request);
    } else if (UriUtils::isMeta(uri)) {
        if (debug) Logger::debug("[Driver::processRestPutFragment] meta fragment\n");
        processRest_MetaFragment(request);
    } else {
        if (debug) Logger::debug("[Driver::processRestPutFragment] <<GENERIC>>\n");
        processRest_GenericFragment(request);
    }
}

// Fills the id in just where the meta has -1, which stands for no id. With a URL for 57, a meta id
// of -1 becomes 57 while 60 stays 60, so that putObject can still see that an id change is wanted.
void Driver::setDefaultId(const std::string& id, base::JsonSchema* object)
{
    if (Logger::debugOn()) Logger::debug("[Driver::setDefaultId] Id: '%s'\n", LogText::excerpt(id).c_str());
    auto* document = dynamic_cast<schema::Object*>(object);
    schema::Object::Meta* meta = document ? document->getMeta() : nullptr;
    if (!meta || meta->getId() != -1) return;
    meta->setId(StringUtils::toInt32(id));
    if (Logger::debugOn()) Logger::debug("[Driver::setDefaultId] setId to: '%d'\n", meta->getId());
}

// Unlike setDefaultId this overrides whatever id the meta has: with a URL for 57, both -1 and 60
// become 57. It is used where document and URL have to agree.
void Driver::setIdFromUri(const base::Uri& uri, base::JsonSchema* object)
{
    const std::string& id = UriUtils::getDocumentId(uri);
    if (id.empty()) return;
    if (Logger::debugOn()) Logger::debug("[Driver::setIdFromUri] Id: '%s'\n", LogText::excerpt(id).c_str());
    auto* document = dynamic_cast<schema::Object*>(object);
    schema::Object::Meta* meta = document ? document->getMeta() : nullptr;
    const int32_t value = StringUtils::toInt32(id);
    if (!meta || meta->getId() == value) return;
    meta->setId(value);
    if (Logger::debugOn()) Logger::debug("[Driver::setIdFromUri] setId to: '%d'\n", value);
}

// Shared PUT handler for networks, channels and devices, with DriverKind supplying the map, the
// schema and the factory. The object is looked up by id, then by message id. If neither finds it,
// a whole document creates it; otherwise a fragment goes to putFragment and a whole document
// replaces the configuration.
template <class T>
void Driver::putObject(rest::RestRequest& request)
{
    typedef DriverKind<T> K;
    typedef typename K::Schema Schema;
    const bool debug = Logger::debugOn();
    if (debug) Logger::debug("[Driver::processRestPut%s]\n", K::name);
    const base::Uri& uri = request.getUri();
    const std::string& id = UriUtils::getDocumentId(uri);
    // An id that is not a canonical decimal ("+5", "-0", " 5") names no document.
    int32_t canonical = 0;
    if (!DriverImpl::readId(id, canonical)) throw RestError::unexpectedUri;
    auto& map = K::map(*this);
    T* object = nullptr;
    auto it = map.find(id);
    if (it != map.end()) object = it->second;
    // An object not found under the URL's id may be one the driver posted itself, now coming back
    // under the id the host gave it. The message id leads to it. The mapping is erased even if the
    // object is gone by now, so it serves at most once; a lost object or one of another type
    // counts as not found.
    if (!object && request.hasMsgId()) {
        auto mapping = _postMappings.find(request.getMsgId());
        if (mapping != _postMappings.end()) {
            object = dynamic_cast<T*>(base::Unique::find(mapping->second));
            _postMappings.erase(mapping);
        }
    }
    const bool whole = UriUtils::isWholeDocument(uri);
    auto* body = dynamic_cast<Schema*>(request.getBodyAsSchemaObj());
    if (!object) {
        if (debug)
            Logger::debug("[Driver::processRestPut%s] %s NOT found. Uri: '%s'\n", K::name, K::name,
                          LogText::excerpt(uri).c_str());
        if (!whole) {
            // Status for an unknown device is dropped quietly, while any other fragment without
            // its object is an error.
            if (K::type == DT_Device && UriUtils::isMetaStatus(uri)) return;
            throw RestError::cannotProcessFragment;
        }
        if (!body || !body->getMeta()) throw RestError::cannotConvert;
        setDefaultId(id, body);
        if (isForeignDoc(body)) return;
        // The new object is held by the unique_ptr until it is registered, so a refusal or an
        // exception on the way destroys it.
        std::unique_ptr<T> created(K::create(*this, body));
        if (!created) throw RestError::notAccepted;
        Schema* document = body->clone();
        // The id in the meta is noted before setIdFromUri overwrites it. The object is first
        // registered under the URL's id and then moved: a document at 57 with meta id 60 is
        // registered as 57, and processIdChange is given 60. A meta id of -1 has already become 57
        // and asks for no move.
        const int32_t metaId = document->getMeta()->getId();
        setIdFromUri(uri, document);
        created->setUri(UriUtils::cutToDocumentId(uri));
        created->setCfg(document, true);
        created->setSendPost(false);
        created->setPutResponse(true);
        if constexpr (K::type == DT_Device) created->setChannel(getChannel(base::Uri(created->getChannelLink())));
        // An empty result means that registration was refused. After a success the map's raw
        // pointer is what keeps the object, so release must follow registration and not precede
        // it.
        if (registerObject(created.get()).empty()) throw RestError::notAccepted;
        T* registered = created.release();
        processIdChange(metaId, *registered);
        // Runs after the id change, so that whatever it starts works with the final id.
        registered->afterCreate();
        if constexpr (K::type == DT_Device) registered->startCommandRetryTimer(_commandRetryTime);
        return;
    }
    if (debug)
        Logger::debug("[Driver::processRestPut%s] %s found. Uri: '%s'\n", K::name, K::name,
                      LogText::excerpt(uri).c_str());
    if (!whole) {
        K::putFragment(*object, request);
        return;
    }
    if (!body || !body->getMeta()) throw RestError::cannotConvert;
    setDefaultId(id, body);
    // The move to the id in the meta comes before the update steps, so they run under the final
    // id. This is also where a posted object found by message id takes on the id from the host.
    processIdChange(body->getMeta()->getId(), *object);
    object->setPutResponse(true);
    object->beforeUpdate();
    if constexpr (K::type == DT_Device) {
        // Function blocks the new document no longer has go before it replaces the old.
        std::set<std::string> keep;
        // If the new document has no function blocks, the set stays empty and none of the old ones
        // is kept.
        if (body->hasFb())
            for (auto fb = body->getFb().begin(); fb != body->getFb().end(); ++fb) keep.insert(fb->first);
        object->cleanupFbs(keep);
    }
    // An id the object could not move to (another object holds it) is not the document's.
    Schema* document = body->clone();
    // The object's own URL is used here and not the request's, because it shows where the move
    // ended. If 57 was to become 60 but 60 is taken, the object is still 57 and the document's
    // meta is set back to 57.
    setIdFromUri(object->getUri(), document);
    object->setCfg(document, true);
    object->afterUpdate();
    if constexpr (K::type == DT_Device)
        if (uri.isNeg()) object->offerToScanners();
}

void Driver::processRestPutNetwork(rest::RestRequest& request) { putObject<Network>(request); }
void Driver::processRestPutChannel(rest::RestRequest& request) { putObject<Channel>(request); }
void Driver::processRestPutDevice(rest::RestRequest& request) { putObject<Device>(request); }

// The number of parts and the state or service segment decide what is meant: all commands of a
// document, a group of service commands, a single command, or a detail of one. Combinations that
// fit none of these end in unexpectedUri.
void Driver::processRestPutCommand(rest::RestRequest& request)
{
    const base::Uri& uri = request.getUri();
    const std::string& id = UriUtils::getDocumentId(uri);
    if (Logger::debugOn()) Logger::debug("[Driver::processRestPutCommand] '%s'\n", LogText::excerpt(id).c_str());
    Document* document = getDocument(id);
    if (!document) throw RestError::noMasterDoc;
    const size_t segments = uri.getParts().size();
    // All commands can come at the command URL of three parts or at the plain document URL of two,
    // where just the discriminator marks the body as commands.
    const bool wholeDocument = (UriUtils::isCommand(uri) && segments == 3) ||
                               (segments == 2 && request.getDiscriminator() == rest::RestRequest::Command);
    const rest::RestRequest& constRequest = request;
    if (wholeDocument || (UriUtils::isState(uri) && segments == 4)) {
        // Owns the map in the case where it is read from the JSON body. The plain pointer below
        // leads either into this or into the request's schema object, so both have to live until
        // the loop is done.
        std::unique_ptr<schema::Command::State> read;
        const schema::Command::State* state = nullptr;
        if (wholeDocument) {
            const auto* commands = dynamic_cast<const schema::Command*>(request.getBodyAsSchemaObj());
            if (!commands) throw RestError::cannotConvert;
            state = &commands->getState();
        } else {
            read = readCommands(constRequest.getBody());
            if (!read) throw RestError::cannotConvert;
            state = read.get();
        }
        std::set<std::string> named;
        for (const auto& entry : *state) {
            // An entry with an empty name or without a value is not added to the named set. With A
            // and B held, a body that gives A a value and B null therefore updates A and deletes
            // B.
            if (entry.first.empty() || !entry.second) continue;
            named.insert(entry.first);
            addCommand(entry.first, entry.second->clone(), *document);
        }
        // The body is the complete new state, so held commands it did not name are deleted. The
        // names are copied into a set first, because deleteCommand changes the table during the
        // loop.
        std::set<std::string> held;
        document->getCommandTable().getCommandNameSet(held);
        for (const std::string& name : held) {
            if (named.count(name)) continue;
            if (Command* command = document->getCommandTable().getCommandChangeable(name))
                document->onCommandDelete(*command);
            document->getCommandTable().deleteCommand(name);
        }
        return;
    }
    if (UriUtils::isService(uri) && segments == 4) {
        std::unique_ptr<schema::Command::State> read = readCommands(constRequest.getBody());
        if (!read) throw RestError::cannotConvert;
        // Service commands are carried out one by one and not stored, so unlike the state above,
        // leaving a name out deletes nothing.
        for (const auto& entry : *read)
            if (!entry.first.empty() && entry.second)
                _impl->handleServiceCommand(entry.first, entry.second->clone(), *document);
        return;
    }
    if ((UriUtils::isState(uri) || UriUtils::isService(uri)) && segments == 5) {
        const auto* fragment = dynamic_cast<const schema::fragment::Cmd*>(request.getBodyAsSchemaObj());
        if (!fragment) throw RestError::cannotConvert;
        if (UriUtils::isService(uri))
            _impl->handleServiceCommand(UriUtils::getCmdId(uri), fragment->clone(), *document);
        else
            addCommand(UriUtils::getCmdId(uri), fragment->clone(), *document);
        return;
    }
    // More than five parts reach inside a single command, for example to one of its values. The
    // same depth under service is not accepted and falls to the throw below.
    if (UriUtils::isState(uri) && segments > 5) {
        _impl->processRestPutCommandFragment(document, request);
        return;
    }
    throw RestError::unexpectedUri;
}

// ---------------------------------------------------------------- DELETE

void Driver::processRestDelete(rest::RestRequest& request)
{
    const base::Uri& uri = request.getUri();
    if (Logger::debugOn()) Logger::debug("[Driver::processRestDelete] Uri: %s\n", LogText::excerpt(uri).c_str());
    // Related objects are tried first. True means that the document was cached, and the 200 sent
    // here is the whole answer; false leaves the request to the handlers of the driver's own
    // objects.
    if (processRestDeleteRelatedObject(request)) {
        sendRestResponse(request, 200);
        return;
    }
    // Commands go to the command handler, whatever kind their document is.
    const DocumentType type =
        UriUtils::isCommand(uri) ? DT_Command : _impl->getDocType(UriUtils::getDocumentId(uri));
    switch (type) {
    case DT_About: processRestDeleteAbout(request); break;
    case DT_Driver: processRestDeleteDriver(request); break;
    case DT_Network: processRestDeleteNetwork(request); break;
    case DT_Channel: processRestDeleteChannel(request); break;
    case DT_Device: processRestDeleteDevice(request); break;
    case DT_Command: processRestDeleteCommand(request); break;
    default: sendRestResponse(request, 404); break;
    }
}

bool Driver::processRestDeleteRelatedObject(rest::RestRequest& request)
{
    const base::Uri& uri = request.getUri();
    // The driver's own documents are left to their handlers, so that they are not mistaken for
    // cached ones.
    if (getDocument(UriUtils::getDocumentId(uri))) return false;
    const std::string key = relatedKey(uri);
    // Read before deleteObject, which can remove the entry and with it the answer to this
    // question. If the table could not delete anything, onUnrelatedObjectDelete gets the URL; the
    // request then goes on, and an unknown id ends in 404.
    const bool cached = _relatedObjectTable->isCached(key);
    if (!_relatedObjectTable->deleteObject(key)) onUnrelatedObjectDelete(uri);
    return cached;
}

void Driver::processRestDeleteAbout(rest::RestRequest&) {}

// Shared DELETE handler for networks, channels and devices. An unknown id gives 404, a fragment is
// passed on to deleteFragment, and a whole document takes the object out of the maps and destroys
// it.
template <class T>
void Driver::deleteObject(rest::RestRequest& request)
{
    const base::Uri& uri = request.getUri();
    auto& map = DriverKind<T>::map(*this);
    const std::string id = UriUtils::getDocumentId(uri);
    auto it = map.find(id);
    if (it == map.end()) {
        sendRestResponse(request, 404);
        return;
    }
    T* object = it->second;
    // In DIM_Corvex deleting the whole meta means deleting the document, so ~, 57, meta has the
    // same effect there as ~, 57. In other modes it is an ordinary fragment.
    const bool whole = UriUtils::isWholeDocument(uri) || (isInterfaceMode(DIM_Corvex) && isWholeMeta(uri));
    if (!whole) {
        DriverKind<T>::deleteFragment(*object, request);
        return;
    }
    // beforeDelete runs while the object is still registered and can be found by its id.
    object->beforeDelete();
    object->setCfgChanged(false);
    // The host's answers to the device's requests find nobody from here on.
    if constexpr (std::is_same<T, Device>::value) _impl->forgetDevice(*object);
    // The id is read from the object, so this has to come before the delete below.
    _impl->releaseId(object->getId());
    // The map holds plain pointers: erasing the entry frees nothing, and deleting without erasing
    // would leave a dangling one behind. Both steps are needed, and the response waits until they
    // are done.
    map.erase(id);
    delete object;
    sendRestResponse(request, 200);
}

void Driver::processRestDeleteNetwork(rest::RestRequest& request) { deleteObject<Network>(request); }
void Driver::processRestDeleteChannel(rest::RestRequest& request) { deleteObject<Channel>(request); }
void Driver::processRestDeleteDevice(rest::RestRequest& request) { deleteObject<Device>(request); }

void Driver::processRestDeleteDriver(rest::RestRequest& request)
{
    const base::Uri& uri = request.getUri();
    const std::string& id = UriUtils::getDocumentId(uri);
    if (id.empty()) throw RestError::unexpectedUri;
    // The driver's own document is never deleted.
    if (getCfg() && id == UriUtils::getDocumentId(getUri()) && !UriUtils::isWholeDocument(uri))
        processRestDeleteFragment(request);
}

// Status has its own handler; other fragments, the meta included, share
// processRest_GenericFragment with the PUT path.
void Driver::processRestDeleteFragment(rest::RestRequest& request)
{
    if (UriUtils::isMetaStatus(request.getUri())) {
        if (Logger::debugOn()) Logger::debug("[Driver::processRestDeleteFragment] status\n");
        processRestDeleteStatus(request);
    } else {
        if (Logger::debugOn()) Logger::debug("[Driver::processRestDeleteFragment] <<GENERIC>>\n");
        processRest_GenericFragment(request);
    }
}

// Deletes one command or all of them, depending on the number of parts. A URL whose document is
// not known returns without an answer.
void Driver::processRestDeleteCommand(rest::RestRequest& request)
{
    const base::Uri& uri = request.getUri();
    Document* document = getDocument(UriUtils::getDocumentId(uri));
    if (!document) return;
    const size_t segments = uri.getParts().size();
    CommandTable& table = document->getCommandTable();
    if (UriUtils::isService(uri)) {
        // A service command is never stored: there is nothing to delete.
        if (segments != 5) {
            Logger::warning(
                "[Driver::processRestDeleteCommand] delete on document fragment not yet supported, uri: %s\n",
                LogText::excerpt(uri).c_str());
            throw RestError::unexpectedUri;
        }
        sendRestResponse(request, 200);
        return;
    }
    if (UriUtils::isState(uri) && segments == 5) {
        const std::string& name = UriUtils::getCmdId(uri);
        // Deleting a name that is not in the table is no error: the notification is skipped and
        // the answer is 200 all the same, so a repeated DELETE does no harm.
        if (Command* command = table.getCommandChangeable(name)) {
            document->onCommandDelete(*command);
            table.deleteCommand(name);
        }
        sendRestResponse(request, 200);
        return;
    }
    // Three parts are the command URL itself and four its state map; both mean the whole set. A
    // deeper URL, such as one value inside a command, is refused.
    const bool whole = segments == 3 || (UriUtils::isState(uri) && segments == 4);
    if (!whole) {
        Logger::warning("[Driver::processRestDeleteCommand] delete on document fragment not yet supported, uri: %s\n",
                        LogText::excerpt(uri).c_str());
        throw RestError::unexpectedUri;
    }
    std::set<std::string> names;
    table.getCommandNameSet(names);
    // All commands are announced first and removed in one go afterwards, so each reference handed
    // to onCommandDelete still leads to a living command.
    for (const std::string& name : names)
        if (Command* command = table.getCommandChangeable(name)) document->onCommandDelete(*command);
    table.deleteAllCommands();
    sendRestResponse(request, 200);
}

// ---------------------------------------------------------------- related objects

void Driver::getRelatedObjects(RelatedObjects& related)
{
    Document::getRelatedObjects(related);
    const schema::Object::Meta* meta = getMeta();
    if (!meta) return;
    // Read through the JSON form: the same for every version of the meta class.
    json::Value value;
    meta->toJson(value);
    const json::Value* host = value.findProperty(str_host);
    if (!host || !host->isString() || host->asString().empty()) return;
    if (Logger::debugOn())
        Logger::debug("[Driver::getRelatedObjects] subscribe to host '%s'\n",
                      LogText::excerpt(host->asString()).c_str());
    related[sMetaHostPath] = host->asString();
}

} // namespace driver
} // namespace kest
