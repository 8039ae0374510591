// The timer thread is not exported: these tests link the library's objects.
#include "kest/base/TimerThread.h"

#include <memory>

#include <gtest/gtest.h>

#include "kest/base/MessageQueue.h"
#include "kest/base/Timer.h"
#include "kest/base/TimerEventMessage.h"
#include "kest/base/TimerService.h"
#include "kest/base/TimerTestListener.h"
#include "kest/base/TimerTestTask.h"
#include "kest/Eventually.h"

using namespace kest::base;
using kest::testing::eventually;
using kest::testing::sleepMs;
using kest::testing::TimerTestTask;
using kest::testing::TimerRecorder;

TEST(TimerWiring, ASecondDriverGetsNoEventsAimedAtTheFirst)
{
    TimerRecorder listener;
    Timer timer; // outlives the first driver, as a leaked device's timer would
    auto first = std::make_unique<TimerTestTask>();
    first->start("first");
    first->onThread([&] { timer.start(&listener, 5, true); });
    ASSERT_TRUE(eventually([&] { return listener.count >= 2; }));
    // Destroying the driver clears its queue from the service. That also has to drop the thread's
    // entry for the timer, although nobody has stopped the timer itself.
    first.reset();
    EXPECT_EQ(nullptr, TimerService::getInstance()->getTargetQueue());
    EXPECT_EQ(0u, TimerService::getInstance()->getTimerThread().getEntryCount());

    auto second = std::make_unique<TimerTestTask>();
    second->start("second");
    // The first pause lets late calls settle before the count is taken; the second spans ten
    // periods of 5 ms, in which a surviving entry would be noticed.
    sleepMs(50);
    const int before = listener.count;
    sleepMs(50);
    EXPECT_EQ(before, listener.count.load());
    // Only a new start ties the timer to the second driver's queue.
    second->onThread([&] { timer.start(&listener, 5, true); });
    EXPECT_TRUE(eventually([&] { return listener.count >= before + 2; }));
    second->onThread([&] { timer.stop(); });
}

TEST(TimerThread, DestructorJoinsAStartedThread)
{
    // Declared outside the loop because the timer threads post to it through a raw pointer, so it
    // must outlive each of them.
    std::unique_ptr<MessageQueue> queue(MessageQueue::create());
    for (int round = 0; round < 20; ++round) {
        auto thread = std::make_unique<TimerThread>();
        thread->start();
        EXPECT_EQ("~Ti", thread->getName());
        thread->addTimer(7, queue.get(), 1, true);
        thread->addTimer(8, nullptr, 1, true); // no queue: not scheduled
        EXPECT_EQ(1u, thread->getEntryCount());
        sleepMs(3);
        // A loaded machine may run none of the short rounds' timers: the last one waits for its first.
        if (round == 19) {
            EXPECT_TRUE(kest::testing::eventually([&] { return queue->getSize() > 0; }));
        }
        // Destroys the thread object while its 1 ms timer is still scheduled. Once the last round
        // is over nothing posts any more, and the queue can be examined.
        thread.reset();
    }
    // Without this an empty queue would leave the check below nothing to examine.
    ASSERT_GT(queue->getSize(), 0u);
    EXPECT_TRUE(queue->forEach(
        [](Message* m, int, int) {
            auto* event = dynamic_cast<TimerEventMessage*>(m);
            return event != nullptr && event->getId() == 7;
        },
        true));
}
