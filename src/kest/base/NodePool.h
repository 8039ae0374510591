#pragma once

#include "kest/base/KestApi.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <utility>

// The build option KEST_NODE_POOL (on by default) turns the free lists on.
#ifndef KEST_NODE_POOL
#define KEST_NODE_POOL 1
#endif

#if KEST_NODE_POOL && defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KEST_POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KEST_POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define KEST_POOL_POISON(p, n) ((void)(p), (void)(n))
#define KEST_POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

// GCC 12's null test of the thread's cache, once inlined after a shadow-memory test,
// jumps on flags that the address computation does not set and reports a null
// pointer that is none: the two list operations go without those checks.
#if defined(__SANITIZE_ADDRESS__) && !defined(__clang__)
#define KEST_POOL_NO_NULL_TEST __attribute__((no_sanitize_undefined))
#else
#define KEST_POOL_NO_NULL_TEST
#endif

namespace kest {
namespace base {

// Per-thread free lists for the small nodes of JSON trees and ordered maps,
// which are made and freed by the ten thousand per document. A node may be
// freed on another thread than the one that made it: it then joins the list
// of the thread that frees it. What a thread keeps is bounded, per size and in
// all; beyond that a thread hands nodes on in batches to a shared store, from
// which a thread whose list is empty takes a batch (a message parsed on one
// thread and freed on another so comes back to the first without the heap,
// and a lock is taken once a batch). A thread's long lists join the store when
// the thread ends, so that a new thread starts with nodes. The shared store is
// bounded too; beyond it, for short lists of an ended thread and for larger
// sizes, memory goes back to the global heap. Under the address sanitizer a free node is poisoned, so a use after
// free is still caught.
//
// Inside the library the common case (a node to hand out, room to keep one)
// is inline; everything else, and every call from outside, goes through the
// library's functions.
class KEST_API NodePool {
public:
    static constexpr size_t kGrain = 16;
    static constexpr size_t kClasses = 8;  // 16, 32, ... 128 bytes
    // At most this many bytes of one size are kept by a thread ...
    static constexpr size_t kKeptPerSize = size_t(2) << 20;
    // ... and this many of all sizes together.
    static constexpr size_t kKeptBytes = size_t(4) << 20;
    // Nodes pass through the shared store this many at a time ...
    static constexpr uint32_t kBatch = 64;
    // ... and it keeps this many bytes at most.
    static constexpr size_t kSharedBytes = size_t(16) << 20;
    // An ending thread hands on its list of one size when it holds this many bytes (the
    // thread built large trees, and the next may too); a shorter one is cheap to make
    // again and goes back to the heap.
    static constexpr size_t kHandOnBytes = size_t(64) << 10;

    static void* allocate(size_t size);
    static void deallocate(void* p, size_t size) noexcept;
    // Free nodes that the calling thread keeps for reuse (0 without pooling).
    static size_t cachedNodes() noexcept;
    // Their bytes.
    static size_t cachedBytes() noexcept;
    // Bytes of the free nodes in the shared store.
    static size_t sharedBytes() noexcept;
    // Gives the shared store's nodes back to the heap (after a large tree went, say).
    static void releaseShared() noexcept;
    // A text buffer that the calling thread keeps between uses and gives back
    // with its lists; null without pooling. Contents are the user's to clear.
    static std::string* threadText() noexcept;

    // An object in a pooled node, and its end.
    template <class T, class... Args>
    static T* create(Args&&... args)
    {
        void* p = allocate(sizeof(T));
        try {
            return new (p) T(std::forward<Args>(args)...);
        } catch (...) {
            deallocate(p, sizeof(T));
            throw;
        }
    }
    template <class T>
    static void destroy(T* p) noexcept
    {
        if (p == nullptr) return;
        p->~T();
        deallocate(p, sizeof(T));
    }

private:
    static void* take(size_t size);
    static void give(void* p, size_t size) noexcept;
};

#if KEST_NODE_POOL && defined(KEST_BUILDING_LIBRARY)

namespace pool {

struct FreeNode {
    FreeNode* next;
};

enum CacheState : uint8_t {
    kUnused = 0,  // not used yet by this thread
    kActive = 1,  // in use; the thread-exit hook gives it back
    kGone = 2,    // given back: from now on the heap serves this thread
};

// Plain thread storage on purpose: no constructor or destructor to run (see
// NodePool.cpp), and no wrapper call on each access. A list head is only ever
// set while the cache is active.
struct Cache {
    FreeNode* head[NodePool::kClasses];
    uint32_t count[NodePool::kClasses];
    size_t bytes;
    std::string* text;
    CacheState state;
};

extern __thread Cache t_cache __attribute__((tls_model("initial-exec")));

constexpr uint32_t kKeptCount[NodePool::kClasses] = {
    NodePool::kKeptPerSize / 16,  NodePool::kKeptPerSize / 32,  NodePool::kKeptPerSize / 48,
    NodePool::kKeptPerSize / 64,  NodePool::kKeptPerSize / 80,  NodePool::kKeptPerSize / 96,
    NodePool::kKeptPerSize / 112, NodePool::kKeptPerSize / 128};

inline bool pooled(size_t size) { return size - 1 < NodePool::kGrain * NodePool::kClasses; }  // 0 wraps around
inline size_t classOf(size_t size) { return (size - 1) / NodePool::kGrain; }
inline size_t bytesOf(size_t c) { return (c + 1) * NodePool::kGrain; }

// A free node of class c for size bytes, or null.
KEST_POOL_NO_NULL_TEST inline void* pop(size_t c, size_t size) noexcept
{
    Cache& cache = t_cache;
    FreeNode* n = cache.head[c];
    if (n == nullptr) return nullptr;
    KEST_POOL_UNPOISON(n, bytesOf(c));
    cache.head[c] = n->next;
    --cache.count[c];
    cache.bytes -= bytesOf(c);
    // The rounding stays out of bounds.
    KEST_POOL_POISON(reinterpret_cast<char*>(n) + size, bytesOf(c) - size);
    return n;
}

// Keeps p on the list of class c while the bounds allow.
KEST_POOL_NO_NULL_TEST inline bool push(void* p, size_t c) noexcept
{
    Cache& cache = t_cache;
    if (cache.state != kActive || cache.count[c] >= kKeptCount[c] || cache.bytes + bytesOf(c) > NodePool::kKeptBytes)
        return false;
    FreeNode* n = static_cast<FreeNode*>(p);
    KEST_POOL_UNPOISON(n, bytesOf(c));
    n->next = cache.head[c];
    KEST_POOL_POISON(n, bytesOf(c));
    cache.head[c] = n;
    ++cache.count[c];
    cache.bytes += bytesOf(c);
    return true;
}

} // namespace pool

inline void* NodePool::allocate(size_t size)
{
    if (pool::pooled(size))
        if (void* p = pool::pop(pool::classOf(size), size)) return p;
    return take(size);
}

inline void NodePool::deallocate(void* p, size_t size) noexcept
{
    if (p != nullptr && pool::pooled(size) && pool::push(p, pool::classOf(size))) return;
    give(p, size);
}

#else

inline void* NodePool::allocate(size_t size)
{
    return take(size);
}

inline void NodePool::deallocate(void* p, size_t size) noexcept
{
    give(p, size);
}

#endif

} // namespace base
} // namespace kest
