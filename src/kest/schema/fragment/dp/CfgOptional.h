#pragma once

#include "kest/base/JsonSchema.h"

namespace kest {
namespace schema {
namespace fragment {
namespace dp {

// Rules of the data-point configurations for optional scalars, which differ
// from base::Opt's own equality: the value of an absent member does not count.
class CfgOptional {
public:
    CfgOptional() = delete;

    // Equal when both are absent, or both present with equal values (a NaN
    // value is never equal).
    template <class T> static bool same(const base::Opt<T>& a, const base::Opt<T>& b)
    {
        return a.has() == b.has() && (!a.has() || a.get() == b.get());
    }

    // Copied when present in the source, cleared (0, absent) when absent.
    template <class T> static void copy(base::Opt<T>& target, const base::Opt<T>& source)
    {
        if (source.has())
            target.set(source.get());
        else
            target.clear();
    }
};

} // namespace dp
} // namespace fragment
} // namespace schema
} // namespace kest
