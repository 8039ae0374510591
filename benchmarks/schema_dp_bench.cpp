// The hot path of every bus value: one Dat update read, compared with the held
// value and written back; and a device-sized function-block map (50 blocks of
// 20 data points) read, compared and written. Allocations are counted per
// iteration through the global operator new.
#include "kest/base/JsonSchema.h"
#include "kest/base/TJsonMap.h"
#include "kest/json/Converter.h"
#include "kest/json/Value.h"
#include "kest/schema/fragment/DeviceFb.h"
#include "kest/schema/fragment/dp/Dat.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

namespace {
// Counts calls, not live memory: the delete operators never lower it. It is constant-initialized,
// so allocations made by static constructors before main already find a valid counter. It is
// shared by all threads, so a difference of two readings also includes what other threads
// allocated in between.
std::atomic<size_t> gAllocations{0};
} // namespace

// The pair below is malloc/free on purpose; the inlined pairing check cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size)
{
    // Relaxed order is enough because no other data is published through the counter.
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    // malloc may return null for size 0, which would look like exhausted memory here, while
    // operator new must return a non-null pointer. A request for 0 bytes therefore takes 1.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
// The compiler may call the sized or the unsized form, so both are replaced and both must release
// with free, to match the malloc above.
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using kest::base::JsonParsingStack;
using kest::json::Value;
using kest::schema::fragment::DeviceFb;
using kest::schema::fragment::dp::Dat;

Value parse(const std::string& text)
{
    Value v;
    if (!kest::json::Converter().convertToJson(text, v)) std::abort();
    return v;
}

// About 100 bytes, as a bus update arrives.
const char* const kDatUpdate = R"({"status":{"online":true},"rawStatus":0,)"
                               R"("lastUpdate":"2024-05-01T10:00:01.123Z","value":{"temp":21.5}})";

// The update is parsed once beforehand, so text parsing is not in the figures. The object incoming
// is reused: from the second round on, the read goes into an already filled Dat, which is then
// compared with one read from the same update.
void BM_DatReadCompareWrite(benchmark::State& state)
{
    const Value update = parse(kDatUpdate);
    Dat held;
    JsonParsingStack first;
    held.fromJson(update, first);
    Dat incoming;
    size_t allocations = 0;
    for (auto _ : state) {
        const size_t before = gAllocations.load(std::memory_order_relaxed);
        JsonParsingStack s;
        bool ok = incoming.fromJson(update, s);
        bool same = incoming.equals(held);
        Value out;
        incoming.toJson(out);
        // The window covers the parsing stack, the read, the compare and the write. The counter is
        // read before the DoNotOptimize calls and before out is destroyed.
        allocations += gAllocations.load(std::memory_order_relaxed) - before;
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(same);
        benchmark::DoNotOptimize(out);
    }
    state.counters["bytes"] = static_cast<double>(std::string(kDatUpdate).size());
    // Already divided by the rounds, so the counter needs no averaging flag: 1200 allocations in
    // 100 rounds show as 12.
    state.counters["allocs/iter"] = benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_DatReadCompareWrite);

// The same with the text parsed and the result rendered, as it crosses a connector.
void BM_DatTextRoundTrip(benchmark::State& state)
{
    const std::string text = kDatUpdate;
    const Value update = parse(text);
    Dat held;
    JsonParsingStack first;
    held.fromJson(update, first);
    Dat incoming;
    for (auto _ : state) {
        Value in;
        // Conversion is inside the loop here, unlike in BM_DatReadCompareWrite. The same text has
        // already passed parse() above, which aborts if it does not convert.
        kest::json::Converter().convertToJson(text, in);
        JsonParsingStack s;
        incoming.fromJson(in, s);
        bool same = incoming.equals(held);
        std::string out = incoming.stringify();
        benchmark::DoNotOptimize(same);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_DatTextRoundTrip);

std::string makeDp(int fb, int dp)
{
    // The number serves as both value and label and is unique while a block has at most 100
    // points: block 3, point 14 gives 314.
    const std::string n = std::to_string(fb * 100 + dp);
    // Every fifth point is of the cpCfg type: with 20 points these are 4, 9, 14 and 19, and the
    // other 16 are dpCfg.
    const bool cp = dp % 5 == 4;
    std::string text = R"({"dat":{"status":{"online":true},"lastUpdate":"2024-05-01T10:00:01Z","value":)" + n +
                       R"(},"cfg":{"type":")" + std::string(cp ? "/~/type/cpCfg" : "/~/type/dpCfg") +
                       R"(","valueType":"/~/type/nv/SNVT_temp_p","label":"point )" + n +
                       R"(","tag":{"hvac":true},"forward":{},"lastUpdate":"","direction":"out","handle":)" +
                       std::to_string(dp) + R"(,"length":2,"address":)" + std::to_string(dp) +
                       R"(,"pollRate":0.5,"dynamicType":"static")";
    // The two types differ in their last fields. The brace in either ending closes cfg, and the
    // one added on return closes the whole point.
    text += cp ? R"(,"persistent":true})" : R"(,"propagationHeartbeat":60.0,"propagationThreshold":0.1})";
    return text + "}";
}

std::string makeFbMap(int blocks, int points)
{
    std::string text = "{";
    for (int fb = 0; fb < blocks; ++fb) {
        if (fb) text += ",";
        text += R"("fb)" + std::to_string(fb) + R"(":{"meta":{"type":"/~/type/fb","label":"block )" +
                std::to_string(fb) + R"(","tag":{},"handle":)" + std::to_string(fb) +
                R"(,"lastUpdate":""},"dp":{)";
        for (int dp = 0; dp < points; ++dp) {
            if (dp) text += ",";
            text += R"("dp)" + std::to_string(dp) + R"(":)" + makeDp(fb, dp);
        }
        // Closes the dp object and then the block. The brace on return closes the map, so 0 blocks
        // give "{}".
        text += "}}";
    }
    return text + "}";
}

void BM_FbMapReadCompareWrite(benchmark::State& state)
{
    const std::string text = makeFbMap(50, 20);
    const Value source = parse(text);
    kest::base::TJsonMap<DeviceFb> held;
    JsonParsingStack first;
    if (!held.fromJson(source, first)) std::abort();
    for (auto _ : state) {
        // A new map per round, unlike the reused Dat above, so building and destroying all 50 x 20
        // = 1000 points is part of the time.
        kest::base::TJsonMap<DeviceFb> map;
        JsonParsingStack s;
        bool ok = map.fromJson(source, s);
        bool same = map.equals(held);
        Value out;
        map.toJson(out);
        // Both maps come from the same source, so a difference means that reading or comparing
        // went wrong, and the timing would be worthless.
        if (!ok || !same) state.SkipWithError("read or compare failed");
        benchmark::DoNotOptimize(out);
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_FbMapReadCompareWrite)->Unit(benchmark::kMillisecond);

} // namespace
