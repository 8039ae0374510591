// The end of a process with timers still firing into strands: the timer
// thread stops before the worker pool goes, whichever of the two was made
// first, so nothing posts to a pool that is gone. In a child process, which
// ends with exit() while hundreds of timers are due.
#include "platform/lonstack/engine/Strand.h"
#include "platform/lonstack/platform/LtPlatform.h"
#include "platform/lonstack/platform/TimerService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace lonstack;

// Timers made before any strand runs (the timer service first), each
// posting to a strand that stays open, then the end of the process.
[[noreturn]] void exitWhileTimersFire(bool poolFirst)
{
    static std::shared_ptr<Strand> strand = Strand::create("at exit");
    static std::atomic<int> ran{0};
    if (poolFirst) strand->post([] { ++ran; });
    const uint64_t now = LtPlatform::getClock().monotonicMs();
    for (int i = 0; i < 2000; ++i)
        TimerService::instance().schedule(now + static_cast<uint64_t>(i % 3), [] {
            strand->post([] { ++ran; });
        });
    while (ran.load() < 10) std::this_thread::yield();
    std::exit(0);
}

TEST(PoolAtExit, aProcessEndsCleanlyWithTimersStillPostingToStrands)
{
    for (bool poolFirst : {false, true}) {
        SCOPED_TRACE(poolFirst ? "the pool made first" : "the timer service made first");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) exitWhileTimersFire(poolFirst);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "a sanitizer found the end of the process unsafe";
    }
}

} // namespace
