// Parse and compact write of a REST message (about 1 KB) and of a generated
// device document (about 300 KB), side by side with RapidJSON when present.
#include "kest/json/Parser.h"
#include "kest/json/Value.h"

#include <benchmark/benchmark.h>

#include <string>

#ifdef KEST_HAVE_RAPIDJSON
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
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

const std::string& text(int which)
{
    static const std::string rest = restMessage();
    static const std::string device = deviceDocument();
    return which == 0 ? rest : device;
}

void KestParse(benchmark::State& state)
{
    const std::string& t = text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        kest::json::Value v;
        kest::json::Parser parser(&v);
        if (parser.parse(t) != kest::json::Parser::Done) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(t.size()));
}

void KestWrite(benchmark::State& state)
{
    const std::string& t = text(static_cast<int>(state.range(0)));
    kest::json::Value v;
    kest::json::Parser parser(&v);
    parser.parse(t);
    if (v.stringify() != t) state.SkipWithError("round trip differs");
    for (auto _ : state) {
        std::string out = v.stringify(0);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(t.size()));
}

BENCHMARK(KestParse)->Arg(0)->Arg(1)->ArgName("device");
BENCHMARK(KestWrite)->Arg(0)->Arg(1)->ArgName("device");

#ifdef KEST_HAVE_RAPIDJSON
void RapidParse(benchmark::State& state)
{
    const std::string& t = text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse(t.c_str(), t.size());
        if (d.HasParseError()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(t.size()));
}

void RapidWrite(benchmark::State& state)
{
    const std::string& t = text(static_cast<int>(state.range(0)));
    rapidjson::Document d;
    d.Parse(t.c_str(), t.size());
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        d.Accept(writer);
        benchmark::DoNotOptimize(buffer.GetString());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(t.size()));
}

BENCHMARK(RapidParse)->Arg(0)->Arg(1)->ArgName("device");
BENCHMARK(RapidWrite)->Arg(0)->Arg(1)->ArgName("device");
#endif

} // namespace
