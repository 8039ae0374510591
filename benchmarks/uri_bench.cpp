// Every request names its target by URI: parse a typical data-point URI and
// one with escaped parts, and write one back.
#include "BenchSupport.h"

#include "kest/base/Uri.h"

#include <benchmark/benchmark.h>

#include <string>

using kest::base::Uri;

namespace {

const char* const kUris[] = {
    "/~/dev/lon/net/1/dev/17/fb/3/dp/nvoTemp/dat",
    "/~/dev/lon/net/1/dev/17/fb/Room%2FNorth%25/dp/nvo%20Value/cfg",
};

void BM_UriParse(benchmark::State& state)
{
    const std::string text = kUris[state.range(0)];
    for (auto _ : state) {
        Uri uri;
        const bool ok = uri.parse(text);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(uri);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_UriToString(benchmark::State& state)
{
    const Uri uri(kUris[state.range(0)]);
    for (auto _ : state) {
        std::string text = uri.toString();
        benchmark::DoNotOptimize(text);
    }
}

} // namespace

KEST_BENCH(BM_UriParse)->Arg(0)->Arg(1)->ArgName("escaped");
KEST_BENCH(BM_UriToString)->Arg(0)->Arg(1)->ArgName("escaped");
