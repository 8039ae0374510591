// Host-given URIs and values at their worst: a URI made of "%2F" escapes against one of as many
// plain segments (every host "url" is unescaped), and the comparison of a deeply nested value
// with its copy.
#include "kest/base/Uri.h"
#include "kest/json/Value.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string repeated(const std::string& part, int64_t n)
{
    std::string text = "/";
    text.reserve(static_cast<size_t>(n) * part.size() + 1);
    for (int64_t i = 0; i < n; ++i) text += part;
    return text;
}

// A URI of n copies of `part`: "%2F" makes one segment of escapes, the reference "a/" as many
// plain segments.
void BM_Uri(benchmark::State& state, const char* part)
{
    const std::string text = repeated(part, state.range(0));
    for (auto _ : state) {
        kest::base::Uri uri(text);
        benchmark::DoNotOptimize(uri.getParts().data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_DeepValueCompare(benchmark::State& state)
{
    kest::json::Value deep(1);
    for (int64_t depth = 0; depth < state.range(0); ++depth) {
        kest::json::Value outer;
        outer.append(deep);
        outer.append(kest::json::Value(0));
        deep = outer;
    }
    const kest::json::Value copy(deep);
    for (auto _ : state) benchmark::DoNotOptimize(deep < copy);
}

} // namespace

BENCHMARK_CAPTURE(BM_Uri, escapes, "%2F")->Arg(300000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Uri, plainSegments, "a/")->Arg(300000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeepValueCompare)->Arg(20)->Arg(26)->Unit(benchmark::kMicrosecond);
