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

void giveBack(Cache& cache) noexcept
{
    for (size_t c = 0; c < NodePool::kClasses; ++c) {
        while (FreeNode* n = cache.head[c]) {
            KEST_POOL_UNPOISON(n, pool::bytesOf(c));
            cache.head[c] = n->next;
            ::operator delete(n);
        }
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
// its nodes back, and the key goes, because its destructor is code of this
// library. Threads still running then use the heap only.
struct Unload {
    ~Unload()
    {
        if (pool::t_cache.state == pool::kActive) giveBack(pool::t_cache);
        pool::t_cache.state = pool::kGone;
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
        if (usable(pool::t_cache) && pool::push(p, c)) return;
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

std::string* NodePool::threadText() noexcept
{
    return nullptr;
}

#endif

} // namespace base
} // namespace kest
