// The driver's own requests to the host: message ids, pending answers, cancelled
// handlers and requests that are never answered.

#include "kest/driver/DriverTestSupport.h"

#include "kest/driver/RestClient.h"
#include "kest/driver/SysLogger.h"
#include "kest/util/DateTimeUtils.h"

#include <cstdlib>
#include <unistd.h>

using namespace kest;
using namespace kest::testing;
using driver::PendingRestRequestHandler;
using driver::RestClient;

namespace {

class CountingHandler : public driver::RestResponseHandler {
public:
    void handleMsg(rest::RestRequest& answer) override
    {
        // Count and body are recorded before the hook runs, so a hook that sends again finds them
        // up to date.
        ++calls;
        lastBody = answer.getBody().stringify(0);
        if (then) then(answer);
    }
    int calls = 0;
    std::string lastBody;
    std::function<void(rest::RestRequest&)> then;
};

// An answer is a PUT with an empty URI, so the message id alone links it to its request. For id 5
// the extra member is "msgID":5.
std::unique_ptr<rest::RestRequest> answerTo(int64_t id, const std::string& body = "1")
{
    return request("PUT", "", body, "\"msgID\":" + std::to_string(id));
}

// The tests pass the pointer on to send() and don't delete it themselves, not even when send()
// returns -1.
rest::RestRequest* outgoing(const std::string& url = "/~/type/dev/x")
{
    auto* r = new rest::RestRequest();
    r->setMethod(rest::GET);
    r->setUri(base::Uri(url));
    return r;
}

class ClientTest : public DriverFixture {
protected:
    RestClient& client() { return driver->getRestClient(); }
    PendingRestRequestHandler& pending() { return driver->getPendingRequests(); }
};

TEST(RestClientDeathTest, TheFirstRequestsOfAProcessGetIdsFromZero)
{
    // The threadsafe style runs the test program anew for the child. A plain fork would inherit an
    // id counter that earlier tests had already moved.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a process of its own, so that nothing took an id before.
    EXPECT_EXIT(
        {
            CapturingRouter router;
            TestDriver driver;
            driver.setMessageRouter(&router);
            const int64_t a = driver.getRestClient().send(outgoing(), nullptr);
            const int64_t b = driver.getRestClient().send(outgoing(), nullptr);
            const int64_t c = driver.getRestClient().send(outgoing(), nullptr);
            _exit(a == 0 && b == 1 && c == 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ClientTest, EachAnswerReachesItsHandlerOnceThroughTheDriver)
{
    CountingHandler handler;
    const int64_t first = client().send(outgoing(), &handler);
    const int64_t second = client().send(outgoing(), nullptr);
    ASSERT_GE(first, 0);
    // Ids come from one running counter, and nothing else sends between the two calls.
    EXPECT_EQ(first + 1, second);
    auto sentNow = router.take();
    ASSERT_EQ(2u, sentNow.size());
    // The id is also written into the outgoing message, since the host has to send it back in the
    // answer.
    EXPECT_EQ(first, static_cast<rest::RestRequest*>(sentNow[0].get())->getMsgId());

    process(answerTo(first, "{\"a\":1}"));
    EXPECT_EQ(1, handler.calls);
    EXPECT_EQ("{\"a\":1}", handler.lastBody);
    // This request has no handler, but its answer must still clear the pending entry.
    process(answerTo(second));
    EXPECT_EQ(0u, pending().size());
    // Not pending any more: a second answer is no answer (and, without URI, dropped).
    process(answerTo(first));
    EXPECT_EQ(1, handler.calls);
}

TEST_F(ClientTest, AGivenIdIsKeptAndTwiceIsRefused)
{
    rest::RestRequest* a = outgoing();
    // Far above the ids that the few requests of these tests draw from the counter, so the clash
    // below comes only from the second use.
    a->setMsgId(7000007);
    EXPECT_EQ(7000007, client().send(a, nullptr));
    rest::RestRequest* b = outgoing();
    b->setMsgId(7000007);
    LogCapture log(base::Logger::ERROR);
    EXPECT_EQ(-1, client().send(b, nullptr));
    EXPECT_NE(std::string::npos, log.text().find("7000007"));
    // The entry left is that of the first request; the refused one must not replace it.
    EXPECT_EQ(1u, pending().size());
    EXPECT_EQ(-1, client().send(nullptr, nullptr));
}

TEST_F(ClientTest, ARefusedRequestIsNotPending)
{
    router.setRefuse(true);
    CountingHandler handler;
    EXPECT_EQ(-1, client().send(outgoing(), &handler));
    // No answer can come for a message the router did not take, so an entry left behind would only
    // wait to age out.
    EXPECT_EQ(0u, pending().size());
}

TEST_F(ClientTest, ACancelledHandlerIsNeverCalled)
{
    // On the heap, so that it can be deleted while its request is still pending.
    auto* handler = new CountingHandler();
    const int64_t id = client().send(outgoing(), handler);
    CountingHandler other;
    const int64_t kept = client().send(outgoing(), &other);
    // Must come before the delete: the pending entry refers to the handler, and the answer below
    // would otherwise call a destroyed object.
    client().cancel(handler);
    delete handler;
    process(answerTo(id));
    process(answerTo(kept));
    EXPECT_EQ(1, other.calls);
    EXPECT_EQ(0u, pending().size()) << "the answer was taken, for nobody";
}

TEST_F(ClientTest, AHandlerMaySendFurtherRequests)
{
    CountingHandler handler;
    // Sends from inside handleMsg(), so the pending requests change while an answer is being
    // delivered. The new request is left unanswered, which keeps the count at one.
    handler.then = [&](rest::RestRequest&) { client().send(outgoing(), &handler); };
    const int64_t id = client().send(outgoing(), &handler);
    process(answerTo(id));
    EXPECT_EQ(1, handler.calls);
    EXPECT_EQ(1u, pending().size());
    // The entry left is the new one: the request sent by the handler took the next id.
    EXPECT_TRUE(pending().isPending(id + 1));
}

TEST_F(ClientTest, UnansweredRequestsAgeOutWithAWarning)
{
    client().send(outgoing(), nullptr);
    client().send(outgoing(), nullptr);
    const int64_t now = util::DateTimeUtils::nowMs();
    // The time is read after both sends, so the requests are practically of age zero and none may
    // go.
    EXPECT_EQ(0u, pending().ageOut(now));
    LogCapture log(base::Logger::WARN);
    // Passing a later time replaces waiting: both requests are now at least 1000 ms over the
    // default maximum age.
    EXPECT_EQ(2u, pending().ageOut(now + PendingRestRequestHandler::defaultMaxAgeMs + 1000));
    EXPECT_NE(std::string::npos, log.text().find("2 unawaited request(s) without answer dropped"));
    EXPECT_EQ(0u, pending().size());
}

TEST_F(ClientTest, AtMostTheMaximumCountIsKept)
{
    pending().setMaxPending(3);
    LogCapture log(base::Logger::WARN);
    // Ids start at zero, so -1 can mark that none has been stored yet.
    int64_t first = -1;
    for (int i = 0; i < 5; ++i) {
        const int64_t id = client().send(outgoing(), nullptr);
        if (first < 0) first = id;
    }
    EXPECT_EQ(3u, pending().size());
    // Five sends with room for three: the oldest id is pushed out, while the newest, first + 4, is
    // kept.
    EXPECT_FALSE(pending().isPending(first));
    EXPECT_TRUE(pending().isPending(first + 4));
    EXPECT_NE(std::string::npos, log.text().find("too many requests pending"));
}

// Requests a handler awaits and requests nobody waits for (the system log's) are bounded
// and aged apart: a burst of either pushes out only its own kind.
TEST_F(ClientTest, EachKindIsBoundedAndAgedOnItsOwn)
{
    CountingHandler handler;
    pending().setMaxPending(3);
    const int64_t awaited = client().send(outgoing(), &handler);
    // Each log entry sends a request without a handler. Twenty of them against a bound of three
    // overflow the unawaited kind only.
    for (int i = 0; i < 20; ++i) {
        LogCapture quiet(base::Logger::ERROR);
        driver->getSysLogger().log("test", driver::SysLogger::error, "burst");
    }
    EXPECT_TRUE(pending().isPending(awaited)) << "the syslog burst left the awaited request alone";
    EXPECT_EQ(1u, pending().size(driver::PendingRestRequestHandler::Awaited));
    EXPECT_EQ(3u, pending().size(driver::PendingRestRequestHandler::Unawaited));
    process(answerTo(awaited, "\"template\""));
    EXPECT_EQ(1, handler.calls);

    // The other way round.
    std::vector<int64_t> ids;
    // Five awaited requests with room for three push out the oldest, ids[0], while the three log
    // requests remain.
    for (int i = 0; i < 5; ++i) ids.push_back(client().send(outgoing(), &handler));
    EXPECT_EQ(3u, pending().size(driver::PendingRestRequestHandler::Awaited));
    EXPECT_EQ(3u, pending().size(driver::PendingRestRequestHandler::Unawaited));
    EXPECT_FALSE(pending().isPending(ids[0]));
    EXPECT_TRUE(pending().isPending(ids[4]));

    // Ages apart too.
    pending().setMaxAgeMs(driver::PendingRestRequestHandler::Unawaited, 1000);
    const int64_t now = util::DateTimeUtils::nowMs();
    // One minute ahead is far beyond the 1000 ms set for unawaited requests, but within the age
    // still allowed for awaited ones, so exactly the three log requests go.
    EXPECT_EQ(3u, pending().ageOut(now + 60 * 1000));
    EXPECT_EQ(3u, pending().size(driver::PendingRestRequestHandler::Awaited));
    EXPECT_EQ(0u, pending().size(driver::PendingRestRequestHandler::Unawaited));
    // The handler is a local of this test and three pending entries still refer to it, so they
    // must let go of it before it is destroyed.
    pending().cancel(&handler);
}

TEST_F(ClientTest, AMessageWithAnUnknownIdIsRoutedLikeAnyRequest)
{
    // No request with this id is pending, so the message can't be taken as an answer.
    auto r = request("GET", "/~/", "", "\"msgID\":123456789");
    setMode(driver::Driver::DIM_Corvex);
    driver->setDriverInited();
    // Drops whatever was sent up to here, so that only the reply to the GET is compared.
    router.clear();
    process(std::move(r));
    EXPECT_EQ((std::vector<std::string>{"PUT /~/ []"}), sent());
}

} // namespace
