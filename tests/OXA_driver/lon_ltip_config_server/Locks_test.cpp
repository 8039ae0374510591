// The lock classes: who may take them again, who waits, and that the scoped holders give back
// exactly what they took.

#include "OXA_driver/lon_ltip_config_server/CMutex.h"
#include "OXA_driver/lon_ltip_config_server/CSemaphore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Tries the lock on a thread of its own; gives it back as soon as it has it.
class Contender {
public:
    Contender(std::function<void()> take, std::function<void()> give)
        : m_thread([this, take, give] {
              take();
              m_taken.set_value();
              give();
          }),
          m_future(m_taken.get_future())
    {
    }
    ~Contender()
    {
        if (m_thread.joinable()) m_thread.join();
    }

    // A wait that fails only shows that the lock is still held once it has run out.
    bool tookWithin(int ms) { return m_future.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready; }

private:
    std::promise<void> m_taken;
    std::thread m_thread;
    std::future<void> m_future;
};

const int kHeldMs = 50;  // how long a held lock is watched
const int kFreeMs = 5000; // bound of a wait that must succeed

TEST(CMutex, OwnerTakesItAgainAndOthersWaitForTheLastUnlock)
{
    CMutex m;
    m.Lock();
    m.Lock();
    Contender other([&m] { m.Lock(); }, [&m] { m.Unlock(); });
    EXPECT_FALSE(other.tookWithin(kHeldMs));
    m.Unlock();
    EXPECT_FALSE(other.tookWithin(kHeldMs));
    m.Unlock();
    EXPECT_TRUE(other.tookWithin(kFreeMs));
}

TEST(CMutexLock, HoldsWhatItTookUntilItEnds)
{
    CMutex m;
    {
        CMutexLock empty;
        EXPECT_FALSE(empty.IsLocked());
        CMutexLock none(nullptr);
        EXPECT_FALSE(none.IsLocked());
        EXPECT_FALSE(none.Lock(nullptr));
    }
    auto held = std::make_unique<CMutexLock>(&m);
    EXPECT_TRUE(held->IsLocked());
    Contender other([&m] { m.Lock(); }, [&m] { m.Unlock(); });
    EXPECT_FALSE(other.tookWithin(kHeldMs));
    held.reset();
    EXPECT_TRUE(other.tookWithin(kFreeMs));
}

TEST(CMutexLock, LockTakesOnlyTheFirstMutex)
{
    CMutex first;
    CMutex second;
    {
        CMutexLock guard;
        EXPECT_TRUE(guard.Lock(&first));
        EXPECT_FALSE(guard.Lock(&second));
        Contender onSecond([&second] { second.Lock(); }, [&second] { second.Unlock(); });
        EXPECT_TRUE(onSecond.tookWithin(kFreeMs));
    }
    // Released once, and only the mutex it held.
    Contender onFirst([&first] { first.Lock(); }, [&first] { first.Unlock(); });
    EXPECT_TRUE(onFirst.tookWithin(kFreeMs));
}

TEST(LonTalkStackLock, OneLockSerialisesEveryThread)
{
    CMutex& lock = GetLonTalkStackLock();
    EXPECT_EQ(&lock, &GetLonTalkStackLock());
    int counter = 0; // guarded only by the stack lock: a race shows under the thread sanitizer
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&counter] {
            for (int i = 0; i < 1000; ++i) {
                CMutexLock guard;
                guard.Lock(&GetLonTalkStackLock());
                const int seen = counter;
                std::this_thread::yield();
                counter = seen + 1;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(4000, counter);
}

TEST(CSemaphore, OneCountThatAnyThreadGivesBack)
{
    CSemaphore s;
    s.Lock();
    Contender waiting([&s] { s.Lock(); }, [&s] { s.Unlock(); });
    EXPECT_FALSE(waiting.tookWithin(kHeldMs));
    // Released from a thread that did not take it.
    std::thread([&s] { s.Unlock(); }).join();
    EXPECT_TRUE(waiting.tookWithin(kFreeMs));
}

TEST(CSemaphore, ReleasingAFreeSemaphoreAddsNoCount)
{
    CSemaphore s;
    s.Unlock();
    s.Unlock();
    s.Lock();
    Contender second([&s] { s.Lock(); }, [&s] { s.Unlock(); });
    EXPECT_FALSE(second.tookWithin(kHeldMs));
    s.Unlock();
    EXPECT_TRUE(second.tookWithin(kFreeMs));
}

TEST(CLocalLock, HoldsTheSemaphoreForItsScope)
{
    CSemaphore s;
    auto guarded = std::make_unique<CLocalLock>(s);
    Contender other([&s] { s.Lock(); }, [&s] { s.Unlock(); });
    EXPECT_FALSE(other.tookWithin(kHeldMs));
    guarded.reset();
    EXPECT_TRUE(other.tookWithin(kFreeMs));
}

} // namespace
