#include "platform/lonstack/engine/Strand.h"

#include "platform/lonstack/platform/LtPlatform.h"
#include "platform/lonstack/platform/TimerService.h"

#include <cstdlib>
#include <sched.h>

namespace lonstack {

namespace {

constexpr int kBatch = 32; // closures per turn, so one busy strand cannot starve the others
constexpr int kMaxWorkers = 4;

int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? static_cast<int>(hardware) : 1;
}

int workerCount()
{
    const char* text = std::getenv("LONSTACK_WORKERS");
    if (text != nullptr) {
        const int wanted = std::atoi(text);
        if (wanted >= 1 && wanted <= 64) return wanted;
    }
    const int cores = usableCores();
    return cores < kMaxWorkers ? cores : kMaxWorkers;
}

} // namespace

thread_local Strand::Turn* Strand::_currentTurn = nullptr;

Strand::Turn::Turn(Strand* strand) : _strand(strand), _outer(_currentTurn) { _currentTurn = this; }

Strand::Turn::~Turn() { _currentTurn = _outer; }

void Strand::Turn::finish()
{
    for (size_t i = 0; i < _hooks.size(); ++i) {
        const Hook hook = _hooks[i];
        hook.function(hook.argument);
    }
    _hooks.clear();
}

bool Strand::deferToTurnEnd(void (*hook)(void*), void* argument)
{
    Turn* turn = _currentTurn;
    if (turn == nullptr || turn->_strand != this) return false;
    turn->_hooks.push_back({hook, argument});
    return true;
}

std::shared_ptr<Strand> Strand::create(const std::string& name) { return std::make_shared<Strand>(name); }

bool Strand::post(std::function<void()> closure)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_closed) return false;
        _queue.push_back(std::move(closure));
        if (_scheduled) return true;
        _scheduled = true;
    }
    WorkerPool::instance().schedule(shared_from_this());
    return true;
}

void Strand::close()
{
    std::deque<std::function<void()>> dropped;
    std::unique_lock<std::mutex> lock(_mutex);
    _closed = true;
    dropped.swap(_queue);
    if (_running && _runner != std::this_thread::get_id()) {
        ++_closers;
        _idle.wait(lock, [this] { return !_running; });
        --_closers;
    }
    lock.unlock();
    // The dropped closures are destroyed here, outside the lock: their
    // captures may own objects whose destructors post again.
}

int Strand::closersWaiting() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _closers;
}

bool Strand::isClosed() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _closed;
}

bool Strand::isCurrent() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _running && _runner == std::this_thread::get_id();
}

bool Strand::enter()
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_closed || _scheduled) return false;
    _scheduled = true;
    _running = true;
    _runner = std::this_thread::get_id();
    return true;
}

void Strand::finishHere(Turn& turn)
{
    // Posts that come while the hooks run (a wake is a system call) are
    // taken here too: leaving them to the pool would cost a worker's wake.
    for (int budget = kBatch;;) {
        std::function<void()> closure;
        {
            std::unique_lock<std::mutex> lock(_mutex);
            const bool waiting = !_queue.empty() && !_closed;
            if (!waiting || budget == 0) {
                if (turn.pending()) {
                    lock.unlock();
                    turn.finish();
                    continue;
                }
                _running = false;
                notifyIdleLocked();
                if (!waiting) {
                    _scheduled = false;
                    return;
                }
                lock.unlock();
                WorkerPool::instance().schedule(shared_from_this());
                return;
            }
            closure = std::move(_queue.front());
            _queue.pop_front();
            --budget;
        }
        closure();
    }
}

bool Strand::runBatch()
{
    // One lock per closure: what ends one closure also takes the next.
    std::function<void()> closure;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!takeNextLocked(closure)) return false;
    }
    Turn turn(this);
    for (int done = 1;; ++done) {
        closure();
        closure = nullptr;
        std::unique_lock<std::mutex> lock(_mutex);
        if (turn.pending() && (done == kBatch || _queue.empty() || _closed)) {
            // The turn may end here: its hooks run first, with the strand
            // still running.
            lock.unlock();
            turn.finish();
            lock.lock();
        }
        if (done == kBatch) {
            // The turn is over; the worker decides who goes next.
            _running = false;
            notifyIdleLocked();
            if (_queue.empty() || _closed) {
                _scheduled = false;
                return false;
            }
            return true;
        }
        if (!takeNextLocked(closure)) return false;
    }
}

bool Strand::takeNextLocked(std::function<void()>& closure)
{
    if (_queue.empty() || _closed) {
        _scheduled = false;
        _running = false;
        notifyIdleLocked();
        return false;
    }
    closure = std::move(_queue.front());
    _queue.pop_front();
    _running = true;
    _runner = std::this_thread::get_id();
    return true;
}

void Strand::notifyIdleLocked()
{
    if (_closers > 0) _idle.notify_all();
}

WorkerPool& WorkerPool::instance()
{
    static WorkerPool pool;
    return pool;
}

WorkerPool::WorkerPool()
{
    // Timer routines post to strands: made first, the timer service goes
    // after the pool at exit, and the pool stops its thread before its own.
    TimerService::instance();
    const int count = workerCount();
    for (int i = 0; i < count; ++i)
        _threads.emplace_back([this, i] {
            LtPlatform::nameThisThread("lt-worker-" + std::to_string(i));
            run();
        });
}

WorkerPool::~WorkerPool()
{
    TimerService::instance().stop();
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
    }
    _ready.notify_all();
    for (std::thread& thread : _threads) thread.join();
}

void WorkerPool::schedule(std::shared_ptr<Strand> strand)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _strands.push_back(std::move(strand));
        // A worker that is awake looks at the line before it sleeps, so only
        // a sleeping one that no earlier schedule woke needs the signal.
        wake = _waiting > _signalled;
        if (wake) ++_signalled;
    }
    if (wake) _ready.notify_one();
}

void WorkerPool::run()
{
    std::shared_ptr<Strand> strand;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(_mutex);
            while (!_stopping && _strands.empty()) {
                ++_waiting;
                _ready.wait(lock);
                --_waiting;
                if (_signalled > 0) --_signalled;
            }
            if (_strands.empty()) return;
            strand = std::move(_strands.front());
            _strands.pop_front();
        }
        // A strand with more work goes on at once while no other waits;
        // otherwise it queues behind the others, and this worker is the one
        // that takes the next, so nobody needs waking.
        while (strand->runBatch()) {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_strands.empty()) continue;
            _strands.push_back(std::move(strand));
            strand = std::move(_strands.front());
            _strands.pop_front();
        }
        strand.reset();
    }
}

} // namespace lonstack
