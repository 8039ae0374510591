#pragma once

#include <string>

#include <boost/thread/thread.hpp>

namespace kest {
namespace base {

// A small named-thread base: start() runs the virtual run() on a new thread once.
class Thread {
public:
    Thread() = default;
    // Releases a still running thread without joining; a derived class that needs its
    // thread gone first ends it and calls join() in its own destructor.
    virtual ~Thread();

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // True when started now or before; false when the thread could not be created.
    bool start(const std::string& name);
    bool isStarted() const { return _started; }
    const std::string& getName() const { return _name; }

protected:
    virtual void run() = 0;
    // Waits for the thread to end (no-op when there is none or on the thread itself).
    void join();

private:
    std::string _name;
    boost::thread _thread;
    bool _started = false;
};

} // namespace base
} // namespace kest
