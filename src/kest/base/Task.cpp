#include "kest/base/Task.h"

#include <boost/chrono.hpp>
#include <boost/system/error_code.hpp>

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/Message.h"
#include "kest/base/MessageQueue.h"

namespace kest {
namespace base {

namespace {

// The task whose thread this is.
thread_local const Task* tCurrentTask = nullptr;
// Set when the task of this thread was destroyed on it (from process() or a callback that
// process() ran): the loop then leaves without touching the task again.
thread_local bool tTaskDestroyed = false;

} // namespace

Task::Task() : _queue(MessageQueue::create())
{
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("Task::Task %p\n", static_cast<void*>(this));
}

Task::~Task()
{
    if (isOwnThread()) {
        // Waiting for the own thread would deadlock: end the loop and let the thread go.
        _stop.store(true);
        tCurrentTask = nullptr;
        tTaskDestroyed = true;
        if (_thread.joinable()) _thread.detach();
    } else {
        Task::stop();
    }
    delete _queue;
    _queue = nullptr;
}

bool Task::isOwnThread() const { return tCurrentTask == this; }

void Task::start(const std::string& name)
{
    if (_thread.joinable()) {
        if (!_finished.load()) return;
        _thread.join();
    }
    if (!name.empty()) _name = name;
    // Running from here on, so that a stop() before the thread reaches run() waits for it.
    _finished.store(false);
    // The thread waits for this lock, so that the thread object is stored before the task
    // can run, and be destroyed, on it.
    std::lock_guard<std::mutex> started(_startMutex);
    try {
        _thread = boost::thread(&Task::threadMain, this);
    } catch (...) {
        _finished.store(true);
        throw;
    }
}

void Task::threadMain()
{
    { std::lock_guard<std::mutex> started(_startMutex); }
    tCurrentTask = this;
    tTaskDestroyed = false;
    run();
    if (tTaskDestroyed) return; // nothing of the task is left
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
    // What a handler throws must not end the process: it is logged and the loop goes on.
    try {
        init();
    } catch (...) {
        if (tTaskDestroyed) return;
        logThrown("init", _name, std::current_exception());
    }
    if (tTaskDestroyed) return;
    while (!_stop.load()) {
        Message* message = _queue->pop();
        if (message == nullptr) continue;
        std::exception_ptr thrown;
        try {
            process(*message);
        } catch (...) {
            thrown = std::current_exception();
        }
        delete message;
        if (tTaskDestroyed) return;
        if (thrown) logThrown("process", _name, thrown);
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
        if (isOwnThread())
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
    if (_thread.joinable() && !isOwnThread()) _thread.join();
}

void Task::logThrown(const char* where, const std::string& task, std::exception_ptr thrown) noexcept
{
    try {
        std::string what = "(unknown exception)";
        try {
            std::rethrow_exception(thrown);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (const char* text) {
            what = text ? text : "(null)";
        } catch (const std::string& text) {
            what = text;
        } catch (...) {
        }
        Logger::error("[Task::run] '%s': %s failed: %s\n", LogText::excerpt(task).c_str(), where,
                      LogText::excerpt(what).c_str());
    } catch (...) {
        // Nothing left to tell it with.
    }
}

std::string Task::getCurrentThreadName() { return std::string(); }

void Task::setCurrentThreadName(const std::string&) {}

} // namespace base
} // namespace kest
