/*
 * Carries a set of link counters together with a flag that asks for them to be cleared when the
 * record is filled. The enum values index one array, which both the generic and the named
 * accessors use.
 */
#pragma once

#include <cstdint>

namespace lonstack {

// The eight link counters, in this order. [P driver-utils]
class LtLinkStats {
public:
    enum Counter : int {
        TRANSMISSION_ERRORS = 0,
        MISSED = 1,
        COLLISIONS = 2,
        BACKLOG_OVERFLOWS = 3,
        TRANSMITTED = 4,
        RECEIVED = 5,
        RECEIVED_PRIORITY = 6,
        BACKOFFS = 7,
        // Sizes the array and is not a counter itself, so it must not be passed to get, set or
        // add, which do not check their index.
        COUNT = 8,
    };

    // clear: the link clears its counters when it fills this record.
    explicit LtLinkStats(bool clear = false) : _clear(clear), _counters{} {}

    bool getClear() const { return _clear; }
    uint32_t get(Counter counter) const { return _counters[counter]; }
    void set(Counter counter, uint32_t value) { _counters[counter] = value; }
    // Unsigned arithmetic wraps: adding 1 to 0xFFFFFFFF gives 0.
    void add(Counter counter, uint32_t amount = 1) { _counters[counter] += amount; }

    uint32_t getTransmissionErrors() const { return _counters[TRANSMISSION_ERRORS]; }
    uint32_t getMissed() const { return _counters[MISSED]; }
    uint32_t getCollisions() const { return _counters[COLLISIONS]; }
    uint32_t getBacklogOverflows() const { return _counters[BACKLOG_OVERFLOWS]; }
    uint32_t getTransmitted() const { return _counters[TRANSMITTED]; }
    uint32_t getReceived() const { return _counters[RECEIVED]; }
    uint32_t getReceivedPriority() const { return _counters[RECEIVED_PRIORITY]; }
    uint32_t getBackoffs() const { return _counters[BACKOFFS]; }

private:
    bool _clear;
    uint32_t _counters[COUNT];
};

} // namespace lonstack
