/*
 * Keeps a stop flag with its exit code and reason, and a separate one-time flag, guarded by a
 * mutex in each class and signalled through a condition variable. The state changes under the lock
 * and the waiters are notified after its release.
 */
#include "runner/StopRequest.h"

namespace kest {
namespace runner {

bool StopRequest::request(int exitCode, const std::string& why)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_requested) return false;
        _requested = true;
        _exitCode = exitCode;
        _reason = why;
    }
    _condition.notify_all();
    return true;
}

bool StopRequest::isRequested()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _requested;
}

int StopRequest::wait()
{
    std::unique_lock<std::mutex> lock(_mutex);
    // The predicate lets a stop requested before this call return at once and ignores spurious
    // wakeups.
    _condition.wait(lock, [this] { return _requested; });
    return _exitCode;
}

std::string StopRequest::getReason()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _reason;
}

void Latch::set()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _set = true;
    }
    _condition.notify_all();
}

bool Latch::isSet()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _set;
}

bool Latch::waitFor(std::chrono::milliseconds time)
{
    std::unique_lock<std::mutex> lock(_mutex);
    return _condition.wait_for(lock, time, [this] { return _set; });
}

} // namespace runner
} // namespace kest
