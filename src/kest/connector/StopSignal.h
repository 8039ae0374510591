#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kest {
namespace connector {

// A pause that a stop request cuts short, so that a task waiting between attempts
// still ends at once.
class StopSignal {
public:
    // Waits for the time or a stop request; true when stopping.
    bool waitFor(std::chrono::milliseconds time)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _condition.wait_for(lock, time, [this] { return _stopping; });
    }
    void request()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stopping = true;
        }
        _condition.notify_all();
    }
    bool isRequested()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _stopping;
    }

private:
    std::mutex _mutex;
    std::condition_variable _condition;
    bool _stopping = false;
};

} // namespace connector
} // namespace kest
