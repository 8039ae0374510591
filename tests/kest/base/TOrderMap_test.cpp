#include "kest/base/TOrderMap.h"

#include <gtest/gtest.h>

#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// From the sanitizer runtime; the compiler ships no header for it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif
#include <pthread.h>

#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using kest::base::TOrderMap;

namespace {

template <class V>
std::vector<std::string> keysOf(const TOrderMap<V>& m)
{
    std::vector<std::string> keys;
    for (const auto& entry : m) keys.push_back(entry.first);
    return keys;
}

typedef std::vector<std::string> Keys;

// Sizes on both sides of the switch from linear search to the hash index.
const size_t kSizes[] = {0, 1, 8, 9, 16, 17, 200};

} // namespace

TEST(TOrderMap, IndexMissingKeyAppendsDefaultAtEnd)
{
    TOrderMap<int> m;
    m["b"] = 2;
    m["a"] = 1;
    EXPECT_EQ(m["c"], 0);
    m["b"] = 20;  // replacing keeps the position
    EXPECT_EQ(keysOf(m), (Keys{"b", "a", "c"}));
    EXPECT_EQ(m.size(), 3u);

    TOrderMap<int*> pointers;
    EXPECT_EQ(pointers["x"], nullptr);
    TOrderMap<bool> flags;
    EXPECT_FALSE(flags["x"]);
    TOrderMap<std::string> texts;
    EXPECT_EQ(texts["x"], "");
}

TEST(TOrderMap, FindsEveryKeyAndIteratesInInsertionOrderAtAnySize)
{
    for (size_t n : kSizes) {
        TOrderMap<size_t> m;
        Keys expected;
        // Descending keys, so sorted and insertion order differ.
        for (size_t i = n; i-- > 0;) {
            const std::string key = "k" + std::to_string(i);
            m[key] = i;
            expected.push_back(key);
        }
        EXPECT_EQ(keysOf(m), expected) << n;
        for (size_t i = 0; i < n; ++i) {
            auto it = m.find("k" + std::to_string(i));
            ASSERT_NE(it, m.end()) << n << " " << i;
            EXPECT_EQ(it->second, i);
        }
        EXPECT_EQ(m.find("missing"), m.end());
        EXPECT_EQ(m.find(""), m.end());
        // Keys that differ only past an embedded NUL or by length are distinct.
        m[std::string("a\0b", 3)] = 7;
        m["a"] = 8;
        EXPECT_EQ(m.find(std::string("a\0b", 3))->second, 7u);
        EXPECT_EQ(m.find("a")->second, 8u);
        EXPECT_EQ(m.size(), n + 2);
    }
}

// Keys of one length that agree in their first bytes look alike to the linear
// search's first test; each must still be told apart, with and without an index.
TEST(TOrderMap, KeysAlikeInLengthAndLeadingBytesStayDistinct)
{
    for (size_t n : kSizes) {
        TOrderMap<size_t> m;
        for (size_t i = 0; i < n; ++i) m["member_" + std::to_string(1000 + i)] = i;
        m["member"] = n;      // the shared start alone
        m["member_"] = n + 1;  // seven bytes: compared by the fingerprint only
        ASSERT_EQ(m.size(), n + 2);
        for (size_t i = 0; i < n; ++i) {
            auto it = m.find("member_" + std::to_string(1000 + i));
            ASSERT_NE(it, m.end()) << n << " " << i;
            EXPECT_EQ(it->second, i);
        }
        EXPECT_EQ(m.find("member")->second, n);
        EXPECT_EQ(m.find("member_")->second, n + 1);
        EXPECT_EQ(m.find("member_9999"), m.end());
        EXPECT_EQ(m.find("membe"), m.end());
        EXPECT_EQ(m.find("member_1"), m.end());
        for (size_t i = 0; i < n; i += 2) EXPECT_EQ(m.erase("member_" + std::to_string(1000 + i)), 1u);
        for (size_t i = 1; i < n; i += 2) EXPECT_NE(m.find("member_" + std::to_string(1000 + i)), m.end());
    }
}

namespace {

// Its copy throws once a given number of copies were made; counts live objects.
struct FragileValue {
    static inline int live = 0;
    static inline int copiesLeft = -1;  // no limit
    FragileValue() { ++live; }
    FragileValue(const FragileValue&)
    {
        if (copiesLeft == 0) throw std::runtime_error("copy failed");
        if (copiesLeft > 0) --copiesLeft;
        ++live;
    }
    FragileValue& operator=(const FragileValue&) = default;
    ~FragileValue() { --live; }
    bool operator==(const FragileValue&) const { return true; }
};

} // namespace

// A copy that fails part way frees the entries it had made already.
TEST(TOrderMap, AFailedCopyLeavesNothingBehind)
{
    for (size_t n : kSizes) {
        if (n < 2) continue;
        TOrderMap<FragileValue> source;
        for (size_t i = 0; i < n; ++i) source["k" + std::to_string(i)];
        const int before = FragileValue::live;
        FragileValue::copiesLeft = static_cast<int>(n / 2);
        EXPECT_THROW(TOrderMap<FragileValue> copy(source), std::runtime_error) << n;
        FragileValue::copiesLeft = -1;
        EXPECT_EQ(FragileValue::live, before) << n;
        TOrderMap<FragileValue> target;
        target["old"];
        FragileValue::copiesLeft = static_cast<int>(n / 2);
        EXPECT_THROW(target = source, std::runtime_error) << n;
        FragileValue::copiesLeft = -1;
        EXPECT_EQ(target.size(), 1u) << "a failed assignment keeps the old entries";
        EXPECT_EQ(FragileValue::live, before + 1) << n;
    }
}

TEST(TOrderMap, InsertPlacesBeforePositionAndMovesExistingKey)
{
    int first = 1, second = 2, replacement = 3;
    TOrderMap<int*> m;
    m["a"] = &first;
    m["b"] = &second;
    m["c"] = &second;

    // An existing key moved to the front takes the new value; the old pointer is untouched.
    auto it = m.insert(m.begin(), "c", &replacement);
    EXPECT_EQ(it->first, "c");
    EXPECT_EQ(keysOf(m), (Keys{"c", "a", "b"}));
    EXPECT_EQ(m["c"], &replacement);
    EXPECT_EQ(second, 2);

    // At end, the key that is already last only has its value replaced.
    m.insert(m.end(), "b", &first);
    EXPECT_EQ(keysOf(m), (Keys{"c", "a", "b"}));
    EXPECT_EQ(m["b"], &first);

    // A new key goes just before the position.
    m.insert(m.find("a"), "n", &first);
    EXPECT_EQ(keysOf(m), (Keys{"c", "n", "a", "b"}));
    m.insert(m.end(), "z", nullptr);
    EXPECT_EQ(keysOf(m), (Keys{"c", "n", "a", "b", "z"}));
    m.insert(m.end(), "c", nullptr);
    EXPECT_EQ(keysOf(m), (Keys{"n", "a", "b", "z", "c"}));
    EXPECT_EQ(m.size(), 5u);
}

TEST(TOrderMap, EraseUnlinksAndKeepsTheRestFindable)
{
    for (size_t n : {size_t(5), size_t(300)}) {
        TOrderMap<size_t> m;
        for (size_t i = 0; i < n; ++i) m[std::to_string(i)] = i;
        // Erase every other entry through positions, then one by key.
        for (auto it = m.begin(); it != m.end();) {
            it = m.erase(it);
            if (it != m.end()) ++it;
        }
        EXPECT_EQ(m.erase("1"), 1u);
        EXPECT_EQ(m.erase("1"), 0u);
        for (size_t i = 0; i < n; ++i) {
            const bool kept = i % 2 == 1 && i != 1;
            EXPECT_EQ(m.find(std::to_string(i)) != m.end(), kept) << n << " " << i;
        }
        EXPECT_EQ(m.size(), n / 2 - 1);
        // A key added again goes to the end.
        m["0"] = 99;
        EXPECT_EQ(keysOf(m).back(), "0");
        std::set<std::string> keys;
        m.getKeys(keys);
        EXPECT_EQ(keys.size(), m.size());
        m.clear();
        EXPECT_TRUE(m.empty());
        EXPECT_EQ(m.begin(), m.end());
    }
}

// Steps that change which entry is first or last, each followed by the whole order and
// by an append (which must find the new last entry).
TEST(TOrderMap, ChangesAtEitherEndKeepTheOrder)
{
    struct Case {
        const char* what;
        Keys start;
        std::function<void(TOrderMap<int>&)> step;
        Keys after;
    } cases[] = {
        {"the last erased", {"a", "b", "c"}, [](TOrderMap<int>& m) { m.erase("c"); }, {"a", "b"}},
        {"the first erased", {"a", "b", "c"}, [](TOrderMap<int>& m) { m.erase("a"); }, {"b", "c"}},
        {"the only one erased", {"a"}, [](TOrderMap<int>& m) { m.erase("a"); }, {}},
        {"the last moved to the front", {"a", "b", "c"}, [](TOrderMap<int>& m) { m.insert(m.begin(), "c", 0); },
         {"c", "a", "b"}},
        {"the first moved to the end", {"a", "b", "c"}, [](TOrderMap<int>& m) { m.insert(m.end(), "a", 0); },
         {"b", "c", "a"}},
        {"a new one before the only one", {"a"}, [](TOrderMap<int>& m) { m.insert(m.begin(), "n", 0); },
         {"n", "a"}},
        {"a new one before the last", {"a", "b"}, [](TOrderMap<int>& m) { m.insert(m.find("b"), "n", 0); },
         {"a", "n", "b"}},
        {"the last moved before the first of two", {"a", "b"},
         [](TOrderMap<int>& m) { m.insert(m.begin(), "b", 0); }, {"b", "a"}},
        {"into an empty map", {}, [](TOrderMap<int>& m) { m.insert(m.end(), "n", 0); }, {"n"}},
        {"emptied and filled again", {"a", "b"},
         [](TOrderMap<int>& m) {
             m.erase("b");
             m.erase("a");
             m["c"] = 0;
         },
         {"c"}},
    };
    for (const auto& c : cases) {
        TOrderMap<int> m;
        for (const auto& key : c.start) m[key] = 1;
        c.step(m);
        EXPECT_EQ(keysOf(m), c.after) << c.what;
        EXPECT_EQ(m.size(), c.after.size()) << c.what;
        m["z"] = 2;
        Keys appended = c.after;
        appended.push_back("z");
        EXPECT_EQ(keysOf(m), appended) << c.what;
        // Moved and swapped maps keep their ends too.
        TOrderMap<int> moved(std::move(m));
        moved["y"] = 3;
        appended.push_back("y");
        EXPECT_EQ(keysOf(moved), appended) << c.what;
        TOrderMap<int> other;
        other.swap(moved);
        other.erase("y");
        other["x"] = 4;
        appended.back() = "x";
        EXPECT_EQ(keysOf(other), appended) << c.what;
        EXPECT_TRUE(moved.empty()) << c.what;
    }
}

TEST(TOrderMap, EqualityIgnoresInsertionOrder)
{
    TOrderMap<int> ab, ba;
    ab["a"] = 1;
    ab["b"] = 2;
    ba["b"] = 2;
    ba["a"] = 1;
    EXPECT_TRUE(ab == ba);
    EXPECT_EQ(keysOf(ab), (Keys{"a", "b"}));
    EXPECT_EQ(keysOf(ba), (Keys{"b", "a"}));

    struct Case { const char* name; void (*change)(TOrderMap<int>&); } cases[] = {
        {"other value", [](TOrderMap<int>& m) { m["a"] = 5; }},
        {"extra key", [](TOrderMap<int>& m) { m["c"] = 0; }},
        {"other key", [](TOrderMap<int>& m) { m.erase("b"); m["B"] = 2; }},
        {"fewer keys", [](TOrderMap<int>& m) { m.erase("a"); }},
    };
    for (const auto& c : cases) {
        TOrderMap<int> changed = ba;
        c.change(changed);
        EXPECT_FALSE(ab == changed) << c.name;
        EXPECT_TRUE(ab != changed) << c.name;
    }
}

TEST(TOrderMap, CopyAndMoveKeepTheSourceOrder)
{
    for (size_t n : kSizes) {
        TOrderMap<std::string> source;
        for (size_t i = n; i-- > 0;) source["k" + std::to_string(i)] = std::to_string(i);
        TOrderMap<std::string> copy(source);
        EXPECT_EQ(keysOf(copy), keysOf(source));
        EXPECT_TRUE(copy == source);
        copy["extra"] = "x";  // the copy is independent
        EXPECT_EQ(source.find("extra"), source.end());

        TOrderMap<std::string> assigned;
        assigned["old"] = "o";
        assigned = source;
        EXPECT_EQ(keysOf(assigned), keysOf(source));
        assigned = assigned;
        EXPECT_EQ(assigned.size(), n);

        TOrderMap<std::string> moved(std::move(copy));
        EXPECT_EQ(moved.size(), n + 1);
        EXPECT_TRUE(copy.empty());
        if (n > 0) {
            EXPECT_EQ(moved.find("k0")->second, "0");
        }
    }
}

// A map emptied by erasing keeps its index; entries copied into it must be
// indexed under their own hash, whether or not the source had an index.
TEST(TOrderMap, CopiesIntoAnEmptiedIndexedMapStayFindable)
{
    for (size_t n : kSizes) {
        TOrderMap<int> source;
        for (size_t i = 0; i < n; ++i) source["k" + std::to_string(i)] = static_cast<int>(i);
        TOrderMap<int> target;
        for (int i = 0; i < 20; ++i) target["old" + std::to_string(i)] = i;
        for (int i = 0; i < 20; ++i) target.erase("old" + std::to_string(i));
        ASSERT_TRUE(target.empty());
        target.insertCopies(source);
        for (size_t i = 0; i < n; ++i) {
            const std::string key = "k" + std::to_string(i);
            ASSERT_NE(target.find(key), target.end()) << n << " " << key;
            EXPECT_EQ(target[key], static_cast<int>(i));
        }
        EXPECT_EQ(target.size(), n);
    }
}

// Entries come from per-thread free lists; a map made on one thread and freed
// on another must leave both threads with sound memory.
TEST(TOrderMap, EntriesMayBeFreedOnAnotherThread)
{
    std::vector<TOrderMap<std::string>*> maps;
    std::thread maker([&maps] {
        for (int m = 0; m < 50; ++m) {
            auto* map = new TOrderMap<std::string>();
            for (int i = 0; i < 100; ++i) (*map)[std::to_string(i)] = std::string(40, static_cast<char>('a' + i % 26));
            maps.push_back(map);
        }
    });
    maker.join();
    std::thread freer([&maps] {
        for (auto* map : maps) delete map;
    });
    freer.join();
    // This thread reuses what it frees itself.
    for (int round = 0; round < 3; ++round) {
        TOrderMap<std::string> map;
        for (int i = 0; i < 1000; ++i) map[std::to_string(i)] = "v";
        EXPECT_EQ(map.size(), 1000u);
        EXPECT_EQ(map.find("999")->second, "v");
    }
}

namespace {

bool poolingIsOn()
{
    size_t cached = 0;
    std::thread probe([&cached] {
        kest::base::NodePool::deallocate(kest::base::NodePool::allocate(16), 16);
        cached = kest::base::NodePool::cachedNodes();
    });
    probe.join();
    return cached > 0;
}

TOrderMap<int>* filledMap(int entries)
{
    auto* map = new TOrderMap<int>();
    for (int i = 0; i < entries; ++i) (*map)["k" + std::to_string(i)] = i;
    return map;
}

// Bytes the program holds from the heap: the sanitizers' allocators do not
// report through mallinfo.
size_t heapInUse()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

pthread_key_t g_mapKey;

struct ThreadLocalMap {
    TOrderMap<int>* map = nullptr;
    ~ThreadLocalMap() { delete map; }
};

} // namespace

// A thread that frees entries keeps them for reuse only while it runs: when it
// ends they go back to the heap, also when the freeing happens in its last
// moments (a thread_local or a pthread key destructor).
TEST(TOrderMap, EntriesFreedByAThreadGoBackWhenTheThreadEnds)
{
    if (!poolingIsOn()) GTEST_SKIP() << "nodes are not pooled in this build";
    ASSERT_EQ(pthread_key_create(&g_mapKey, [](void* map) { delete static_cast<TOrderMap<int>*>(map); }), 0);
    const int kThreads = 32, kEntries = 400;
    struct Case { const char* name; void (*free)(TOrderMap<int>*); } cases[] = {
        {"in the thread's body", [](TOrderMap<int>* map) { delete map; }},
        {"by a thread_local destructor",
         [](TOrderMap<int>* map) {
             static thread_local ThreadLocalMap holder;
             holder.map = map;
         }},
        {"by a pthread key destructor", [](TOrderMap<int>* map) { pthread_setspecific(g_mapKey, map); }},
    };
    for (const auto& c : cases) {
        std::vector<TOrderMap<int>*> maps;
        for (int t = 0; t < kThreads; ++t) maps.push_back(filledMap(kEntries));
        const size_t before = heapInUse();
        for (auto* map : maps) std::thread(c.free, map).join();
        const size_t after = heapInUse();
        const size_t entryBytes = size_t(kThreads) * kEntries * sizeof(TOrderMap<int>::Tuple);
        EXPECT_LT(after + entryBytes / 2, before) << c.name << ": " << before << " -> " << after;
    }
    pthread_key_delete(g_mapKey);
}

TEST(TOrderMap, AThreadKeepsABoundedNumberOfFreeEntries)
{
    if (!poolingIsOn()) GTEST_SKIP() << "nodes are not pooled in this build";
    const size_t kEntries = 100000;
    TOrderMap<int>* map = filledMap(static_cast<int>(kEntries));
    size_t cached = 0;
    std::thread freer([&] {
        delete map;
        cached = kest::base::NodePool::cachedNodes();
    });
    freer.join();
    EXPECT_GT(cached, 0u);
    EXPECT_LT(cached, kEntries / 2);
}
