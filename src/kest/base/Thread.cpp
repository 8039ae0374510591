/*
 * Runs a derived class's run() on a boost thread of its own; the handle is joined through join()
 * or detached at destruction.
 */
#include "kest/base/Thread.h"

#include "kest/base/Task.h"

namespace kest {
namespace base {

Thread::~Thread()
{
    if (_thread.joinable()) _thread.detach();
}

bool Thread::start(const std::string& name)
{
    if (_started) return true;
    if (!name.empty()) _name = name;
    try {
        _thread = boost::thread([this, name] {
            Task::setCurrentThreadName(name);
            run();
        });
    } catch (const boost::thread_resource_error&) {
        return false;
    }
    // Set only after the thread was created, so start() can be tried again after a failure.
    _started = true;
    return true;
}

void Thread::join()
{
    if (_thread.joinable() && _thread.get_id() != boost::this_thread::get_id()) _thread.join();
}

} // namespace base
} // namespace kest
