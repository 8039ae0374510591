#include "platform/lonstack/engine/Strand.h"

#include "platform/lonstack/platform/LtPlatform.h"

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
    if (_running && _runner != std::this_thread::get_id()) _idle.wait(lock, [this] { return !_running; });
    lock.unlock();
    // The dropped closures are destroyed here, outside the lock: their
    // captures may own objects whose destructors post again.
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

void Strand::leave()
{
    bool more = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _running = false;
        _idle.notify_all();
        more = !_queue.empty() && !_closed;
        if (!more) _scheduled = false;
    }
    if (more) WorkerPool::instance().schedule(shared_from_this());
}

bool Strand::runBatch()
{
    for (int done = 0; done < kBatch; ++done) {
        std::function<void()> closure;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_queue.empty() || _closed) {
                _scheduled = false;
                _running = false;
                _idle.notify_all();
                return false;
            }
            closure = std::move(_queue.front());
            _queue.pop_front();
            _running = true;
            _runner = std::this_thread::get_id();
        }
        closure();
        closure = nullptr;
        std::lock_guard<std::mutex> lock(_mutex);
        _running = false;
        _idle.notify_all();
    }
    std::lock_guard<std::mutex> lock(_mutex);
    if (_queue.empty() || _closed) {
        _scheduled = false;
        return false;
    }
    return true;
}

WorkerPool& WorkerPool::instance()
{
    static WorkerPool pool;
    return pool;
}

WorkerPool::WorkerPool()
{
    const int count = workerCount();
    for (int i = 0; i < count; ++i)
        _threads.emplace_back([this, i] {
            LtPlatform::nameThisThread("lt-worker-" + std::to_string(i));
            run();
        });
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
    }
    _ready.notify_all();
    for (std::thread& thread : _threads) thread.join();
}

void WorkerPool::schedule(std::shared_ptr<Strand> strand)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _strands.push_back(std::move(strand));
    }
    _ready.notify_one();
}

void WorkerPool::run()
{
    for (;;) {
        std::shared_ptr<Strand> strand;
        {
            std::unique_lock<std::mutex> lock(_mutex);
            _ready.wait(lock, [this] { return _stopping || !_strands.empty(); });
            if (_strands.empty()) return;
            strand = std::move(_strands.front());
            _strands.pop_front();
        }
        if (strand->runBatch()) schedule(std::move(strand));
    }
}

} // namespace lonstack
