#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace kest {
namespace driver {

class Document;

// Ids in use, each with its object, within one range. The pool for temporary ids
// hands out the next free value; `none` stands for "no id" (and for a full pool).
class IdPool {
public:
    IdPool(int64_t min, int64_t max, int64_t none) : _min(min), _max(max), _none(none), _next(min) {}

    // The next free value from the last one handed out on, wrapping; none when full.
    int64_t take();
    // False when the value lies outside the range or is used by another object.
    bool markUsed(int64_t value, Document* object);
    // Removes the value; false when it was not used.
    bool release(int64_t value);
    bool isUsed(int64_t value) const { return _used.count(value) != 0; }
    // The object using the value, or null.
    Document* user(int64_t value) const;
    size_t count() const { return _used.size(); }
    int64_t none() const { return _none; }
    bool isFull() const { return static_cast<uint64_t>(_used.size()) > static_cast<uint64_t>(_max - _min); }

private:
    std::map<int64_t, Document*> _used;
    int64_t _min;
    int64_t _max;
    int64_t _none;
    int64_t _next;
};

} // namespace driver
} // namespace kest
