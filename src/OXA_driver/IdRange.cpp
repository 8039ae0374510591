#include "OXA_driver/IdRange.h"

namespace kest {
namespace lon_driver {

IdRange::IdRange(int32_t first, int32_t last, int32_t invalid)
    : _first(first), _last(last), _invalid(invalid), _next(first)
{
}

// The searches walk the used set, not the range: a range of two thousand million ids with
// a handful in use is searched in a handful of steps.
bool IdRange::firstFreeFrom(int64_t from, int64_t to, int64_t& found) const
{
    if (from > to) return false;
    int64_t candidate = from;
    for (auto it = _used.lower_bound(static_cast<int32_t>(from)); it != _used.end() && *it == candidate; ++it) {
        if (candidate == to) return false;
        ++candidate;
    }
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
    auto it = _used.upper_bound(_last);
    while (it != _used.begin()) {
        --it;
        if (*it != candidate) break;
        if (candidate == _first) return _invalid;
        --candidate;
    }
    return static_cast<int32_t>(candidate);
}

int32_t IdRange::findNextFree()
{
    if (_first > _last) return _invalid;
    const int64_t size = static_cast<int64_t>(_last) - _first + 1;
    if (static_cast<int64_t>(_used.size()) >= size) return _invalid;
    int64_t cursor = _next;
    if (cursor < _first || cursor > _last) cursor = _first;
    int64_t found = 0;
    if (!firstFreeFrom(cursor, _last, found) && !firstFreeFrom(_first, cursor - 1, found)) return _invalid;
    _next = found == _last ? _first : static_cast<int32_t>(found + 1);
    return static_cast<int32_t>(found);
}

bool IdRange::isFree(int32_t id) const
{
    return id != _invalid && id >= _first && id <= _last && _used.find(id) == _used.end();
}

} // namespace lon_driver
} // namespace kest
