// Preconditions that callers must keep are checked by asserts in the sanitizer builds; the
// optimised build compiles them out.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "kest/base/Buffer.h"
#include "kest/base/Message.h"
#include "kest/base/MessageQueue.h"
#include "kest/base/Timer.h"
#include "kest/base/TimerProxy.h"
#include "kest/base/TimerService.h"
#include "kest/xml/Context.h"

using namespace kest::base;

namespace {

struct Empty : Message {};

class Quiet : public ITimerListener {
public:
    // Does nothing on purpose, because these cases are about where start() is called and not about
    // the event.
    void onTimer(Timer&) override {}
};

// Starts a timer of the given kind on a thread other than the one that set the target.
template <class T>
void startOnAnotherThread()
{
    std::unique_ptr<MessageQueue> queue(MessageQueue::create());
    // The target is set on the calling thread, which makes the thread created below the wrong one
    // for start().
    TimerService::getInstance()->setTargetQueue(queue.get());
    std::thread other([] {
        Quiet listener;
        T timer;
        timer.start(&listener, 1000, false);
        // Reached only when start() lets the call pass. The function then ends normally and the
        // death expectation fails.
        timer.stop();
    });
    other.join();
}

} // namespace

TEST(Preconditions, BrokenOnesFailTheirCheck)
{
#ifdef NDEBUG
    GTEST_SKIP() << "asserts are compiled out in this build";
#else
    // The threadsafe style runs the test binary anew for each death test instead of only forking,
    // which matters because several cases start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<void()> broken;
        const char* message;
    } cases[] = {
        {"buffer index past the end",
         [] {
             Buffer b;
             b.append(uint8_t(1));
             // Through a const reference only a const operator[] can be chosen. With one byte
             // stored, index 1 is the first one out of range.
             const Buffer& c = b;
             (void)c[1];
         },
         "Buffer index out of range"},
        {"open element of an empty stack", [] { kest::xml::ElementStack().top(); }, "no open element"},
        {"a forEach visitor pushes into its own queue",
         [] {
             std::unique_ptr<MessageQueue> queue(MessageQueue::create());
             // One message has to be queued first, or forEach would have nothing to call the
             // visitor for.
             queue->push(new Empty());
             queue->forEach([&](Message*, int, int) { return queue->push(new Empty()); }, true);
         },
         "visitor pushes into its own queue"},
        {"two threads pop one queue",
         [] {
             std::unique_ptr<MessageQueue> queue(MessageQueue::create());
             std::atomic<bool> waiting{false};
             std::thread first([&] {
                 waiting = true;
                 delete queue->pop();
             });
             while (!waiting) std::this_thread::yield();
             // The flag is raised before pop() is entered, so seeing it is not enough. The pause
             // gives the first thread time to get inside.
             std::this_thread::sleep_for(std::chrono::milliseconds(50));
             // Should the first thread not be inside pop() yet, both pops end and the
             // case fails instead of hanging.
             std::thread feeder([&] {
                 // Waits far longer than the 50 ms above, then sends one message for each of the
                 // two pops.
                 std::this_thread::sleep_for(std::chrono::milliseconds(500));
                 queue->push(new Empty());
                 queue->push(new Empty());
             });
             delete queue->pop();
             first.join();
             feeder.join();
         },
         "two threads pop one queue"},
        {"timer started off the dispatching thread", [] { startOnAnotherThread<Timer>(); },
         "timers are started on the thread that dispatches their events"},
        {"proxy started off the dispatching thread", [] { startOnAnotherThread<TimerProxy>(); },
         "timers are started on the thread that dispatches their events"},
    };
    // Each case runs in a child process, and its message is matched as a pattern against what the
    // child wrote to standard error.
    for (const Case& c : cases) EXPECT_DEATH(c.broken(), c.message) << c.name;
#endif
}
