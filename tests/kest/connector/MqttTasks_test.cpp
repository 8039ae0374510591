// The MQTT in and out tasks against a sender that fails as told.

#include "kest/LogCapture.h"
#include "kest/connector/ConnectorTestSupport.h"
#include "kest/connector/MqttIn.h"
#include "kest/connector/MqttOut.h"
#include "kest/connector/OutFence.h"
#include "kest/driver/DriverTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace kest;
using namespace kest::testing;
using connector::MqttIn;
using connector::MqttOut;

namespace {

// Drives the MQTT in and out tasks without a broker: a capturing router takes what the in task
// passes on, and a FakeSender that fails a set number of times takes what the out task publishes.
// Some tests call processRest on their own thread, so counts and log text are final when it
// returns. The others start the task, push or offer messages, poll the sender's call count and
// then stop the task. OfferingSender also notes the thread of each send, which tells a message
// sent by the caller from one sent by the task.
TEST(MqttIn, SendsThroughItsRouterAndLeavesRefusedRequestsWithTheCaller)
{
    MqttIn in;
    EXPECT_FALSE(in.send(nullptr));
    std::unique_ptr<rest::RestRequest> request(outgoing(rest::GET, "/~/1"));
    EXPECT_FALSE(in.send(request.get())); // no router

    CapturingRouter router;
    in.setMessageRouter(&router);
    router.setRefuse(true);
    EXPECT_FALSE(in.send(request.get()));
    router.setRefuse(false);
    // Ownership passes only with a true result. The request therefore stays in the unique_ptr
    // through the refused calls, and is released only for the call that is expected to succeed.
    EXPECT_TRUE(in.send(request.release()));
    EXPECT_EQ(router.lines(), std::vector<std::string>{"GET /~/1"});
}

class MqttOutTest : public ::testing::Test {
protected:
    // Without a pause between retries, even the test that uses up all thirty ends quickly. The
    // test of stopping sets a longer delay of its own.
    void SetUp() override { out.setRetryDelay(std::chrono::milliseconds(0)); }

    MqttOut out;
};

TEST_F(MqttOutTest, RetriesAFailedPublishUntilItGoesOut)
{
    // The first 3 calls fail with code 14 and the next succeeds, so one message costs 3 + 1 = 4
    // calls and is recorded as sent once.
    FakeSender sender(3, 14);
    out.setSender(&sender);
    std::unique_ptr<rest::RestRequest> message(outgoing(rest::PUT, "/~/5"));
    LogCapture log(base::Logger::DEBUG);
    out.processRest(*message);
    const std::string text = log.text();
    EXPECT_EQ(sender.calls(), 4);
    ASSERT_EQ(sender.sent().size(), 1u);
    for (const char* line : {"[OUT] MQTT send failed (14) - retrying (1/30)", "retrying (2/30)", "retrying (3/30)"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // The log numbers the retries, not the attempts: the fourth call is retry 3, and as it
    // succeeds no line for retry 4 may appear.
    EXPECT_EQ(text.find("retrying (4/30)"), std::string::npos);
    EXPECT_EQ(text.find("message lost"), std::string::npos);
}

TEST_F(MqttOutTest, GivesUpAfterThirtyRetriesAndSaysTheMessageIsLost)
{
    FakeSender sender(1000, 7);
    out.setSender(&sender);
    std::unique_ptr<rest::RestRequest> message(outgoing(rest::PUT, "/~/5", 200, R"({"password":"hidden"})"));
    LogCapture log(base::Logger::WARN);
    out.processRest(*message);
    const std::string text = log.text();
    // One first attempt plus 30 retries. The sender would fail 1000 times, so it is the task's own
    // limit that ends the loop.
    EXPECT_EQ(sender.calls(), 31);
    EXPECT_NE(text.find("[OUT] failed to send MQTT message after 30 retries - message lost: "), std::string::npos)
        << text;
    // The body carries a password to check that the line about the lost message does not reveal
    // it.
    EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
}

TEST_F(MqttOutTest, ARefusalThatTryingAgainCannotMendIsGivenUpAtOnce)
{
    FakeSender sender(1000, 3);
    // With the failure marked as not retryable, the task skips the retry loop: one call, and one
    // line that gives code 3 in place of a retry count.
    sender.setRetryable(false);
    out.setSender(&sender);
    std::unique_ptr<rest::RestRequest> message(outgoing(rest::PUT, "/~/5", 200, R"({"password":"hidden"})"));
    LogCapture log(base::Logger::WARN);
    out.processRest(*message);
    const std::string text = log.text();
    EXPECT_EQ(sender.calls(), 1);
    EXPECT_EQ(LogCapture::count(text, "[OUT] MQTT message cannot be published (3) - message lost: "), 1u) << text;
    EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
}

TEST_F(MqttOutTest, AFenceIsReachedAfterEverythingQueuedBeforeIt)
{
    class Fence : public connector::OutFence {
    public:
        // The fence notes how many sends had happened when the task reached it. The plain int is
        // read only after stop; the test further down polls its counter while the task runs and
        // therefore uses an atomic.
        explicit Fence(FakeSender& sender, int& callsSeen) : _sender(sender), _callsSeen(callsSeen) {}
        void reached() override { _callsSeen = _sender.calls(); }

    private:
        FakeSender& _sender;
        int& _callsSeen;
    };
    FakeSender sender;
    out.setSender(&sender);
    // Starting at -1 tells a fence that was never reached from one reached before any send, which
    // would give 0.
    int callsSeen = -1;
    // Everything is queued before the start, so the order is fixed before the task takes its first
    // message.
    for (int n = 0; n < 5; ++n) out.getMessageQueue()->push(outgoing(rest::PUT, "/~/" + std::to_string(n)));
    out.getMessageQueue()->push(new Fence(sender, callsSeen));
    out.start("out");
    ASSERT_TRUE(eventually([&] { return sender.calls() == 5; }));
    out.stop();
    EXPECT_EQ(callsSeen, 5);
}

TEST_F(MqttOutTest, WithoutSenderNothingIsPublished)
{
    std::unique_ptr<rest::RestRequest> message(outgoing(rest::PUT, "/~/5"));
    LogCapture log(base::Logger::WARN);
    out.processRest(*message);
    // A missing sender is not treated as a failed send: there is no retry and no warning about a
    // lost message.
    EXPECT_EQ(log.text(), "");
}

TEST_F(MqttOutTest, PublishesWhatArrivesInItsQueueAndIgnoresOtherMessages)
{
    FakeSender sender;
    out.setSender(&sender);
    out.start("out");
    // The plain message goes in first, so the DELETE behind it can only be sent once the task has
    // got past a message it does not handle.
    out.getMessageQueue()->push(new base::Message());
    out.getMessageQueue()->push(outgoing(rest::DELETE, "/~/5/meta/status/offline"));
    ASSERT_TRUE(eventually([&] { return sender.calls() == 1; }));
    out.stop();
    ASSERT_EQ(sender.sent().size(), 1u);
    EXPECT_EQ(sender.sent()[0].method, rest::DELETE);
    EXPECT_EQ(sender.sent()[0].uri, "/~/5/meta/status/offline");
}

TEST_F(MqttOutTest, StoppingCutsTheRetriesShort)
{
    // Left alone, the retries would take 30 * 200 ms.
    out.setRetryDelay(std::chrono::milliseconds(200));
    FakeSender sender(1000);
    out.setSender(&sender);
    out.start("out");
    out.getMessageQueue()->push(outgoing(rest::PUT, "/~/5"));
    // Waiting for the first failed call makes sure that stop arrives while the message is being
    // retried, not while it is still queued.
    ASSERT_TRUE(eventually([&] { return sender.calls() >= 1; }));
    LogCapture log(base::Logger::WARN);
    std::atomic<bool> stopped{false};
    // Stop runs on a thread of its own so that its duration can be bounded. The full 30 retries
    // would need about 6000 ms, so returning within 2000 ms shows that the wait between retries
    // was interrupted.
    std::thread stopper([&] {
        out.stop();
        stopped = true;
    });
    EXPECT_TRUE(eventually([&] { return stopped.load(); }, 2000));
    stopper.join();
    EXPECT_LT(sender.calls(), 31);
    // A message abandoned because of the stop is reported as lost, just like one that ran out of
    // retries.
    EXPECT_NE(log.text().find("message lost"), std::string::npos);
}

// Offered messages: sent on the caller's thread while the task has nothing in hand, else
// queued; in the order they were offered either way.
class OfferingSender : public FakeSender {
public:
    // The thread is noted before the base class handles the call, so a test that has seen calls()
    // reach n can read at least n entries from threads(). The mutex is needed because callers and
    // the task may both send. With slowEvery(37), the 37th, 74th and so on pause for 1 ms.
    int send(rest::RestRequest* request) override
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _threads.push_back(std::this_thread::get_id());
            // Now and then slow, so that offers meet a task with a message in hand.
            if (_slowEvery > 0 && _threads.size() % static_cast<size_t>(_slowEvery) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return FakeSender::send(request);
    }
    std::vector<std::thread::id> threads()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _threads;
    }
    // Call this before the task starts, because the value is written without the mutex. Zero means
    // no slow sends.
    void slowEvery(int n) { _slowEvery = n; }

private:
    std::mutex _mutex;
    std::vector<std::thread::id> _threads;
    int _slowEvery = 0;
};

TEST_F(MqttOutTest, AnIdleTaskLetsTheCallerSendAnOfferedMessage)
{
    OfferingSender sender;
    out.setSender(&sender);
    out.start("out");
    // Before the task is running an offer is merely queued, and the check for a send on this
    // thread would fail.
    ASSERT_TRUE(eventually([&] { return out.isRunning(); }));
    EXPECT_TRUE(out.offer(outgoing(rest::PUT, "/~/5")));
    // Sent before offer returned, on this thread.
    ASSERT_EQ(sender.calls(), 1);
    EXPECT_EQ(sender.threads()[0], std::this_thread::get_id());
    out.stop();
}

TEST_F(MqttOutTest, OffersBeforeTheStartAndAfterTheStopAreQueued)
{
    OfferingSender sender;
    out.setSender(&sender);
    out.offer(outgoing(rest::PUT, "/~/1"));
    EXPECT_EQ(sender.calls(), 0);
    EXPECT_EQ(out.getMessageQueue()->getSize(), 1u);
    out.start("out");
    ASSERT_TRUE(eventually([&] { return sender.calls() == 1; }));
    // The message offered before the start waited in the queue, so it is the task's thread that
    // sends it.
    EXPECT_NE(sender.threads()[0], std::this_thread::get_id());
    out.stop();
    out.offer(outgoing(rest::PUT, "/~/2"));
    // The second offer finds the task stopped, so it is not sent and the count stays at 1.
    EXPECT_EQ(sender.calls(), 1);
}

TEST_F(MqttOutTest, OfferedMessagesGoOutOnceEachInTheOrderOfEachSender)
{
    OfferingSender sender;
    sender.slowEvery(37);
    out.setSender(&sender);
    out.start("out");
    ASSERT_TRUE(eventually([&] { return out.isRunning(); }));
    const int producers = 3, each = 300;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < each; ++i) out.offer(outgoing(rest::PUT, "/~/" + std::to_string(p) + "/" + std::to_string(i)));
        });
    for (auto& t : threads) t.join();
    ASSERT_TRUE(eventually([&] { return sender.calls() == producers * each; }, 10000));
    out.stop();
    // The next number expected from each producer; a new key starts at 0. "/~/1/0" splits into
    // producer "/~/1" and number 0, after which "/~/1/1" is expected. A lost, repeated or swapped
    // message breaks the sequence, while the producers may interleave freely.
    std::map<std::string, int> next;
    for (const auto& sent : sender.sent()) {
        const std::string producer = sent.uri.substr(0, sent.uri.rfind('/'));
        EXPECT_EQ(sent.uri, producer + "/" + std::to_string(next[producer]++));
    }
    EXPECT_EQ(next.size(), static_cast<size_t>(producers));
}

TEST_F(MqttOutTest, AnOfferedFenceIsReachedAfterEverythingOfferedBeforeIt)
{
    class Fence : public connector::OutFence {
    public:
        explicit Fence(FakeSender& sender, std::atomic<int>& callsSeen) : _sender(sender), _callsSeen(callsSeen) {}
        void reached() override { _callsSeen = _sender.calls(); }

    private:
        FakeSender& _sender;
        std::atomic<int>& _callsSeen;
    };
    OfferingSender sender;
    sender.slowEvery(2);
    out.setSender(&sender);
    out.start("out");
    ASSERT_TRUE(eventually([&] { return out.isRunning(); }));
    std::atomic<int> callsSeen{-1};
    std::thread other([&] {
        for (int n = 0; n < 20; ++n) out.offer(outgoing(rest::PUT, "/~/" + std::to_string(n)));
    });
    // Joining first puts all 20 offers before the fence, whichever thread ends up sending them.
    // The fence must then see exactly 20 calls, even if some messages were still queued when it
    // was offered.
    other.join();
    out.offer(new Fence(sender, callsSeen));
    ASSERT_TRUE(eventually([&] { return callsSeen.load() >= 0; }));
    EXPECT_EQ(callsSeen.load(), 20);
    out.stop();
}

} // namespace
