#pragma once

#include "kest/base/KestApi.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <string>

#include <boost/thread/thread.hpp>

namespace kest {
namespace base {

class Message;
class MessageQueue;
class MessageRouter;

// A named worker thread with its own message queue; messages are processed one at a
// time, in push order, on the task's thread.
//
// A derived task must call stop() in its own destructor (as must an owner before
// deleting it): the base destructor stops the loop too, but by then the derived part
// that process() works on is already gone. A task may also be destroyed on its own thread
// (from process(), or by an owner destroyed from a callback on it): its destructor then
// ends the loop and releases the thread without waiting, so a derived destructor calls
// stop() only when isOwnThread() is false.
class KEST_API Task {
public:
    Task();
    virtual ~Task();

    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    // A non-empty name replaces the current one; then starts the thread that runs run().
    // The task counts as running from here on. A task whose thread is still running
    // ignores a second start.
    void start(const std::string& name);

    // The loop: init(), then pop and process until stopped.
    virtual void run();
    // Called once on the task's thread before the loop.
    virtual void init();
    // Handles one message on the task's thread; must neither delete nor keep it.
    virtual void process(Message& message) = 0;
    // Asks the loop to end and waits until the task's thread has left it. The message
    // being processed completes; messages queued behind it stay queued. From the task's
    // own thread it raises boost::thread_resource_error (resource deadlock).
    virtual void stop();
    // True on the task's own thread, from init() on.
    bool isOwnThread() const;
    // The loop runs and no stop was asked for.
    bool isRunning() const { return !_finished.load() && !_stop.load(); }

    MessageQueue* getMessageQueue() const { return _queue; }
    MessageRouter* getMessageRouter() const { return _router; }
    void setMessageRouter(MessageRouter* router) { _router = router; }
    boost::thread& getThread() { return _thread; }
    const std::string& getName() const { return _name; }

    static std::string getCurrentThreadName();
    static void setCurrentThreadName(const std::string& name);

protected:
    // Logs, masked and bounded, what a step of the named task threw, so that its loop can
    // go on with the next message.
    static void logThrown(const char* where, const std::string& task, std::exception_ptr thrown) noexcept;

private:
    void threadMain();

    std::string _name;
    MessageRouter* _router = nullptr;
    MessageQueue* _queue = nullptr;
    boost::thread _thread;
    std::mutex _startMutex; // held by start() until _thread is stored
    std::atomic<bool> _stop{false};
    std::atomic<bool> _finished{true};
};

} // namespace base
} // namespace kest
