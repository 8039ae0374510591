/*
 * Keeps a set of used integer ids and finds free ones without walking the range. The same ids are
 * held twice: singly for membership tests, and as runs of consecutive values that let a search
 * jump over a whole block. take() and release() must change both together, because the searches
 * trust the runs alone. A search marks nothing as used, so the caller follows it with take().
 */
#include "OXA_driver/IdRange.h"

#include <iterator>

namespace kest {
namespace lon_driver {

IdRange::IdRange(int32_t first, int32_t last, int32_t invalid)
    : _first(first), _last(last), _invalid(invalid), _next(first)
{
}

void IdRange::take(int32_t id)
{
    if (!_used.insert(id).second) return;
    // Widened to 64 bits so that value + 1 and value - 1 cannot overflow at the ends of int32_t.
    const int64_t value = id;
    auto next = _runs.upper_bound(value);
    const bool joinsNext = next != _runs.end() && next->first == value + 1;
    auto previous = next == _runs.begin() ? _runs.end() : std::prev(next);
    const bool joinsPrevious = previous != _runs.end() && previous->second == value - 1;
    // The id closes a gap: with runs 1..3 and 5..6, taking 4 leaves the single run 1..6.
    if (joinsPrevious && joinsNext) {
        previous->second = next->second;
        _runs.erase(next);
    } else if (joinsPrevious) {
        previous->second = value;
    } else if (joinsNext) {
        // A map key cannot be changed, so the run is put back under its new start; its end is read
        // before the erase invalidates the iterator.
        const int64_t end = next->second;
        _runs.erase(next);
        _runs.emplace(value, end);
    } else {
        _runs.emplace(value, value);
    }
}

// Releasing an id that is not in use does nothing. Past that test some run must contain the id,
// which is why std::prev() needs no check for begin().
void IdRange::release(int32_t id)
{
    if (_used.erase(id) == 0) return;
    const int64_t value = id;
    auto run = std::prev(_runs.upper_bound(value));
    const int64_t start = run->first;
    const int64_t end = run->second;
    if (start == end) {
        _runs.erase(run);
    } else if (value == start) {
        _runs.erase(run);
        _runs.emplace(start + 1, end);
    } else if (value == end) {
        run->second = end - 1;
    } else {
        // Released from the middle, the run splits: 3..7 without 5 becomes 3..4 and 6..7.
        run->second = value - 1;
        _runs.emplace(value + 1, end);
    }
}

bool IdRange::runOf(int64_t id, int64_t& start, int64_t& end) const
{
    // The only run that can hold the id is the last one starting at or below it, just before
    // upper_bound().
    auto next = _runs.upper_bound(id);
    if (next == _runs.begin()) return false;
    const auto run = std::prev(next);
    if (run->second < id) return false;
    start = run->first;
    end = run->second;
    return true;
}

// The searches step over runs of used ids, not over the range: a range of two thousand
// million ids with thousands in use is searched in a few steps.
bool IdRange::firstFreeFrom(int64_t from, int64_t to, int64_t& found) const
{
    if (from > to) return false;
    int64_t candidate = from;
    int64_t start = 0;
    int64_t end = 0;
    // One step is enough: runs never touch, so the value after a run's end is free.
    if (runOf(candidate, start, end)) candidate = end + 1;
    if (candidate > to) return false;
    found = candidate;
    return true;
}

int32_t IdRange::findLowestFree() const
{
    int64_t found = 0;
    return firstFreeFrom(_first, _last, found) ? static_cast<int32_t>(found) : _invalid;
}

int32_t IdRange::findHighestFree() const
{
    if (_first > _last) return _invalid;
    int64_t candidate = _last;
    int64_t start = 0;
    int64_t end = 0;
    if (runOf(candidate, start, end)) candidate = start - 1;
    return candidate < _first ? _invalid : static_cast<int32_t>(candidate);
}

int32_t IdRange::findNextFree()
{
    if (_first > _last) return _invalid;
    const int64_t size = static_cast<int64_t>(_last) - _first + 1;
    if (static_cast<int64_t>(_used.size()) >= size) return _invalid;
    int64_t cursor = _next;
    if (cursor < _first || cursor > _last) cursor = _first;
    int64_t found = 0;
    // The second search covers the part before the cursor; with the cursor at first that part is
    // empty and yields nothing.
    if (!firstFreeFrom(cursor, _last, found) && !firstFreeFrom(_first, cursor - 1, found)) return _invalid;
    // The cursor moves on even if the caller never takes the id, so a repeated call proposes the
    // next free one.
    _next = found == _last ? _first : static_cast<int32_t>(found + 1);
    return static_cast<int32_t>(found);
}

bool IdRange::isFree(int32_t id) const
{
    return id != _invalid && id >= _first && id <= _last && _used.find(id) == _used.end();
}

} // namespace lon_driver
} // namespace kest
