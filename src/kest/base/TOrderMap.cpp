#include "kest/base/TOrderMap.h"

#include <new>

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
constexpr uint32_t kLimit = 16384;  // per size, bounds what a thread keeps

struct FreeNode {
    FreeNode* next;
};

struct Cache {
    FreeNode* head[kClasses] = {};
    uint32_t count[kClasses] = {};
    ~Cache();
};

// Plain flag without a destructor: set once the thread's cache is gone, so that
// nodes freed later (static objects at exit) go straight to the heap.
// Initial-exec: the library is linked, not loaded late, and the generic TLS
// access would cost a call per node.
__attribute__((tls_model("initial-exec"))) thread_local bool t_cacheGone = false;
__attribute__((tls_model("initial-exec"))) thread_local Cache t_cache;

Cache::~Cache()
{
    t_cacheGone = true;
    for (size_t c = 0; c < kClasses; ++c) {
        while (FreeNode* n = head[c]) {
            head[c] = n->next;
            ::operator delete(n);
        }
        count[c] = 0;
    }
}

inline size_t classOf(size_t size) { return (size + kGrain - 1) / kGrain - 1; }

} // namespace

void* NodePool::allocate(size_t size)
{
    if (size == 0 || size > kGrain * kClasses) return ::operator new(size);
    const size_t c = classOf(size);
    if (!t_cacheGone) {
        Cache& cache = t_cache;
        if (FreeNode* n = cache.head[c]) {
            cache.head[c] = n->next;
            --cache.count[c];
            return n;
        }
    }
    return ::operator new((c + 1) * kGrain);
}

void NodePool::deallocate(void* p, size_t size) noexcept
{
    if (p == nullptr) return;
    if (size != 0 && size <= kGrain * kClasses && !t_cacheGone) {
        const size_t c = classOf(size);
        Cache& cache = t_cache;
        if (cache.count[c] < kLimit) {
            FreeNode* n = static_cast<FreeNode*>(p);
            n->next = cache.head[c];
            cache.head[c] = n;
            ++cache.count[c];
            return;
        }
    }
    ::operator delete(p);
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

#endif

} // namespace base
} // namespace kest
