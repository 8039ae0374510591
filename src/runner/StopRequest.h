#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace kest {
namespace runner {

// What ends a run: Ctrl-C or SIGTERM, a lost broker or host, a part that failed. Asked for
// on any thread; the main thread waits for it and then stops in order. The first request
// decides the exit code.
class StopRequest {
public:
    // False when a stop was asked for already.
    bool request(int exitCode, const std::string& why);
    bool isRequested();
    // Waits for the first request and gives its exit code.
    int wait();
    std::string getReason();

private:
    std::mutex _mutex;
    std::condition_variable _condition;
    bool _requested = false;
    int _exitCode = 0;
    std::string _reason;
};

// A one-time event that one thread waits for, with a bound.
class Latch {
public:
    void set();
    bool isSet();
    bool waitFor(std::chrono::milliseconds time);

private:
    std::mutex _mutex;
    std::condition_variable _condition;
    bool _set = false;
};

} // namespace runner
} // namespace kest
