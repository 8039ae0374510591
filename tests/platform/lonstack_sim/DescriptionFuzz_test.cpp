// Seeded mutation of network descriptions: the reader accepts or refuses with
// a reason, never both and never neither, and what it accepts starts and stops.
#include "platform/lonstack_sim/SimTestFixture.h"

#include "kest/json/Parser.h"
#include "kest/json/Value.h"

#include <cstring>
#include <random>

using namespace lonstack_test;

namespace {

using kest::json::Value;

// Each seed must be valid JSON, since the test parses it before changing its tree. The long one
// spreads over many keys, nested objects and lists, so that mutations reach the checks deep inside
// a node and not just those at the top.
const char* const kSeeds[] = {
    kTp1,
    R"({"localAddress": "127.0.0.10", "allowUnverifiedForms": false,
        "xcvrTable": [{"id": 200, "name": "SIM/200", "commParams": "000102030405060708090A0B0C0D0E0F"}],
        "segments": {"tp1": {"latencyMs": 1, "lossPct": 0, "duplicatePct": 0, "down": false}},
        "interfaces": {"LON1": {"segment": "tp1", "xcvrId": 4, "startError": 0, "linkOpen": true, "selfTest": 1}},
        "ip852": {"127.0.0.2:1628": {"members": ["127.0.0.3:1628"], "cs": null, "authKey": null}},
        "simPeers": ["127.0.0.3:1628"],
        "nodes": [{
            "name": "fcu1", "neuronId": "010203040506", "programId": "9000010203040506", "attach": {"segment": "tp1"},
            "state": 2, "selected": false, "model": 36, "version": 19, "fullVersion": [19, 0, 0, 1, 2],
            "nmVersion": {"version": 2, "caps": 64}, "channelId": 3, "commParams": "000102030405060708090A0B0C0D0E0F",
            "domains": [{"id": "11", "subnet": 1, "node": 5}], "addressTable": 15, "aliases": 10,
            "addresses": [{"index": 0, "hex": "017E330401"}],
            "nvs": [{"index": 0, "name": "nviTemp", "dir": "in", "len": 2, "value": "0A28", "selector": "3FFF"}],
            "readOnly": [{"offset": 24, "hex": "0300000000"}], "memory": [{"addr": "0x4000", "hex": "0102"}],
            "files": {"directoryNv": 7, "version": 1, "entries": [{"index": 0, "type": 1, "hex": "0102"}], "protocol": true},
            "router": {"type": 0, "routes": [{"domainIndex": 0, "subnets": [1, 5], "groups": [3]}],
                       "far": {"neuronId": "010203040507", "programId": "8000010101010401", "attach": {"ip852": "127.0.0.4:1628"}}},
            "servicePin": {"atMs": 500, "everyMs": 0}, "resetMs": 50, "receiveTimerMs": 8192,
            "faults": [{"code": "0x6A", "do": "silence"}, {"code": "0x51", "do": "delayMs", "value": 3000},
                       {"code": "*", "do": "dropPct", "value": 10}, {"code": "0x60", "sub": 2, "do": "failCode"}]}]})",
};

// A random value of a random kind, where a description's values go wrong.
Value randomValue(std::mt19937& rng)
{
    switch (rng() % 9) {
    // Gives -1000 to 68999, which covers negative numbers, zero and values on both sides of 65535.
    case 0: return Value(static_cast<int64_t>(rng() % 70000) - 1000);
    // The shift takes nearly all draws beyond 32 bits, where a reader that narrows before checking
    // the range would go wrong.
    case 1: return Value(static_cast<int64_t>(rng()) << 20);
    case 2: return Value(1.5);
    // Decimal digits after 0x still read as hexadecimal: "0x99999" is 629145, well past a 16-bit
    // address, while small draws stay within it.
    case 3: return Value(std::string("0x") + std::to_string(rng() % 100000));
    // One character repeated 0 to 39 times, so odd lengths and wrong lengths both occur. The last
    // of the 17 characters, G, is no hexadecimal digit.
    case 4: return Value(std::string(rng() % 40, "0123456789ABCDEFG"[rng() % 17]));
    case 5: return Value(rng() % 2 == 0);
    case 6: return Value(kest::json::JT_Array);
    case 7: return Value(kest::json::JT_Object);
    default: return Value();
    }
}

// Replaces, removes or adds one member somewhere in the tree.
void mutateValue(std::mt19937& rng, Value& v, int depth = 0)
{
    // Two times in three a non-empty object is entered rather than changed itself, and never below
    // depth 6, which bounds the recursion. Otherwise control falls through to the changes at the
    // end.
    if (v.isObject() && v.getSize() > 0 && (depth < 6 && rng() % 3 != 0)) {
        auto& map = v.getPropertyMap();
        size_t pick = rng() % map.size();
        // The map is walked because a member cannot be reached by number; pick counts down to the
        // chosen one. Both paths return from inside the loop, so one call changes one place.
        for (auto& member : map)
            if (pick-- == 0) {
                if (rng() % 4 == 0) {
                    member.second = randomValue(rng);
                    return;
                }
                mutateValue(rng, member.second, depth + 1);
                return;
            }
    }
    if (v.isArray() && v.getSize() > 0 && depth < 6 && rng() % 3 != 0) {
        Value::Array& array = v.getArray();
        Value* element = array[rng() % array.size()];
        // A list may hold a null pointer as an element; such a pick leaves the tree as it was.
        if (element != nullptr) mutateValue(rng, *element, depth + 1);
        return;
    }
    if (v.isObject() && rng() % 2 == 0) {
        // Adds a key the reader does not know, or overwrites the one an earlier round added.
        v["extra"] = randomValue(rng);
        return;
    }
    // Reached by plain values, by lists not entered and by half of the objects not entered. At
    // depth 0 this replaces the whole description, which may then no longer be an object.
    v = randomValue(rng);
}

TEST(DescriptionFuzzTest, mutatedDescriptionsAreTakenOrRefusedWithAReason)
{
    ManualClockScope clock;
    LtPlatform::setPersistPath("");
    // A fixed seed repeats the same sequence, so a failing text comes up again on the next run.
    std::mt19937 rng(20250611);
    std::vector<std::vector<byte>> corpus;
    for (const char* seed : kSeeds) corpus.emplace_back(seed, seed + std::strlen(seed));
    int accepted = 0;
    int started = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::vector<byte>& seed = corpus[static_cast<size_t>(i) % corpus.size()];
        std::string text;
        // Changing bytes mostly breaks the syntax and tries the parser. Changing the parsed tree
        // keeps the text valid JSON, so that it gets through to the checks on keys and values.
        if (i % 2 == 0) {
            const std::vector<byte> bytes = mutate(rng, seed, corpus);
            text.assign(bytes.begin(), bytes.end());
        } else {
            Value root;
            kest::json::Parser parser(&root);
            ASSERT_EQ(parser.parse(std::string(seed.begin(), seed.end())), kest::json::Parser::Done);
            for (int k = 1 + static_cast<int>(rng() % 3); k > 0; --k) mutateValue(rng, root);
            text = root.stringify();
        }
        Network network;
        std::string error;
        const bool ok = network.loadText(text, error);
        // Covers both directions: success must leave no message, and refusal must give one.
        ASSERT_EQ(ok, error.empty()) << error << "\n" << text;
        if (!ok) continue;
        ++accepted;
        // Starting costs more than loading, so only every 25th accepted description is started.
        // With more than 100 accepted, as required below, that makes at least four attempts.
        if (accepted % 25 != 0) continue;
        // An accepted description may still fail to start; stop follows either way and must cope
        // with both.
        if (network.start(error)) ++started;
        network.stop();
    }
    // Without these floors the test would pass even if every text were refused and nothing ever
    // started.
    EXPECT_GT(accepted, 100);
    EXPECT_GT(started, 0);
    // The description, the table that xcvrTable entries extend and the faults of tp1 belong to the
    // process, not to a Network, so they are put back for the tests that follow.
    LtNetworkDescription::clear();
    LtXcvrId::resetTable();
    LtSegment::obtain("tp1")->resetFaults();
}

} // namespace
