// libFuzzer entry: the reader of network descriptions, as the simulator and the stack take
// them from a file. Built and run by scripts/fuzz.sh (clang, address and undefined-behaviour
// sanitizers).
#include "fuzz/FuzzEntry.h"
#include "platform/lonstack/sim/SimDescription.h"

namespace {

// Both seeds are whole descriptions that between them cover different branches: the first has an
// interface, variables, memory, files and faults, the second IP-852 members with null settings and
// a router whose far half has its own attachment. The tokens keep their JSON quotes, so each one
// is a complete string in the text.
const kest::fuzz::FuzzInputs& inputs()
{
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid.
    static const kest::fuzz::FuzzInputs value{
        {R"({"segments": {"tp1": {"latencyMs": 1}}, "interfaces": {"LON1": {"segment": "tp1", "xcvrId": 4}},
            "nodes": [{"name": "fcu1", "neuronId": "010203040506", "programId": "9000010203040506",
                       "attach": {"segment": "tp1"}, "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 5}],
                       "nvs": [{"index": 0, "name": "nviTemp", "dir": "in", "len": 2, "value": "0A28"}],
                       "memory": [{"addr": "0x4000", "hex": "0102"}],
                       "files": {"directoryNv": 7, "version": 2, "protocol": true,
                                 "entries": [{"index": 0, "type": 1, "hex": "0102"}]},
                       "faults": [{"code": "0x6A", "do": "silence"}, {"code": "*", "do": "dropPct", "value": 10}]}]})",
         R"({"ip852": {"127.0.0.2:1628": {"members": ["127.0.0.3:1628"], "cs": null, "authKey": null}},
            "simPeers": ["127.0.0.3:1628"], "segments": {"tp1": {}},
            "nodes": [{"name": "rtr", "neuronId": "010203040510", "programId": "8000010101010401",
                       "attach": {"segment": "tp1"}, "router": {"type": 1, "routes": [{"domainIndex": 0, "subnets": [1]}],
                       "far": {"neuronId": "010203040511", "programId": "8000010101010401",
                               "attach": {"ip852": "127.0.0.4:1628"}}}}]})"},
        {"\"nodes\"", "\"neuronId\"", "\"programId\"", "\"attach\"", "\"segment\"", "\"domains\"", "\"nvs\"",
         "\"memory\"", "\"files\"", "\"entries\"", "\"router\"", "\"far\"", "\"faults\"", "\"readOnly\"",
         "\"addresses\"", "\"interfaces\"", "\"xcvrTable\"", "\"servicePin\"", "\"0x\"", "\"len\"", "\"dir\""},
        "{}[]\":, 0123456789ABCDEFx",
    };
    return value;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return kest::fuzz::initialize(inputs()); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The lambda returns an empty string when the text behaved, otherwise a message saying what
    // did not hold.
    return kest::fuzz::check(
        [](std::string_view text) -> std::string {
            // Source, spec and error are new for each input: the test below needs error to start
            // empty, or a reason left from an earlier text would count against this one. Copying
            // by pointer and size keeps zero bytes inside the text.
            lonstack::LtDescriptionSource source;
            source.text.assign(text.data(), text.size());
            lonstack::sim::NetworkSpec spec;
            std::string error;
            // Success with an empty error compares true with true and passes, as does a refusal
            // with a reason (false with false); success with a reason compares true with false and
            // is reported.
            const bool ok = lonstack::sim::readDescription(source, spec, error);
            // A description is taken, or refused with a reason: never both, never neither.
            if (ok != error.empty()) return "result and reason disagree: " + error;
            // What was read into spec is not examined; only the result and the reason are
            // compared.
            return "";
        },
        data, size);
}
