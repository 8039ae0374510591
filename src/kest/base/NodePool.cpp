#include "kest/base/NodePool.h"

#include <atomic>
#include <new>

#include <pthread.h>

namespace kest {
namespace base {

#if KEST_NODE_POOL

namespace pool {

// Plain thread storage, trivially destructible on purpose: a C++ thread_local
// destructor is registered on first use, and a first use that comes after the
// thread's thread_local destructors have run (from a pthread key destructor,
// say) would register one that never runs, leaking the lists. The thread-exit
// hook is a pthread key destructor instead, which may also be armed that late.
// Initial-exec: the block is small enough for the static TLS reserve that the
// loader keeps for libraries opened late.
__thread Cache t_cache __attribute__((tls_model("initial-exec")));

} // namespace pool

namespace {

using pool::Cache;
using pool::FreeNode;

pthread_once_t g_keyOnce = PTHREAD_ONCE_INIT;
pthread_key_t g_key;
std::atomic<bool> g_keyLive{false};

// The first node of a batch in the shared store links the next batch.
struct Batch {
    FreeNode* next;  // the batch's own chain
    Batch* nextBatch;
};
static_assert(sizeof(Batch) <= NodePool::kGrain, "a batch head fits the smallest node");

inline size_t batchBytes(size_t c) { return NodePool::kBatch * pool::bytesOf(c); }

// The shared store: plain data and a statically initialised mutex, so that
// neither needs a constructor or destructor to run at start or exit.
struct Shared {
    pthread_mutex_t mutex;
    Batch* head[NodePool::kClasses];
    // Batches of each class, also read without the lock: a thread whose list is
    // empty takes the lock only when there is something to take.
    std::atomic<uint32_t> batches[NodePool::kClasses];
    size_t bytes;
    bool closed;  // the library is going: nothing more is kept
};
Shared g_shared = {PTHREAD_MUTEX_INITIALIZER, {}, {}, 0, false};

class SharedLock {
public:
    SharedLock() { pthread_mutex_lock(&g_shared.mutex); }
    ~SharedLock() { pthread_mutex_unlock(&g_shared.mutex); }
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;
};

// A node's link, read or written with the node unpoisoned for just that.
KEST_POOL_NO_NULL_TEST FreeNode* nextOf(FreeNode* n, size_t c) noexcept
{
    KEST_POOL_UNPOISON(n, pool::bytesOf(c));
    FreeNode* next = n->next;
    KEST_POOL_POISON(n, pool::bytesOf(c));
    return next;
}

KEST_POOL_NO_NULL_TEST void setNext(FreeNode* n, FreeNode* next, size_t c) noexcept
{
    KEST_POOL_UNPOISON(n, pool::bytesOf(c));
    n->next = next;
    KEST_POOL_POISON(n, pool::bytesOf(c));
}

// Keeps a chain of kBatch nodes of class c, the lock held.
KEST_POOL_NO_NULL_TEST void addBatch(FreeNode* first, size_t c) noexcept
{
    auto* batch = reinterpret_cast<Batch*>(first);
    KEST_POOL_UNPOISON(batch, pool::bytesOf(c));
    batch->nextBatch = g_shared.head[c];
    KEST_POOL_POISON(batch, pool::bytesOf(c));
    g_shared.head[c] = batch;
    g_shared.batches[c].fetch_add(1, std::memory_order_relaxed);
}

bool hasRoom(size_t bytes) noexcept
{
    return !g_shared.closed && g_shared.bytes + bytes <= NodePool::kSharedBytes;
}

// A chain of kBatch nodes of class c, or null.
KEST_POOL_NO_NULL_TEST FreeNode* takeShared(size_t c) noexcept
{
    SharedLock lock;
    Batch* batch = g_shared.head[c];
    if (batch == nullptr) return nullptr;
    KEST_POOL_UNPOISON(batch, pool::bytesOf(c));
    g_shared.head[c] = batch->nextBatch;
    KEST_POOL_POISON(batch, pool::bytesOf(c));
    g_shared.batches[c].fetch_sub(1, std::memory_order_relaxed);
    g_shared.bytes -= batchBytes(c);
    return reinterpret_cast<FreeNode*>(batch);
}

// Moves the first kBatch nodes of the thread's list c to the shared store, the lock held
// and the list long enough.
KEST_POOL_NO_NULL_TEST void moveHead(Cache& cache, size_t c) noexcept
{
    FreeNode* first = cache.head[c];
    FreeNode* last = first;
    for (uint32_t i = 1; i < NodePool::kBatch; ++i) last = nextOf(last, c);
    cache.head[c] = nextOf(last, c);
    setNext(last, nullptr, c);
    addBatch(first, c);
    g_shared.bytes += batchBytes(c);
    cache.count[c] -= NodePool::kBatch;
    cache.bytes -= batchBytes(c);
}

// Hands the first kBatch nodes of the thread's list c to the shared store; false when the
// list is shorter or the store full or closed.
__attribute__((noinline)) bool shareHead(Cache& cache, size_t c) noexcept
{
    if (cache.count[c] < NodePool::kBatch) return false;
    SharedLock lock;
    if (!hasRoom(batchBytes(c))) return false;
    moveHead(cache, c);
    return true;
}

// The same for as many batches as the list has and the store takes, under one lock.
void shareAll(Cache& cache, size_t c) noexcept
{
    SharedLock lock;
    while (cache.count[c] >= NodePool::kBatch && hasRoom(batchBytes(c))) moveHead(cache, c);
}

inline bool usable(Cache& cache) noexcept;

// Fills the thread's empty list c from the shared store. Out of line: the way to the heap
// stays short when the store has nothing.
__attribute__((noinline)) KEST_POOL_NO_NULL_TEST bool takeBatch(Cache& cache, size_t c) noexcept
{
    if (!usable(cache) || cache.head[c] != nullptr || cache.bytes + batchBytes(c) > NodePool::kKeptBytes) return false;
    FreeNode* batch = takeShared(c);
    if (batch == nullptr) return false;
    cache.head[c] = batch;
    cache.count[c] = NodePool::kBatch;
    cache.bytes += batchBytes(c);
    return true;
}

void freeChain(FreeNode* n, size_t c) noexcept
{
    while (n != nullptr) {
        FreeNode* next = nextOf(n, c);
        KEST_POOL_UNPOISON(n, pool::bytesOf(c));
        ::operator delete(n);
        n = next;
    }
}

// The thread's long lists go to the shared store as far as it has room, so that the
// next new thread starts with nodes, and the rest back to the heap: an ended thread
// holds nothing.
void giveBack(Cache& cache) noexcept
{
    for (size_t c = 0; c < NodePool::kClasses; ++c) {
        if (cache.count[c] * pool::bytesOf(c) >= NodePool::kHandOnBytes) shareAll(cache, c);
        freeChain(cache.head[c], c);
        cache.head[c] = nullptr;
        cache.count[c] = 0;
    }
    cache.bytes = 0;
    delete cache.text;
    cache.text = nullptr;
    cache.state = pool::kGone;
}

void onThreadExit(void* cache) noexcept
{
    giveBack(*static_cast<Cache*>(cache));
}

void makeKey()
{
    if (pthread_key_create(&g_key, onThreadExit) == 0) g_keyLive.store(true, std::memory_order_release);
}

// At process exit or when the library is unloaded: the calling thread gives
// its nodes back, the shared store goes back to the heap and takes nothing
// more, and the key goes, because its destructor is code of this library.
// Threads still running then use the heap only.
struct Unload {
    ~Unload()
    {
        if (pool::t_cache.state == pool::kActive) giveBack(pool::t_cache);
        pool::t_cache.state = pool::kGone;
        {
            SharedLock lock;
            g_shared.closed = true;
        }
        NodePool::releaseShared();
        if (g_keyLive.exchange(false)) pthread_key_delete(g_key);
    }
} g_unload;

// First use on this thread: arm the exit hook, or fall back to the heap.
bool activate(Cache& cache) noexcept
{
    pthread_once(&g_keyOnce, makeKey);
    if (g_keyLive.load(std::memory_order_acquire) && pthread_setspecific(g_key, &cache) == 0) {
        cache.state = pool::kActive;
        return true;
    }
    cache.state = pool::kGone;
    return false;
}

inline bool usable(Cache& cache) noexcept
{
    return cache.state == pool::kActive || (cache.state == pool::kUnused && activate(cache));
}

} // namespace

void* NodePool::take(size_t size)
{
    if (!pool::pooled(size)) return ::operator new(size);
    // The inline path found no free node; the same once more for callers
    // from outside the library.
    const size_t c = pool::classOf(size);
    if (void* n = pool::pop(c, size)) return n;
    if (g_shared.batches[c].load(std::memory_order_relaxed) != 0 && takeBatch(pool::t_cache, c))
        if (void* n = pool::pop(c, size)) return n;
    // Whole size classes, so that a node can go to any list of its size.
    void* p = ::operator new(pool::bytesOf(c));
    KEST_POOL_POISON(static_cast<char*>(p) + size, pool::bytesOf(c) - size);
    return p;
}

void NodePool::give(void* p, size_t size) noexcept
{
    if (p == nullptr) return;
    if (pool::pooled(size)) {
        const size_t c = pool::classOf(size);
        if (usable(pool::t_cache) && (pool::push(p, c) || (shareHead(pool::t_cache, c) && pool::push(p, c)))) return;
        KEST_POOL_UNPOISON(p, pool::bytesOf(c));
    }
    ::operator delete(p);
}

size_t NodePool::cachedNodes() noexcept
{
    const Cache& cache = pool::t_cache;
    if (cache.state != pool::kActive) return 0;
    size_t n = 0;
    for (size_t c = 0; c < kClasses; ++c) n += cache.count[c];
    return n;
}

size_t NodePool::cachedBytes() noexcept
{
    const Cache& cache = pool::t_cache;
    return cache.state == pool::kActive ? cache.bytes : 0;
}

size_t NodePool::sharedBytes() noexcept
{
    SharedLock lock;
    return g_shared.bytes;
}

void NodePool::releaseShared() noexcept
{
    SharedLock lock;
    for (size_t c = 0; c < kClasses; ++c) {
        while (Batch* batch = g_shared.head[c]) {
            KEST_POOL_UNPOISON(batch, pool::bytesOf(c));
            g_shared.head[c] = batch->nextBatch;
            KEST_POOL_POISON(batch, pool::bytesOf(c));
            freeChain(reinterpret_cast<FreeNode*>(batch), c);
        }
        g_shared.batches[c].store(0, std::memory_order_relaxed);
    }
    g_shared.bytes = 0;
}

std::string* NodePool::threadText() noexcept
{
    Cache& cache = pool::t_cache;
    if (!usable(cache)) return nullptr;
    // The plain form, so that it pairs with the delete in giveBack also where a
    // program replaces only the plain operators.
    if (cache.text == nullptr) {
        try {
            cache.text = new std::string();
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return cache.text;
}

#else

void* NodePool::take(size_t size)
{
    return ::operator new(size);
}

void NodePool::give(void* p, size_t) noexcept
{
    ::operator delete(p);
}

size_t NodePool::cachedNodes() noexcept
{
    return 0;
}

size_t NodePool::cachedBytes() noexcept
{
    return 0;
}

size_t NodePool::sharedBytes() noexcept
{
    return 0;
}

void NodePool::releaseShared() noexcept {}

std::string* NodePool::threadText() noexcept
{
    return nullptr;
}

#endif

} // namespace base
} // namespace kest
