/*
 * Follows a JSON message through one request object: a parse fills the method, ids, URI and typed
 * body, getters hand them out, setters change the JSON behind them, and toString writes it back.
 * Cases that differ only in data are table rows run through one loop. Where log lines matter, a
 * LogCapture lives around the call under test, so its position decides which calls it hears. The
 * remaining tests cover what surrounds a parse: building a response, reading the discriminator,
 * enumeration texts, masking in the log forms, reasons for a refusal and elapsed time.
 */
#include "kest/rest/RestRequest.h"

#include "kest/base/JsonSchema.h"
#include "kest/json/GenericJson.h"
#include "kest/json/Value.h"
#include "kest/schema/Device.h"
#include "kest/schema/Host.h"
#include "kest/schema/fragment/DeviceDp.h"
#include "kest/schema/fragment/dp/Dat.h"

#include "kest/JsonTestText.h"
#include "kest/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

using kest::base::JsonSchema;
using kest::base::Uri;
using kest::json::Value;
using kest::rest::RestRequest;
namespace rest = kest::rest;
using namespace kest::testing;

namespace {

// A null pointer gives false here, so a row that expects a type also fails when no body object was
// made. Classes derived from T pass too.
template <class T> bool is(const JsonSchema* o) { return dynamic_cast<const T*>(o) != nullptr; }
bool none(const JsonSchema* o) { return o == nullptr; }

// The trailing "foo" is a member that no check reads; it is there to show that the round trip
// keeps it, and in its place.
const std::string devicePut =
    R"({"method":"PUT","url":"/~/dev1","msgID":12,"headers":{"X-discriminator":"standard"},)"
    R"("body":{"meta":{"type":"/~/type/dev/LON/x","id":1}},"foo":1})";

} // namespace

// What hosts send: method, ids, URI and typed body are read, and the text
// comes back exactly as received (plus "body":null where a body was looked for).
TEST(RestRequest, ParsesHostTexts)
{
    // An id of -1 stands for "none", both when the member is absent and when it is not an integer,
    // as with "msgID":"5". A missing URL is fatal only without a message id: {"reqID":7,...} is
    // refused, while the same text with "msgID":3 is accepted with an empty URI. A method that is
    // lower case or a number gives NONE and does not fail the parse.
    const struct {
        std::string text;
        bool ok;
        rest::Method method;
        int64_t msgId;
        int64_t reqId;
        std::string uri;
        std::string written; // "" means: the same as the text
        std::function<bool(const JsonSchema*)> body;
        std::string log; // a line that must appear, "" for none required
    } cases[] = {
        {R"({"method":"PUT","url":"/~/dev1","msgID":5})", true, rest::PUT, 5, -1, "/~/dev1",
         R"({"method":"PUT","url":"/~/dev1","msgID":5,"body":null})", none, ""},
        {R"({"method":"get","url":"/~/dev1"})", true, rest::NONE, -1, -1, "/~/dev1",
         R"({"method":"get","url":"/~/dev1","body":null})", none, ""},
        {R"({"method":3,"url":"/~/dev1"})", true, rest::NONE, -1, -1, "/~/dev1",
         R"({"method":3,"url":"/~/dev1","body":null})", none, ""},
        {R"({"reqID":7,"Status":{"a":1}})", false, rest::NONE, -1, 7, "", "", none, "ERROR - Cannot parse URL: \n"},
        {R"({"reqID":7,"Status":{"a":1},"msgID":3})", true, rest::NONE, 3, 7, "",
         R"({"reqID":7,"Status":{"a":1},"msgID":3,"body":null})", none, ""},
        {R"({"method":"GET","url":"/rest/~/dev1"})", true, rest::GET, -1, -1, "/rest/~/dev1", "", none,
         "WARN  - [RestRequest::evaluateJson] deprecated addressing scheme found: /rest/~/dev1\n"},
        {R"({"method":"GET","url":"/~/d","msgID":"5"})", true, rest::GET, -1, -1, "/~/d", "", none,
         "WARN  - [RestRequest::evaluateJson] msgID is not an integer\n"},
        {R"({"method":"GET","url":"/~/d","reqID":1.5})", true, rest::GET, -1, -1, "/~/d", "", none,
         "WARN  - [RestRequest::evaluateJson] reqID is not an integer: 1.5\n"},
        {R"({"method":"GET","url":"/~/d","reqID":"x"})", true, rest::GET, -1, -1, "/~/d", "", none,
         "WARN  - [RestRequest::evaluateJson] reqID is not an integer: \"x\"\n"},
        {"[1,2]", false, rest::NONE, -1, -1, "", "null", none, "Cannot parse URL: "},
        {R"({"method":"GET","url":""})", false, rest::GET, -1, -1, "", "", none, "Cannot parse URL: "},
        {R"({"method":"GET","url":"/~/d")", false, rest::NONE, -1, -1, "", "", none, ""},
        {R"({"foo":1,"method":"GET","url":"/~/d","reqID":4,"bar":[true,null]})", true, rest::GET, -1, 4, "/~/d", "",
         none, ""},
        {devicePut, true, rest::PUT, 12, -1, "/~/dev1", "", is<kest::schema::Device>, ""},
        {R"({"method":"POST","url":"/~/h1","body":{"meta":{"type":"/~/type/host"}}})", true, rest::POST, -1, -1,
         "/~/h1", "", is<kest::schema::Host>, ""},
        {R"({"url":"/~/a1","reqID":2,"body":{"meta":{"type":"/~/type/app/x"}}})", true, rest::NONE, -1, 2, "/~/a1", "",
         is<kest::json::GenericJson>, ""},
        {R"({"method":"PUT","url":"/~/dev1/fb/f1/dp/d1/dat","body":{"value":3}})", true, rest::PUT, -1, -1,
         "/~/dev1/fb/f1/dp/d1/dat", "", is<kest::schema::fragment::dp::Dat>, ""},
        {R"({"method":"PUT","url":"/~/dev1/fb/f1/cp/c1","body":{"dat":{"value":3}}})", true, rest::PUT, -1, -1,
         "/~/dev1/fb/f1/cp/c1", "", is<kest::schema::fragment::DeviceDp>, ""},
        // GET and DELETE get no body object; the body text stays.
        {R"({"method":"DELETE","url":"/~/h1","body":{"meta":{"type":"/~/type/host"}}})", true, rest::DELETE, -1, -1,
         "/~/h1", "", none, ""},
        {R"({"method":"GET","url":"/~/h1","body":{"meta":{"type":"/~/type/host"}}})", true, rest::GET, -1, -1, "/~/h1",
         "", none, ""},
        // An unreadable body leaves no body object, and the message is still good.
        {R"({"method":"PUT","url":"/~/dev1/fb/f1/dp/d1","body":{"cfg":{"length":-1}}})", true, rest::PUT, -1, -1,
         "/~/dev1/fb/f1/dp/d1", "", none, "[createSchemaObject][parsing-error] /cfg/length : "},
    };
    for (const auto& c : cases) {
        // The capture has to exist before the parse, since the expected warnings are written
        // during it.
        LogCapture log(kest::base::Logger::INFO);
        RestRequest r;
        EXPECT_EQ(c.ok, r.parse(c.text, false)) << c.text;
        // Taken right after the parse, so that nothing logged by the getters below can satisfy a
        // row.
        std::string lines = log.text();
        // A refused row that expects NONE leaves the method unchecked. The row with "url":"" is
        // refused too but expects GET, so there the method must have been read before the URL
        // failed.
        if (c.ok || c.method != rest::NONE) {
            EXPECT_EQ(c.method, r.getMethod()) << c.text;
        }
        EXPECT_EQ(c.msgId, r.getMsgId()) << c.text;
        EXPECT_EQ(c.reqId, r.getReqId()) << c.text;
        EXPECT_EQ(c.uri, r.getUri().toString()) << c.text;
        // For a refused row an empty `written` means that the output is not compared. "[1,2]" is
        // refused yet names "null", so that row does check that no array stays behind as the
        // message.
        if (c.ok || !c.written.empty()) {
            EXPECT_EQ(c.written.empty() ? c.text : c.written, r.toString()) << c.text;
        }
        EXPECT_TRUE(c.body(r.getBodyAsSchemaObj())) << c.text;
        if (!c.log.empty()) {
            // A search, not a comparison: the line must occur, and other lines may stand around
            // it.
            EXPECT_NE(std::string::npos, lines.find(c.log)) << c.text << "\n" << lines;
        }
    }
}

TEST(RestRequest, DeprecatedSchemeStillParses)
{
    RestRequest r;
    ASSERT_TRUE(r.parse(R"({"method":"GET","url":"/rest/~/dev1"})"));
    // The old prefix is not stripped. It stays as part 0 and pushes the device name to index 2, so
    // code that picks parts by position sees a shifted path.
    ASSERT_EQ(3u, r.getUri().getParts().size());
    EXPECT_EQ("rest", r.getUri().getParts()[0]);
    EXPECT_EQ("dev1", r.getUri().getParts()[2]);
}

// With the second argument true, the URI set beforehand stands: a text without "url" is good, and
// one with a different "url" does not replace it.
TEST(RestRequest, KeepUriNeverReadsUrl)
{
    RestRequest r;
    r.setUri(Uri("/~/kept"));
    EXPECT_TRUE(r.parse(R"({"method":"GET","reqID":1})", true));
    EXPECT_EQ("/~/kept", r.getUri().toString());
    EXPECT_TRUE(r.parse(R"({"method":"GET","url":"/~/other"})", true));
    EXPECT_EQ("/~/kept", r.getUri().toString());
    // Back to reading the URL from the text: this one has neither "url" nor "msgID", so the parse
    // fails, and the URI kept until now is emptied instead of surviving the failure.
    EXPECT_FALSE(r.parse(R"({"method":"GET"})", false));
    EXPECT_EQ("", r.getUri().toString());
}

TEST(RestRequest, EvaluationResetsAndKeeps)
{
    RestRequest r;
    // These four values do not come from the JSON text. They are set before the first parse so
    // that they have to outlive two evaluations.
    r.setError("e");
    r.setTopic("t");
    r.setHttpStatus(404);
    r.setPersistDB(false);
    ASSERT_TRUE(r.parse(R"({"method":"PUT","url":"/~/h1","msgID":1,"reqID":2,"Status":3,"query":{"q":1},)"
                        R"("queryString":"a=b","body":{"meta":{"type":"/~/type/host"}}})"));
    ASSERT_NE(nullptr, r.getStatus());
    ASSERT_NE(nullptr, r.getBodyAsSchemaObj());
    EXPECT_EQ(parse(R"({"q":1})"), *r.getQuery());
    EXPECT_EQ("a=b", r.getQueryString());

    // The same object takes a second text that lacks the ids, the status and the body. Those must
    // fall back to -1 or null, or a reused request would show data of the previous message.
    ASSERT_TRUE(r.parse(R"({"method":"GET","url":"/~/x"})"));
    EXPECT_EQ(-1, r.getMsgId());
    EXPECT_EQ(-1, r.getReqId());
    EXPECT_EQ(nullptr, r.getStatus());
    EXPECT_EQ(nullptr, r.getBodyAsSchemaObj());
    // Query, query string and transport properties survive a new evaluation.
    ASSERT_NE(nullptr, r.getQuery());
    EXPECT_EQ("a=b", r.getQueryString());
    EXPECT_EQ("e", r.getError());
    EXPECT_EQ("t", r.getTopic());
    EXPECT_EQ(404, r.getHttpStatus());
    EXPECT_FALSE(r.getPersistDB());
}

TEST(RestRequest, SettersWriteThrough)
{
    RestRequest r;
    // Until the first setter there is no JSON object at all, which is written as "null" and not as
    // "{}".
    EXPECT_EQ("null", r.toString());
    EXPECT_FALSE(r.hasMsgId());
    EXPECT_TRUE(r.getPersistDB());

    // The member is really written, but -1 is also the value for "no id", so hasMsgId still
    // answers false.
    r.setMsgId(-1);
    EXPECT_EQ(R"({"msgID":-1})", r.toString());
    EXPECT_FALSE(r.hasMsgId());
    // Clearing removes the member and leaves the object that the setter created, hence "{}" and
    // not "null" again.
    r.clearMsgId();
    EXPECT_EQ("{}", r.toString());

    // New members are appended, so the text below lists them in the order of these calls.
    // Reordering the calls changes the expected text.
    r.setMethod(rest::PUT);
    r.setUri(Uri("/~/d1"));
    r.setReqId(3);
    r.setBody(parse(R"({"a":1})"));
    r.setStatus(parse("200"));
    r.setQuery(parse(R"({"q":"x"})"));
    r.setHeaders(parse(R"({"X-discriminator":"app"})"));
    EXPECT_EQ(R"({"method":"PUT","url":"/~/d1","reqID":3,"body":{"a":1},"Status":200,"query":{"q":"x"},)"
              R"("headers":{"X-discriminator":"app"}})",
              r.toString());
    EXPECT_TRUE(r.hasReqId());

    // Setting a null status acts as a removal: the getter gives a null pointer and "Status"
    // disappears from the text, as "query" and "reqID" do through their clear methods. The members
    // left keep their order.
    r.setStatus(Value());
    r.clearQuery();
    r.clearReqId();
    EXPECT_EQ(nullptr, r.getStatus());
    EXPECT_EQ(nullptr, r.getQuery());
    EXPECT_EQ(R"({"method":"PUT","url":"/~/d1","body":{"a":1},"headers":{"X-discriminator":"app"}})", r.toString());

    // DELETE drops the body; a later body goes to the end.
    r.setMethod(rest::DELETE);
    EXPECT_EQ(R"({"method":"DELETE","url":"/~/d1","headers":{"X-discriminator":"app"}})", r.toString());
    // The body is dropped at the moment the method becomes DELETE. A body set afterwards is
    // accepted, so the order of the two calls decides whether it is sent.
    r.setBody(parse("[1]"));
    EXPECT_EQ(R"({"method":"DELETE","url":"/~/d1","headers":{"X-discriminator":"app"},"body":[1]})", r.toString());
    // NONE has no text of its own, so the "method" member is taken out instead of being written
    // empty.
    r.setMethod(rest::NONE);
    EXPECT_EQ(R"({"url":"/~/d1","headers":{"X-discriminator":"app"},"body":[1]})", r.toString());

    Value other = parse(R"({"b":2})");
    // The two values change places: the caller's variable receives the old [1] and the request
    // keeps {"b":2}.
    r.swapBody(other);
    EXPECT_EQ(parse("[1]"), other);
    EXPECT_EQ(parse(R"({"b":2})"), r.getBody());

    std::ostringstream out;
    r.stream(out);
    EXPECT_EQ(r.toString(), out.str());
}

TEST(RestRequest, ConstAccessors)
{
    RestRequest empty;
    const RestRequest& ce = empty;
    // Addresses are compared, not values: a const read of a missing member must return the shared
    // null value. The headers getter returns a pointer, so it reports absence as nullptr.
    EXPECT_EQ(&Value::nullValue, &ce.getBody());
    EXPECT_EQ(&Value::nullValue, &ce.getResult());
    EXPECT_EQ(nullptr, ce.getHeaders());

    RestRequest r;
    ASSERT_TRUE(r.parse(R"({"method":"GET","url":"/~/d","result":{"ok":true}})"));
    const RestRequest& cr = r;
    EXPECT_EQ(parse(R"({"ok":true})"), cr.getResult());
    EXPECT_TRUE(cr.getBody().isNull());
}

TEST(RestRequest, SetJsonRequestTakesOwnership)
{
    RestRequest r;
    // The raw pointer belongs to the request from here on, so the test deletes nothing, not even
    // after the refused call below.
    EXPECT_TRUE(r.setJsonRequest(new Value(parse(R"({"method":"POST","url":"/~/x1","msgID":8})"))));
    EXPECT_EQ(rest::POST, r.getMethod());
    EXPECT_EQ(8, r.getMsgId());
    // The same rule as for a parsed text applies: with neither "url" nor "msgID" the result is
    // false.
    EXPECT_FALSE(r.setJsonRequest(new Value(parse(R"({"method":"POST"})"))));
}

// An answer takes over the request id, the URL and the headers. The method, the message id, the
// unknown "foo", the topic and the HTTP status stay with the request.
TEST(RestRequest, CreateResponse)
{
    RestRequest r;
    ASSERT_TRUE(r.parse(R"({"method":"GET","url":"/~/dev1","msgID":2,"reqID":9,)"
                        R"("headers":{"X-discriminator":"command"},"foo":1})"));
    r.setTopic("in");
    r.setHttpStatus(200);
    // The caller owns the returned object, so it goes straight into a unique_ptr.
    std::unique_ptr<RestRequest> a(r.createResponse());
    EXPECT_EQ(R"({"reqID":9,"url":"/~/dev1","headers":{"X-discriminator":"command"}})", a->toString());
    EXPECT_EQ(rest::NONE, a->getMethod());
    EXPECT_EQ(-1, a->getMsgId());
    EXPECT_EQ(9, a->getReqId());
    EXPECT_EQ("/~/dev1", a->getUri().toString());
    EXPECT_FALSE(a->hasTopic());
    EXPECT_FALSE(a->hasHttpStatus());
    // Works because the headers were carried over; the answer has the same discriminator as the
    // request.
    EXPECT_EQ(RestRequest::Command, a->getDiscriminator());

    RestRequest bare;
    ASSERT_TRUE(bare.parse(R"({"method":"GET","url":"/~/d"})"));
    std::unique_ptr<RestRequest> b(bare.createResponse());
    // Without a request id the answer still has the member, written as -1, whereas missing headers
    // are left out.
    EXPECT_EQ(R"({"reqID":-1,"url":"/~/d"})", b->toString());
}

TEST(RestRequest, Discriminator)
{
    // Both texts and integers are accepted: 3 gives App and 0 gives Standard. Integers out of
    // range fall back to Standard silently, and 4294967297 is 2^32 + 1, which would turn into 1 if
    // it were cut to 32 bits. Texts are compared with case, so "App" is unrecognized and warned
    // about, while an empty text is not. 2.0 counts as a non-integer although its value is whole.
    const struct {
        const char* headers;
        RestRequest::Discriminator expected;
        const char* log; // "" for silence
    } cases[] = {
        {"", RestRequest::Standard, ""},
        {R"({})", RestRequest::Standard, ""},
        {R"("x")", RestRequest::Standard, ""},
        {R"({"X-discriminator":""})", RestRequest::Standard, ""},
        {R"({"X-discriminator":"standard"})", RestRequest::Standard, ""},
        {R"({"X-discriminator":"command"})", RestRequest::Command, ""},
        {R"({"X-discriminator":"security"})", RestRequest::Security, ""},
        {R"({"X-discriminator":"app"})", RestRequest::App, ""},
        {R"({"X-discriminator":3})", RestRequest::App, ""},
        {R"({"X-discriminator":0})", RestRequest::Standard, ""},
        {R"({"X-discriminator":7})", RestRequest::Standard, ""},
        {R"({"X-discriminator":-1})", RestRequest::Standard, ""},
        {R"({"X-discriminator":4294967297})", RestRequest::Standard, ""},
        {R"({"X-discriminator":"App"})", RestRequest::Standard,
         "WARN  - [RestRequest::getDiscriminator] unrecognized discriminator: \"App\"\n"},
        {R"({"X-discriminator":true})", RestRequest::Standard,
         "WARN  - [RestRequest::getDiscriminator] discriminator is neither string nor integer: true\n"},
        {R"({"X-discriminator":2.0})", RestRequest::Standard, "discriminator is neither string nor integer: 2.0"},
    };
    for (const auto& c : cases) {
        RestRequest r;
        std::string text = R"({"method":"GET","url":"/~/d")";
        // An empty string leaves the "headers" member out altogether, which is a different case
        // from the empty object in the next row.
        if (*c.headers) text += std::string(R"(,"headers":)") + c.headers;
        ASSERT_TRUE(r.parse(text + "}")) << text;
        // Created after the parse so that only lines from getDiscriminator count. DEBUG level
        // makes the silent rows stricter than INFO would.
        LogCapture log(kest::base::Logger::DEBUG);
        EXPECT_EQ(c.expected, r.getDiscriminator()) << c.headers;
        std::string lines = log.text();
        if (*c.log)
            EXPECT_NE(std::string::npos, lines.find(c.log)) << c.headers << "\n" << lines;
        else
            EXPECT_EQ("", lines) << c.headers;
    }
    // Nothing was parsed or set here, so there is not even a JSON object to look for headers in.
    RestRequest noRoot;
    EXPECT_EQ(RestRequest::Standard, noRoot.getDiscriminator());
}

TEST(RestRequest, TextsOfEnumerations)
{
    // Matching is exact: "get" and "GET " with its trailing blank both give NONE. NONE turns back
    // into an empty text, so an unknown method is not restored. The static members and the free
    // functions must agree, hence the paired checks.
    const struct {
        const char* text;
        rest::Method method;
        const char* back;
    } methods[] = {
        {"GET", rest::GET, "GET"},   {"POST", rest::POST, "POST"}, {"PUT", rest::PUT, "PUT"},
        {"DELETE", rest::DELETE, "DELETE"}, {"get", rest::NONE, ""}, {"", rest::NONE, ""},
        {"GET ", rest::NONE, ""},
    };
    for (const auto& m : methods) {
        EXPECT_EQ(m.method, RestRequest::parseMethod(m.text)) << m.text;
        EXPECT_EQ(m.method, rest::toMethod(m.text)) << m.text;
        EXPECT_EQ(m.back, RestRequest::method2Str(m.method)) << m.text;
        EXPECT_EQ(m.back, rest::toString(m.method)) << m.text;
    }
    // A value outside the enumeration must yield an empty text. The cast is the only way to get
    // one here.
    EXPECT_EQ("", rest::toString(static_cast<rest::Method>(9)));

    EXPECT_STREQ("standard", RestRequest::toString(RestRequest::Standard));
    EXPECT_STREQ("command", RestRequest::toString(RestRequest::Command));
    EXPECT_STREQ("security", RestRequest::toString(RestRequest::Security));
    EXPECT_STREQ("app", RestRequest::toString(RestRequest::App));
    EXPECT_STREQ("", RestRequest::toString(static_cast<RestRequest::Discriminator>(4)));
}

TEST(RestRequest, LogFormMasksSecretsWireFormDoesNot)
{
    const std::string text = R"({"method":"PUT","url":"/~/s1/cfg","body":{"user":"u","password":"hunter2",)"
                             R"("nested":{"authenticationKey":"K3Y"}}})";
    RestRequest r;
    ASSERT_TRUE(r.parse(text));
    // The wire form must stay complete, since the receiver needs the real values.
    EXPECT_EQ(text, r.toString());
    std::string logged = r.toLogString();
    EXPECT_EQ(std::string::npos, logged.find("hunter2")) << logged;
    EXPECT_EQ(std::string::npos, logged.find("K3Y")) << logged;
    // Masking works member by member: the harmless neighbour of a secret stays readable, and the
    // nested key is found as well.
    EXPECT_NE(std::string::npos, logged.find(R"("user":"u")")) << logged;

    // Host-given values echoed in warnings are masked too.
    LogCapture log(kest::base::Logger::INFO);
    RestRequest w;
    // The request id is an object on purpose, because the warning about it prints the offending
    // value. Only the log matters, so the parse result is not looked at.
    w.parse(R"({"method":"GET","url":"/~/d","reqID":{"password":"hunter2"}})");
    std::string lines = log.text();
    // Proves that the warning was written; without this the next check would also pass on an empty
    // log.
    EXPECT_NE(std::string::npos, lines.find("reqID is not an integer")) << lines;
    EXPECT_EQ(std::string::npos, lines.find("hunter2")) << lines;
}

// A message whose URI names a secret shows no part of its body; the wire form keeps it.
TEST(RestRequest, LogFormsMaskTheBodyBelowASecretUri)
{
    // The bodies are a bare string, an object whose member "hex" does not sound secret, and an
    // array. Nothing in them calls for masking, so it has to come from the URI.
    struct Case {
        const char* url;
        const char* body;
    } cases[] = {
        {"/~/cmd/1/service/authenticate/arg/password", R"("hunter2")"},
        {"/~/5/meta/authenticationKey", R"("hunter2")"},
        {"/~/5/meta/address/ipAuthKey", R"({"hex":"hunter2"})"},
        {"/~/5/meta/rniAuthKey", R"(["hunter2"])"},
    };
    for (const auto& c : cases) {
        RestRequest r;
        ASSERT_TRUE(r.parse(std::string(R"({"method":"PUT","url":")") + c.url + R"(","body":)" + c.body + "}"));
        // Makes sure the secret really is in the message before its absence from the log forms is
        // judged.
        EXPECT_NE(std::string::npos, r.toString().find("hunter2"));
        for (const std::string& logged : {r.toLogString(), r.toLogExcerpt(), r.bodyToLogExcerpt()})
            EXPECT_EQ(std::string::npos, logged.find("hunter2")) << c.url << ": " << logged;
        EXPECT_NE(std::string::npos, r.toLogString().find(c.url)) << "the URI itself is shown";
        // The same when the URI comes from a topic and not from the text.
        RestRequest fromTopic;
        // The URI has to be set before the parse, and the parse told to keep it, because this text
        // has no "url".
        fromTopic.setUri(kest::base::Uri(c.url));
        ASSERT_TRUE(fromTopic.parse(std::string(R"({"method":"PUT","body":)") + c.body + "}", true));
        EXPECT_EQ(std::string::npos, fromTopic.toLogExcerpt().find("hunter2")) << c.url;
    }
    // The counterpart: below an ordinary URI the body is shown. In the raw string \n is a
    // backslash and an n, so the JSON escape stays escaped and the excerpt stays on one line.
    RestRequest plain;
    ASSERT_TRUE(plain.parse(R"({"method":"PUT","url":"/~/5/meta/label","body":"L\n2"})"));
    EXPECT_EQ(R"("L\n2")", plain.bodyToLogExcerpt());
    const std::string big(1000, 'x');
    ASSERT_TRUE(plain.parse(R"({"method":"PUT","url":"/~/5/meta/label","body":")" + big + "\"}"));
    // The limit of 100 is not exact: the result may run somewhat over it but must stay below 130,
    // although the body alone has 1000 characters. toLogString does not shorten, so with nothing
    // to mask it is as long as the wire form.
    EXPECT_LT(plain.toLogExcerpt(100).size(), 130u);
    EXPECT_EQ(plain.toLogString().size(), plain.toString().size());
}

// A connector that reports a refused text itself learns why, and nothing is logged.
TEST(RestRequest, ParseWithAReasonLogsNothing)
{
    // Blank text counts as empty. "[1,2]" is given with keepUri true, so its refusal cannot be due
    // to a missing URL. The PUT text without "url" appears twice: refused when the URL must come
    // from the text, accepted when the URI is kept.
    struct Case {
        std::string text;
        bool keepUri;
        const char* reason;
    } cases[] = {
        {"", false, "empty"},
        {" \n ", true, "empty"},
        {R"({"method":"PUT","url":"/~/1)", false, "incomplete JSON"},
        {R"(no json "password":"hunter2")", false, "malformed JSON"},
        {"[1,2]", true, "not a JSON object"},
        {R"({"method":"PUT","body":{"password":"hunter2"}})", false, "no url"},
        {R"({"method":"PUT","body":{"password":"hunter2"}})", true, ""},
        {R"({"method":"PUT","url":"/~/1"})", false, ""},
    };
    for (const auto& c : cases) {
        LogCapture log(kest::base::Logger::TRACE2);
        RestRequest r;
        // Starts with a leftover text, so an accepted parse has to clear it and a refused one has
        // to overwrite it.
        std::string reason = "before";
        EXPECT_EQ(r.parse(c.text, c.keepUri, reason), std::string(c.reason).empty()) << c.text;
        EXPECT_EQ(reason, c.reason) << c.text;
        const std::string text = log.text();
        // Refusals must cause no warning or error, and the password must not appear at any
        // captured level, down to TRACE2.
        EXPECT_EQ(text.find("WARN"), std::string::npos) << text;
        EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
        EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    }
}

TEST(RestRequest, ProcessingTime)
{
    RestRequest r;
    // From 100.25 s to 101.5 s is 1.25 s, so the expected result is 1250 milliseconds.
    timespec received{100, 250000000};
    r.setReceiveTime(&received);
    timespec later{101, 500000000};
    EXPECT_EQ(1250, r.getProcessingTime(&later));

    // With null in both calls the result must be a small span from zero up, as between two
    // readings of the current time. The bound of ten seconds leaves room for a slow machine.
    r.setReceiveTime(nullptr);
    int32_t elapsed = r.getProcessingTime(nullptr);
    EXPECT_GE(elapsed, 0);
    EXPECT_LT(elapsed, 10000);
}
