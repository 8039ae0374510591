/*
 * Runs real worker threads against Task's queue loop and checks message order, message lifetime,
 * the ways stop() can end, and what gets logged. Tests push heap-allocated messages into a task's
 * queue; the loop hands them to process(), and both the handler and the message destructor write
 * to a mutex-guarded Journal. Call messages carry a lambda onto the worker, which lets a test hold
 * the loop at a known point with promises instead of guessing at timing. The Journal has to
 * outlive the task and its messages, so it is declared first, and its fields are read without the
 * lock only once the worker has been joined.
 */
#include "kest/base/Task.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/system/error_code.hpp>
#include <gtest/gtest.h>

#include "kest/Eventually.h"
#include "kest/LogCapture.h"
#include "kest/base/Logger.h"
#include "kest/base/Message.h"
#include "kest/base/MessageQueue.h"
#include "kest/base/MessageRouter.h"

using namespace kest::base;
using kest::testing::LogCapture;

namespace {

// Shared record of what happened to numbered messages.
struct Journal {
    std::mutex mutex;
    // Signalled by onProcess but not by onDelete, so a test that waits for a deletion has to poll
    // deletesOf instead.
    std::condition_variable changed;
    std::vector<int> processed;
    // Message number to count of destructor runs: 1 is the wanted result, 2 would reveal a double
    // delete, and a missing entry means the message is still alive.
    std::map<int, int> deletes;

    void onProcess(int n)
    {
        std::lock_guard<std::mutex> lock(mutex);
        processed.push_back(n);
        changed.notify_all();
    }
    void onDelete(int n)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++deletes[n];
    }
    // Returns false after ten seconds rather than hanging the suite. The predicate is tested
    // before sleeping, so messages recorded earlier count too. A true result does not mean the
    // last message is deleted yet, because onProcess runs while the handler still uses it; stop
    // the task before checking deletions.
    bool waitProcessed(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return processed.size() >= count; });
    }
    std::vector<int> processedCopy()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return processed;
    }
    // Looks the number up with count() first, since operator[] alone would insert a zero entry and
    // change deletes.size(), which one test compares with the number of messages.
    int deletesOf(int n)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return deletes.count(n) ? deletes[n] : 0;
    }
};

// Reports its own destruction, wherever that happens: in the loop, with the queue of a destroyed
// task, or in a test that kept ownership. The journal is held by reference and must still exist
// then.
struct Numbered : Message {
    Numbered(int n, Journal& j) : number(n), journal(j) {}
    ~Numbered() override { journal.onDelete(number); }
    int number;
    Journal& journal;
};

// Runs a function on the task's thread.
struct Call : Message {
    explicit Call(std::function<void()> f) : fn(std::move(f)) {}
    std::function<void()> fn;
};

// Accepts two message types: a Call is executed and leaves no journal entry of its own, anything
// else is taken to be a Numbered without a check, so push no third type here.
class RecordingTask : public Task {
public:
    explicit RecordingTask(Journal& journal) : _journal(journal) {}
    // Stopping here, not later in the base class, keeps init() and process() of this class and the
    // journal reference valid until the worker has finished. A test may have called stop()
    // already; a repeated call is fine.
    ~RecordingTask() override { stop(); }

    void init() override { ++inits; }
    void process(Message& message) override
    {
        if (auto* call = dynamic_cast<Call*>(&message)) {
            call->fn();
            return;
        }
        _journal.onProcess(static_cast<Numbered&>(message).number);
    }

    // Atomic because the worker increments it while the test thread reads it.
    std::atomic<int> inits{0};

private:
    Journal& _journal;
};

// Returns false without touching the message when there is no target, which leaves ownership with
// the caller. Otherwise the result is that of the target queue's push().
class QueueRouter : public MessageRouter {
public:
    explicit QueueRouter(Task* target) : _target(target) {}
    bool send(Message* message) override { return _target && _target->getMessageQueue()->push(message); }

private:
    Task* _target;
};

} // namespace

TEST(Task, ProcessesInPushOrderAndDeletesEachOnce)
{
    Journal journal;
    constexpr int kCount = 500;
    {
        RecordingTask task(journal);
        task.start("worker");
        EXPECT_EQ("worker", task.getName());
        EXPECT_TRUE(task.getThread().joinable());
        for (int i = 1; i <= kCount; ++i) {
            // Slips a null in before messages 100, 200, 300, 400 and 500, so wake-ups in the
            // middle of the stream must neither disturb the order nor count as messages.
            if (i % 100 == 0) task.getMessageQueue()->push(nullptr);
            task.getMessageQueue()->push(new Numbered(i, journal));
        }
        ASSERT_TRUE(journal.waitProcessed(kCount));
        // Joining before the checks matters twice: message 500 may still be awaiting deletion when
        // waitProcessed returns, and the journal is read below without its lock.
        task.stop();
        EXPECT_EQ(1, task.inits.load());
    }
    std::vector<int> expected;
    for (int i = 1; i <= kCount; ++i) expected.push_back(i);
    EXPECT_EQ(expected, journal.processed);
    ASSERT_EQ(static_cast<size_t>(kCount), journal.deletes.size());
    for (const auto& entry : journal.deletes) EXPECT_EQ(1, entry.second) << entry.first;
}

TEST(Task, NullElementOnlyWakesTheLoop)
{
    Journal journal;
    RecordingTask task(journal);
    task.start("");
    task.getMessageQueue()->push(nullptr);
    task.getMessageQueue()->push(nullptr);
    task.getMessageQueue()->push(new Numbered(7, journal));
    ASSERT_TRUE(journal.waitProcessed(1));
    task.stop();
    EXPECT_EQ(std::vector<int>{7}, journal.processed);
    EXPECT_EQ("", task.getName());
}

TEST(Task, StopWhileBusyFinishesCurrentAndKeepsQueued)
{
    Journal journal;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto task = std::make_unique<RecordingTask>(journal);
    task->start("busy");
    task->getMessageQueue()->push(new Call([&] {
        entered.set_value();
        released.wait();
        journal.onProcess(0);
    }));
    // Until the worker is inside the Call, queued messages could not be told apart from ones it
    // might take next. After this wait, 1 to 3 are certain to sit behind the busy message.
    entered.get_future().wait();
    for (int i = 1; i <= 3; ++i) task->getMessageQueue()->push(new Numbered(i, journal));

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        task->stop();
        stopped = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(stopped.load()); // still waiting for the busy message
    release.set_value();
    stopper.join();

    EXPECT_EQ(std::vector<int>{0}, journal.processedCopy());
    EXPECT_EQ(4u, task->getMessageQueue()->getSize()); // three messages and the wake-up element
    EXPECT_EQ(0, journal.deletesOf(1));
    // Destroying the task frees its queue and with it the three messages left there, each deleted
    // once without having been processed.
    task.reset();
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(1, journal.deletesOf(i)) << i;
    EXPECT_EQ(std::vector<int>{0}, journal.processed);
}

TEST(Task, StopFromOwnThreadIsAResourceDeadlock)
{
    Journal journal;
    RecordingTask task(journal);
    task.start("self");
    std::promise<int> code;
    task.getMessageQueue()->push(new Call([&] {
        // The exception is caught inside the handler and passed out as a number, so the test
        // thread can compare it; 0 stands for a stop() that returned normally.
        try {
            task.stop();
            code.set_value(0);
        } catch (const boost::thread_resource_error& error) {
            code.set_value(error.code().value());
        }
    }));
    EXPECT_EQ(static_cast<int>(boost::system::errc::resource_deadlock_would_occur), code.get_future().get());
    // The flag was set, so the loop ends after that message; this stop returns.
    task.stop();
}

TEST(Task, StopFromInitIsAResourceDeadlockAtOnce)
{
    // init() runs while start() may still be storing the thread object: the own-thread
    // test must not depend on it.
    class StoppingInit : public Task {
    public:
        ~StoppingInit() override { stop(); }
        void init() override
        {
            try {
                stop();
                code.set_value(0);
            } catch (const boost::thread_resource_error& error) {
                code.set_value(error.code().value());
            }
        }
        void process(Message&) override {}
        std::promise<int> code;
    };
    // Captures from INFO up, which keeps the DEBUG lifecycle lines out and lets the final
    // comparison with an empty text work.
    LogCapture capture(Logger::INFO);
    // Repeated because the overlap between start() storing the thread and init() running differs
    // from round to round. Waiting on code.get() also makes sure init() has made its own stop()
    // call before the destructor makes another.
    for (int round = 0; round < 50; ++round) {
        StoppingInit task;
        std::future<int> code = task.code.get_future();
        task.start("init");
        ASSERT_EQ(static_cast<int>(boost::system::errc::resource_deadlock_would_occur), code.get()) << round;
    }
    // No "failed to join" while the thread object was not yet there.
    EXPECT_EQ("", capture.text());
}

TEST(Task, StopWithoutAJoinableThreadWaitsAndReportsOnce)
{
    Journal journal;
    RecordingTask task(journal);
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    task.start("lost");
    task.getMessageQueue()->push(new Call([&] {
        entered.set_value();
        released.wait();
    }));
    entered.get_future().wait();
    // With the handle detached there is nothing to join, yet the handler is still blocked on
    // release, so stop() has to wait for the loop by other means and then report the failed join.
    task.getThread().detach(); // someone else took the thread over

    LogCapture capture(Logger::DEBUG);
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        task.stop();
        stopped = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(stopped.load());
    release.set_value();
    stopper.join();
    const std::string text = capture.text();

    // Formats the task's address with %p to rebuild the exact log lines, so lines about another
    // task cannot match.
    char self[32];
    std::snprintf(self, sizeof self, "%p", static_cast<void*>(&task));
    const std::string waiting = std::string("DEBUG - Task::stop ") + self + " WAITING for 'lost' to stop\n";
    const std::string failed = std::string("ERROR - Task::stop ") + self + " Task: 'lost' failed to join\n";
    // Counts occurrences by restarting the search one character after each hit. The text was
    // copied before the destructor's own stop(), so that call cannot add to the count.
    auto count = [&](const std::string& line) {
        int n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(1, count(waiting)) << text;
    EXPECT_EQ(1, count(failed)) << text;
    EXPECT_LT(text.find(waiting), text.find(failed)) << text;
}

// A handler that throws, whatever it throws, costs its message only: the failure is logged
// (masked), the message deleted, and the loop goes on with the next one.
TEST(Task, WhatAHandlerThrowsIsLoggedAndTheLoopGoesOn)
{
    // Counts the init() call and then throws, to show that a failing init() does not keep the loop
    // from processing messages.
    class ThrowingInit : public RecordingTask {
    public:
        using RecordingTask::RecordingTask;
        void init() override
        {
            RecordingTask::init();
            throw std::runtime_error(R"(init: {"password":"hunter2"})");
        }
    };
    Journal journal;
    LogCapture capture(Logger::ERROR);
    ThrowingInit task(journal);
    task.start("thrower");
    // Covers an exception with a secret in its text, a C string, a std::string containing a line
    // break, and an int, which has no text to log.
    const std::vector<std::function<void()>> throwers = {
        [] { throw std::runtime_error(R"(bad {"password":"hunter2"})"); },
        [] { throw "a text"; },
        [] { throw std::string("a string\nERROR - forged"); },
        [] { throw 42; },
    };
    for (const auto& thrower : throwers) {
        task.getMessageQueue()->push(new Call(thrower));
        // The number is the thrower's index, taken from its address in the vector, so the loop
        // variable must stay a reference. Each Numbered follows its thrower and is processed only
        // if the loop survived it.
        task.getMessageQueue()->push(new Numbered(static_cast<int>(&thrower - &throwers[0]), journal));
    }
    ASSERT_TRUE(journal.waitProcessed(throwers.size()));
    task.stop();
    EXPECT_EQ(journal.processedCopy(), (std::vector<int>{0, 1, 2, 3}));
    for (int n = 0; n < 4; ++n) EXPECT_EQ(journal.deletesOf(n), 1) << n;
    const std::string text = capture.text();
    // Five is one failure from init() plus one from each of the four throwers.
    EXPECT_EQ(LogCapture::count(text, "[Task::run] 'thrower': "), 5u) << text;
    // The line break inside the thrown string must appear as a written-out \n, so the forged text
    // cannot start a log line of its own.
    for (const char* line : {"init failed: init: {\"password\":\"***\"}", "process failed: bad {\"password\":\"***\"}",
                             "process failed: a text\n", "process failed: a string\\nERROR - forged\n",
                             "process failed: (unknown exception)\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
}

TEST(Task, StopOnIdleTaskReturnsAtOnce)
{
    Journal journal;
    RecordingTask task(journal);
    const auto begin = std::chrono::steady_clock::now();
    task.stop();
    task.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
    // Each stop() queues a wake-up element even when no thread runs, so two calls leave two
    // elements, and init() has not run.
    EXPECT_EQ(2u, task.getMessageQueue()->getSize());
    EXPECT_EQ(0, task.inits.load());
}

TEST(Task, StopRightAfterStartWaitsForTheThread)
{
    // The thread may not have reached run() yet when stop() comes; stop must still wait
    // for it, or the queue is freed under it.
    class LeavingTask : public RecordingTask {
    public:
        LeavingTask(Journal& journal, std::atomic<int>& left) : RecordingTask(journal), _left(left) {}
        // Needed in addition to the base class's stop(): run() is overridden here and touches
        // _left after the loop, so the thread must be gone before this part of the object is.
        ~LeavingTask() override { stop(); }
        void run() override
        {
            RecordingTask::run();
            // Counted after the loop has returned, so a stop() that waited only for the loop and
            // not for the whole run() could be caught with a count one short.
            ++_left;
        }

    private:
        std::atomic<int>& _left;
    };
    Journal journal;
    std::atomic<int> left{0};
    for (int i = 0; i < 200; ++i) {
        auto task = std::make_unique<LeavingTask>(journal, left);
        task->start("quick");
        // Even rounds stop explicitly and check that init() ran although stop() came at once; odd
        // rounds leave the waiting to the destructor. Either way round i ends with i + 1 threads
        // gone, for example 4 after round 3.
        if (i % 2 == 0) {
            task->stop();
            EXPECT_EQ(1, task->inits.load()) << i;
            EXPECT_EQ(i + 1, left.load()) << i;
        }
        task.reset();
        // Destroyed, with or without an explicit stop: its thread has left the loop.
        ASSERT_EQ(i + 1, left.load()) << i;
    }
}

TEST(Task, DestroyedOnItsOwnThreadEndsItsLoopWithoutWaiting)
{
    // No stop() in the destructor: it may run on the task's own thread.
    class SelfEnding : public Task {
    public:
        explicit SelfEnding(std::function<void(SelfEnding*)> onProcess) : _onProcess(std::move(onProcess)) {}
        void process(Message&) override { _onProcess(this); }

    private:
        std::function<void(SelfEnding*)> _onProcess;
    };
    struct Case {
        const char* name;
        bool byOwner; // the owner is destroyed from a callback instead of a `delete this`
    };
    for (const Case& c : {Case{"deletes itself", false}, Case{"owner destroyed from a callback", true}}) {
        Journal journal;
        std::unique_ptr<SelfEnding> owner;
        std::promise<bool> ownThread;
        // Destroying the task also destroys the std::function holding this lambda while it runs,
        // so nothing may follow the reset or delete, and isOwnThread() has to be asked first.
        auto* task = new SelfEnding([&](SelfEnding* self) {
            ownThread.set_value(self->isOwnThread());
            if (c.byOwner)
                owner.reset();
            else
                delete self;
        });
        if (c.byOwner) owner.reset(task);
        std::future<bool> onOwnThread = ownThread.get_future();
        // Both messages are queued before start(), because afterwards the pointer may already be
        // dangling.
        task->getMessageQueue()->push(new Numbered(1, journal));
        task->getMessageQueue()->push(new Numbered(2, journal)); // behind it: never processed
        task->start("ending"); // from here on the task may be gone
        ASSERT_EQ(std::future_status::ready, onOwnThread.wait_for(std::chrono::seconds(10))) << c.name;
        EXPECT_TRUE(onOwnThread.get()) << c.name;
        // The process goes on; both messages are freed, the queued one unprocessed.
        kest::testing::eventually([&journal] { return journal.deletesOf(1) != 0; });
        EXPECT_EQ(1, journal.deletesOf(1)) << c.name;
        // The wait above is for message 1 alone; message 2 is expected to be gone by then, as the
        // queue goes with the task inside the handler, before message 1 is released.
        EXPECT_EQ(1, journal.deletesOf(2)) << c.name;
        EXPECT_TRUE(journal.processedCopy().empty()) << c.name;
    }
}

TEST(Task, RestartAfterStopRunsInitAndLeaves)
{
    Journal journal;
    RecordingTask task(journal);
    task.start("again");
    task.stop();
    task.getMessageQueue()->push(new Numbered(1, journal));
    // A second start() runs init() again, but the message queued beforehand stays unprocessed, and
    // the empty name does not replace "again".
    task.start("");
    task.stop();
    EXPECT_EQ(2, task.inits.load());
    EXPECT_TRUE(journal.processedCopy().empty());
    EXPECT_EQ("again", task.getName());
}

TEST(Task, RouterCarriesMessagesToAnotherTask)
{
    Journal journal;
    // Declared before the sender, so it is destroyed after it and its queue remains valid for as
    // long as the sender's thread can route to it.
    RecordingTask receiver(journal);
    RecordingTask sender(journal);
    QueueRouter router(&receiver);
    QueueRouter nowhere(nullptr);
    EXPECT_EQ(nullptr, sender.getMessageRouter());
    sender.setMessageRouter(&router);
    EXPECT_EQ(&router, sender.getMessageRouter());
    receiver.start("receiver");
    sender.start("sender");
    std::promise<bool> refused;
    sender.getMessageQueue()->push(new Call([&] {
        for (int i = 1; i <= 3; ++i) sender.getMessageRouter()->send(new Numbered(i, journal));
        auto* lost = new Numbered(99, journal);
        const bool taken = nowhere.send(lost);
        // A refused send leaves the message with the caller; deleting it here gives number 99 its
        // single deletion, checked at the end.
        if (!taken) delete lost; // still ours
        refused.set_value(!taken);
    }));
    EXPECT_TRUE(refused.get_future().get());
    ASSERT_TRUE(journal.waitProcessed(3));
    sender.stop();
    receiver.stop();
    EXPECT_EQ((std::vector<int>{1, 2, 3}), journal.processed);
    EXPECT_EQ(1, journal.deletesOf(99));
}

TEST(Task, LogsLifecycleAtDebug)
{
    Journal journal;
    EXPECT_EQ("", Task::getCurrentThreadName());
    Task::setCurrentThreadName("ignored");
    EXPECT_EQ("", Task::getCurrentThreadName() + "");
    // Opened before the task is constructed, so the constructor's line is captured along with
    // START and STOP. The inner block ends the task before the text is read.
    LogCapture capture(Logger::DEBUG);
    {
        RecordingTask task(journal);
        task.start(Task::getCurrentThreadName() + "~Db");
        task.stop();
    }
    const std::string text = capture.text();
    EXPECT_NE(std::string::npos, text.find("DEBUG - Task::Task 0x")) << text;
    EXPECT_NE(std::string::npos, text.find(" START '~Db'\n")) << text;
    EXPECT_NE(std::string::npos, text.find(" STOP '~Db'\n")) << text;
}
