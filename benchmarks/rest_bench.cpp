// A host's device PUT of about 1 KB: parse the text, evaluate the message and
// build the typed device body, as a connector does for every received message.
// Then the other direction: an outgoing data-point update built and written,
// and the response to a received request.
#include "BenchSupport.h"

#include "kest/base/Logger.h"
#include "kest/base/Uri.h"
#include "kest/json/Value.h"
#include "kest/rest/RestRequest.h"
#include "kest/schema/Device.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

// Builds the message by concatenation. The loop fills fbs with the entries f0 and f1, and the
// closing "}}}" ends the fb object, the body and the message, in that order. A field added inside
// the blocks must keep this brace count, or the parse in BM_DevicePut fails.
std::string devicePut()
{
    std::string fbs;
    for (int f = 0; f < 2; ++f) {
        const std::string n = std::to_string(f);
        // A comma goes before each block but the first, since JSON allows no trailing comma.
        if (f) fbs += ",";
        fbs += R"("f)" + n + R"(":{"meta":{"type":"/~/type/fb/LON/SFPTnodeObject","label":"Node object )" + n +
               R"(","handle":)" + n + R"(,"tag":{"hvac":true}},"dp":{)" +
               R"("nviRequest":{"dat":{"value":{"object_id":0,"object_request":"RQ_NORMAL"},"valueType":"raw"},)" +
               R"("cfg":{"type":"dp","direction":"in","handle":1,"length":3}},)" +
               R"("nvoStatus":{"dat":{"value":{"object_id":0,"invalid_id":false,"report_mask":true}},)" +
               R"("cfg":{"type":"dp","direction":"out","handle":2,"length":4}}}})";
    }
    return R"({"method":"PUT","url":"/~/dev1","msgID":4711,)"
           R"("headers":{"X-discriminator":"standard","X-kest":{"maxAge":30}},)"
           R"("body":{"meta":{"type":"/~/type/dev/LON/Kest/x1","id":1,"label":"Room controller 1.07",)"
           R"("description":"Heating and ventilation, floor 1","tag":{"floor":{"1":true},"hvac":true},)"
           R"("status":{"dirty":true},"enabled":true,"handle":17,"programId":"9FFFFF0500000001",)"
           R"("uniqueId":"0500000123AB","location":"Floor 1 / Room 07"},)"
           R"("fb":{)" +
           fbs + "}}}";
}

void BM_DevicePut(benchmark::State& state)
{
    // The level is a static of Logger and outlasts this benchmark, so each benchmark here sets it
    // itself and does not depend on the order of runs.
    kest::base::Logger::_logLevel = kest::base::Logger::WARN;
    const std::string text = devicePut();
    for (auto _ : state) {
        // A new request per round makes its construction and destruction part of the measured
        // time, and no round starts from an already filled message.
        kest::rest::RestRequest r;
        bool ok = r.parse(text, false);
        // A successful parse alone does not show which body type was built. The cast makes sure
        // that the timed work ended in a Device.
        if (!ok || !dynamic_cast<const kest::schema::Device*>(r.getBodyAsSchemaObj())) {
            state.SkipWithError("the device PUT did not give a device body");
            break;
        }
        benchmark::DoNotOptimize(r.getBodyAsSchemaObj());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["text_bytes"] = double(text.size());
}

// The value part of a data-point update, as a driver sends it.
kest::json::Value updateBody()
{
    kest::json::Value body;
    body["value"]["temperature"] = 21.5;
    body["value"]["state"] = true;
    body["status"]["online"] = true;
    body["lastUpdate"] = "2026-01-02T11:30:15.250+01:00";
    return body;
}

void BM_OutgoingUpdate(benchmark::State& state)
{
    kest::base::Logger::_logLevel = kest::base::Logger::WARN;
    // The address and the body are made once, outside the loop, so the rounds time only the
    // message built around them and its writing.
    const kest::base::Uri uri("/~/dev/lon/net/1/dev/17/fb/3/dp/nvoTemp/dat");
    const kest::json::Value body = updateBody();
    size_t bytes = 0;
    for (auto _ : state) {
        kest::rest::RestRequest message;
        message.setMethod(kest::rest::PUT);
        message.setUri(uri);
        message.generateMsgId();
        message.setBody(body);
        std::string text = message.toString();
        // Overwritten in each round, so the counter shows the length of the last text, not a sum.
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["text_bytes"] = static_cast<double>(bytes);
}

void BM_Response(benchmark::State& state)
{
    kest::base::Logger::_logLevel = kest::base::Logger::WARN;
    const std::string get = R"({"method":"GET","url":"/~/dev/lon/net/1/dev/17/fb/3/dp/nvoTemp/dat","msgID":4711,)"
                            R"("reqID":4711,"headers":{"X-discriminator":"standard"}})";
    kest::rest::RestRequest request;
    // Without a parsed request there is nothing to answer, and abort ends the whole program, not
    // just this benchmark.
    if (!request.parse(get, false)) std::abort();
    const kest::json::Value body = updateBody();
    size_t bytes = 0;
    for (auto _ : state) {
        // One parsed request serves all rounds. The loop owns the returned response and must
        // delete it, or each round would leak one.
        kest::rest::RestRequest* response = request.createResponse();
        response->setHttpStatus(200);
        response->setBody(body);
        std::string text = response->toString();
        bytes = text.size();
        // The text is a string of its own and outlives the response. The deletion counts towards
        // the measured time.
        delete response;
        benchmark::DoNotOptimize(text);
    }
    state.counters["text_bytes"] = static_cast<double>(bytes);
}

} // namespace

KEST_BENCH(BM_DevicePut)->Unit(benchmark::kMicrosecond);
KEST_BENCH(BM_OutgoingUpdate)->Unit(benchmark::kMicrosecond);
KEST_BENCH(BM_Response)->Unit(benchmark::kMicrosecond);
