#pragma once

#include "kest/base/KestApi.h"

#include "kest/base/Message.h"
#include "kest/base/Uri.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <memory>
#include <string>

namespace kest {
namespace base {
class JsonSchema;
}
namespace json {
class Value;
}
namespace rest {

enum Method : int32_t {
    NONE = 0,
    GET = 1,
    POST = 2,
    PUT = 3,
    DELETE = 4,
};

// "GET", "POST", "PUT", "DELETE" exactly; anything else NONE.
KEST_API Method toMethod(const std::string& text);
// The method's word; "" for NONE and any other number.
KEST_API const std::string& toString(Method method);

// The one message form on every channel. The JSON root is the authority for
// what is sent; the typed fields are copies read from it by evaluateJson, and
// setters write through to it. Topic, HTTP status, error text, persist flag,
// store id and receive time belong to the transport and never enter the JSON.
class KEST_API RestRequest : public base::Message {
public:
    // The request class named by the header "X-discriminator".
    enum Discriminator : int32_t {
        Standard = 0,
        Command = 1,
        Security = 2,
        App = 3,
    };

    static const std::string sFIELD_METHOD;       // "method"
    static const std::string sFIELD_URL;          // "url"
    static const std::string sFIELD_MSG_ID;       // "msgID"
    static const std::string sFIELD_REQ_ID;       // "reqID"
    static const std::string sFIELD_STATUS;       // "Status"
    static const std::string sFIELD_QUERY;        // "query"
    static const std::string sFIELD_QUERY_STRING; // "queryString"
    static const std::string sFIELD_HEADERS;      // "headers"
    static const std::string sFIELD_BODY;         // "body"
    static const std::string sFIELD_RESULT;       // "result"
    static const std::string sFIELD_HTTP_STATUS;  // "status", for transports only
    static const std::string sFIELD_ERROR;        // "error", for transports only
    static const std::string sGET;                // "GET"
    static const std::string sPOST;               // "POST"
    static const std::string sPUT;                // "PUT"
    static const std::string sDELETE;             // "DELETE"
    static const std::string sEmpty;              // ""
    static const std::string sDiscriminator;      // "X-discriminator"
    static const std::string sStandard;           // "standard"
    static const std::string sCommand;            // "command"
    static const std::string sSecurity;           // "security"
    static const std::string sApp;                // "app"
    static constexpr int64_t emptyMsgId = -1;

    RestRequest();
    RestRequest(const RestRequest&) = delete;
    RestRequest& operator=(const RestRequest&) = delete;
    ~RestRequest() override;

    // Replaces the root by the parsed text and evaluates it. False when the
    // text is not JSON or evaluation fails.
    bool parse(const std::string& text, bool keepUri = false);
    // The same for a connector that reports a refused text in one line of its own:
    // nothing is logged, and `reason` says why the text gives no message.
    bool parse(const std::string& text, bool keepUri, std::string& reason);
    // Takes ownership of the value as the new root and evaluates it.
    bool setJsonRequest(json::Value* root);
    // Re-reads the typed fields from the root; with keepUri the URI held is
    // kept and "url" is not read. False only for a missing URL on a message
    // without a message id.
    bool evaluateJson(bool keepUri);

    Method getMethod() const { return _method; }
    // DELETE also drops "body"; NONE removes "method".
    void setMethod(Method method);
    static Method parseMethod(const std::string& text);
    static const std::string& method2Str(Method method);

    const base::Uri& getUri() const { return _uri; }
    void setUri(const base::Uri& uri);

    int64_t getMsgId() const { return _msgId; }
    int64_t getReqId() const { return _reqId; }
    bool hasMsgId() const { return _msgId != emptyMsgId; }
    bool hasReqId() const { return _reqId != emptyMsgId; }
    // Written even when -1; clear removes the member.
    void setMsgId(int64_t id);
    void setReqId(int64_t id);
    void clearMsgId();
    void clearReqId();
    // The next id of the process-wide counter (the first is 0), written to "msgID".
    // Safe to call from several threads at once.
    void generateMsgId();

    // Null when absent.
    const json::Value* getStatus() const { return _status.get(); }
    const json::Value* getQuery() const { return _query.get(); }
    // A JSON null removes the member.
    void setStatus(const json::Value& status);
    void setQuery(const json::Value& query);
    void clearStatus();
    void clearQuery();
    // Only the cached text; the root is not touched.
    const std::string& getQueryString() const { return _queryString; }
    void setQueryString(const std::string& text) { _queryString = text; }
    void clearQueryString() { _queryString.clear(); }

    // "body", created as null when missing.
    json::Value& getBody();
    // "body" / "result" of an object root (created as null when missing),
    // else the shared null value.
    const json::Value& getBody() const;
    const json::Value& getResult() const;
    void setBody(const json::Value& body);
    void swapBody(json::Value& body);
    // The body as a schema object, built by evaluation; may be null.
    base::JsonSchema* getBodyAsSchemaObj() { return _bodyObj.get(); }
    const base::JsonSchema* getBodyAsSchemaObj() const { return _bodyObj.get(); }
    // Takes ownership; the root is not touched.
    void setBodyAsSchemaObj(base::JsonSchema* body);

    // "headers", or null.
    json::Value* getHeaders();
    const json::Value* getHeaders() const;
    void setHeaders(const json::Value& headers);
    Discriminator getDiscriminator() const;
    // "standard", "command", "security", "app"; "" for any other number.
    static const char* toString(Discriminator discriminator);

    const std::string& getTopic() const { return _topic; }
    void setTopic(const std::string& topic) { _topic = topic; }
    bool hasTopic() const { return !_topic.empty(); }
    const std::string& getError() const { return _error; }
    void setError(const std::string& error) { _error = error; }
    bool hasError() const { return !_error.empty(); }
    int32_t getHttpStatus() const { return _httpStatus; }
    void setHttpStatus(int32_t status) { _httpStatus = status; }
    bool hasHttpStatus() const { return _httpStatus != 0; }
    bool getPersistDB() const { return _persistDB; }
    void setPersistDB(bool persist) { _persistDB = persist; }
    // The row that holds the message in a persistence task's store, 0 for none: the
    // broker's acknowledgement of its publish is reported back under it.
    int64_t getStoreId() const { return _storeId; }
    void setStoreId(int64_t id) { _storeId = id; }
    // Null: now, on the monotonic clock.
    void setReceiveTime(const timespec* time);
    // Milliseconds from the receive time to the given time (null: now).
    int32_t getProcessingTime(const timespec* time) const;

    // A new message (the caller owns it) with this one's reqID, url and headers.
    RestRequest* createResponse() const;

    // The wire form: compact JSON of the root, "null" without a root.
    std::string toString() const;
    std::ostream& stream(std::ostream& out) const;
    // The wire form with every secret masked: the values of secret members, and the
    // body when the URI names a secret. Whole, for stores; log lines take an excerpt.
    std::string toLogString() const;
    // What a log line shows of the message, or of its body: masked as toLogString,
    // bounded and on one line.
    std::string toLogExcerpt(size_t limit = 256) const;
    std::string bodyToLogExcerpt(size_t limit = 256) const;

private:
    void reset(bool keepUri);
    bool parseText(const std::string& text, bool keepUri, std::string* reason);
    bool evaluate(bool keepUri, std::string* reason);
    // An existing root that is not an object is discarded (becomes null).
    json::Value& readyRoot();

    static std::atomic<int64_t> g_lastMsgId;

    Method _method;
    base::Uri _uri;
    int64_t _msgId;
    int64_t _reqId;
    std::unique_ptr<json::Value> _status;
    std::string _error;
    std::unique_ptr<json::Value> _root;
    std::unique_ptr<base::JsonSchema> _bodyObj;
    std::unique_ptr<json::Value> _query;
    std::string _queryString;
    timespec _receiveTime;
    std::string _topic;
    int32_t _httpStatus;
    bool _persistDB;
    int64_t _storeId = 0;
};

} // namespace rest
} // namespace kest
