#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace lonstack {

// A first-in first-out line of closures that run one at a time on the shared
// worker pool. Every node and every medium owns one, so its state needs no
// lock of its own.
class Strand : public std::enable_shared_from_this<Strand> {
public:
    static std::shared_ptr<Strand> create(const std::string& name);

    // False, and the closure dropped, once the strand is closed.
    bool post(std::function<void()> closure);
    // Runs work on the calling thread, as this strand's closure, when nothing
    // is queued or running on it; false, and nothing run, otherwise. What is
    // posted meanwhile runs after it, on the pool. The caller must hold no
    // lock that the work may take.
    template <class Work> bool runHereIfIdle(Work&& work)
    {
        if (!enter()) return false;
        work();
        leave();
        return true;
    }
    // Refuses further closures, drops the waiting ones and waits for one that
    // is running on another thread. Called on the strand itself it returns at
    // once.
    void close();
    bool isClosed() const;
    // Whether the calling thread is running this strand's closure.
    bool isCurrent() const;
    const std::string& getName() const { return _name; }

    explicit Strand(const std::string& name) : _name(name) {}
    Strand(const Strand&) = delete;
    Strand& operator=(const Strand&) = delete;

private:
    friend class WorkerPool;
    // Runs up to a batch of closures; true when more are waiting.
    bool runBatch();
    bool enter();
    void leave();
    // With the lock held: the next closure, or false and the strand idle.
    bool takeNextLocked(std::function<void()>& closure);
    void notifyIdleLocked();

    const std::string _name;
    mutable std::mutex _mutex;
    std::condition_variable _idle;
    std::deque<std::function<void()>> _queue;
    bool _scheduled = false;
    bool _running = false;
    bool _closed = false;
    std::thread::id _runner;
    int _closers = 0; // threads waiting in close() for the running closure
};

// The threads that run strands: min(4, usable cores), or LONSTACK_WORKERS.
class WorkerPool {
public:
    static WorkerPool& instance();

    void schedule(std::shared_ptr<Strand> strand);
    int size() const { return static_cast<int>(_threads.size()); }

    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

private:
    WorkerPool();
    void run();

    std::mutex _mutex;
    std::condition_variable _ready;
    std::deque<std::shared_ptr<Strand>> _strands;
    bool _stopping = false;
    int _waiting = 0;   // workers asleep on _ready
    int _signalled = 0; // of those, how many a notify is already on its way to
    std::deque<std::thread> _threads;
};

} // namespace lonstack
