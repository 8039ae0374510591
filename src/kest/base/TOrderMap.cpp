#include "kest/base/TOrderMap.h"

#include <atomic>
#include <new>

#include <pthread.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KEST_NODE_POOL 0
#else
#define KEST_NODE_POOL 1
#endif

namespace kest {
namespace base {

#if KEST_NODE_POOL

namespace {

constexpr size_t kGrain = 16;
constexpr size_t kClasses = 8;  // 16, 32, ... 128 bytes
// Bounds what a thread keeps of each size: 2 MB, enough for the nodes of a
// device document of some hundred kilobytes.
constexpr size_t kLimitBytes = size_t(2) << 20;
inline uint32_t limitOf(size_t c) { return static_cast<uint32_t>(kLimitBytes / ((c + 1) * kGrain)); }

struct FreeNode {
    FreeNode* next;
};

enum CacheState : uint8_t {
    kUnused = 0,  // not used yet by this thread
    kActive = 1,  // in use; the thread-exit hook gives it back
    kGone = 2,    // given back: from now on the heap serves this thread
};

// Trivially destructible on purpose: a C++ thread_local destructor is
// registered on first use, and a first use that comes after the thread's
// thread_local destructors have run (from a pthread key destructor, say)
// would register one that never runs, leaking the list. The thread-exit hook
// is a pthread key destructor instead, which may also be armed that late.
struct Cache {
    FreeNode* head[kClasses];
    uint32_t count[kClasses];
    std::string* text;
    CacheState state;
};

// Initial-exec: one access per node, and the generic TLS access would cost a
// call each time. The block is small enough for the static TLS reserve that
// the loader keeps for libraries opened late.
__attribute__((tls_model("initial-exec"))) thread_local Cache t_cache;

pthread_once_t g_keyOnce = PTHREAD_ONCE_INIT;
pthread_key_t g_key;
std::atomic<bool> g_keyLive{false};

void giveBack(Cache& cache) noexcept
{
    for (size_t c = 0; c < kClasses; ++c) {
        while (FreeNode* n = cache.head[c]) {
            cache.head[c] = n->next;
            ::operator delete(n);
        }
        cache.count[c] = 0;
    }
    delete cache.text;
    cache.text = nullptr;
    cache.state = kGone;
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
        if (t_cache.state == kActive) giveBack(t_cache);
        t_cache.state = kGone;
        if (g_keyLive.exchange(false)) pthread_key_delete(g_key);
    }
} g_unload;

// First use on this thread: arm the exit hook, or fall back to the heap.
bool activate(Cache& cache) noexcept
{
    pthread_once(&g_keyOnce, makeKey);
    if (g_keyLive.load(std::memory_order_acquire) && pthread_setspecific(g_key, &cache) == 0) {
        cache.state = kActive;
        return true;
    }
    cache.state = kGone;
    return false;
}

inline bool usable(Cache& cache) noexcept
{
    return cache.state == kActive || (cache.state == kUnused && activate(cache));
}

inline size_t classOf(size_t size) { return (size + kGrain - 1) / kGrain - 1; }

} // namespace

void* NodePool::allocate(size_t size)
{
    if (size == 0 || size > kGrain * kClasses) return ::operator new(size);
    const size_t c = classOf(size);
    Cache& cache = t_cache;
    if (cache.state == kActive) {
        if (FreeNode* n = cache.head[c]) {
            cache.head[c] = n->next;
            --cache.count[c];
            // The next pop reads the new head: fetch it while this node is filled.
            if (n->next != nullptr) __builtin_prefetch(n->next, 1);
            return n;
        }
    }
    return ::operator new((c + 1) * kGrain);
}

void NodePool::deallocate(void* p, size_t size) noexcept
{
    if (p == nullptr) return;
    if (size != 0 && size <= kGrain * kClasses) {
        const size_t c = classOf(size);
        Cache& cache = t_cache;
        if (usable(cache) && cache.count[c] < limitOf(c)) {
            FreeNode* n = static_cast<FreeNode*>(p);
            n->next = cache.head[c];
            cache.head[c] = n;
            ++cache.count[c];
            return;
        }
    }
    ::operator delete(p);
}

size_t NodePool::cachedNodes() noexcept
{
    const Cache& cache = t_cache;
    if (cache.state != kActive) return 0;
    size_t n = 0;
    for (size_t c = 0; c < kClasses; ++c) n += cache.count[c];
    return n;
}

std::string* NodePool::threadText() noexcept
{
    Cache& cache = t_cache;
    if (!usable(cache)) return nullptr;
    if (cache.text == nullptr) cache.text = new (std::nothrow) std::string();
    return cache.text;
}

#else

void* NodePool::allocate(size_t size)
{
    return ::operator new(size);
}

void NodePool::deallocate(void* p, size_t) noexcept
{
    ::operator delete(p);
}

size_t NodePool::cachedNodes() noexcept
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
