#include "kest/base/Task.h"

#include <boost/chrono.hpp>
#include <boost/system/error_code.hpp>

#include "kest/base/Logger.h"
#include "kest/base/Message.h"
#include "kest/base/MessageQueue.h"

namespace kest {
namespace base {

namespace {

// The task whose thread this is. start() stores the thread object only after the thread
// runs, so init() cannot recognise its own thread through that object.
thread_local const Task* tCurrentTask = nullptr;

} // namespace

Task::Task() : _queue(MessageQueue::create())
{
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("Task::Task %p\n", static_cast<void*>(this));
}

Task::~Task()
{
    Task::stop();
    // Only reached with a live thread when the task is destroyed from its own thread.
    if (_thread.joinable()) _thread.detach();
    delete _queue;
    _queue = nullptr;
}

void Task::start(const std::string& name)
{
    if (_thread.joinable()) {
        if (!_finished.load()) return;
        _thread.join();
    }
    if (!name.empty()) _name = name;
    // Running from here on, so that a stop() before the thread reaches run() waits for it.
    _finished.store(false);
    try {
        _thread = boost::thread(&Task::threadMain, this);
    } catch (...) {
        _finished.store(true);
        throw;
    }
}

void Task::threadMain()
{
    tCurrentTask = this;
    run();
    tCurrentTask = nullptr;
    // A replaced run() need not keep the flag; the thread is done with the loop here.
    _finished.store(true);
}

void Task::run()
{
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("Task::run %p START '%s'\n", static_cast<void*>(this), _name.c_str());
    _finished.store(false);
    if (!_name.empty()) setCurrentThreadName(_name);
    init();
    while (!_stop.load()) {
        Message* message = _queue->pop();
        if (message == nullptr) continue;
        process(*message);
        delete message;
    }
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("Task::run %p STOP '%s'\n", static_cast<void*>(this), _name.c_str());
    _finished.store(true);
}

void Task::init() {}

void Task::stop()
{
    _stop.store(true);
    if (_queue != nullptr) _queue->push(nullptr);
    while (!_finished.load()) {
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("Task::stop %p WAITING for '%s' to stop\n", static_cast<void*>(this), _name.c_str());
        if (tCurrentTask == this)
            throw boost::thread_resource_error(
                static_cast<int>(boost::system::errc::resource_deadlock_would_occur),
                "Task::stop called from the task's own thread");
        if (_thread.joinable()) {
            if (!_thread.try_join_for(boost::chrono::seconds(30)))
                Logger::error("Task::stop %p Task: '%s' failed to join\n", static_cast<void*>(this), _name.c_str());
            continue;
        }
        // Someone else owns the join (or detached the thread): watch the flag for the
        // same 30 seconds instead.
        Logger::error("Task::stop %p Task: '%s' failed to join\n", static_cast<void*>(this), _name.c_str());
        const auto deadline = boost::chrono::steady_clock::now() + boost::chrono::seconds(30);
        while (!_finished.load() && boost::chrono::steady_clock::now() < deadline)
            boost::this_thread::sleep_for(boost::chrono::milliseconds(1));
    }
    // The loop has ended; collect the thread so that nothing of it outlives the task.
    if (_thread.joinable() && tCurrentTask != this) _thread.join();
}

std::string Task::getCurrentThreadName() { return std::string(); }

void Task::setCurrentThreadName(const std::string&) {}

} // namespace base
} // namespace kest
