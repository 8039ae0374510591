#pragma once

// A task wired to the timer service the way the driver is: it sets the target queue and
// starts the timer thread in init(), offers every message to the service first, and on
// destruction stops the loop, pauses the timer thread and clears its queue from the service.
// With it the clock and wait helpers and a fixture the timer tests share.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "kest/Eventually.h"
#include "kest/base/Message.h"
#include "kest/base/MessageQueue.h"
#include "kest/base/Task.h"
#include "kest/base/TimerService.h"
#include "kest/util/DateTimeUtils.h"

namespace kest {
namespace testing {

inline int64_t nowMs()
{
    timespec now{};
    return util::DateTimeUtils::toMs(util::DateTimeUtils::now(now));
}

inline void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class TimerTestTask : public base::Task {
public:
    struct Call : base::Message {
        explicit Call(std::function<void()> f) : fn(std::move(f)) {}
        std::function<void()> fn;
    };

    TimerTestTask() : _service(base::TimerService::getInstance()) {}
    ~TimerTestTask() override
    {
        stop();
        _service->stop();
        _service->clearTargetQueue(getMessageQueue());
    }

    void init() override
    {
        threadId = std::this_thread::get_id();
        _service->setTargetQueue(getMessageQueue());
        _service->init();
    }

    void process(base::Message& message) override
    {
        if (_service->process(message)) {
            ++events;
            return;
        }
        if (auto* call = dynamic_cast<Call*>(&message)) call->fn();
    }

    // Runs `fn` on the task's thread and waits for it.
    void onThread(std::function<void()> fn)
    {
        std::promise<void> done;
        getMessageQueue()->push(new Call([&] {
            fn();
            done.set_value();
        }));
        done.get_future().wait();
    }

    std::atomic<std::thread::id> threadId{};
    std::atomic<int> events{0}; // timer events dispatched so far

private:
    base::TimerService* _service;
};

// A fixture with a started driver task; fixtures built on it add their checks around it.
class TimerDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        driver = std::make_unique<TimerTestTask>();
        driver->start("driver");
    }
    std::unique_ptr<TimerTestTask> driver;
};

} // namespace testing
} // namespace kest
