#include "platform/lonstack/platform/OsLayer.h"
#include "platform/lonstack/platform/TimerService.h"

#include "platform/lonstack/LonStackTestUtil.h"
#include "kest/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace lonstack;
using lonstack_test::ManualClockScope;

namespace {

using kest::testing::eventually;

// A waiter on another thread reads the clock when it starts to wait, which
// may come after an advance of this thread. Moves the clock on in steps until
// the waiter has returned; the waiter's own readings show how long it waited.
template <typename F>
bool advanceUntil(ManualClockScope& scope, F finished, uint64_t stepMs)
{
    for (int round = 0; round < 200 && !finished(); ++round) {
        scope.clock().advance(stepMs);
        eventually(finished, 10);
    }
    return finished();
}

TEST(OsLayerTest, binarySemaphoreTakesOnceAndTimesOutOnTheClock)
{
    ManualClockScope scope;
    SEM_ID sem = semBCreatez(SEM_Q_FIFO, SEM_FULL);
    EXPECT_EQ(semTake(sem, NO_WAIT), 0);
    EXPECT_EQ(semTake(sem, NO_WAIT), -1);
    semGive(sem);
    semGive(sem); // binary: a second give changes nothing
    EXPECT_EQ(semTake(sem, 10), 0);
    EXPECT_EQ(semTake(sem, NO_WAIT), -1);

    // Given just before its time-out, a waiter takes it: it did not give up early.
    std::atomic<int> result{1};
    std::thread early([&] { result = semTake(sem, 500); });
    scope.clock().advance(499);
    semGive(sem);
    early.join();
    EXPECT_EQ(result.load(), 0);

    result = 1;
    std::atomic<uint64_t> waited{0};
    std::thread waiter([&] {
        const uint64_t start = scope.clock().monotonicMs();
        const int taken = semTake(sem, 500);
        waited = scope.clock().monotonicMs() - start;
        result = taken;
    });
    EXPECT_TRUE(advanceUntil(scope, [&] { return result.load() != 1; }, 50));
    waiter.join();
    EXPECT_EQ(result.load(), -1);
    EXPECT_GE(waited.load(), 500u);
    semDelete(sem);
}

TEST(OsLayerTest, giveWakesAWaiterBeforeItsTimeOut)
{
    ManualClockScope scope;
    SEM_ID sem = semBCreatez(SEM_Q_FIFO, SEM_EMPTY);
    std::atomic<int> result{1};
    std::thread waiter([&] { result = semTake(sem, WAIT_FOREVER); });
    semGive(sem);
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    semDelete(sem);
}

TEST(OsLayerTest, ticksAreMillisecondsOfThePlatformClock)
{
    ManualClockScope scope(5000);
    EXPECT_EQ(tickGet(), 5000u);
    EXPECT_EQ(msToTicksX(100), 100);
    std::atomic<bool> done{false};
    std::atomic<uint64_t> slept{0};
    std::thread sleeper([&] {
        const uint64_t start = scope.clock().monotonicMs();
        taskDelay(100);
        slept = scope.clock().monotonicMs() - start;
        done = true;
    });
    // The sleeper's own readings show it slept the whole time.
    EXPECT_TRUE(advanceUntil(scope, [&] { return done.load(); }, 25));
    sleeper.join();
    EXPECT_GE(slept.load(), 100u);
}

// Counts its readings, so a test sees a waiter at work on it.
class CountedClock : public ManualClock {
public:
    using ManualClock::ManualClock;
    uint64_t monotonicMs() const override
    {
        ++reads;
        return ManualClock::monotonicMs();
    }
    mutable std::atomic<int> reads{0};
};

TEST(OsLayerTest, aWaitOutlivesTheClockItBeganOn)
{
    const struct {
        const char* what;
        std::function<void(SEM_ID)> wait;
        std::function<void(SEM_ID, ManualClockScope&)> end;
    } cases[] = {
        {"a semaphore taken", [](SEM_ID sem) { EXPECT_EQ(semTake(sem, WAIT_FOREVER), 0); },
         [](SEM_ID sem, ManualClockScope&) { semGive(sem); }},
        {"a sleep", [](SEM_ID) { taskDelay(100); },
         [](SEM_ID, ManualClockScope& scope) { scope.clock().advance(100); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SEM_ID sem = semBCreatez(SEM_Q_FIFO, SEM_EMPTY);
        auto first = std::make_unique<CountedClock>(1000000);
        LtPlatform::setClock(first.get());
        std::atomic<bool> done{false};
        std::thread waiter([&] {
            c.wait(sem);
            done = true;
        });
        // It reads the clock every millisecond while it waits.
        ASSERT_TRUE(eventually([&] { return first->reads.load() > 5; }));
        {
            // Another clock replaces it and it goes: the waiter must not read it again.
            ManualClockScope second(1000000);
            first.reset();
            c.end(sem, second);
            EXPECT_TRUE(eventually([&] { return done.load(); }));
            waiter.join();
        }
        semDelete(sem);
    }
}

void count(void* arg) { ++*static_cast<std::atomic<int>*>(arg); }

// Returns once every watchdog routine due by now has run: a probe due now
// comes after them, on the same thread.
bool watchdogsDone()
{
    std::atomic<int> probed{0};
    WDOG_ID probe = wdCreate();
    wdStart(probe, 0, count, &probed);
    const bool ran = eventually([&] { return probed.load() == 1; });
    wdDelete(probe);
    return ran;
}

TEST(OsLayerTest, watchdogFiresOnceAtItsTimeAndARestartReplacesIt)
{
    ManualClockScope scope;
    std::atomic<int> fired{0};
    WDOG_ID wd = wdCreate();
    ASSERT_EQ(wdStart(wd, 50, count, &fired), 0);
    scope.clock().advance(49);
    ASSERT_TRUE(watchdogsDone());
    EXPECT_EQ(fired.load(), 0);
    ASSERT_EQ(wdStart(wd, 50, count, &fired), 0); // restart: 50 ms from now
    scope.clock().advance(1);
    ASSERT_TRUE(watchdogsDone());
    EXPECT_EQ(fired.load(), 0);
    scope.clock().advance(49);
    EXPECT_TRUE(eventually([&] { return fired.load() == 1; }));
    scope.clock().advance(1000);
    ASSERT_TRUE(watchdogsDone());
    EXPECT_EQ(fired.load(), 1);
    wdDelete(wd);
}

TEST(OsLayerTest, cancelledWatchdogDoesNotFire)
{
    ManualClockScope scope;
    std::atomic<int> fired{0};
    WDOG_ID wd = wdCreate();
    wdStart(wd, 10, count, &fired);
    wdCancel(wd);
    scope.clock().advance(100);
    ASSERT_TRUE(watchdogsDone());
    EXPECT_EQ(fired.load(), 0);
    wdDelete(wd);
}

struct Slow {
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
};

void slowRoutine(void* arg)
{
    Slow* slow = static_cast<Slow*>(arg);
    slow->entered = true;
    while (!slow->release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    slow->finished = true;
}

TEST(OsLayerTest, cancelWaitsForARoutineRunningOnAnotherThread)
{
    ManualClockScope scope;
    Slow slow;
    WDOG_ID wd = wdCreate();
    wdStart(wd, 0, slowRoutine, &slow);
    ASSERT_TRUE(eventually([&] { return slow.entered.load(); }));
    std::atomic<bool> finishedFirst{false};
    std::thread canceller([&] {
        wdCancel(wd);
        finishedFirst = slow.finished.load();
    });
    // The canceller is known to wait before the routine may end.
    ASSERT_TRUE(eventually([&] { return wdCancelsWaiting(wd) == 1; }));
    slow.release = true;
    canceller.join();
    EXPECT_TRUE(finishedFirst.load()) << "wdCancel returned while the routine ran";
    wdDelete(wd);
}

TEST(OsLayerTest, aBlockingRoutineHoldsUpNoTimerOfTheStackAndAStartCancelledWhileWaitingDoesNotRun)
{
    ManualClockScope scope;
    Slow slow;
    WDOG_ID blocking = wdCreate();
    wdStart(blocking, 0, slowRoutine, &slow);
    ASSERT_TRUE(eventually([&] { return slow.entered.load(); }));
    // A due watchdog waits behind the blocking routine; cancelled there, it
    // does not run once the way is free.
    std::atomic<int> fired{0};
    WDOG_ID waiting = wdCreate();
    wdStart(waiting, 0, count, &fired);
    // The stack's timers go on meanwhile.
    std::atomic<int> timers{0};
    TimerService::instance().schedule(scope.clock().monotonicMs() + 10, [&] { ++timers; });
    scope.clock().advance(10);
    EXPECT_TRUE(eventually([&] { return timers.load() == 1; })) << "a timer waited for a watchdog routine";
    wdCancel(waiting);
    slow.release = true;
    ASSERT_TRUE(watchdogsDone());
    EXPECT_EQ(fired.load(), 0);
    wdDelete(waiting);
    wdDelete(blocking);
}

struct Rearm {
    WDOG_ID wd;
    std::atomic<int> runs{0};
};

void rearmRoutine(void* arg)
{
    Rearm* r = static_cast<Rearm*>(arg);
    // Counted once it has restarted, so that whoever sees the count may move
    // the clock on.
    if (r->runs.load() + 1 < 3) wdStart(r->wd, 10, rearmRoutine, r);
    ++r->runs;
}

TEST(OsLayerTest, aRoutineMayRestartItsOwnWatchdog)
{
    ManualClockScope scope;
    Rearm rearm;
    rearm.wd = wdCreate();
    wdStart(rearm.wd, 10, rearmRoutine, &rearm);
    for (int i = 1; i <= 3; ++i) {
        scope.clock().advance(10);
        EXPECT_TRUE(eventually([&] { return rearm.runs.load() >= i; })) << i;
    }
    wdCancel(rearm.wd);
    wdDelete(rearm.wd);
    EXPECT_EQ(rearm.runs.load(), 3);
}

TEST(OsLayerTest, routinesRunInDeadlineOrder)
{
    ManualClockScope scope;
    std::vector<int> order;
    std::mutex mutex;
    TimerService& timers = TimerService::instance();
    const uint64_t now = scope.clock().monotonicMs();
    for (int i : {3, 1, 2}) timers.schedule(now + static_cast<uint64_t>(i), [&, i] {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(i);
    });
    scope.clock().advance(3);
    EXPECT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return order.size() == 3;
    }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

} // namespace
