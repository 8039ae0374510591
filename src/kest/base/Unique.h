#pragma once

#include "kest/base/KestApi.h"

#include <cstdint>

namespace kest {
namespace base {

// Gives every object of a derived class a process-wide resource id (RID) and finds the
// object again from it. Ids count 1, 2, 3, ... over the process and are never reused.
// Construction, destruction and lookup may happen on any thread.
class KEST_API Unique {
public:
    static constexpr int64_t InvalidRID = 0;

    Unique();
    // A copy is a new object: it gets an id of its own, not its source's.
    Unique(const Unique& other);
    // Assignment keeps the target's id.
    Unique& operator=(const Unique& other);
    virtual ~Unique();

    int64_t getRID() const { return _rid; }

    // The live object with exactly this id, or null.
    static Unique* find(int64_t rid);

private:
    int64_t _rid;
};

} // namespace base
} // namespace kest
