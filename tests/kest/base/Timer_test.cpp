/*
 * Exercises plain timers from start to dispatch: a start registers the timer with the service
 * under an id, the timer thread posts an event to the driver's queue, and the driver hands it to
 * the service, which calls the listener. Most steps run through onThread, so that they cannot
 * overlap with a dispatch, and the test thread waits on the recorder's counters. Timings are
 * mostly checked as lower bounds. The fixture compares the service's timer count before and after
 * each test, while the last test manages the target queue itself.
 */
#include "kest/base/Timer.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "kest/base/MessageQueue.h"
#include "kest/base/TimerEventMessage.h"
#include "kest/base/TimerService.h"
#include "kest/base/TimerTestListener.h"
#include "kest/base/TimerTestTask.h"

using namespace kest::base;
using kest::testing::eventually;
using kest::testing::nowMs;
using kest::testing::sleepMs;
using kest::testing::TimerDriverTest;
using kest::testing::TimerTestTask;
using kest::testing::TimerRecorder;

namespace {

class TimerTest : public TimerDriverTest {
protected:
    void SetUp() override
    {
        // The service is shared by the whole process and may already hold timers, so tests are
        // measured against this count and not against 0. It is taken before the driver starts.
        baseline = TimerService::getInstance()->getTimerCount();
        TimerDriverTest::SetUp();
    }
    void TearDown() override
    {
        // The driver goes first, so its thread can no longer change registrations while the count
        // is compared.
        driver.reset();
        EXPECT_EQ(baseline, TimerService::getInstance()->getTimerCount());
    }
    size_t baseline = 0;
};

} // namespace

TEST_F(TimerTest, OneShotFiresOnceOnTheDriverThread)
{
    TimerRecorder listener;
    Timer timer;
    int64_t started = 0;
    bool ok = false;
    driver->onThread([&] {
        started = nowMs();
        ok = timer.start(&listener, 30, false);
    });
    EXPECT_TRUE(ok);
    ASSERT_TRUE(eventually([&] { return listener.count == 1; }));
    // More than two further periods of 30 ms, so a second call would be recorded by now.
    sleepMs(80);
    driver->onThread([&] {
        const auto fires = listener.copy();
        ASSERT_EQ(1u, fires.size());
        EXPECT_GE(fires[0].at - started, 30);
        EXPECT_FALSE(fires[0].running);
        EXPECT_EQ(driver->threadId.load(), fires[0].thread);
        EXPECT_EQ(&timer, fires[0].timer);
        EXPECT_FALSE(timer.getRunning());
        // An id of 0 means the service does not know the timer: a one-shot loses its registration
        // when it expires.
        EXPECT_EQ(0u, TimerService::getInstance()->getTimerId(&timer));
    });
}

TEST_F(TimerTest, StartRefusesBadArguments)
{
    TimerRecorder listener;
    struct Case {
        ITimerListener* listener;
        long ms;
    } cases[] = {{nullptr, 10}, {&listener, 0}, {&listener, -5}, {&listener, 0x80000000L}};
    driver->onThread([&] {
        for (const Case& c : cases) {
            Timer timer;
            // Every case begins with a running timer, to show that a refused start still ends the
            // earlier schedule.
            ASSERT_TRUE(timer.start(&listener, 1000, true));
            EXPECT_FALSE(timer.start(c.listener, c.ms, false)) << c.ms;
            // The leading stop dropped the earlier registration.
            EXPECT_FALSE(timer.getRunning());
            EXPECT_EQ(0u, TimerService::getInstance()->getTimerId(&timer));
            EXPECT_FALSE(timer.stop());
        }
        Timer never;
        EXPECT_FALSE(never.Continue()); // no listener stored yet
        // setTimer only stores the settings. It accepts a null listener and starts nothing, as the
        // running flag below shows.
        never.setTimer(nullptr, 5, true);
        EXPECT_EQ(nullptr, never.getListener());
        never.setTimer(&listener, 5, true);
        EXPECT_FALSE(never.getRunning());
        EXPECT_EQ(5, never.getMillis());
        EXPECT_TRUE(never.getRecurrent());
    });
}

TEST_F(TimerTest, RestartMovesTheExpiry)
{
    TimerRecorder listener;
    Timer timer;
    int64_t restarted = 0;
    // Both starts in one turn of the driver thread: on a loaded machine a pause between two
    // turns can outlast the first expiry, while an expiry queued during this one is stale.
    driver->onThread([&] {
        timer.start(&listener, 40, false);
        sleepMs(20);
        // The restart gives the timer another id, so an event already queued under the old one no
        // longer leads to it.
        const uint32_t oldId = TimerService::getInstance()->getTimerId(&timer);
        restarted = nowMs();
        timer.start(&listener, 100, false);
        EXPECT_NE(oldId, TimerService::getInstance()->getTimerId(&timer));
    });
    ASSERT_TRUE(eventually([&] { return listener.count == 1; }));
    sleepMs(60);
    const auto fires = listener.copy();
    ASSERT_EQ(1u, fires.size());
    // The first schedule would expire 40 ms after its start, about 20 ms after the restart. A gap
    // of at least 100 ms shows that only the second one counted.
    EXPECT_GE(fires[0].at - restarted, 100);
}

TEST_F(TimerTest, ContinueRestartsAnExpiredOneShotUnderANewId)
{
    TimerRecorder listener;
    Timer timer;
    std::vector<uint32_t> ids;
    listener.then = [&](Timer& t) {
        // `count` is raised after this callback returns, so 0 marks the first call. The second
        // call does not continue the timer, which is why it ends up stopped.
        if (listener.count == 0) {
            EXPECT_FALSE(t.getRunning());
            EXPECT_TRUE(t.Continue());
            ids.push_back(TimerService::getInstance()->getTimerId(&t));
        }
    };
    driver->onThread([&] {
        timer.start(&listener, 10, false);
        ids.push_back(TimerService::getInstance()->getTimerId(&timer));
        // On a running timer Continue changes nothing.
        EXPECT_TRUE(timer.Continue());
        EXPECT_EQ(ids[0], TimerService::getInstance()->getTimerId(&timer));
    });
    ASSERT_TRUE(eventually([&] { return listener.count == 2; }));
    driver->onThread([&] {
        ASSERT_EQ(2u, ids.size());
        EXPECT_NE(ids[0], ids[1]);
        EXPECT_FALSE(timer.getRunning());
    });
}

TEST_F(TimerTest, RecurrentStaysAnchoredAndSkipsMissedPeriods)
{
    TimerRecorder listener;
    Timer timer;
    int64_t started = 0;
    driver->onThread([&] {
        started = nowMs();
        timer.start(&listener, 100, true);
        // Pauses the timer thread but keeps the registration. During the 350 ms pause the expiries
        // at 100, 200 and 300 ms are missed, and init() then resumes the schedule.
        TimerService::getInstance()->stop();
    });
    sleepMs(350);
    EXPECT_EQ(0, listener.count.load());
    TimerService::getInstance()->init();
    ASSERT_TRUE(eventually([&] { return listener.count >= 2; }));
    driver->onThread([&] { timer.stop(); });
    const auto fires = listener.copy();
    // One event for the missed periods, then the next multiple of 100 ms after the start: a
    // missed period made up would follow the first event at once, before the 400 ms mark.
    // Only lower bounds are checked, since a loaded machine may deliver any event late.
    EXPECT_GE(fires[0].at - started, 350);
    EXPECT_GE(fires[1].at - started, 400);
    // A recurrent timer keeps its flag set during the call, unlike a one-shot.
    EXPECT_TRUE(fires[0].running);
}

TEST_F(TimerTest, OverdueOneShotFiresOnceAfterThreadRestart)
{
    TimerRecorder listener;
    Timer timer;
    driver->onThread([&] {
        timer.start(&listener, 20, false);
        // The 20 ms expiry passes while the thread is paused, so it is about 80 ms overdue when
        // the thread resumes.
        TimerService::getInstance()->stop();
    });
    sleepMs(100);
    EXPECT_EQ(0, listener.count.load());
    const int64_t resumed = nowMs();
    TimerService::getInstance()->init();
    ASSERT_TRUE(eventually([&] { return listener.count == 1; }));
    // Leaves room for a second call, which an overdue one-shot must not get.
    sleepMs(50);
    const auto fires = listener.copy();
    ASSERT_EQ(1u, fires.size());
    EXPECT_LT(fires[0].at - resumed, 50);
}

TEST_F(TimerTest, EventsQueueUpWhileTheDriverIsBusyAndStopCancelsThem)
{
    TimerRecorder recurrent;
    TimerRecorder cancelled;
    Timer every;
    Timer once;
    driver->onThread([&] {
        every.start(&recurrent, 10, true);
        once.start(&cancelled, 10, false);
        sleepMs(120); // busy: events are posted behind this message
        // The driver's thread is held for twelve periods of 10 ms, so events pile up behind this
        // closure. Asking for just 5 leaves slack for a slow machine.
        EXPECT_GE(driver->getMessageQueue()->getSize(), 5u);
        // By now the one-shot's event may already be waiting in the queue; stopping the timer must
        // make that event harmless.
        once.stop();
    });
    ASSERT_TRUE(eventually([&] { return recurrent.count >= 8; }));
    driver->onThread([&] { every.stop(); });
    sleepMs(30);
    EXPECT_EQ(0, cancelled.count.load());
    // The listener is not even asked through beforeTimer, so the event was dropped before it got
    // that far.
    EXPECT_EQ(0, cancelled.befores.load());
}

TEST_F(TimerTest, BeforeTimerTrueSuppressesOneExpiry)
{
    TimerRecorder listener;
    Timer timer;
    listener.suppressNext = true;
    driver->onThread([&] { timer.start(&listener, 10, true); });
    ASSERT_TRUE(eventually([&] { return listener.count >= 3; }));
    driver->onThread([&] {
        timer.stop();
        // With one expiry suppressed, three calls go with four befores. The timer is stopped
        // first, on the thread that dispatches, so neither number can change here.
        EXPECT_EQ(listener.befores.load(), listener.count.load() + 1);
    });
}

TEST_F(TimerTest, SameDueTimesFireInStartOrder)
{
    TimerRecorder listener;
    Timer a, b, c;
    driver->onThread([&] {
        // The start order c, a, b differs from the order of declaration. If the clock moves
        // between the starts the expected order still holds, as the earlier start is then due
        // earlier.
        c.start(&listener, 20, false);
        a.start(&listener, 20, false);
        b.start(&listener, 20, false);
    });
    ASSERT_TRUE(eventually([&] { return listener.count == 3; }));
    const auto fires = listener.copy();
    EXPECT_EQ(&c, fires[0].timer);
    EXPECT_EQ(&a, fires[1].timer);
    EXPECT_EQ(&b, fires[2].timer);
}

TEST_F(TimerTest, CopiesAreNotRegisteredAndAssignmentStopsTheTarget)
{
    TimerRecorder listener;
    // One closure for all steps: events posted meanwhile stay in the queue until the timers have
    // been reassigned or deleted, which is the case the final count checks.
    driver->onThread([&] {
        auto* running = new Timer();
        running->start(&listener, 20, true);
        Timer copy(*running);
        EXPECT_FALSE(copy.getRunning());
        EXPECT_EQ(&listener, copy.getListener());
        EXPECT_EQ(20, copy.getMillis());
        EXPECT_EQ(0u, TimerService::getInstance()->getTimerId(&copy));
        EXPECT_FALSE(copy == *running);

        // A stopped timer assigned over a running one: the target loses its registration.
        *running = Timer();
        EXPECT_FALSE(running->getRunning());
        EXPECT_EQ(0u, TimerService::getInstance()->getTimerId(running));
        delete running; // its events must never reach it

        // The flag cleared behind the service's back: assignment and destruction still
        // unregister.
        Timer assigned;
        assigned.start(&listener, 15, true);
        assigned.setRunning(false);
        // The temporary is stopped but has a listener, so the target takes over the listener and
        // still loses its registration.
        assigned = Timer(copy);
        EXPECT_EQ(0u, TimerService::getInstance()->getTimerId(&assigned));
        EXPECT_EQ(&listener, assigned.getListener());
        auto* flagged = new Timer();
        flagged->start(&listener, 15, true);
        flagged->setRunning(false);
        delete flagged;
    });
    // Covers at least four periods of the 20 ms timer and five of the 15 ms ones.
    sleepMs(80);
    EXPECT_EQ(0, listener.count.load());
}

TEST_F(TimerTest, IdsWrapAndSkipThoseInUse)
{
    TimerService* service = TimerService::getInstance();
    TimerRecorder listener;
    driver->onThread([&] {
        Timer one, top, next;
        // Ids continue from the last one given out, so this makes the next id 1. The long periods
        // keep the timers registered, and their ids in use, throughout the test.
        service->setLastId(0);
        one.start(&listener, 100000, false);
        EXPECT_EQ(1u, service->getTimerId(&one));
        // The next id is then 0x7FFFFFFF, the highest one. After it the search wraps round to 1,
        // finds that taken by `one` and settles on 2.
        service->setLastId(0x7FFFFFFE);
        top.start(&listener, 100000, false);
        EXPECT_EQ(0x7FFFFFFFu, service->getTimerId(&top));
        next.start(&listener, 100000, false);
        EXPECT_EQ(2u, service->getTimerId(&next));
    });
}

TEST_F(TimerTest, UnknownEventIsNotDispatched)
{
    TimerEventMessage unknown(0x7FFFFFF0);
    struct Other : Message {} other;
    EXPECT_EQ(TimerEventMessage::NoId, TimerEventMessage().getId());
    driver->onThread([&] {
        // A timer event counts as handled even when no timer has its id. Other messages give
        // false, which the driver's process() relies on to go on and handle them itself.
        EXPECT_TRUE(TimerService::getInstance()->process(unknown));
        EXPECT_FALSE(TimerService::getInstance()->process(other));
    });
}

// Not under the fixture: these manage the service's target themselves.
TEST(TimerWiring, TimerStartedBeforeTheTargetIsSetFiresOnlyAfterARestart)
{
    ASSERT_EQ(nullptr, TimerService::getInstance()->getTargetQueue());
    TimerRecorder listener;
    Timer early;
    // start() succeeds without a target queue, but the timer has nowhere to post to, and a queue
    // set later is not picked up.
    EXPECT_TRUE(early.start(&listener, 10, false));
    auto driver = std::make_unique<TimerTestTask>();
    driver->start("driver");
    sleepMs(80);
    EXPECT_EQ(0, listener.count.load());
    driver->onThread([&] {
        // Registering anew after the driver has set its queue is what makes the timer fire.
        early.stop();
        early.start(&listener, 10, false);
    });
    EXPECT_TRUE(eventually([&] { return listener.count == 1; }));
}
