#pragma once

#include "platform/lonstack/engine/LonTalkNode.h"

#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace lonstack {
namespace sim {

// One fault of a simulated node: what it does to the messages it matches.
struct FaultSpec {
    enum Kind {
        SILENCE,   // no acknowledgement and no response; repeats are counted
        DELAY_MS,  // the answer leaves value ms later
        FAIL_CODE, // the failure code (request & 0x1F)
        LENGTH,    // the response data cut or padded to value bytes
        DROP_PCT,  // value per cent of the matching frames are lost
        ACK_ONLY,  // a request is acknowledged without a response
        BUSY,      // the next value propagations are refused
    };
    static constexpr int ANY = -1;

    int code = ANY; // the message code, ANY for every one
    int sub = ANY;  // the first data byte (sub-command), ANY for every one
    Kind kind = SILENCE;
    int value = 0;

    // "silence", "delayMs", ...; null for an unknown name.
    static const char* nameOf(Kind kind);
    static bool kindOf(const std::string& name, Kind& out);
    bool matches(const byte* apdu, int length) const;
};

// The faults of one node, changed while it runs. Thread-safe.
class FaultSet {
public:
    // seed: the same losses in every run of a description.
    explicit FaultSet(uint32_t seed) : _random(seed) {}

    // Replaces the fault of the same code, sub-command and kind, or adds it.
    void set(const FaultSpec& fault);
    void clear();
    std::vector<FaultSpec> list() const;

    // What the engine does to an arriving message.
    LtFault decide(const byte* apdu, int length);
    // True when a busy fault refuses this propagation (and counts it).
    bool refusePropagation();

private:
    mutable std::mutex _mutex;
    std::vector<FaultSpec> _faults;
    std::mt19937 _random;
};

} // namespace sim
} // namespace lonstack
