// Strands on the worker pool, and the application thread of a node with its
// event queue.
#include "platform/lonstack/engine/Strand.h"
#include "platform/lonstack/stack/StackTestHost.h"

#include <atomic>

using namespace lonstack_test;

namespace {

TEST(StrandTest, closuresRunInOrderOneAtATime)
{
    auto strand = Strand::create("order");
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<int> overlap{0};
    std::atomic<int> done{0};
    for (int i = 0; i < 500; ++i)
        ASSERT_TRUE(strand->post([&, i] {
            if (running.fetch_add(1) != 0) overlap.fetch_add(1);
            {
                std::lock_guard<std::mutex> lock(mutex);
                order.push_back(i);
            }
            running.fetch_sub(1);
            done.fetch_add(1);
        }));
    ASSERT_TRUE(eventually([&] { return done.load() == 500; }));
    EXPECT_EQ(overlap.load(), 0);
    std::lock_guard<std::mutex> lock(mutex);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

TEST(StrandTest, closeWaitsForTheRunningClosureAndDropsTheRest)
{
    auto strand = Strand::create("close");
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    std::atomic<int> later{0};
    strand->post([&] {
        entered = true;
        while (!release.load()) std::this_thread::yield();
        finished = true;
    });
    strand->post([&] { later.fetch_add(1); });
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    std::thread closer([&] { strand->close(); });
    ASSERT_TRUE(eventually([&] { return strand->isClosed(); }));
    EXPECT_FALSE(finished.load());
    release = true;
    closer.join();
    EXPECT_TRUE(finished.load()) << "close returned before the closure ended";
    EXPECT_FALSE(strand->post([&] { later.fetch_add(1); }));
    EXPECT_TRUE(strand->isClosed());
    EXPECT_EQ(later.load(), 0);
}

TEST(StrandTest, closeFromInsideTheStrandDoesNotWaitForItself)
{
    auto strand = Strand::create("self");
    std::atomic<bool> current{false};
    std::atomic<bool> closed{false};
    strand->post([&] {
        current = strand->isCurrent();
        strand->close();
        closed = true;
    });
    ASSERT_TRUE(eventually([&] { return closed.load(); }));
    EXPECT_TRUE(current.load());
    EXPECT_FALSE(strand->isCurrent());
}

// Work run in place on an idle strand and closures posted to it keep one
// order and never overlap, whichever way each was handed over.
TEST(StrandTest, workRunInPlaceKeepsTheOrderWithPostedClosures)
{
    auto strand = Strand::create("in place");
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<int> overlap{0};
    std::atomic<int> done{0};
    std::atomic<int> inPlace{0};
    const auto step = [&](int i) {
        if (running.fetch_add(1) != 0) overlap.fetch_add(1);
        {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(i);
        }
        running.fetch_sub(1);
        done.fetch_add(1);
    };
    for (int i = 0; i < 2000; ++i) {
        const bool here = i % 3 != 0 && strand->runHereIfIdle([&, i] { step(i); });
        if (here) inPlace.fetch_add(1);
        if (!here) {
            ASSERT_TRUE(strand->post([&, i] { step(i); }));
        }
        if (i % 100 == 0) {
            ASSERT_TRUE(eventually([&] { return done.load() == i + 1; }));
        }
    }
    ASSERT_TRUE(eventually([&] { return done.load() == 2000; }));
    EXPECT_EQ(overlap.load(), 0);
    EXPECT_GT(inPlace.load(), 0);
    std::lock_guard<std::mutex> lock(mutex);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(order[static_cast<size_t>(i)], i);
}

TEST(StrandTest, workRunsInPlaceOnlyOnAnIdleOpenStrand)
{
    auto strand = Strand::create("idle");
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id ranOn;
    bool current = false;
    std::atomic<int> postedInside{0};
    std::atomic<bool> postedRanAfter{false};
    bool ranFirst = false;
    ASSERT_TRUE(strand->runHereIfIdle([&] {
        ranOn = std::this_thread::get_id();
        current = strand->isCurrent();
        // Posted from inside: runs after this work.
        strand->post([&] {
            postedRanAfter = postedInside.load() == 1;
        });
        ranFirst = !postedRanAfter.load();
        postedInside = 1;
    }));
    EXPECT_EQ(ranOn, caller);
    EXPECT_TRUE(current);
    EXPECT_TRUE(ranFirst);
    EXPECT_FALSE(strand->isCurrent());
    ASSERT_TRUE(eventually([&] { return postedRanAfter.load(); }));

    // A running closure: the work is refused, so it cannot overtake.
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    strand->post([&] {
        entered = true;
        while (!release.load()) std::this_thread::yield();
    });
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    bool ran = false;
    EXPECT_FALSE(strand->runHereIfIdle([&] { ran = true; }));
    release = true;
    EXPECT_FALSE(ran);

    // Idle again: work runs in place again.
    ASSERT_TRUE(eventually([&] {
        bool here = false;
        return strand->runHereIfIdle([&] { here = true; }) && here;
    }));

    strand->close();
    EXPECT_FALSE(strand->runHereIfIdle([&] { ran = true; }));
    EXPECT_FALSE(ran);
}

// What is posted while work runs in place runs after it, in order: on the
// caller's thread before runHereIfIdle returns, so no worker is woken, but
// only a bounded run of it, so the caller is not held by a busy strand.
TEST(StrandTest, closuresPostedDuringWorkInPlaceFollowItOnTheCallersThreadForABatch)
{
    auto strand = Strand::create("drained");
    const std::thread::id caller = std::this_thread::get_id();
    constexpr int kPosted = 1000;
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> hereBeforeReturn{0};
    std::atomic<bool> returned{false};
    std::atomic<int> done{0};
    ASSERT_TRUE(strand->runHereIfIdle([&] {
        for (int i = 0; i < kPosted; ++i)
            ASSERT_TRUE(strand->post([&, i] {
                if (!returned.load() && std::this_thread::get_id() == caller) hereBeforeReturn.fetch_add(1);
                std::lock_guard<std::mutex> lock(mutex);
                order.push_back(i);
                done.fetch_add(1);
            }));
    }));
    returned = true;
    const int here = hereBeforeReturn.load();
    EXPECT_GT(here, 0);
    EXPECT_LT(here, kPosted);
    ASSERT_TRUE(eventually([&] { return done.load() == kPosted; }));
    std::lock_guard<std::mutex> lock(mutex);
    for (int i = 0; i < kPosted; ++i) ASSERT_EQ(order[static_cast<size_t>(i)], i);
}

// Work deferred to the end of a turn runs once the closures lined up with it
// have run, still as the strand's own (close() waits for it), and only a
// thread that runs a turn of that very strand may defer.
TEST(StrandTest, workDeferredToTheTurnEndRunsAfterTheTurnAsTheStrands)
{
    struct Seen {
        std::atomic<int> ran{0};
        std::atomic<int> ranAtHook{-1};
        std::atomic<bool> hookWasCurrent{false};
        std::atomic<int> hooks{0};
        std::atomic<bool> gate{false};
        std::shared_ptr<Strand> strand;
    } seen;
    const auto hook = [](void* argument) {
        auto* s = static_cast<Seen*>(argument);
        s->ranAtHook = s->ran.load();
        s->hookWasCurrent = s->strand->isCurrent();
        s->hooks.fetch_add(1);
    };
    seen.strand = Strand::create("turn end");
    // Posted: the closures queued behind the deferring one come first.
    std::atomic<bool> deferred{false};
    seen.strand->post([&] {
        while (!seen.gate.load()) std::this_thread::yield();
        deferred = seen.strand->deferToTurnEnd(hook, &seen);
        seen.ran.fetch_add(1);
    });
    for (int i = 0; i < 3; ++i) seen.strand->post([&] { seen.ran.fetch_add(1); });
    seen.gate = true;
    ASSERT_TRUE(eventually([&] { return seen.hooks.load() == 1; }));
    EXPECT_TRUE(deferred.load());
    EXPECT_EQ(seen.ranAtHook.load(), 4);
    EXPECT_TRUE(seen.hookWasCurrent.load());

    // In place: before runHereIfIdle returns.
    ASSERT_TRUE(eventually([&] {
        return seen.strand->runHereIfIdle([&] { EXPECT_TRUE(seen.strand->deferToTurnEnd(hook, &seen)); });
    }));
    EXPECT_EQ(seen.hooks.load(), 2);

    // Not on the strand, or on another strand's turn: refused.
    EXPECT_FALSE(seen.strand->deferToTurnEnd(hook, &seen));
    auto other = Strand::create("other");
    std::atomic<int> refused{-1};
    other->post([&] { refused = seen.strand->deferToTurnEnd(hook, &seen) ? 0 : 1; });
    ASSERT_TRUE(eventually([&] { return refused.load() >= 0; }));
    EXPECT_EQ(refused.load(), 1);

    // close() waits for a hook that still runs.
    std::atomic<bool> inHook{false};
    std::atomic<bool> release{false};
    struct Slow {
        std::atomic<bool>* inHook;
        std::atomic<bool>* release;
    } slow{&inHook, &release};
    seen.strand->post([&] {
        seen.strand->deferToTurnEnd(
            [](void* argument) {
                auto* s = static_cast<Slow*>(argument);
                *s->inHook = true;
                while (!s->release->load()) std::this_thread::yield();
            },
            &slow);
    });
    ASSERT_TRUE(eventually([&] { return inHook.load(); }));
    std::atomic<bool> releasedFirst{false};
    std::thread closer([&] {
        seen.strand->close();
        releasedFirst = release.load();
    });
    // The closer is known to wait before the hook may end.
    ASSERT_TRUE(eventually([&] { return seen.strand->closersWaiting() == 1; }));
    release = true;
    closer.join();
    EXPECT_TRUE(releasedFirst.load()) << "close returned while the turn's hook ran";
    other->close();
}

// Posters on several threads, each waiting for its own closures before the
// next round, so that workers often fall asleep between rounds: a schedule
// that wrongly spares the wake leaves a closure waiting and a round unfinished.
TEST(StrandTest, closuresFromManyThreadsReachWorkersThatFellAsleep)
{
    constexpr int kThreads = 6;
    constexpr int kRounds = 150;
    auto shared = Strand::create("shared");
    std::atomic<int> sharedRuns{0};
    std::atomic<int> misordered{0};
    std::atomic<int> stuck{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            auto own = Strand::create("own " + std::to_string(t));
            std::atomic<int> ran{0};
            int posted = 0;
            for (int round = 0; round < kRounds; ++round) {
                for (int k = 0; k <= (round + t) % 3; ++k) {
                    const int expected = posted++;
                    own->post([&ran, &misordered, expected] {
                        if (ran.load() != expected) misordered.fetch_add(1);
                        ran.fetch_add(1);
                    });
                }
                shared->post([&sharedRuns] { sharedRuns.fetch_add(1); });
                if (!eventually([&] { return ran.load() == posted; })) {
                    stuck.fetch_add(1);
                    return;
                }
                if (round % 16 == t) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            own->close();
        });
    for (std::thread& poster : posters) poster.join();
    EXPECT_EQ(stuck.load(), 0) << "a round's closures were not run";
    EXPECT_EQ(misordered.load(), 0);
    EXPECT_TRUE(eventually([&] { return sharedRuns.load() == kThreads * kRounds; })) << sharedRuns.load();
    shared->close();
}

// A strand that always has more work goes on with it only while no other
// strand waits: the others still get their turns, also on one worker.
TEST(StrandTest, aStrandThatKeepsPostingToItselfLeavesOthersTheirTurns)
{
    auto busy = Strand::create("busy");
    std::atomic<bool> stop{false};
    std::atomic<int> busyRuns{0};
    std::function<void()> again = [&] {
        busyRuns.fetch_add(1);
        if (!stop.load()) busy->post(again);
    };
    for (int i = 0; i < WorkerPool::instance().size(); ++i) busy->post(again);
    ASSERT_TRUE(eventually([&] { return busyRuns.load() > 1000; }));
    auto other = Strand::create("other");
    std::atomic<int> otherRuns{0};
    for (int i = 0; i < 100; ++i) other->post([&] { otherRuns.fetch_add(1); });
    EXPECT_TRUE(eventually([&] { return otherRuns.load() == 100; })) << otherRuns.load();
    stop = true;
    busy->close();
    other->close();
}

// An application that blocks in its first message until told to go on.
class BlockingApp : public TestApp {
public:
    using TestApp::TestApp;
    void msgArrives(LtMsgIn* message) override
    {
        entered = true;
        while (!release.load()) std::this_thread::yield();
        TestApp::msgArrives(message);
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
};

class ApplicationThreadTest : public StackFixture {
protected:
    void SetUp() override
    {
        StackFixture::SetUp();
        _channel.reset(new LtLtLogicalChannel("LON1", nullptr, nullptr, 1, false));
        _other.reset(new LtLtLogicalChannel("LON2", nullptr, nullptr, 1, false));
        reports.clear();
        vxlSetReportEventLevel(2);
        vxlSetReportCallback(&ApplicationThreadTest::collect);
    }
    void TearDown() override
    {
        vxlSetReportCallback(nullptr);
        vxlSetReportEventLevel(1);
        _channel.reset();
        _other.reset();
        StackFixture::TearDown();
    }
    static void collect(const char* text)
    {
        std::lock_guard<std::mutex> lock(reportMutex);
        reports.emplace_back(text);
    }
    static bool reported(const std::string& prefix)
    {
        std::lock_guard<std::mutex> lock(reportMutex);
        for (const std::string& r : reports)
            if (r.compare(0, prefix.size(), prefix) == 0) return true;
        return false;
    }

    std::unique_ptr<LtLtLogicalChannel> _channel;
    std::unique_ptr<LtLtLogicalChannel> _other;
    static std::mutex reportMutex;
    static std::vector<std::string> reports;
};

std::mutex ApplicationThreadTest::reportMutex;
std::vector<std::string> ApplicationThreadTest::reports;

TEST_F(ApplicationThreadTest, blockedCallbackIsReportedAndArrivalsBeyondTheQueueAreRefused)
{
    BlockingApp receiver("blocked", _channel.get());
    ASSERT_EQ(receiver.start(2), LT_NO_ERROR);
    configure(receiver, 1, 2, false);
    TestApp sender("sender", _other.get());
    ASSERT_EQ(sender.start(1), LT_NO_ERROR);
    configure(sender, 1, 1, false);
    sender.setMessageOutMaximum(400, 10);
    ASSERT_TRUE(sender.sendTo(0, LT_UNACKD, 0x10, {}, toSubnetNode(1, 2)));
    ASSERT_TRUE(eventually([&] { return receiver.entered.load(); }));
    // The watchdog sees the callback running past its limit.
    _clock.clock().advance(LtaBase::BLOCKED_REPORT_MS + 1);
    ASSERT_TRUE(eventually([] { return reported("callback on blocked blocked"); }));
    // 250 more arrivals while it blocks: 200 wait, the rest are refused.
    for (int i = 1; i <= 250; ++i) ASSERT_TRUE(sender.sendTo(i, LT_UNACKD, 0x10, {}, toSubnetNode(1, 2)));
    ASSERT_TRUE(sender.waitForKind("done", 251));
    // All of them have reached the node once 50 were refused.
    LtStatus status;
    ASSERT_TRUE(eventually([&] {
        receiver.retrieveStatus(status);
        return status.getLostMessages() == 50;
    })) << status.getLostMessages() << " lost";
    {
        std::lock_guard<std::mutex> lock(reportMutex);
        EXPECT_EQ(std::count(reports.begin(), reports.end(), std::string("application queue full (blocked)")), 1)
            << "one report for the burst";
    }
    receiver.release = true;
    ASSERT_TRUE(receiver.waitForKind("msg", 201));
    EXPECT_EQ(receiver.callsOf("msg").size(), 201u);
    EXPECT_TRUE(eventually([&] { return receiver.getUnreleasedCount() == 0; }));
}

// Events reach an application thread that sleeps between them, whichever
// thread they come from: from the node's strand (one wake at the end of its
// turn) and from outside it (a wake of their own). Each poster waits for its
// events before the next round, so a wake that is wrongly spared stalls it.
TEST_F(ApplicationThreadTest, eventsFromManyThreadsAllReachTheSleepingApplicationThread)
{
    TestApp app("sleeper", _channel.get());
    ASSERT_EQ(app.start(5), LT_NO_ERROR);
    configure(app, 1, 5, false);
    ASSERT_TRUE(app.waitForKind("reset"));
    constexpr int kThreads = 4;
    constexpr int kRounds = 150;
    std::atomic<int> stuck{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            auto ran = std::make_shared<std::atomic<int>>(0);
            int posted = 0;
            for (int round = 0; round < kRounds; ++round) {
                for (int k = 0; k <= (round + t) % 4; ++k, ++posted)
                    if (!app.runAfterEvents([ran] { ran->fetch_add(1); })) {
                        stuck.fetch_add(1);
                        return;
                    }
                if (!eventually([&] { return ran->load() == posted; })) {
                    stuck.fetch_add(1);
                    return;
                }
                if (round % 8 == t) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    // State changes are told from the calling thread, not from the strand.
    constexpr int kToggles = 200;
    std::thread toggler([&] {
        for (int i = 0; i < kToggles; ++i) {
            app.setOffline(i % 2 == 0);
            if (!eventually([&] { return app.callsOf(i % 2 == 0 ? "offline" : "online").size() ==
                                         static_cast<size_t>(i / 2 + 1); })) {
                stuck.fetch_add(1);
                return;
            }
        }
    });
    for (std::thread& poster : posters) poster.join();
    toggler.join();
    EXPECT_EQ(stuck.load(), 0) << "an event waited for a wake that did not come";
    EXPECT_EQ(app.callsOf("offline").size(), static_cast<size_t>(kToggles / 2));
    EXPECT_EQ(app.callsOf("online").size(), static_cast<size_t>(kToggles / 2));
}

// The events of a turn may be taken before the turn ends, by an application
// thread that was awake anyway; the wake due at the turn's end then finds
// nothing, and must not leave the thread deaf to the events after it.
TEST_F(ApplicationThreadTest, eventsTakenBeforeTheirTurnEndsLeaveTheThreadListening)
{
    TestApp app("early", _channel.get());
    ASSERT_EQ(app.start(6), LT_NO_ERROR);
    configure(app, 1, 6, false);
    ASSERT_TRUE(app.waitForKind("reset"));
    // Shared with the closures, which may outlive a failed round.
    struct Round {
        std::atomic<bool> lined{false};
        std::atomic<bool> eventPosted{false};
        std::atomic<bool> tookEarly{false};
        std::atomic<bool> turnOver{false};
        std::atomic<bool> later{false};
    };
    const auto waitFor = [](const std::atomic<bool>& flag) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!flag.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    };
    for (int round = 0; round < 3; ++round) {
        auto r = std::make_shared<Round>();
        // On the application thread, one turn of the strand is lined up: it
        // posts an event, then waits until the application, awake in this
        // callback until then, took it and has gone back to sleep.
        ASSERT_TRUE(app.runAfterEvents([&app, r, waitFor] {
            app.runAfterPending([r, waitFor] { waitFor(r->lined); });
            app.runAfterEvents([r] { r->tookEarly = true; });
            app.runAfterPending([r] { r->eventPosted = true; });
            app.runAfterPending([r, waitFor] {
                waitFor(r->tookEarly);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                r->turnOver = true;
            });
            r->lined = true;
            waitFor(r->eventPosted);
        }));
        ASSERT_TRUE(eventually([&] { return r->turnOver.load(); })) << round;
        // The next event comes in a turn of its own.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(app.runAfterEvents([r] { r->later = true; }));
        ASSERT_TRUE(eventually([&] { return r->later.load(); }, 2000)) << "round " << round;
    }
    app.stopApp();
}

TEST_F(ApplicationThreadTest, stopAppOnTheApplicationThreadOnlyReports)
{
    class SelfStopping : public TestApp {
    public:
        using TestApp::TestApp;
        void reset() override
        {
            stopApp();
            TestApp::reset();
        }
    };
    SelfStopping app("self", _channel.get());
    ASSERT_EQ(app.start(3), LT_NO_ERROR);
    ASSERT_TRUE(app.waitForKind("reset"));
    EXPECT_TRUE(reported("stopApp of self called on its own application thread"));
    EXPECT_TRUE(app.isAppRunning());
    app.stopApp();
    EXPECT_FALSE(app.isAppRunning());
}

TEST_F(ApplicationThreadTest, directCallbackModeCallsOnTheEngineAndPumpWorksWithoutAThread)
{
    // A plain device stack has no application thread: its owner pumps.
    class Recorder : public LtApplication {
    public:
        void reset() override { ++resets; }
        void msgCompletes(LtMsgTag* tag, bool success) override
        {
            successes += success ? 1 : 0;
            delete tag;
        }
        std::atomic<int> resets{0};
        std::atomic<int> successes{0};
    } recorder;
    LtDeviceStack plain(_channel.get());
    LtProgramId programId;
    ASSERT_EQ(plain.registerApplication(4, &recorder, 1, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, "plain", &programId),
              LT_NO_ERROR);
    ASSERT_TRUE(plain.waitForEvent(1000));
    EXPECT_EQ(plain.eventPump(), 1);
    EXPECT_EQ(recorder.resets.load(), 1);
    EXPECT_FALSE(plain.waitForEvent(0));

    plain.setDirectCallbackMode(true);
    plain.updateDomainConfiguration(0, domainEntry(0, "11", 1, 4), false, false);
    plain.goConfigured();
    LtMsgOut* message = plain.msgAlloc();
    message->setTag(new LtMsgTag(1));
    message->setServiceType(LT_UNACKD);
    message->setCode(0x10);
    message->getAddress() = toSubnetNode(1, 9);
    plain.send(message);
    ASSERT_TRUE(eventually([&] { return recorder.successes.load() == 1; }));
    plain.shutDown();
}

} // namespace
