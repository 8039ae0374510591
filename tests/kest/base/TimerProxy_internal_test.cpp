/*
 * Drives timer proxies on a live driver thread and checks that they share the one base timer held
 * by TimerProxyImpl. Tests hand closures to the driver with onThread, which starts, stops and
 * inspects proxies there, while the test thread sleeps or polls the recorder's atomic counters.
 * The fixture then requires that no proxy is registered, the base timer is idle and the service
 * holds no timer. The last test builds its own drivers, because it has to begin while the service
 * has no target queue.
 */
#include "kest/base/TimerProxy.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kest/base/Logger.h"
#include "kest/base/TimerProxyImpl.h"
#include "kest/base/TimerService.h"
#include "kest/base/TimerTestListener.h"
#include "kest/base/TimerTestTask.h"
#include "kest/LogCapture.h"

using kest::testing::LogCapture;
using namespace kest::base;
using kest::testing::eventually;
using kest::testing::nowMs;
using kest::testing::sleepMs;
using kest::testing::TimerCall;
using kest::testing::TimerDriverTest;
using kest::testing::TimerRecorder;
using kest::testing::TimerTestTask;

namespace {

// The base timer's flag belongs to the driver's thread; read it there.
bool baseTimerIdle(TimerTestTask& driver)
{
    // Polls, since the base timer goes idle only at its next expiry. Each attempt is a round trip
    // through the driver's queue, and onThread waits for it, so `running` is written before it is
    // read.
    return eventually([&] {
        bool running = true;
        driver.onThread([&] { running = TimerProxyImpl::getInstance()->getBaseTimer().getRunning(); });
        return !running;
    });
}

class TimerProxyTest : public TimerDriverTest {
protected:
    // The idle check comes first because the driver must still be there to dispatch that last
    // expiry. Proxies local to a test body are destroyed before this runs, so a count above 0
    // means a registration outlived its proxy.
    void TearDown() override
    {
        // With no proxy left the base timer expires once more and is not re-armed.
        EXPECT_TRUE(baseTimerIdle(*driver));
        EXPECT_EQ(0u, TimerProxyImpl::getInstance()->getProxyCount());
        driver.reset();
        EXPECT_EQ(0u, TimerService::getInstance()->getTimerCount());
    }
};

} // namespace

TEST_F(TimerProxyTest, OneShotFiresOnceNoEarlierThanItsPeriod)
{
    TimerRecorder listener;
    TimerProxy proxy;
    int64_t started = 0;
    driver->onThread([&] {
        started = nowMs();
        EXPECT_TRUE(proxy.start(&listener, 25, false));
        EXPECT_TRUE(proxy.getRunning());
    });
    // The recorder raises `count` after storing the call, so once this sees 1 the record is there.
    // The 60 ms that follow cover two more periods of 25 ms, in which a timer that wrongly recurs
    // would add a second call.
    ASSERT_TRUE(eventually([&] { return listener.count == 1; }));
    sleepMs(60);
    driver->onThread([&] {
        const std::vector<TimerCall> calls = listener.copy();
        ASSERT_EQ(1u, calls.size());
        EXPECT_GE(calls[0].at - started, 25);
        EXPECT_FALSE(calls[0].running);
        EXPECT_FALSE(proxy.getRunning());
        // stop() reports whether there was something to cancel; an expired one-shot has nothing
        // left.
        EXPECT_FALSE(proxy.stop());
    });
}

TEST_F(TimerProxyTest, StartRefusesBadArguments)
{
    TimerRecorder listener;
    driver->onThread([&] {
        TimerProxy proxy;
        // The last value is 2147483648, one more than a signed 32-bit integer can hold.
        for (long ms : {0L, -1L, 0x80000000L}) {
            // Each round begins from a valid 1000 ms schedule, so that the refused start has one
            // to drop: refusal must leave the proxy stopped, not running on its old settings.
            ASSERT_TRUE(proxy.start(&listener, 1000, true));
            EXPECT_FALSE(proxy.start(&listener, ms, false)) << ms;
            EXPECT_FALSE(proxy.getRunning());
        }
        EXPECT_FALSE(proxy.start(nullptr, 10, false));
        EXPECT_EQ(0u, TimerProxyImpl::getInstance()->getProxyCount());
    });
}

TEST_F(TimerProxyTest, ManyRecurrentProxiesRideOnOneServiceTimer)
{
    constexpr int kProxies = 2000;
    constexpr int kPeriod = 40;
    // The driver raises `events` only after a timer event has been processed, so all calls made by
    // one dispatch carry the same tick number.
    TimerRecorder listener(&driver->events);
    // Sized once and never resized: a proxy's address is its identity, both for its registration
    // and for the index computed below.
    std::vector<TimerProxy> proxies(kProxies);
    int64_t started = 0;
    driver->onThread([&] {
        started = nowMs();
        for (auto& p : proxies) p.start(&listener, kPeriod, true);
        EXPECT_EQ(static_cast<size_t>(kProxies), TimerProxyImpl::getInstance()->getProxyCount());
    });
    sleepMs(400);
    int64_t elapsed = 0;
    driver->onThread([&] {
        // Checked while all 2000 proxies are running. They are stopped in the same closure, and
        // calls come only on this thread, so none can be added after `elapsed` is taken.
        EXPECT_EQ(1u, TimerService::getInstance()->getTimerCount());
        for (auto& p : proxies) p.stop();
        elapsed = nowMs() - started;
    });
    driver->onThread([&] {
        const std::vector<TimerCall> all = listener.copy();
        // One list per proxy, found by subtracting the array's start from the recorded address.
        // The lists hold indices into `all`, in call order; the downcast holds because this
        // listener is given to proxies only.
        std::vector<std::vector<size_t>> callsOf(kProxies);
        for (size_t i = 0; i < all.size(); ++i)
            callsOf[static_cast<size_t>(static_cast<TimerProxy*>(all[i].timer) - proxies.data())].push_back(i);
        size_t least = SIZE_MAX, most = 0;
        for (const auto& calls : callsOf) {
            least = std::min(least, calls.size());
            most = std::max(most, calls.size());
            for (size_t i = 1; i < calls.size(); ++i)
                ASSERT_LT(all[calls[i - 1]].tick, all[calls[i]].tick) << "twice in one tick";
        }
        // Each firing comes at a tick at least one period after the one before.
        EXPECT_LE(most, static_cast<size_t>(elapsed / kPeriod));
        // In 400 ms a 40 ms period allows about ten calls; two is a floor that a slow machine can
        // still reach. The next check is for fairness: if the busiest proxy had 9 calls, each
        // other one needs at least 5.
        EXPECT_GE(least, 2u);
        EXPECT_GE(least * 2, most);
    });
}

TEST_F(TimerProxyTest, SameDueProxiesFireInOneTickInAddressOrder)
{
    TimerRecorder listener(&driver->events);
    std::vector<TimerProxy> proxies(3);
    driver->onThread([&] {
        // Same due time means started within the same millisecond.
        for (;;) {
            // If the clock moves during the three starts, they are stopped and tried again. The
            // driver's thread stays in this closure meanwhile, so no expiry can be delivered
            // between attempts.
            const int64_t before = nowMs();
            // The start order 2, 0, 1 differs from the address order 0, 1, 2, so firing in start
            // order would fail the check below.
            for (int i : {2, 0, 1}) proxies[static_cast<size_t>(i)].start(&listener, 20, false);
            if (nowMs() == before) break;
            for (auto& p : proxies) p.stop();
        }
    });
    ASSERT_TRUE(eventually([&] { return listener.count == 3; }));
    driver->onThread([&] {
        EXPECT_EQ((std::vector<Timer*>{&proxies[0], &proxies[1], &proxies[2]}), listener.timers());
        const std::vector<TimerCall> calls = listener.copy();
        // The tick counter never falls, so equal first and last values cover the middle call too.
        EXPECT_EQ(calls[0].tick, calls[2].tick);
    });
}

TEST_F(TimerProxyTest, ListenerMayDestroyOrStopOtherDueProxies)
{
    // Two one-shot and two recurrent proxies due in the same tick; whichever is called
    // first destroys the other one-shot and stops the other recurrent one.
    TimerRecorder listener;
    std::unique_ptr<TimerProxy> once[2] = {std::make_unique<TimerProxy>(), std::make_unique<TimerProxy>()};
    TimerProxy every[2];
    // Runs inside onTimer, before `count` is raised. The proxy being called is spared, as its own
    // call is still in progress. When a one-shot is called first, it destroys the other one-shot
    // and stops both recurrent proxies, which leaves exactly one call.
    listener.then = [&](Timer& fired) {
        for (auto& p : once)
            if (p && p.get() != &fired) p.reset();
        for (auto& p : every)
            if (&p != &fired) p.stop();
    };
    driver->onThread([&] {
        for (auto& p : once) p->start(&listener, 15, false);
        for (auto& p : every) p.start(&listener, 15, true);
    });
    ASSERT_TRUE(eventually([&] { return listener.count >= 1; }));
    // More than three periods of 15 ms, enough for a survivor to be called again.
    sleepMs(50);
    driver->onThread([&] {
        EXPECT_EQ(1, listener.count.load());
        // Clean-up is done on the driver's thread, so the destructors that later run on the test
        // thread find nothing registered. Resetting an already empty pointer does nothing.
        for (auto& p : every) p.stop();
        for (auto& p : once) p.reset();
    });
}

TEST_F(TimerProxyTest, RestartReplacesTheScheduleAndContinueRearms)
{
    TimerRecorder listener;
    TimerProxy proxy;
    int64_t restarted = 0;
    listener.then = [&](Timer& t) {
        // `count` is still 0 here during the first call, so Continue is used once and the second
        // expiry ends the run.
        if (listener.count == 0) {
            EXPECT_FALSE(t.getRunning());
            EXPECT_TRUE(t.Continue());
            EXPECT_TRUE(t.getRunning());
        }
    };
    driver->onThread([&] { proxy.start(&listener, 20, false); });
    sleepMs(5);
    driver->onThread([&] {
        restarted = nowMs();
        proxy.start(&listener, 60, false);
        // A restart replaces the entry, so the count stays 1.
        EXPECT_EQ(1u, TimerProxyImpl::getInstance()->getProxyCount());
    });
    ASSERT_TRUE(eventually([&] { return listener.count == 2; }));
    driver->onThread([&] {
        const std::vector<TimerCall> calls = listener.copy();
        // Had the first schedule survived, a call would come about 15 ms after the restart. The
        // second bound shows that Continue waits the full stored 60 ms again.
        EXPECT_GE(calls[0].at - restarted, 60);
        EXPECT_GE(calls[1].at - calls[0].at, 60);
    });
}

TEST_F(TimerProxyTest, BeforeTimerTrueSuppressesOneExpiry)
{
    TimerRecorder listener;
    TimerProxy proxy;
    listener.suppressNext = true;
    driver->onThread([&] { proxy.start(&listener, 10, true); });
    ASSERT_TRUE(eventually([&] { return listener.count >= 2; }));
    driver->onThread([&] {
        proxy.stop();
        // The suppressed expiry raises `befores` but not `count`: two calls go with three befores.
        // Stopping in the same closure keeps the two numbers from moving between the reads.
        EXPECT_EQ(listener.befores.load(), listener.count.load() + 1);
    });
}

TEST_F(TimerProxyTest, CopyIsStoppedAndAssignmentStopsTheTarget)
{
    TimerRecorder listener;
    // Everything runs in one closure, so no tick is dispatched between the steps; the sleep
    // afterwards gives a leftover registration time to show itself.
    driver->onThread([&] {
        TimerProxy running;
        running.start(&listener, 30, true);
        // A copy takes over the settings but not the registration, hence the count of 1.
        TimerProxy copy(running);
        EXPECT_FALSE(copy.getRunning());
        EXPECT_EQ(30, copy.getMillis());
        EXPECT_EQ(1u, TimerProxyImpl::getInstance()->getProxyCount());
        running = TimerProxy();
        EXPECT_FALSE(running.getRunning());
        EXPECT_EQ(0u, TimerProxyImpl::getInstance()->getProxyCount());

        // The flag cleared behind the multiplexer's back: assignment and destruction
        // still drop the registration, so no tick reaches a changed or freed proxy.
        TimerProxy assigned;
        assigned.start(&listener, 10, true);
        assigned.setRunning(false);
        assigned = TimerProxy();
        EXPECT_EQ(0u, TimerProxyImpl::getInstance()->getProxyCount());
        auto* flagged = new TimerProxy();
        flagged->start(&listener, 10, true);
        flagged->setRunning(false);
        delete flagged;
        EXPECT_EQ(0u, TimerProxyImpl::getInstance()->getProxyCount());
    });
    sleepMs(50);
    EXPECT_EQ(0, listener.count.load());
}

// `pattern` with '#' for a run of digits and '*' for a run of non-blank characters.
static bool matches(const char* text, const char* pattern)
{
    // The whole text has to match: a pattern that ends early is a failure.
    if (*pattern == '\0') return *text == '\0';
    if (*pattern == '#' || *pattern == '*') {
        auto fits = [&](char c) { return *pattern == '#' ? std::isdigit(static_cast<unsigned char>(c)) != 0 : c != ' '; };
        // A run needs at least one character. The end of the text passes this test for '*', but
        // then the loop does not run and the result is false.
        if (!fits(*text)) return false;
        // Tries the shortest run first and lengthens it when the rest fails. With "#1" against
        // "121", '#' first takes "1" and "21" fails; then it takes "12" and the final "1" matches.
        for (const char* t = text; *t != '\0' && fits(*t); ++t)
            if (matches(t + 1, pattern + 1)) return true;
        return false;
    }
    return *text == *pattern && matches(text + 1, pattern + 1);
}

TEST_F(TimerProxyTest, TracesItsSteps)
{
    TimerRecorder listener;
    TimerProxy proxy;
    // The text for %p depends on the platform, so the expected lines are built with the same
    // conversion.
    auto pointer = [](const void* p) {
        char text[32];
        std::snprintf(text, sizeof text, "%p", p);
        return std::string(text);
    };
    const std::string self = pointer(&proxy);
    LogCapture capture(Logger::INFO);
    // The level is read on the driver's thread; change it there.
    driver->onThread([&] {
        Logger::_logLevel = Logger::TRACE;
        proxy.start(&listener, 15, false);
    });
    // A failed EXPECT lets the test go on to the closure that sets the level back to INFO; an
    // ASSERT would return and leave TRACE on.
    EXPECT_TRUE(eventually([&] { return listener.count == 1; }));
    driver->onThread([&] {
        proxy.start(&listener, 1000, true);
        proxy.stop();
        Logger::_logLevel = Logger::INFO;
    });
    const std::string text = capture.text();
    const std::string at = "* TRACE - [*TimerProxy.cpp, #]";
    // In this order, other lines in between.
    const std::string expected[] = {
        at + " Listener: " + pointer(&listener) + ", Msec: 15, recurrent: false, Timer: " + self,
        "* DEBUG - [TimerProxyImpl::addTimer] " + self,
        at + " Timer: " + self + " Insert next: #, TimerMillis: 15",
        at + " #",
        at,
        at + " removeTimer: currentTime #, timer: " + self,
        at + " Timer: " + self + " found in Next list",
        at + " Listener: " + pointer(&listener) + ", Msec: 1000, recurrent: true, Timer: " + self,
        at + " Timer: " + self,
    };
    std::vector<std::string> lines;
    // A last line without a newline is kept, while a newline at the very end adds no empty line.
    for (size_t begin = 0, end; begin < text.size(); begin = end + 1) {
        end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(begin, end - begin));
    }
    // Moves only forward, which enforces the order. Stepping past each match keeps one line from
    // satisfying two patterns.
    size_t next = 0;
    for (const std::string& want : expected) {
        while (next < lines.size() && !matches(lines[next].c_str(), want.c_str())) ++next;
        ASSERT_LT(next, lines.size()) << want << "\n" << text;
        ++next;
    }
}

// The base timer armed while no target queue exists must not leave proxies dead.
TEST(TimerProxyWiring, ProxiesStartedBeforeTheTargetIsSetStillFire)
{
    ASSERT_EQ(nullptr, TimerService::getInstance()->getTargetQueue());
    TimerRecorder listener;
    TimerProxy early;
    // Started on the test thread, as no driver exists yet.
    early.start(&listener, 10, false);
    EXPECT_TRUE(TimerProxyImpl::getInstance()->getBaseTimer().getRunning());
    sleepMs(30);
    EXPECT_EQ(0, listener.count.load());
    {
        TimerTestTask driver;
        // The driver's init() sets the target queue, after which the early proxy must fire without
        // being restarted.
        driver.start("driver");
        EXPECT_TRUE(eventually([&] { return listener.count == 1; }));
        // A driver that goes away with the base timer's event in its queue: the next
        // driver must still get proxies going.
        TimerProxy later;
        // Far too long to expire here: it only keeps the base timer going until the driver is
        // about to leave.
        driver.onThread([&] { later.start(&listener, 1000000, false); });
        sleepMs(30);
        driver.onThread([&] { later.stop(); });
    }
    {
        TimerTestTask driver;
        driver.start("driver2");
        TimerProxy again;
        driver.onThread([&] { again.start(&listener, 10, false); });
        // The recorder is shared with the first block, which gave one call, so 2 means one more.
        EXPECT_TRUE(eventually([&] { return listener.count == 2; }));
        EXPECT_TRUE(baseTimerIdle(driver));
    }
}
