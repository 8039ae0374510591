#pragma once

#include "kest/base/KestApi.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "kest/base/TimerThread.h"

namespace kest {
namespace base {

class Message;
class MessageQueue;
class Timer;
class TimerEventMessage;

// Keeps every running Timer under an id and lets the timer thread post their expiries
// into one target queue. The owner of that queue (the driver) sets it, calls init(),
// offers every message it pops to process() first, and on its way out stops the timer
// thread and calls clearTargetQueue() with its queue.
class KEST_API TimerService {
public:
    static TimerService* getInstance();

    // Starts (or resumes) the timer thread.
    void init();
    // Pauses the timer thread: nothing is posted until the next init(); entries stay.
    void stop();

    // Registers under the next free id (1..0x7FFFFFFF) and schedules; always true.
    bool addTimer(Timer* timer);
    // False when the timer is not registered.
    bool removeTimer(Timer* timer);

    // False when `message` is no timer event; otherwise dispatches it. The caller keeps
    // the message.
    bool process(Message& message);
    // Calls the timer's listener; an event of a timer no longer registered is dropped.
    void dispatch(TimerEventMessage& event);

    // Called on the thread that will dispatch the events (the driver's): from then on
    // timers are started, stopped and destroyed there (checked in the sanitizer builds).
    void setTargetQueue(MessageQueue* queue);
    MessageQueue* getTargetQueue();
    // Forgets `queue` as target and drops the schedule entries aimed at it, so that
    // nothing is posted into it once its owner is gone. The affected timers stay
    // registered but unscheduled, like timers started while no target is set.
    void clearTargetQueue(MessageQueue* queue);

    // Inside the library only: the thread's class is not exported.
    TimerThread& getTimerThread() { return _timerThread; }

    // True when no target queue is set or the caller is the thread that set it.
    bool onDispatchThread() const;

    // Registered and scheduled into a target queue (or with its event already posted).
    bool isArmed(const Timer* timer);
    // Diagnostics.
    size_t getTimerCount();
    uint32_t getTimerId(const Timer* timer); // 0 when not registered
    void setLastId(uint32_t id);

private:
    TimerService() = default;
    ~TimerService() = default;

    std::mutex _mutex;
    TimerThread _timerThread;
    struct Registration {
        Timer* timer;
        MessageQueue* queue; // where its events go; null: never scheduled
    };
    std::map<uint32_t, Registration> _timersById;
    std::map<const Timer*, uint32_t> _idsByTimer;
    uint32_t _lastId = 0;
    MessageQueue* _targetQueue = nullptr;
    std::atomic<std::thread::id> _dispatchThread{};
};

} // namespace base
} // namespace kest
