// The logger on the hot path: a line below the level costs one comparison at
// the call site (the guard every caller writes) or one call; a written line,
// from one and from several threads, goes to the null device here.
#include "BenchSupport.h"

#include "kest/base/Logger.h"

#include <benchmark/benchmark.h>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

using kest::base::Logger;

namespace {

// Sends the process's standard output to the null device while it lives;
// the benchmark's own report is written after the run, when it is back.
class QuietOutput {
public:
    QuietOutput()
    {
        std::fflush(stdout);
        _saved = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            close(null);
        }
    }
    ~QuietOutput()
    {
        std::fflush(stdout);
        if (_saved >= 0) {
            dup2(_saved, STDOUT_FILENO);
            close(_saved);
        }
    }
    QuietOutput(const QuietOutput&) = delete;
    QuietOutput& operator=(const QuietOutput&) = delete;

private:
    int _saved = -1;
};

void BM_LogDroppedGuarded(benchmark::State& state)
{
    Logger::_logLevel = Logger::WARN;
    int64_t i = 0;
    for (auto _ : state) {
        if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[bench] dropped line %lld\n", static_cast<long long>(i));
        benchmark::DoNotOptimize(++i);
    }
}

void BM_LogDroppedCall(benchmark::State& state)
{
    Logger::_logLevel = Logger::WARN;
    int64_t i = 0;
    for (auto _ : state) {
        Logger::debug("[bench] dropped line %lld\n", static_cast<long long>(i));
        benchmark::DoNotOptimize(++i);
    }
}

QuietOutput* g_quiet = nullptr;

void BM_LogWritten(benchmark::State& state)
{
    if (state.thread_index() == 0) {
        Logger::_logLevel = Logger::INFO;
        g_quiet = new QuietOutput();
    }
    int64_t i = 0;
    for (auto _ : state) Logger::info("[bench] written line %lld of thread %d\n", static_cast<long long>(++i), state.thread_index());
    if (state.thread_index() == 0) {
        delete g_quiet;
        g_quiet = nullptr;
        Logger::_logLevel = Logger::WARN;
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

KEST_BENCH(BM_LogDroppedGuarded);
KEST_BENCH(BM_LogDroppedCall);
KEST_BENCH(BM_LogWritten)->Threads(1)->Threads(4)->UseRealTime();
