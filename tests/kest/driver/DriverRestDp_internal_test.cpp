// Requests to the REST data points of a function block: the checks the driver makes
// before it hands a request to the block, and their answers.

#include "kest/driver/DriverTestSupport.h"

#include "kest/driver/Fb.h"

using namespace kest;
using namespace kest::testing;

namespace {

// Takes the requests to its REST data points when told to.
class RestFb : public driver::Fb {
public:
    // Each call is noted as "<dpId> <METHOD>" before the return value is given, so a test can see
    // which requests passed the driver's checks even when the block declines them.
    bool onRestDp(const std::string& dpId, rest::RestRequest& request) override
    {
        seen.push_back(dpId + " " + rest::toString(request.getMethod()));
        return takes;
    }
    // While this is false the driver answers an allowed request with "501 not implemented"; once
    // it is true the driver sends nothing of its own.
    bool takes = false;
    std::vector<std::string> seen;
};

class RestDpTest : public DriverFixture {
protected:
    void SetUp() override
    {
        DriverFixture::SetUp();
        // The two data points split the methods between them: "e" allows only POST and PUT, "d"
        // only DELETE and GET. A method can therefore be tried both where it is allowed and where
        // it is refused.
        device = addDevice(5, true, std::string(),
                           R"("fb":{"f":{"meta":{"type":"t"},"rest":{)"
                           R"("e":{"cfg":{"methods":{"POST":true,"PUT":true}}},)"
                           R"("d":{"cfg":{"methods":{"DELETE":true,"GET":true}}}}}})");
        fb = new RestFb();
        fb->setCfg(device->getCfgChangeable()->getFb().find("f")->second);
        fb->setDevice(device);
        device->getFbs()["f"] = fb;
        // This block is registered without setCfg, which is what leads to the "500 fb has no
        // config" answer; "f" gets its part of the device's configuration above.
        auto* bare = new RestFb();
        bare->setDevice(device);
        device->getFbs()["bare"] = bare;
        device->setCfgChanged(false);
        // Drops what the setup queued, because answer() expects the reply to be the one message in
        // the router.
        router.clear();
    }
    // The answer to the request with reqID 7: "<status> <error>", or "(none)".
    std::string answer(const std::string& method, const std::string& url, bool withReqId = true)
    {
        // Only GET and DELETE go out without a body; the other methods, HEAD included, carry the
        // body 1.
        host(method, url, method == "GET" || method == "DELETE" ? std::string() : "1",
             withReqId ? "\"reqID\":7" : std::string());
        auto messages = router.take();
        if (messages.empty()) return "(none)";
        // EXPECT rather than ASSERT, since a fatal assertion can only return from a function
        // without a result.
        EXPECT_EQ(1u, messages.size());
        const auto* response = dynamic_cast<const rest::RestRequest*>(messages[0].get());
        if (!response) return "(other)";
        EXPECT_EQ(7, response->getReqId());
        return std::to_string(response->getHttpStatus()) + " " + response->getError();
    }
    driver::Device* device = nullptr;
    RestFb* fb = nullptr;
};

// Each row gets past the check at which the row before it stopped: device 9 is missing, then block
// "zz", then the configuration of "bare", then data point "zz", then the method. The last two rows
// pass them all and reach the block, which declines.
TEST_F(RestDpTest, FailedChecksAreAnsweredInOrder)
{
    struct Case {
        const char* method;
        const char* url;
        const char* answer;
    };
    const Case cases[] = {
        {"GET", "/~/9/fb/f/rest/e/dat/value", "404 not such device"},
        {"GET", "/~/5/fb/zz/rest/e/dat/value", "404 not such fb"},
        {"GET", "/~/5/fb/bare/rest/e/dat/value", "500 fb has no config"},
        {"GET", "/~/5/fb/f/rest/zz/dat/value", "404 no such rest dp"},
        {"GET", "/~/5/fb/f/rest/e/dat/value", "404 method not supported for rest dp"},
        {"DELETE", "/~/5/fb/f/rest/e/dat/value", "404 method not supported for rest dp"},
        {"HEAD", "/~/5/fb/f/rest/d/dat/value", "404 method not supported for rest dp"},
        {"DELETE", "/~/5/fb/f/rest/d/dat/value", "501 not implemented"},
        {"POST", "/~/5/fb/f/rest/e/dat/value", "501 not implemented"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.answer, answer(c.method, c.url)) << c.method << " " << c.url;
    EXPECT_EQ((std::vector<std::string>{"d DELETE", "e POST"}), fb->seen) << "only allowed methods reach the block";
}

TEST_F(RestDpTest, ABlockThatTakesTheRequestAnswersItself)
{
    fb->takes = true;
    EXPECT_EQ("(none)", answer("PUT", "/~/5/fb/f/rest/e/dat/value"));
    EXPECT_EQ("(none)", answer("GET", "/~/5/fb/f/rest/d/dat/value"));
    EXPECT_EQ((std::vector<std::string>{"e PUT", "d GET"}), fb->seen);
}

// The first request fails at the device lookup and the second reaches the block and is declined.
// Both would be answered if they had a reqID; the log shows the absent one as -1.
TEST_F(RestDpTest, WithoutReqIdNothingIsAnswered)
{
    LogCapture log(base::Logger::DEBUG);
    EXPECT_EQ("(none)", answer("GET", "/~/9/fb/f/rest/e/dat/value", false));
    EXPECT_EQ("(none)", answer("GET", "/~/5/fb/f/rest/d/dat/value", false));
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("[DriverImpl::processRestDpRequest] GET /~/9/fb/f/rest/e/dat/value [reqID=-1]\n"));
    EXPECT_NE(std::string::npos, text.find("[Driver::respondError] cannot send response without reqID field\n"));
}

TEST_F(RestDpTest, OtherUrisBelowAFunctionBlockAreNoRestDataPoints)
{
    // Not eight segments, or not ".../rest/<id>/dat/value": the ordinary dispatch.
    for (const char* url : {"/~/5/fb/f/rest/e/dat", "/~/5/fb/f/rest/e/dat/value/x", "/~/5/fb/f/dp/e/dat/value"}) {
        host("GET", url, std::string(), "\"reqID\":7");
        // What the ordinary dispatch answers is not judged here; the test asks only that the block
        // saw none of these requests.
        router.clear();
    }
    EXPECT_TRUE(fb->seen.empty());
}

} // namespace
