/*
 * Sorts a document's REST requests by the shape of their URI and hands each to the matching
 * handler of the document. Status is tested first, then the whole meta, then the rest of the meta,
 * and what remains is a generic fragment; the whole meta must precede the general meta test, which
 * would also accept it. The class keeps no state: flags, commands and configuration stay in the
 * document. A PUT goes through putMeta first, while a DELETE has its own, shorter chain.
 */
#include "kest/driver/FieldRest.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/driver/Command.h"
#include "kest/driver/Document.h"
#include "kest/driver/Driver.h"
#include "kest/driver/RestError.h"
#include "kest/driver/TypeUtil.h"
#include "kest/json/Value.h"
#include "kest/rest/RestRequest.h"
#include "kest/util/UriUtils.h"

#include <set>

namespace kest {
namespace driver {

using base::Logger;
using util::UriUtils;

namespace {

// Exactly three parts name the meta itself; a meta URI of another length is treated as a fragment
// by putMeta.
bool isWholeMeta(const base::Uri& uri) { return UriUtils::isMeta(uri) && uri.getParts().size() == 3; }

void debug(const char* kind, const char* operation, const char* what)
{
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[%s::%s] %s\n", kind, operation, what);
}

} // namespace

void FieldRest::get(Document& document, rest::RestRequest& request)
{
    const base::Uri& uri = request.getUri();
    if (isWholeMeta(uri)) {
        // No reply is made here. The change mark is set although the configuration is the same, so
        // that the next commit has something to send.
        document.setGetRequested(true);
        document.setCfgChanged(true);
    } else if (uri.getParts().size() == (UriUtils::isCommand(uri) ? 3u : 2u)) {
        // A GET that fits neither length, such as one for a single member, does nothing here.
        document.propagateWholeDoc();
    }
}

bool FieldRest::putMeta(Document& document, rest::RestRequest& request, DocumentType expected, const char* kind)
{
    static const char* const operation = "processRestPutFragment";
    const base::Uri& uri = request.getUri();
    if (UriUtils::isMetaStatus(uri)) {
        debug(kind, operation, "status");
        document.processRestPutStatus(request);
    } else if (isWholeMeta(uri)) {
        debug(kind, operation, "meta");
        // Checked before the handler runs, so a body of another type never reaches the document.
        // The 400 goes out before the throw; without a driver the throw alone reports the
        // mismatch.
        if (TypeUtil::getMetaDocumentType(request.getBody()) != expected) {
            if (Driver* driver = document.getDriver()) driver->sendRestResponse(request, 400);
            throw RestError::differentType;
        }
        document.processRestPutMeta(request);
    } else if (UriUtils::isMeta(uri)) {
        debug(kind, operation, "meta fragment");
        document.processRest_MetaFragment(request);
    } else {
        // The request is still untouched, so the caller can route it elsewhere, as putFragment
        // does.
        return false;
    }
    return true;
}

void FieldRest::putFragment(Document& document, rest::RestRequest& request, DocumentType expected, const char* kind)
{
    if (putMeta(document, request, expected, kind)) return;
    debug(kind, "processRestPutFragment", "<<GENERIC>>");
    document.processRest_GenericFragment(request);
}

void FieldRest::deleteFragment(Document& document, rest::RestRequest& request, const char* kind)
{
    const base::Uri& uri = request.getUri();
    if (UriUtils::isMetaStatus(uri)) {
        debug(kind, "processRestDeleteFragment", "status");
        document.processRestDeleteStatus(request);
    } else if (UriUtils::isMeta(uri)) {
        // The whole meta is not told apart here: deleting it takes the same path as deleting one
        // of its members.
        document.processRest_MetaFragment(request);
    } else {
        document.processRest_GenericFragment(request);
    }
}

bool FieldRest::isObjectBody(const rest::RestRequest& request) { return request.getBody().isObject(); }

bool FieldRest::isObjectOfObjects(const json::Value& body)
{
    if (!body.isObject()) return false;
    // Looks one level deep only: {} and {"a":{}} pass, {"a":{},"b":1} fails.
    for (const auto& member : body.getPropertyMap())
        if (!member.second.isObject()) return false;
    return true;
}

void FieldRest::driverInited(Document& document, const char* kind)
{
    const bool debug = Logger::_logLevel >= Logger::DEBUG;
    if (debug) Logger::debug("[%s::handleDriverInited]\n", kind);
    CommandTable& table = document.getCommandTable();
    // A mismatch is only logged; the commands are still offered below.
    if (table.getMasterDoc() != &document) Logger::error("[%s::handleDriverInited] not master doc of cmdTable\n", kind);
    if (debug)
        Logger::debug("[%s::handleDriverInited] cmdMap.size=%ld\n", kind, static_cast<long>(table.getCommands().size()));
    // The names are copied first, so the loop does not walk the table while the hook runs. Each is
    // looked up anew, and one that no longer gives a command is skipped.
    std::set<std::string> names;
    table.getCommandNameSet(names);
    for (const std::string& name : names) {
        if (debug) Logger::debug("[%s::handleDriverInited] -> %s\n", kind, base::LogText::excerpt(name).c_str());
        if (Command* command = table.getCommandChangeable(name)) document.beforeCommandUpdate(*command, nullptr);
    }
}

} // namespace driver
} // namespace kest
