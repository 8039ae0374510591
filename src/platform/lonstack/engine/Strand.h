#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
    // posted meanwhile runs after it, here up to a batch (the thread is the
    // strand's already, so no worker is woken for it), the rest on the pool.
    // The caller must hold no lock that the work or a closure may take.
    template <class Work> bool runHereIfIdle(Work&& work)
    {
        if (!enter()) return false;
        Turn turn(this);
        work();
        finishHere(turn);
        return true;
    }
    // Has hook(argument) run once this strand's current turn on the calling
    // thread (a batch of closures, or work run in place) is over, while the
    // strand still counts as running, so close() waits for it. Lets work
    // done by several closures end in one wake of another thread. False,
    // and nothing kept, when the calling thread runs no turn of this strand.
    bool deferToTurnEnd(void (*hook)(void*), void* argument);
    // Refuses further closures, drops the waiting ones and waits for one that
    // is running on another thread. Called on the strand itself it returns at
    // once.
    void close();
    bool isClosed() const;
    // Threads waiting in close() for the running closure, for tests.
    int closersWaiting() const;
    // Whether the calling thread is running this strand's closure.
    bool isCurrent() const;
    const std::string& getName() const { return _name; }

    explicit Strand(const std::string& name) : _name(name) {}
    Strand(const Strand&) = delete;
    Strand& operator=(const Strand&) = delete;

private:
    friend class WorkerPool;
    // The hooks of one turn, known to its thread while it runs.
    class Turn {
    public:
        explicit Turn(Strand* strand);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        bool pending() const { return !_hooks.empty(); }
        // Runs the hooks, also those that they add.
        void finish();

    private:
        friend class Strand;
        struct Hook {
            void (*function)(void*);
            void* argument;
        };
        Strand* const _strand;
        Turn* const _outer;
        std::vector<Hook> _hooks;
    };
    // The turn the calling thread runs now, innermost first.
    static thread_local Turn* _currentTurn;
    // Runs up to a batch of closures; true when more are waiting.
    bool runBatch();
    bool enter();
    // Ends a turn run in place: the closures queued meanwhile, up to a
    // batch, and the turn's hooks; what is still queued goes to the pool.
    void finishHere(Turn& turn);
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
