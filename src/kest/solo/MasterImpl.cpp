/*
 * Does the work of the stand-alone host: it replays a configuration of REST requests into the
 * store, sends stored documents to the driver and then applies requests that arrive as messages.
 * Configuration elements and arriving requests meet in processRestRequest, which returns the id of
 * the stored document or -1. During a batch that id goes into a table, so later elements can refer
 * to documents made by earlier ones. The steps of the start share _database and _driverId and
 * depend on their order. Outgoing requests leave through propagateAsRest.
 */
#include "kest/solo/MasterImpl.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/MessageRouter.h"
#include "kest/driver/DriverImpl.h"
#include "kest/driver/TypeUtil.h"
#include "kest/json/JsonFileReader.h"
#include "kest/json/Value.h"
#include "kest/rest/RestRequest.h"
#include "kest/schema/Driver.h"
#include "kest/solo/Master.h"
#include "kest/util/JsonUtils.h"
#include "kest/util/UriUtils.h"

#include <memory>
#include <utility>

namespace kest {
namespace solo {

using base::Logger;
using base::LogText;
using util::UriUtils;

const std::string MasterImpl::sHttp = "http";
const std::string MasterImpl::sDriverInited = "/service/driverInited";
const std::string MasterImpl::sProcessingState = "processingState";
const std::string MasterImpl::sRequest = "request";
const std::string MasterImpl::sDriverType = "/~/type/driver";
const std::string MasterImpl::sCommandType = "/~/type/command";

namespace {

// Long enough to show a request of a configuration file, short enough for a log.
constexpr size_t sLogLimit = 4096;

std::string logUri(const rest::RestRequest& request) { return LogText::excerpt(request.getUri().toString()); }

const char* methodText(const rest::RestRequest& request) { return rest::toString(request.getMethod()).c_str(); }

std::string pathText(const util::JsonUtils::Path& path)
{
    // Segments "a" and "b" give "/a/b"; an empty path gives the empty text.
    std::string text;
    for (const std::string& segment : path) text += "/" + segment;
    return text;
}

// What a PUT or DELETE may address: a whole document, "/~/<id>" or "/~/cmd/<id>".
bool isWholeDocumentUri(const base::Uri& uri)
{
    const size_t count = uri.getParts().size();
    if (count == 0 || uri.getParts()[0] != UriUtils::str_tilde) return false;
    return count == 2 || (count == 3 && UriUtils::isCommand(uri));
}

// The document id of a whole-document URI, when it is a canonical decimal other than -1.
bool readDocumentId(const base::Uri& uri, int32_t& id)
{
    // The shape of the URI is checked first, so the id is taken only from a whole-document URI. An
    // id of -1 is refused because the store reads it as "none given" and would assign a new one.
    return isWholeDocumentUri(uri) && driver::DriverImpl::readId(UriUtils::getDocumentId(uri), id) && id != -1;
}

int32_t discriminatorOf(const rest::RestRequest& request)
{
    const rest::RestRequest::Discriminator discriminator = request.getDiscriminator();
    // Either sign is enough for a command: the type in the body or the discriminator of the
    // request. This test comes first, so a command body wins over a Security discriminator.
    if (driver::TypeUtil::getDocumentType(request.getBody()) == driver::DT_Command ||
        discriminator == rest::RestRequest::Command)
        return rest::RestRequest::Command;
    if (discriminator == rest::RestRequest::Security) return rest::RestRequest::Security;
    return rest::RestRequest::Standard;
}

} // namespace

// Only the reference and the file name are kept here; the Master is still under construction, and
// the file is read in onStart.
MasterImpl::MasterImpl(Master& master, const std::string& cfgFile) : _master(master), _cfgFile(cfgFile)
{
    if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[MasterImpl] ctor\n");
}

MasterImpl::~MasterImpl()
{
    if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[MasterImpl] dtor\n");
}

void MasterImpl::process(base::Message& message)
{
    // The host's own messages run themselves against this object; REST requests are applied to the
    // store, and other messages are dropped with a debug line.
    if (auto* own = dynamic_cast<MasterMsg*>(&message))
        own->execute(*this);
    else if (auto* request = dynamic_cast<rest::RestRequest*>(&message))
        onRestRequest(*request);
    else if (Logger::debugOn())
        Logger::debug("[MasterImpl::process] unhandled message\n");
}

void MasterImpl::onRestRequest(rest::RestRequest& request)
{
    if (Logger::debugOn()) {
        const rest::RestRequest& constRequest = request;
        Logger::debug("[MasterImpl::onRestRequest] %6s '%s' %s\n", methodText(request), logUri(request).c_str(),
                      constRequest.bodyToLogExcerpt().c_str());
    }
    // The returned id is dropped: it matters to a batch, which needs it for back-references, but
    // not to an arriving request.
    processRestRequest(request);
}

// ---------------------------------------------------------------- replay

void MasterImpl::onStart()
{
    // The order matters. Loading fills the store, ensureDriver then finds the driver document or
    // adds one, propagation sends it along with the rest, and the final notice needs _driverId and
    // tells the driver that the documents have been sent.
    if (Logger::debugOn()) Logger::debug("[MasterImpl::onStart]\n");
    loadConfig();
    ensureDriver();
    propagateConfig();
    propageteDriverInited();
}

void MasterImpl::loadConfig()
{
    json::Value config;
    if (!_cfgFile.empty()) {
        json::JsonFileReader reader;
        if (!reader.load(_cfgFile.c_str(), config)) {
            // A file that cannot be loaded does not end the start: the run goes on with the driver
            // document that ensureDriver adds.
            Logger::warning("failed to parse config file '%s'\n", LogText::excerpt(_cfgFile).c_str());
            config.clear();
        }
    }
    // Two layouts are accepted: a bare array of requests, or an object holding that array under
    // "http".
    if (config.isArray())
        processBatch(config);
    else
        processMacro(config);
}

void MasterImpl::processMacro(json::Value& value)
{
    if (Logger::debugOn()) Logger::debug("[MasterImpl::processMacro]\n");
    if (!value.isObject()) {
        if (Logger::debugOn()) Logger::debug("[MasterImpl::processMacro] is no object\n");
        return;
    }
    json::Value* http = value.getProperty(sHttp);
    if (!http) {
        if (Logger::debugOn()) Logger::debug("[MasterImpl::processMacro] has no '%s' property\n", sHttp.c_str());
        return;
    }
    if (!http->isArray()) {
        if (Logger::debugOn()) Logger::debug("[MasterImpl::processMacro] http property is not an array\n");
        return;
    }
    processBatch(*http);
}

void MasterImpl::processBatch(json::Value& batch)
{
    if (Logger::debugOn()) Logger::debug("[MasterImpl::processBatch]\n");
    // Maps the position of an element in this batch to the id of the document it stored. If
    // element 0 is a POST that received id 7, "$0" in element 1 becomes "7". An entry is added
    // after its element has run, so an element cannot refer to itself or to a later one.
    BackRefs table;
    json::Value::Array& elements = batch.getArray();
    for (size_t i = 0; i < elements.size(); ++i) {
        // A null element is skipped but still counts as a position, so the numbers in later
        // references do not shift.
        if (!elements[i]) continue;
        // An unresolved reference only causes a warning; the element is still processed with that
        // text in it.
        if (!replaceBackrefs(*elements[i], table))
            Logger::warning("[MasterImpl::processBatch] could not replace all backrefs\n");
        // Moves the content out but leaves the array slot in place, so the batch is used up while
        // its indices stay valid.
        std::unique_ptr<json::Value> element(new json::Value(std::move(*elements[i])));
        const int32_t id = processJsonRequest(element.release());
        // Elements that stored nothing, such as a GET, get no entry, and a reference to them
        // counts as not found.
        if (id != -1) table[static_cast<int64_t>(i)] = id;
    }
}

bool MasterImpl::replaceBackrefs(json::Value& element, const BackRefs& table)
{
    bool resolved = true;
    util::JsonUtils::traverse(element, [&](const util::JsonUtils::Path& path, json::Value& value) {
        if (Logger::_logLevel >= Logger::TRACE)
            Logger::trace("[MasterImpl::replaceBackref] %s\n", LogText::excerpt(pathText(path)).c_str());
        if (!value.isString()) return true;
        const std::string old = value.asString();
        std::string text = old;
        // Scans for '$' followed by digits and replaces both with the id from the table. With 0 ->
        // 5 and 12 -> 30, "/~/$0/x$12" becomes "/~/5/x30": the digits are taken as one run, so
        // "$12" is not read as "$1" and a 2.
        for (size_t at = text.find('$'); at != std::string::npos; at = text.find('$', at)) {
            size_t end = at + 1;
            // The guard in the loop lets n grow to at most 9999999999999, well within 64 bits.
            // Further digits are still consumed, so the whole run is treated as one reference.
            int64_t n = 0;
            while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
                // Too many digits for any position: stays not found.
                if (n < 1000000000000LL) n = n * 10 + (text[end] - '0');
                ++end;
            }
            // A '$' without digits is ordinary text. Stepping over it is needed, or the next find
            // would return the same place for ever.
            if (end == at + 1) {
                ++at;
                continue;
            }
            auto found = table.find(n);
            if (found == table.end()) {
                Logger::warning("backref $%ld  not found\n", static_cast<long>(n));
                resolved = false;
                // The reference stays in the text as written, and the scan goes on behind it, so
                // later ones in the same string are still replaced.
                at = end;
                continue;
            }
            if (Logger::_logLevel >= Logger::TRACE)
                Logger::trace("[MasterImpl::replaceBackref] found backref $%ld -> %ld\n", static_cast<long>(n),
                              static_cast<long>(found->second));
            const std::string id = std::to_string(found->second);
            text.replace(at, end - at, id);
            // Goes on behind the inserted id, whose length may differ from that of the reference.
            at += id.size();
        }
        if (text != old) {
            if (Logger::debugOn()) {
                // The last path segment is the key that holds the value; if it names a secret,
                // both texts are masked in the log.
                const bool secret = !path.empty() && LogText::isSecretKey(path.back());
                Logger::debug("[MasterImpl::replaceBackref] %s '%s' -> '%s'\n", LogText::excerpt(pathText(path)).c_str(),
                              secret ? "***" : LogText::excerpt(old).c_str(),
                              secret ? "***" : LogText::excerpt(text).c_str());
            }
            // The move comes after the logging, which still needs the text.
            value.setValue(std::move(text));
        }
        return true;
    });
    return resolved;
}

int32_t MasterImpl::processJsonRequest(json::Value* request)
{
    if (Logger::debugOn())
        Logger::debug("[MasterImpl::processJsonRequest]%s\n",
                      request ? LogText::excerpt(request->stringify(0), sLogLimit).c_str() : "(null)");
    if (!request) return -1;
    rest::RestRequest message;
    if (!message.setJsonRequest(request)) return -1;
    // The element takes the same way as an arriving request, so both follow the same rules for
    // URIs and ids.
    return processRestRequest(message);
}

// ---------------------------------------------------------------- requests

int32_t MasterImpl::processRestRequest(rest::RestRequest& request)
{
    if (Logger::debugOn())
        Logger::debug("[MasterImpl::processRestRequest] %6s '%s'\n", methodText(request), logUri(request).c_str());
    switch (request.getMethod()) {
    case rest::GET: return processRestGet(request);
    case rest::POST: return processRestPost(request);
    case rest::PUT: return processRestPut(request);
    case rest::DELETE: return processRestDelete(request);
    case rest::NONE: break;
    }
    // Reached by NONE and by values outside the listed methods.
    Logger::error("[MasterImpl::processRestRequest] unsupported method\n");
    return -1;
}

int32_t MasterImpl::processRestGet(rest::RestRequest&)
{
    Logger::warning("[MasterImpl::processRestGet] NOT YET IMPLEMENTED\n");
    return -1;
}

int32_t MasterImpl::processRestPost(rest::RestRequest& request)
{
    const base::Uri& uri = request.getUri();
    // A new document can be posted only to the root "/~", because its id is chosen by the store
    // and not by the sender.
    if (uri.getParts().size() != 1 || uri.getParts()[0] != UriUtils::str_tilde) {
        Logger::warning("[MasterImpl::processRestPost] invalid POST url: '%s'\n", logUri(request).c_str());
        return -1;
    }
    std::unique_ptr<json::Value> body(new json::Value());
    // Swapping takes the body over without a copy; the request must not be asked for it
    // afterwards.
    request.swapBody(*body);
    Database::Pos pos;
    pos.discrim = rest::RestRequest::Standard;
    _database.updateObj(pos, body.release());
    // The position went in with id -1, and the store has written the assigned id into it.
    return pos.id;
}

int32_t MasterImpl::processRestPut(rest::RestRequest& request)
{
    int32_t id = -1;
    if (!readDocumentId(request.getUri(), id)) {
        Logger::warning(
            "[MasterImpl::processRestPut] currently only whole docs are allowed for PUT, cannot PUT to url: '%s'\n",
            logUri(request).c_str());
        return -1;
    }
    Database::Pos pos;
    // Must come before swapBody: the discriminator depends on the type in the body, which the swap
    // takes away.
    pos.discrim = discriminatorOf(request);
    pos.id = id;
    std::unique_ptr<json::Value> body(new json::Value());
    request.swapBody(*body);
    _database.updateObj(pos, body.release());
    return pos.id;
}

int32_t MasterImpl::processRestDelete(rest::RestRequest& request)
{
    if (!isWholeDocumentUri(request.getUri())) {
        Logger::warning("[MasterImpl::processRestDelete] currently only whole docs are allowed for DELETE, cannot "
                        "DELETE url: '%s'\n",
                        logUri(request).c_str());
        return -1;
    }
    Database::Pos pos;
    pos.discrim = discriminatorOf(request);
    _database.updateObj(pos, nullptr);
    if (Logger::debugOn()) Logger::debug("[MasterImpl::processRestDelete] nothing deleted\n");
    return -1;
}

// ---------------------------------------------------------------- propagation

void MasterImpl::ensureDriver()
{
    if (Logger::debugOn()) Logger::debug("[MasterImpl::ensureDriver]\n");
    // Reset first, so that -1 after the search means that no driver document was found.
    _driverId = -1;
    _database.processByTypePrefix(rest::RestRequest::Standard, sDriverType,
                                  [this](const Database::Pos& pos, Database::Object&) {
                                      _driverId = pos.id;
                                      // Stops at the first match. Documents are visited in
                                      // ascending id, so with drivers 4 and 9 the host uses 4.
                                      return false;
                                  });
    if (_driverId != -1) return;
    schema::Driver document;
    // The type has to be set before the document is written out, as the store takes it from the
    // JSON and propagateConfig finds the document by it.
    document.getMeta()->setType(sDriverType);
    std::unique_ptr<json::Value> value(new json::Value());
    document.toJson(*value);
    Database::Pos pos;
    pos.discrim = rest::RestRequest::Standard;
    _database.updateObj(pos, value.release());
    _driverId = pos.id;
}

void MasterImpl::propagateConfig()
{
    if (Logger::debugOn()) Logger::debug("[MasterImpl::propagateConfig]\n");
    // Documents go out by kind in this order, whatever their ids. No prefix here begins with
    // another one, so a document is not sent twice. A standard document whose type matches none of
    // them is not sent.
    static const char* const standardOrder[] = {"/~/type/host",    "/~/type/driver",  "/~/type/iface",
                                                "/~/type/niface", "/~/type/channel", "/~/type/dev"};
    auto visitor = [this](const Database::Pos& pos, Database::Object& object) { return propagate(pos, object); };
    for (const char* prefix : standardOrder)
        _database.processByTypePrefix(rest::RestRequest::Standard, prefix, visitor);
    // Commands follow once the standard documents have been sent.
    _database.processByTypePrefix(rest::RestRequest::Command, sCommandType, visitor);
}

bool MasterImpl::propagate(const Database::Pos& pos, Database::Object& object)
{
    if (Logger::debugOn())
        Logger::debug("[MasterImpl::propagate] pos=[%s] type='%s'\n", LogText::excerpt(pos.toString()).c_str(),
                      LogText::excerpt(object.type).c_str());
    if (!object.value) return true;
    // A command document is only understood at its command URI.
    const base::Uri uri = pos.discrim == rest::RestRequest::Command
                              ? base::Uri("/" + UriUtils::str_tilde + "/" + UriUtils::str_command + "/" +
                                          std::to_string(pos.id))
                              : base::Uri::getIdUri(pos.id);
    propagateAsRest(uri.toString(), object.value.get());
    // Goes on in either case, so a document the router did not take does not hold up those after
    // it.
    return true;
}

void MasterImpl::propagateAsRest(const std::string& path, const json::Value* body)
{
    std::unique_ptr<rest::RestRequest> request(new rest::RestRequest());
    request->setReceiveTime(nullptr);
    // The presence of a body selects the method: PUT with one, DELETE without. The body is const,
    // so the stored document stays as it is.
    if (body) {
        request->setMethod(rest::PUT);
        request->setBody(*body);
    } else {
        request->setMethod(rest::DELETE);
    }
    request->setUri(base::Uri(path));
    request->evaluateJson(false);
    if (Logger::debugOn())
        Logger::debug("[MasterImpl::propagateAsRest] %6s '%s'\n", methodText(*request), logUri(*request).c_str());
    base::MessageRouter* router = _master.getMessageRouter();
    // A true result means the router has taken the request, so the pointer gives it up without
    // deleting it. With no router or a refusal it is still owned here and is freed after the
    // warning.
    if (router && router->send(request.get())) {
        request.release();
        return;
    }
    Logger::warning("[MasterImpl::propagateAsRest] not taken: %s '%s'\n", methodText(*request), logUri(*request).c_str());
}

void MasterImpl::propageteDriverInited()
{
    if (Logger::debugOn()) Logger::debug("[MasterImpl::propageteDriverInited]\n");
    if (_driverId < 0) Logger::warning("[MasterImpl::propageteDriverInited] no driver id\n");
    json::Value body;
    body[sProcessingState] = json::Value(sRequest);
    // With driver id 3 this is a PUT to "/~/cmd/3/service/driverInited" with the body
    // {"processingState":"request"}.
    propagateAsRest("/" + UriUtils::str_tilde + "/" + UriUtils::str_command + "/" + std::to_string(_driverId) +
                        sDriverInited,
                    &body);
}

} // namespace solo
} // namespace kest
