/*
 * Turns JSON text into a request message and back, holding a JSON root beside typed copies of some
 * members. parse and setJsonRequest replace the root, then evaluate fills the copies from it; the
 * setters for method, URI, ids, status and query change copy and root together. Output text comes
 * from the root, so a member changed directly there shows in the output at once but reaches the
 * copies through another evaluation. The id counter is shared by all messages, while a message
 * itself holds no lock.
 */
#include "kest/rest/RestRequest.h"

#include "kest/base/JsonSchema.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/json/Converter.h"
#include "kest/json/Parser.h"
#include "kest/json/Value.h"
#include "kest/util/DateTimeUtils.h"
#include "kest/util/JsonUtils.h"

#include <exception>
#include <memory>
#include <ostream>

namespace kest {
namespace rest {

using base::LogText;
using base::Logger;
using json::Value;

// These strings may be initialised at run time, in no fixed order against other source files, so
// static initialisers elsewhere must not rely on them.
const std::string RestRequest::sFIELD_METHOD = "method";
const std::string RestRequest::sFIELD_URL = "url";
const std::string RestRequest::sFIELD_MSG_ID = "msgID";
const std::string RestRequest::sFIELD_REQ_ID = "reqID";
const std::string RestRequest::sFIELD_STATUS = "Status";
const std::string RestRequest::sFIELD_QUERY = "query";
const std::string RestRequest::sFIELD_QUERY_STRING = "queryString";
const std::string RestRequest::sFIELD_HEADERS = "headers";
const std::string RestRequest::sFIELD_BODY = "body";
const std::string RestRequest::sFIELD_RESULT = "result";
const std::string RestRequest::sFIELD_HTTP_STATUS = "status";
const std::string RestRequest::sFIELD_ERROR = "error";
const std::string RestRequest::sGET = "GET";
const std::string RestRequest::sPOST = "POST";
const std::string RestRequest::sPUT = "PUT";
const std::string RestRequest::sDELETE = "DELETE";
const std::string RestRequest::sEmpty = "";
const std::string RestRequest::sDiscriminator = "X-discriminator";
const std::string RestRequest::sStandard = "standard";
const std::string RestRequest::sCommand = "command";
const std::string RestRequest::sSecurity = "security";
const std::string RestRequest::sApp = "app";
constexpr int64_t RestRequest::emptyMsgId;

// Requests are built on several threads; the counter must never hand out an id twice.
std::atomic<int64_t> RestRequest::g_lastMsgId(-1);

namespace {

// Host-given values in log lines: masked and cut, so a hostile or careless
// sender can neither leak a secret nor flood the log.
std::string logValue(const Value& value) { return LogText::excerpt(value.stringify(0)); }
// A const char* converts equally well to Value and to std::string, so without the overload for it
// below, logValue(e.what()) would be ambiguous.
std::string logValue(const std::string& text) { return LogText::excerpt(text); }
// Error descriptions can quote the text that failed.
std::string logValue(const char* text) { return LogText::excerpt(text); }

} // namespace

Method toMethod(const std::string& text) { return RestRequest::parseMethod(text); }

const std::string& toString(Method method) { return RestRequest::method2Str(method); }

// No root is made here: until a parse or a writing call creates one, toString gives "null".
RestRequest::RestRequest()
    : _method(NONE), _msgId(emptyMsgId), _reqId(emptyMsgId), _receiveTime{0, 0}, _httpStatus(0), _persistDB(true)
{
}

// Defined here because the header only forward-declares Value and JsonSchema, and the unique_ptr
// members need the complete types to delete them.
RestRequest::~RestRequest() = default;

void RestRequest::reset(bool keepUri)
{
    _method = NONE;
    if (!keepUri) _uri.clear();
    _msgId = emptyMsgId;
    _reqId = emptyMsgId;
    _bodyObj.reset();
    _status.reset();
}

// The result is an object or a null value, and operator[] with a key turns null into an object on
// the first write. Clearing a root such as [1,2] first also keeps that switch from logging its
// warning about a changed kind.
Value& RestRequest::readyRoot()
{
    if (!_root)
        _root = std::make_unique<Value>();
    else if (!_root->isObject())
        _root->clear();
    return *_root;
}

bool RestRequest::parse(const std::string& text, bool keepUri) { return parseText(text, keepUri, nullptr); }

bool RestRequest::parse(const std::string& text, bool keepUri, std::string& reason)
{
    // Failure paths alone write the reason, so after a true result it is empty.
    reason.clear();
    return parseText(text, keepUri, &reason);
}

// A null reason selects the converter and sends errors to the log. With a reason the parser is run
// directly, because its end state is needed to tell a text that was cut off from a malformed one.
bool RestRequest::parseText(const std::string& text, bool keepUri, std::string* reason)
{
    try {
        // The old root goes before parsing starts, so a refused text cannot leave the previous
        // message in place.
        _root.reset();
        reset(keepUri);
        _root = std::make_unique<Value>();
        if (!reason) {
            if (!json::Converter().convertToJson(text, *_root)) return false;
        } else {
            json::Parser parser(_root.get());
            const json::Parser::State state = parser.parse(text);
            if (state != json::Parser::Done) {
                // Tested before the parser state, so a text of blanks and line ends is reported as
                // empty whichever failure state the parser ended in.
                if (text.find_first_not_of(" \t\r\n") == std::string::npos)
                    *reason = "empty";
                else
                    *reason = state == json::Parser::Incomplete ? "incomplete JSON" : "malformed JSON";
                return false;
            }
            // Valid JSON such as [1] or null stops here. Without this check readyRoot would empty
            // the root and the reason would be lost.
            if (!_root->isObject()) {
                *reason = "not a JSON object";
                return false;
            }
        }
        return evaluate(keepUri, reason);
    } catch (const std::exception& e) {
        if (reason) {
            *reason = e.what();
            return false;
        }
        Logger::error("[RestRequest::parse] %s\n", logValue(e.what()).c_str());
        return false;
    }
}

bool RestRequest::setJsonRequest(Value* root)
{
    // The message owns the value from here on, also when evaluation returns false, so the caller
    // must not delete it. A null pointer is accepted and evaluated as an empty message.
    _root.reset(root);
    return evaluateJson(false);
}

bool RestRequest::evaluateJson(bool keepUri) { return evaluate(keepUri, nullptr); }

// Each optional member is read in its own try block, so a failure in one is logged and the others
// are still read. Members of the wrong kind do not make the result false; the URL check alone does
// that.
bool RestRequest::evaluate(bool keepUri, std::string* reason)
{
    // Ids, status and schema object are emptied first, so a member absent from the new root does
    // not keep its earlier value.
    reset(keepUri);
    Value& root = readyRoot();
    // A missing method, or one that is not a string, also ends as NONE: the number 1 is read as
    // the text "1", which matches no word.
    _method = parseMethod(root.getPropertyAsString(sFIELD_METHOD));

    const Value* member = nullptr;
    try {
        if ((member = root.findProperty(sFIELD_MSG_ID)) != nullptr) {
            // A string or a JT_Number is not converted: the id stays emptyMsgId and evaluation
            // goes on.
            if (member->isInteger()) {
                _msgId = member->asInt64();
                if (Logger::_logLevel >= Logger::DEBUG)
                    Logger::debug("[RestRequest::evaluateJson] msgID = %ld\n", static_cast<long>(_msgId));
            } else {
                Logger::warning("[RestRequest::evaluateJson] msgID is not an integer\n");
            }
        }
    } catch (const std::exception& e) {
        Logger::error("[RestRequest::evaluateJson] [%s] %s\n", sFIELD_MSG_ID.c_str(), logValue(e.what()).c_str());
    }
    try {
        if ((member = root.findProperty(sFIELD_REQ_ID)) != nullptr) {
            if (member->isInteger()) {
                _reqId = member->asInt64();
                if (Logger::_logLevel >= Logger::DEBUG)
                    Logger::debug("[RestRequest::evaluateJson] reqID = %ld\n", static_cast<long>(_reqId));
            } else {
                Logger::warning("[RestRequest::evaluateJson] reqID is not an integer: %s\n", logValue(*member).c_str());
            }
        }
    } catch (const std::exception& e) {
        Logger::error("[RestRequest::evaluateJson] [%s] %s\n", sFIELD_REQ_ID.c_str(), logValue(e.what()).c_str());
    }
    try {
        // A deep copy, so later changes to the root do not show through getStatus.
        if ((member = root.findProperty(sFIELD_STATUS)) != nullptr && !member->isNull()) _status = std::make_unique<Value>(*member);
    } catch (const std::exception& e) {
        Logger::error("[RestRequest::evaluateJson] [%s] %s\n", sFIELD_STATUS.c_str(), logValue(e.what()).c_str());
    }
    try {
        if ((member = root.findProperty(sFIELD_QUERY)) != nullptr && !member->isNull()) {
            _query = std::make_unique<Value>(*member);
        }
    } catch (const std::exception& e) {
        Logger::error("[RestRequest::evaluateJson] [%s] %s\n", sFIELD_QUERY.c_str(), logValue(e.what()).c_str());
    }
    try {
        if ((member = root.findProperty(sFIELD_QUERY_STRING)) != nullptr && member->isString())
            _queryString = member->asString();
    } catch (const std::exception& e) {
        Logger::error("[RestRequest::evaluateJson] [%s] %s\n", sFIELD_QUERY_STRING.c_str(), logValue(e.what()).c_str());
    }

    if (!keepUri) {
        std::string url = root.getPropertyAsString(sFIELD_URL);
        if (url.compare(0, 5, "/rest") == 0)
            Logger::warning("[RestRequest::evaluateJson] deprecated addressing scheme found: %s\n", logValue(url).c_str());
        // A URL that does not parse is tolerated when the message has an id of 0 or more. Any
        // negative msgID counts as no id here, not just -1.
        if (!_uri.parse(url) && _msgId < 0) {
            if (reason)
                *reason = "no url";
            else
                Logger::error("Cannot parse URL: %s\n", logValue(url).c_str());
            return false;
        }
    }

    // Needs _uri, so it must follow the URL step. GET and DELETE keep the null left by reset. The
    // writing operator[] adds a missing body to the root: {"msgID":7} becomes
    // {"msgID":7,"body":null}.
    if (_method == POST || _method == PUT || _method == NONE)
        _bodyObj.reset(util::JsonUtils::createSchemaObj(_uri, root[sFIELD_BODY]));
    return true;
}

void RestRequest::setMethod(Method method)
{
    Value& root = readyRoot();
    _method = method;
    if (method == NONE) {
        root.removeProperty(sFIELD_METHOD);
        return;
    }
    root[sFIELD_METHOD] = method2Str(method);
    // Affects the root at this moment only; a later setBody or getBody puts the member back.
    if (method == DELETE) root.removeProperty(sFIELD_BODY);
}

// The match is exact and case-sensitive: "get" gives NONE.
Method RestRequest::parseMethod(const std::string& text)
{
    if (text == sGET) return GET;
    if (text == sPOST) return POST;
    if (text == sPUT) return PUT;
    if (text == sDELETE) return DELETE;
    return NONE;
}

const std::string& RestRequest::method2Str(Method method)
{
    switch (method) {
    case GET: return sGET;
    case POST: return sPOST;
    case PUT: return sPUT;
    case DELETE: return sDELETE;
    default: return sEmpty;
    }
}

void RestRequest::setUri(const base::Uri& uri)
{
    _uri = uri;
    readyRoot()[sFIELD_URL] = _uri.toString();
}

void RestRequest::setMsgId(int64_t id)
{
    _msgId = id;
    readyRoot()[sFIELD_MSG_ID] = Value(id);
}

void RestRequest::setReqId(int64_t id)
{
    _reqId = id;
    readyRoot()[sFIELD_REQ_ID] = Value(id);
}

void RestRequest::clearMsgId()
{
    _msgId = emptyMsgId;
    // Without a root there is nothing to remove, and none is created for it.
    if (_root) _root->removeProperty(sFIELD_MSG_ID);
}

void RestRequest::clearReqId()
{
    _reqId = emptyMsgId;
    if (_root) _root->removeProperty(sFIELD_REQ_ID);
}

// fetch_add returns the value before the addition, so adding 1 gives this caller's own id: the
// counter goes from -1 to 0 and the first id is 0. Relaxed order is enough because no other data
// is published through the counter.
void RestRequest::generateMsgId() { setMsgId(g_lastMsgId.fetch_add(1, std::memory_order_relaxed) + 1); }

void RestRequest::setStatus(const Value& status)
{
    _status.reset();
    // A null status is never stored, so getStatus returns either a null pointer or a value that is
    // not JSON null.
    if (status.isNull()) {
        if (_root) _root->removeProperty(sFIELD_STATUS);
        return;
    }
    _status = std::make_unique<Value>(status);
    readyRoot()[sFIELD_STATUS] = status;
}

void RestRequest::setQuery(const Value& query)
{
    _query.reset();
    if (query.isNull()) {
        if (_root) _root->removeProperty(sFIELD_QUERY);
        return;
    }
    _query = std::make_unique<Value>(query);
    readyRoot()[sFIELD_QUERY] = query;
}

void RestRequest::clearStatus()
{
    _status.reset();
    if (_root) _root->removeProperty(sFIELD_STATUS);
}

void RestRequest::clearQuery()
{
    _query.reset();
    if (_root) _root->removeProperty(sFIELD_QUERY);
}

Value& RestRequest::getBody() { return readyRoot()[sFIELD_BODY]; }

// These add the member as null when it is missing, as the writing getBody does.
const Value& RestRequest::getBody() const
{
    // The pointee of _root is not const even in a const method, so this picks the writing
    // operator[]. Calls on one message from several threads therefore need the same locking as
    // writes.
    if (_root && _root->isObject()) return (*_root)[sFIELD_BODY];
    return Value::nullValue;
}

const Value& RestRequest::getResult() const
{
    if (_root && _root->isObject()) return (*_root)[sFIELD_RESULT];
    return Value::nullValue;
}

// Writes the root only; the schema object stays as evaluation or setBodyAsSchemaObj left it.
void RestRequest::setBody(const Value& body) { readyRoot()[sFIELD_BODY] = body; }

// Exchanges payloads without a deep copy; the caller's value receives the old body, or null if
// there was none.
void RestRequest::swapBody(Value& body) { readyRoot()[sFIELD_BODY].swap(body); }

void RestRequest::setBodyAsSchemaObj(base::JsonSchema* body)
{
    // Resetting a unique_ptr to the pointer it already holds would delete the object and keep the
    // dangling pointer.
    if (body == _bodyObj.get()) return;
    _bodyObj.reset(body);
}

Value* RestRequest::getHeaders() { return _root ? _root->getProperty(sFIELD_HEADERS) : nullptr; }

const Value* RestRequest::getHeaders() const
{
    // The cast picks the const overload, since a const unique_ptr still gives a mutable Value.
    return _root ? static_cast<const Value*>(_root.get())->getProperty(sFIELD_HEADERS) : nullptr;
}

void RestRequest::setHeaders(const Value& headers) { readyRoot()[sFIELD_HEADERS] = headers; }

// Falls back to Standard for whatever it cannot map, so callers need no error case. Unknown texts
// and wrong kinds are logged, while missing, empty or out-of-range values are not.
RestRequest::Discriminator RestRequest::getDiscriminator() const
{
    const Value* headers = getHeaders();
    if (!headers || !headers->isObject()) return Standard;
    const Value* d = headers->findProperty(sDiscriminator);
    if (!d) return Standard;
    if (d->isString()) {
        const std::string& text = d->asString();
        if (text.empty() || text == sStandard) return Standard;
        if (text == sCommand) return Command;
        if (text == sSecurity) return Security;
        if (text == sApp) return App;
        Logger::warning("[RestRequest::getDiscriminator] unrecognized discriminator: %s\n", logValue(*d).c_str());
        return Standard;
    }
    if (d->isInteger()) {
        // Compared in 64 bits, so that a large number cannot alias a valid class.
        int64_t n = d->asInt64();
        // For example 2 gives Security, but 4294967298, whose low 32 bits are also 2, fails the
        // range test and gives Standard.
        if (n >= Standard && n <= App) return static_cast<Discriminator>(n);
        return Standard;
    }
    Logger::warning("[RestRequest::getDiscriminator] discriminator is neither string nor integer: %s\n",
                    logValue(*d).c_str());
    return Standard;
}

const char* RestRequest::toString(Discriminator discriminator)
{
    switch (discriminator) {
    case Standard: return sStandard.c_str();
    case Command: return sCommand.c_str();
    case Security: return sSecurity.c_str();
    case App: return sApp.c_str();
    }
    return sEmpty.c_str();
}

void RestRequest::setReceiveTime(const timespec* time)
{
    if (time)
        _receiveTime = *time;
    else
        util::DateTimeUtils::now(_receiveTime);
}

// A receive time of 10 s 250 ms and a given time of 10 s 900 ms give 650. Both times must come
// from the same clock, and setReceiveTime must have run, or the start counts as zero. The int32_t
// result holds a little under 25 days.
int32_t RestRequest::getProcessingTime(const timespec* time) const
{
    timespec now;
    if (!time) time = &util::DateTimeUtils::now(now);
    return static_cast<int32_t>(util::DateTimeUtils::toMs(*time) - util::DateTimeUtils::toMs(_receiveTime));
}

// The unique_ptr frees the response if a setter throws; release then hands it to the caller. A
// request without a reqID gives a response with "reqID":-1, which hasReqId reads as absent after
// evaluation.
RestRequest* RestRequest::createResponse() const
{
    auto response = std::make_unique<RestRequest>();
    response->setReqId(_reqId);
    response->setUri(_uri);
    const Value* headers = getHeaders();
    if (headers) response->setHeaders(*headers);
    return response.release();
}

std::string RestRequest::toString() const { return _root ? _root->stringify(0) : std::string("null"); }

std::ostream& RestRequest::stream(std::ostream& out) const
{
    if (_root) return _root->stream(out, 0);
    return out << "null";
}

// The URI is passed along because it can decide whether the body is masked.
std::string RestRequest::toLogString() const { return LogText::masked(toString(), _uri.toString()); }

std::string RestRequest::toLogExcerpt(size_t limit) const
{
    return LogText::messageExcerpt(toString(), _uri.toString(), limit);
}

std::string RestRequest::bodyToLogExcerpt(size_t limit) const
{
    // Uses the const getBody, so logging a message whose object root has no body adds a null one
    // to it.
    return LogText::bodyExcerpt(getBody().stringify(0), _uri.toString(), limit);
}

} // namespace rest
} // namespace kest
