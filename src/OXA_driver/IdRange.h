#pragma once

#include <cstdint>
#include <map>
#include <set>

namespace kest {
namespace lon_driver {

// Hands out integer ids from first to last: device numbers, selectors, channel and network
// handles, temporary object ids. The searches only propose an id; the caller takes it.
class IdRange {
public:
    explicit IdRange(int32_t first = 0, int32_t last = 2147483646, int32_t invalid = -1);

    // The lowest (highest) id of the range not in use; `invalid` when there is none.
    int32_t findLowestFree() const;
    int32_t findHighestFree() const;
    // The first free id from the cursor on, wrapping to first after last; the cursor is
    // left after the id found. `invalid` when the range is full.
    int32_t findNextFree();
    // Not `invalid`, inside the range and not in use.
    bool isFree(int32_t id) const;
    void take(int32_t id);
    void release(int32_t id);

    const std::set<int32_t>& getUsed() const { return _used; }
    int32_t getFirst() const { return _first; }
    int32_t getLast() const { return _last; }
    int32_t getInvalid() const { return _invalid; }
    int32_t getNext() const { return _next; }

private:
    // The first free id in from..to, or none (false).
    bool firstFreeFrom(int64_t from, int64_t to, int64_t& found) const;
    // The run of used ids that holds the id; false when the id is free.
    bool runOf(int64_t id, int64_t& start, int64_t& end) const;

    std::set<int32_t> _used;
    // The used ids as runs of consecutive values (first to last, neither touching another), so
    // that a search steps over a block of used ids at once.
    std::map<int64_t, int64_t> _runs;
    int32_t _first;
    int32_t _last;
    int32_t _invalid;
    int32_t _next;
};

} // namespace lon_driver
} // namespace kest
