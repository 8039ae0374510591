#include "kest/base/NodePool.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using kest::base::NodePool;

namespace {

bool poolingIsOn()
{
    size_t cached = 0;
    std::thread probe([&cached] {
        NodePool::deallocate(NodePool::allocate(16), 16);
        cached = NodePool::cachedNodes();
    });
    probe.join();
    return cached > 0;
}

} // namespace

// Freed nodes of every size are kept up to a bound per size and one in all.
TEST(NodePool, AThreadKeepsABoundedNumberOfBytes)
{
    if (!poolingIsOn()) GTEST_SKIP() << "nodes are not pooled in this build";
    std::thread worker([] {
        const size_t sizes[] = {16, 24, 40, 72, 128};
        std::vector<std::pair<void*, size_t>> nodes;
        for (size_t size : sizes)
            for (size_t i = 0; i < (size_t(3) << 20) / size; ++i) nodes.emplace_back(NodePool::allocate(size), size);
        for (auto& [p, size] : nodes) NodePool::deallocate(p, size);
        EXPECT_GT(NodePool::cachedBytes(), NodePool::kKeptPerSize);
        EXPECT_LE(NodePool::cachedBytes(), NodePool::kKeptBytes);
        // Kept nodes are handed out again.
        const size_t before = NodePool::cachedNodes();
        void* again = NodePool::allocate(16);
        EXPECT_EQ(NodePool::cachedNodes() + 1, before);
        NodePool::deallocate(again, 16);
        // Sizes beyond the lists' always come from the heap.
        void* big = NodePool::allocate(4096);
        NodePool::deallocate(big, 4096);
        EXPECT_EQ(NodePool::cachedNodes(), before);
    });
    worker.join();
}

namespace {

// Nodes of one size made on one thread and freed on another, as a message parsed by the
// connector's thread and freed by the driver's.
std::vector<void*> makeOnAThread(size_t count, size_t size)
{
    std::vector<void*> nodes;
    std::thread maker([&] {
        for (size_t i = 0; i < count; ++i) nodes.push_back(NodePool::allocate(size));
    });
    maker.join();
    return nodes;
}

} // namespace

// Past its own bound a thread hands freed nodes on in batches, and a thread whose list is
// empty takes them back before it asks the heap.
TEST(NodePool, NodesFreedOnOneThreadServeAnother)
{
    if (!poolingIsOn()) GTEST_SKIP() << "nodes are not pooled in this build";
    const size_t size = 112;
    const size_t ownBound = NodePool::kKeptPerSize / size;
    const size_t batches = 5;
    NodePool::releaseShared();
    std::vector<void*> nodes = makeOnAThread(ownBound + batches * NodePool::kBatch, size);
    std::thread freer([&] {
        for (void* p : nodes) NodePool::deallocate(p, size);
        EXPECT_LE(NodePool::cachedBytes(), NodePool::kKeptPerSize);
    });
    freer.join();
    // The freer kept its bound and handed on the batches beyond it; when it ended, its own
    // list joined them in whole batches, and what is short of one went to the heap.
    EXPECT_EQ(NodePool::sharedBytes(), (batches + ownBound / NodePool::kBatch) * NodePool::kBatch * size);
    std::thread taker([&] {
        const size_t shared1 = NodePool::sharedBytes();
        void* p = NodePool::allocate(size);
        EXPECT_EQ(NodePool::cachedNodes(), NodePool::kBatch - 1);
        EXPECT_EQ(shared1 - NodePool::sharedBytes(), NodePool::kBatch * size);
        NodePool::deallocate(p, size);
    });
    taker.join();
    NodePool::releaseShared();
}

// The store keeps a bounded number of bytes; what it cannot take goes to the heap.
TEST(NodePool, TheSharedStoreIsBounded)
{
    if (!poolingIsOn()) GTEST_SKIP() << "nodes are not pooled in this build";
    const size_t size = 128;
    NodePool::releaseShared();
    std::vector<void*> nodes = makeOnAThread((NodePool::kSharedBytes + NodePool::kKeptBytes) / size + 1000, size);
    std::thread freer([&] {
        for (void* p : nodes) NodePool::deallocate(p, size);
    });
    freer.join();
    EXPECT_LE(NodePool::sharedBytes(), NodePool::kSharedBytes);
    EXPECT_GT(NodePool::sharedBytes(), NodePool::kSharedBytes - NodePool::kBatch * size);
    NodePool::releaseShared();
    EXPECT_EQ(NodePool::sharedBytes(), 0u);
}

#if defined(__SANITIZE_ADDRESS__)
// The pool stays on under the address sanitizer: a node on a free list, and
// the rounding past what was asked for, are off limits to the program.
TEST(NodePoolDeathTest, FreeNodesAndRoundingArePoisoned)
{
    if (!poolingIsOn()) GTEST_SKIP() << "nodes are not pooled in this build";
    EXPECT_DEATH(
        {
            auto* p = static_cast<volatile char*>(NodePool::allocate(40));
            NodePool::deallocate(const_cast<char*>(p), 40);
            (void)p[8];
        },
        "use-after-poison");
    EXPECT_DEATH(
        {
            auto* p = static_cast<volatile char*>(NodePool::allocate(40));
            NodePool::deallocate(const_cast<char*>(p), 40);
            p = static_cast<volatile char*>(NodePool::allocate(40));  // the same node again
            p[0] = 1;
            (void)p[44];
        },
        "use-after-poison");
}
#endif
