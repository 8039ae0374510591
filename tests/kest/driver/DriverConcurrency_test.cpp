// The driver as a running task: its messages and its timers are handled on its own thread.

#include "kest/driver/DriverTestSupport.h"

#include "kest/base/MessageQueue.h"
#include "kest/base/Timer.h"

#include <future>
#include <thread>

using namespace kest;
using namespace kest::testing;

namespace {

// Runs the driver on its own thread with start() and stop() and hands it work through its message
// queue, as other threads do. Handlers are set before start(), since they run on the driver's
// thread from then on. Results come back through promises, and each wait on a future ends after
// five seconds, so a silent driver fails the test instead of hanging it.
class DriverThreadTest : public DriverFixture {};

class RecordingListener : public base::ITimerListener {
public:
    void onTimer(base::Timer&) override
    {
        // Stored before the promise is set, so that whoever sees the future ready can read the id
        // without a lock.
        thread = std::this_thread::get_id();
        fired.set_value();
    }
    std::thread::id thread;
    std::promise<void> fired;
};

TEST_F(DriverThreadTest, TimerEventsArriveOnTheDriversThread)
{
    // Timers belong to the driver's thread: the request handler starts one there.
    RecordingListener listener;
    base::Timer timer;
    std::promise<std::thread::id> driverThread;
    std::promise<bool> started;
    driver->onRequest = [&](rest::RestRequest&) {
        driverThread.set_value(std::this_thread::get_id());
        started.set_value(timer.start(&listener, 5, false));
    };
    driver->start("driver");
    // release() gives the request away: the test must not use or delete it after the push.
    driver->getMessageQueue()->push(request("GET", "/~/1").release());
    auto threadFuture = driverThread.get_future();
    ASSERT_EQ(std::future_status::ready, threadFuture.wait_for(std::chrono::seconds(5)));
    auto startedFuture = started.get_future();
    ASSERT_EQ(std::future_status::ready, startedFuture.wait_for(std::chrono::seconds(5)));
    ASSERT_TRUE(startedFuture.get());

    auto fired = listener.fired.get_future();
    ASSERT_EQ(std::future_status::ready, fired.wait_for(std::chrono::seconds(5)));
    EXPECT_EQ(threadFuture.get(), listener.thread);
    EXPECT_NE(std::this_thread::get_id(), listener.thread);
    driver->stop();
}

TEST_F(DriverThreadTest, MessagesFromOtherThreadsAreHandledInOrderAndCommitted)
{
    std::vector<std::string> seen;
    std::promise<void> done;
    driver->onRequest = [&](rest::RestRequest& r) {
        if (r.getUri().toString() == "/~/end")
            done.set_value();
        else
            seen.push_back(r.getUri().toString());
    };
    addNetwork(7, false);
    driver->start("driver");
    std::thread other([&] {
        for (int i = 0; i < 20; ++i) driver->getMessageQueue()->push(request("GET", "/~/" + std::to_string(i)).release());
        // Pushed last by the same thread, so the twenty requests before it have been handled once
        // the handler sees it.
        driver->getMessageQueue()->push(request("GET", "/~/end").release());
    });
    other.join();
    ASSERT_EQ(std::future_status::ready, done.get_future().wait_for(std::chrono::seconds(5)));
    // The end marker sets the promise inside its handler, before that message's commit. The test
    // therefore stops the driver first and looks at the router afterwards.
    driver->stop();
    ASSERT_EQ(20u, seen.size());
    for (int i = 0; i < 20; ++i) EXPECT_EQ("/~/" + std::to_string(i), seen[static_cast<size_t>(i)]);
    EXPECT_EQ(1u, router.size()) << "the network is announced once";
}

} // namespace
