// The application's event queue on its own: its two bounds, the one report
// per burst, the state it gives for refused state changes, and its waits.
#include "platform/lonstack/engine/ApplicationEvents.h"

#include "kest/Eventually.h"
#include "platform/lonstack/LonStackTestUtil.h"
#include "platform/lonstack/engine/Strand.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace lonstack_test {
namespace {

using namespace lonstack;
using kest::testing::eventually;

ApplicationEvents::Posted post(ApplicationEvents& events, AppEvent::Kind kind)
{
    AppEvent event;
    event.kind = kind;
    return events.post(event);
}

std::vector<AppEvent::Kind> kinds(const std::deque<AppEvent>& events)
{
    std::vector<AppEvent::Kind> out;
    for (const AppEvent& e : events) out.push_back(e.kind);
    return out;
}

TEST(ApplicationEvents, arrivalsAndOtherNewsHaveBoundsOfTheirOwnAndCompletionsNone)
{
    struct Case {
        const char* name;
        AppEvent::Kind kind;
        bool bounded;
        AppEvent::Kind other; // of the other bound, or never bounded
    } cases[] = {
        {"message arrivals", AppEvent::MSG_ARRIVES, true, AppEvent::RESP_ARRIVES},
        {"variable updates", AppEvent::NV_UPDATE, true, AppEvent::MEMORY_READ},
        {"responses", AppEvent::RESP_ARRIVES, true, AppEvent::MSG_ARRIVES},
        {"window writes", AppEvent::MEMORY_WRITE, true, AppEvent::NV_UPDATE},
        {"completions", AppEvent::MSG_COMPLETES, false, AppEvent::NV_COMPLETES},
        {"variable completions", AppEvent::NV_COMPLETES, false, AppEvent::CALL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApplicationEvents events;
        events.setLimits(3, 3);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(post(events, c.kind), ApplicationEvents::QUEUED);
        if (c.bounded) {
            EXPECT_EQ(post(events, c.kind), ApplicationEvents::FIRST_REFUSAL);
            EXPECT_EQ(post(events, c.kind), ApplicationEvents::REFUSED) << "one report a burst";
        } else {
            EXPECT_EQ(post(events, c.kind), ApplicationEvents::QUEUED);
        }
        EXPECT_EQ(post(events, c.other), ApplicationEvents::QUEUED) << "the other bound is not reached";
        EXPECT_EQ(events.take([] { return false; }).size(), c.bounded ? 4u : 5u);
        EXPECT_EQ(post(events, c.kind), ApplicationEvents::QUEUED) << "taking the events ends the burst";
    }
}

TEST(ApplicationEvents, aRefusedStateChangeIsToldAsTheStateTheNodeIsInWhenTaken)
{
    struct Case {
        const char* name;
        std::vector<AppEvent::Kind> refused;
        bool offline;
        std::vector<AppEvent::Kind> added;
    } cases[] = {
        {"offline refused, online now", {AppEvent::OFFLINE}, false, {AppEvent::ONLINE}},
        {"online refused, offline now", {AppEvent::ONLINE}, true, {AppEvent::OFFLINE}},
        {"a reset refused first", {AppEvent::RESET, AppEvent::ONLINE}, false, {AppEvent::RESET, AppEvent::ONLINE}},
        {"nothing refused", {}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApplicationEvents events;
        events.setLimits(1, 1);
        post(events, AppEvent::RESP_ARRIVES);
        for (AppEvent::Kind kind : c.refused) EXPECT_NE(post(events, kind), ApplicationEvents::QUEUED);
        std::vector<AppEvent::Kind> expected{AppEvent::RESP_ARRIVES};
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(kinds(events.take([&c] { return c.offline; })), expected);
        EXPECT_TRUE(events.take([] { return false; }).empty()) << "told once";
    }
}

TEST(ApplicationEvents, whatIsPostedAfterARefusedStateChangeComesAfterTheStateItIsToldAs)
{
    // A call that waits for everything before it (runAfterEvents) must not
    // run before the application hears the state it ends in.
    ApplicationEvents events;
    events.setLimits(1, 1);
    post(events, AppEvent::RESP_ARRIVES);
    EXPECT_NE(post(events, AppEvent::RESET), ApplicationEvents::QUEUED);
    EXPECT_EQ(post(events, AppEvent::MSG_COMPLETES), ApplicationEvents::QUEUED);
    EXPECT_NE(post(events, AppEvent::OFFLINE), ApplicationEvents::QUEUED);
    EXPECT_EQ(post(events, AppEvent::CALL), ApplicationEvents::QUEUED);
    EXPECT_EQ(kinds(events.take([] { return true; })),
              std::vector<AppEvent::Kind>({AppEvent::RESP_ARRIVES, AppEvent::RESET, AppEvent::OFFLINE,
                                           AppEvent::MSG_COMPLETES, AppEvent::CALL}));
}

TEST(ApplicationEvents, aWaiterWakesForAnEventOrAWakeAndAStopHandsBackWhatWaits)
{
    ManualClockScope clock;
    ApplicationEvents events;
    EXPECT_FALSE(events.wait(0));
    post(events, AppEvent::CALL);
    EXPECT_TRUE(events.wait(-1)) << "an event already waiting";
    events.take([] { return false; });

    // Events posted by one strand turn reach a sleeping waiter.
    auto strand = Strand::create("events test");
    events.setStrand(strand);
    bool woke = false;
    std::thread waiter([&] { woke = events.wait(-1); });
    ASSERT_TRUE(passedThrough([&](std::function<void()> done) {
        return strand->post([&events, done] {
            post(events, AppEvent::MSG_ARRIVES);
            post(events, AppEvent::NV_UPDATE);
            done();
        });
    }));
    waiter.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(events.take([] { return false; }).size(), 2u);

    // A wake without an event ends a wait, until it is reset.
    std::thread stopped([&] { woke = events.wait(-1); });
    events.wake();
    stopped.join();
    EXPECT_FALSE(woke);
    EXPECT_TRUE(events.woken());
    events.resetWake();
    EXPECT_FALSE(events.woken());

    post(events, AppEvent::MSG_ARRIVES);
    EXPECT_EQ(events.close().size(), 1u);
    EXPECT_TRUE(events.woken()) << "a stopped queue wakes whoever waits";
    strand->close();
}

// A sleeper is woken once per signal and takes it, so that the next event
// signals again: a long run of events from another thread, each maybe while
// the waiter sleeps, loses none; a wake ends every sleeper's wait.
TEST(ApplicationEvents, wakesInARowLoseNoEventAndAWakeEndsEverySleeper)
{
    ApplicationEvents events;
    constexpr int kEvents = 3000;
    std::atomic<int> taken{0};
    std::thread waiter([&] {
        while (taken.load() < kEvents) {
            if (!events.wait(-1)) return;
            taken.fetch_add(static_cast<int>(events.take([] { return false; }).size()));
        }
    });
    std::thread poster([&] {
        for (int i = 0; i < kEvents; ++i) {
            post(events, AppEvent::CALL);
            if (i % 7 == 0) std::this_thread::yield();
        }
    });
    poster.join();
    EXPECT_TRUE(eventually([&] { return taken.load() == kEvents; }));
    events.wake(); // should it still sleep
    waiter.join();
    EXPECT_EQ(taken.load(), kEvents);

    events.resetWake();
    std::atomic<int> ended{0};
    std::vector<std::thread> sleepers;
    for (int i = 0; i < 3; ++i)
        sleepers.emplace_back([&] {
            events.wait(-1);
            ended.fetch_add(1);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // most of them asleep by now
    events.wake();
    EXPECT_TRUE(eventually([&] { return ended.load() == 3; }));
    for (int i = 0; i < 3 && ended.load() < 3; ++i) events.wake(); // a failed case still ends
    for (std::thread& t : sleepers) t.join();
}

} // namespace
} // namespace lonstack_test
