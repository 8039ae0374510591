/*
 * Eight threads draw message ids through short-lived requests, and the merged, sorted list is then
 * searched for repeats and gaps.
 */
#include "kest/rest/RestRequest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

using kest::rest::RestRequest;

TEST(RestRequestMsgId, NoIdTwiceAcrossThreads)
{
    const int threads = 8;
    const int perThread = 5000;
    std::vector<std::vector<int64_t>> ids(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&ids, t] {
            for (int i = 0; i < perThread; ++i) {
                RestRequest r;
                r.generateMsgId();
                // The outer vector has its full size beforehand and a thread appends only to its
                // own inner one, so no lock is needed.
                ids[static_cast<size_t>(t)].push_back(r.getMsgId());
            }
        });
    }
    for (std::thread& w : workers) w.join();
    std::vector<int64_t> all;
    for (const auto& v : ids) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all.end(), std::adjacent_find(all.begin(), all.end()));
    EXPECT_EQ(size_t(threads * perThread), all.size());
    // 40000 distinct ids spanning 39999 leave no gap; the first id stays open because the counter
    // may already have moved.
    EXPECT_EQ(all.size() - 1, size_t(all.back() - all.front()));
}
