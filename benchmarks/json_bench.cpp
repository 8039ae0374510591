// Parse and write of a REST message (about 1 KB) and of a generated device
// document (about 300 KB), side by side with RapidJSON (default and
// full-precision numbers) and simdjson's DOM parser when present.
//
// Fairness: the allocator keeps what it frees (trim threshold and top pad set
// before anything runs), so no parser pays for page faults that another's
// cached memory avoids. The "cold" cases parse on a new thread, whose node
// pool and allocator cache are empty, the "warm" ones on the benchmark thread.
//
// KEST_BENCH_ITERATIONS=N fixes the iteration count of every case, for
// instruction counts under callgrind: each case's work is one non-inlined
// function (oneKestParse, oneRapidParse ...) to collect with --toggle-collect.
//
// The "cross-thread" cases parse on the benchmark thread and free on another, as the
// runner does with every request (parsed on the MQTT thread, freed on the driver's).
#include "BenchSupport.h"

#include "kest/json/Parser.h"
#include "kest/json/Value.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#ifdef KEST_HAVE_RAPIDJSON
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#endif

#ifdef KEST_HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace {

std::string restMessage()
{
    std::string text =
        R"({"method":"PUT","url":"/~/dev/lon/net/1/dev/17/fb/3/dp/nvoTemp","msgID":4711,"reqID":4710,"Status":200,)"
        R"("query":{"depth":"1","filter":"all"},"queryString":"depth=1&filter=all",)"
        R"("headers":{"X-discriminator":"d-7f3a","X-kest":"origin=host,prio=2"},)"
        R"("body":{"meta":{"type":"/~/type/dp","id":"17.3.5","name":"nvoTemp","rev":12,)"
        R"("created":"2026-01-01T10:00:00.000+01:00","modified":"2026-01-02T11:30:15.250+01:00"},)"
        R"("value":{"temperature":21.5,"humidity":48.25,"state":true,"mode":"comfort"},)"
        R"("unit":"°C","cfg":{"min":-40.0,"max":85.0,"step":0.01,"heartbeat":300,"throttle":5,)"
        R"("flags":[true,false,true,null],"tags":["room","floor-2","east wing","sensor"]},)"
        R"("alias":[{"name":"t1","index":0},{"name":"t2","index":1},{"name":"t3","index":2}],)"
        R"("description":"Room temperature of the east wing meeting room, second floor \"B\""}})";
    for (int i = 0; text.size() < 1024; ++i)
        text.insert(text.size() - 2, ",\"pad" + std::to_string(i) + "\":\"xxxxxxxxxxxxxxxx\"");
    return text;
}

std::string deviceDocument()
{
    kest::json::Value doc;
    auto& meta = doc["meta"];
    meta["type"] = "/~/type/dev";
    meta["id"] = "lon.net1.dev17";
    meta["progId"] = "90:00:01:0A:05:04:04:01";
    meta["address"] = "192.168.1.17";
    int dpCount = 0;
    for (int f = 0; f < 142; ++f) {
        auto& fb = doc["fb"]["fb" + std::to_string(f)];
        fb["name"] = "Controller " + std::to_string(f);
        fb["type"] = "/~/type/fb/" + std::to_string(8000 + f);
        for (int d = 0; d < 12; ++d, ++dpCount) {
            auto& dp = fb["dp"]["nv" + std::to_string(d)];
            dp["name"] = "nvoValue" + std::to_string(dpCount);
            dp["direction"] = d % 2 == 0 ? "out" : "in";
            dp["value"] = 20.0 + dpCount * 0.125;
            dp["raw"] = dpCount * 37;
            dp["valid"] = d % 3 != 0;
            dp["unit"] = "°C";
            auto& cfg = dp["cfg"];
            cfg["min"] = -40.0;
            cfg["max"] = 85.5;
            cfg["heartbeat"] = 60 + d;
            cfg["tags"].append(kest::json::Value("hvac"));
            cfg["tags"].append(kest::json::Value("zone-" + std::to_string(f % 7)));
        }
    }
    return doc.stringify();
}

const std::string& text(int64_t which)
{
    static const std::string rest = restMessage();
    static const std::string device = deviceDocument();
    return which == 0 ? rest : device;
}

void setBytes(benchmark::State& state, const std::string& t)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(t.size()));
}

// Runs one on a new thread per iteration and times only its body there.
template <class Body>
void onNewThreads(benchmark::State& state, Body body)
{
    for (auto _ : state) {
        double seconds = 0;
        std::thread worker([&] {
            const auto begin = std::chrono::steady_clock::now();
            body();
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        });
        worker.join();
        state.SetIterationTime(seconds);
    }
}

// A thread that runs one job at a time for the benchmark thread and returns when it is done.
class OtherThread {
public:
    OtherThread() : _thread([this] { loop(); }) {}
    ~OtherThread()
    {
        run(nullptr);
        _thread.join();
    }
    // A null job ends the thread.
    void run(std::function<void()> job)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _job = std::move(job);
        _pending = true;
        _changed.notify_all();
        _changed.wait(lock, [this] { return !_pending; });
    }

private:
    void loop()
    {
        for (;;) {
            std::unique_lock<std::mutex> lock(_mutex);
            _changed.wait(lock, [this] { return _pending; });
            if (!_job) {
                _pending = false;
                _changed.notify_all();
                return;
            }
            _job();
            _pending = false;
            _changed.notify_all();
        }
    }

    std::mutex _mutex;
    std::condition_variable _changed;
    std::function<void()> _job;
    bool _pending = false;
    std::thread _thread;
};

// Runs of a cross-thread case before it is timed: enough for the freeing thread's cache
// to fill, so that what is measured (and counted under callgrind, where two runs of a few
// iterations are compared) is the steady flow, not its start.
size_t warmUps(const std::string& t)
{
    return std::max<size_t>(3, (size_t(8) << 20) / t.size());
}

// ---- ours

__attribute__((noinline)) bool oneKestParse(const std::string& t)
{
    kest::json::Value v;
    kest::json::Parser parser(&v);
    const bool ok = parser.parse(t) == kest::json::Parser::Done;
    benchmark::DoNotOptimize(v);
    return ok;
}

__attribute__((noinline)) bool oneKestStreamParse(const std::string& t)
{
    std::istringstream in(t);
    kest::json::Value v;
    kest::json::Parser parser(&v);
    const bool ok = parser.parse(in) == kest::json::Parser::Done;
    benchmark::DoNotOptimize(v);
    return ok;
}

__attribute__((noinline)) kest::json::Value* oneKestParseKept(const std::string& t)
{
    auto* v = new kest::json::Value();
    kest::json::Parser parser(v);
    if (parser.parse(t) != kest::json::Parser::Done) {
        delete v;
        return nullptr;
    }
    return v;
}

__attribute__((noinline)) void oneKestRelease(kest::json::Value* v)
{
    delete v;
}

__attribute__((noinline)) size_t oneKestWrite(const kest::json::Value& v, uint16_t indentation)
{
    std::string out = v.stringify(indentation);
    benchmark::DoNotOptimize(out);
    return out.size();
}

void KestParse(benchmark::State& state)
{
    const std::string& t = text(state.range(0));
    for (auto _ : state)
        if (!oneKestParse(t)) state.SkipWithError("parse failed");
    setBytes(state, t);
}

void KestParseCold(benchmark::State& state)
{
    const std::string& t = text(state.range(0));
    onNewThreads(state, [&t] { oneKestParse(t); });
    setBytes(state, t);
}

void KestParseCrossThread(benchmark::State& state)
{
    const std::string& t = text(state.range(0));
    OtherThread freer;
    for (size_t i = warmUps(t); i > 0; --i) {
        kest::json::Value* v = oneKestParseKept(t);
        freer.run([v] { oneKestRelease(v); });
    }
    for (auto _ : state) {
        kest::json::Value* v = oneKestParseKept(t);
        if (!v) state.SkipWithError("parse failed");
        freer.run([v] { oneKestRelease(v); });
    }
    setBytes(state, t);
}

void KestParseStream(benchmark::State& state)
{
    const std::string& t = text(state.range(0));
    for (auto _ : state)
        if (!oneKestStreamParse(t)) state.SkipWithError("parse failed");
    setBytes(state, t);
}

void kestWrite(benchmark::State& state, uint16_t indentation)
{
    const std::string& t = text(state.range(0));
    kest::json::Value v;
    kest::json::Parser parser(&v);
    parser.parse(t);
    if (v.stringify() != t) state.SkipWithError("round trip differs");
    for (auto _ : state) oneKestWrite(v, indentation);
    setBytes(state, t);
}

void KestWrite(benchmark::State& state)
{
    kestWrite(state, 0);
}

void KestWriteIndented(benchmark::State& state)
{
    kestWrite(state, 3);
}

// 64 KB of "[----...": tokens that only look like numbers. The stream parse reads each
// in one step, as the text parse does, not by a scan to the end of its window.
const std::string& minusRun()
{
    static const std::string run = "[" + std::string(64 * 1024, '-');
    return run;
}

void KestParseMinusRun(benchmark::State& state)
{
    const std::string& t = minusRun();
    for (auto _ : state) oneKestParse(t);
    setBytes(state, t);
}

void KestParseStreamMinusRun(benchmark::State& state)
{
    const std::string& t = minusRun();
    for (auto _ : state) oneKestStreamParse(t);
    setBytes(state, t);
}

// Copy, comparison and release of a whole document: work lists take what lies deeper
// than the recursion goes, which a document never reaches.
__attribute__((noinline)) bool oneKestCopy(const kest::json::Value& v)
{
    const kest::json::Value copy(v);
    return copy == v;
}

void KestCopy(benchmark::State& state)
{
    const std::string& t = text(state.range(0));
    kest::json::Value v;
    kest::json::Parser parser(&v);
    parser.parse(t);
    for (auto _ : state)
        if (!oneKestCopy(v)) state.SkipWithError("copy differs");
    setBytes(state, t);
}

KEST_BENCH(KestParse)->Arg(0)->Arg(1)->ArgName("device");
KEST_BENCH(KestParseMinusRun);
KEST_BENCH(KestParseStreamMinusRun);
KEST_BENCH(KestCopy)->Arg(0)->Arg(1)->ArgName("device");
KEST_BENCH(KestParseCold)->Arg(0)->Arg(1)->ArgName("device")->UseManualTime();
KEST_BENCH(KestParseCrossThread)->Arg(0)->Arg(1)->ArgName("device")->UseRealTime();
KEST_BENCH(KestParseStream)->Arg(0)->Arg(1)->ArgName("device");
KEST_BENCH(KestWrite)->Arg(0)->Arg(1)->ArgName("device");
KEST_BENCH(KestWriteIndented)->Arg(0)->Arg(1)->ArgName("device");

// ---- RapidJSON

#ifdef KEST_HAVE_RAPIDJSON
template <unsigned Flags>
__attribute__((noinline)) bool oneRapidParse(const std::string& t)
{
    rapidjson::Document d;
    d.Parse<Flags>(t.c_str(), t.size());
    benchmark::DoNotOptimize(d);
    return !d.HasParseError();
}

__attribute__((noinline)) rapidjson::Document* oneRapidParseKept(const std::string& t)
{
    auto* d = new rapidjson::Document();
    d->Parse<rapidjson::kParseFullPrecisionFlag>(t.c_str(), t.size());
    if (d->HasParseError()) {
        delete d;
        return nullptr;
    }
    return d;
}

__attribute__((noinline)) void oneRapidRelease(rapidjson::Document* d)
{
    delete d;
}

template <class Writer>
__attribute__((noinline)) size_t oneRapidWrite(const rapidjson::Document& d)
{
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    d.Accept(writer);
    benchmark::DoNotOptimize(buffer.GetString());
    return buffer.GetSize();
}

template <unsigned Flags>
void rapidParse(benchmark::State& state)
{
    const std::string& t = text(state.range(0));
    for (auto _ : state)
        if (!oneRapidParse<Flags>(t)) state.SkipWithError("parse failed");
    setBytes(state, t);
}

void RapidParse(benchmark::State& state)
{
    rapidParse<rapidjson::kParseDefaultFlags>(state);
}

void RapidParseFull(benchmark::State& state)
{
    rapidParse<rapidjson::kParseFullPrecisionFlag>(state);
}

void RapidParseFullCold(benchmark::State& state)
{
    const std::string& t = text(state.range(0));
    onNewThreads(state, [&t] { oneRapidParse<rapidjson::kParseFullPrecisionFlag>(t); });
    setBytes(state, t);
}

void RapidParseCrossThread(benchmark::State& state)
{
    const std::string& t = text(state.range(0));
    OtherThread freer;
    for (size_t i = warmUps(t); i > 0; --i) {
        rapidjson::Document* d = oneRapidParseKept(t);
        freer.run([d] { oneRapidRelease(d); });
    }
    for (auto _ : state) {
        rapidjson::Document* d = oneRapidParseKept(t);
        if (!d) state.SkipWithError("parse failed");
        freer.run([d] { oneRapidRelease(d); });
    }
    setBytes(state, t);
}

template <class Writer>
void rapidWrite(benchmark::State& state)
{
    const std::string& t = text(state.range(0));
    rapidjson::Document d;
    d.Parse<rapidjson::kParseFullPrecisionFlag>(t.c_str(), t.size());
    for (auto _ : state) oneRapidWrite<Writer>(d);
    setBytes(state, t);
}

void RapidWrite(benchmark::State& state)
{
    rapidWrite<rapidjson::Writer<rapidjson::StringBuffer>>(state);
}

void RapidWriteIndented(benchmark::State& state)
{
    rapidWrite<rapidjson::PrettyWriter<rapidjson::StringBuffer>>(state);
}

KEST_BENCH(RapidParse)->Arg(0)->Arg(1)->ArgName("device");
KEST_BENCH(RapidParseFull)->Arg(0)->Arg(1)->ArgName("device");
KEST_BENCH(RapidParseFullCold)->Arg(0)->Arg(1)->ArgName("device")->UseManualTime();
KEST_BENCH(RapidParseCrossThread)->Arg(0)->Arg(1)->ArgName("device")->UseRealTime();
KEST_BENCH(RapidWrite)->Arg(0)->Arg(1)->ArgName("device");
KEST_BENCH(RapidWriteIndented)->Arg(0)->Arg(1)->ArgName("device");
#endif

// ---- simdjson, its parser kept between documents as it is meant to be used

#ifdef KEST_HAVE_SIMDJSON
__attribute__((noinline)) bool oneSimdParse(simdjson::dom::parser& parser, const simdjson::padded_string& t)
{
    simdjson::dom::element root;
    const bool ok = parser.parse(t).get(root) == simdjson::SUCCESS;
    benchmark::DoNotOptimize(root);
    return ok;
}

void SimdParse(benchmark::State& state)
{
    const std::string& t = text(state.range(0));
    const simdjson::padded_string padded(t);
    simdjson::dom::parser parser;
    for (auto _ : state)
        if (!oneSimdParse(parser, padded)) state.SkipWithError("parse failed");
    setBytes(state, t);
}

KEST_BENCH(SimdParse)->Arg(0)->Arg(1)->ArgName("device");
#endif

} // namespace
