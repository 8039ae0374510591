#include "kest/driver/IdPool.h"

namespace kest {
namespace driver {

int64_t IdPool::take()
{
    if (isFull()) return _none;
    // Not full: a free value exists, and the used ones are skipped in their order.
    int64_t value = _next;
    auto it = _used.lower_bound(value);
    while (it != _used.end() && it->first == value) {
        ++value;
        ++it;
        if (value > _max) {
            value = _min;
            it = _used.lower_bound(value);
        }
    }
    _next = value < _max ? value + 1 : _min;
    return value;
}

bool IdPool::markUsed(int64_t value, Document* object)
{
    if (value < _min || value > _max) return false;
    auto it = _used.find(value);
    if (it != _used.end()) return it->second == object;
    _used.emplace(value, object);
    return true;
}

bool IdPool::release(int64_t value) { return _used.erase(value) != 0; }

Document* IdPool::user(int64_t value) const
{
    auto it = _used.find(value);
    return it == _used.end() ? nullptr : it->second;
}

} // namespace driver
} // namespace kest
