#pragma once

#include "OXA_driver/BindingInfo.h"

#include <map>
#include <string>

namespace kest {
namespace lon_driver {

// The bindings found for one request, by the readable name of their source data point;
// records of one source keep the order they were added in.
class BindingList {
public:
    typedef std::multimap<std::string, BindingInfo> Entries;

    void add(const std::string& source, const BindingInfo& info) { _entries.emplace(source, info); }
    void clear() { _entries.clear(); }
    const Entries& getEntries() const { return _entries; }

private:
    Entries _entries;
};

} // namespace lon_driver
} // namespace kest
