#pragma once

#include "OXA_driver/BindingInfo.h"

#include <cstdint>
#include <map>
#include <string>

namespace kest {
namespace json {
class Value;
}
namespace lon_driver {

// The bindings found for one request, by the readable name of their source data point;
// records of one source keep the order they were added in.
class BindingList {
public:
    typedef std::multimap<std::string, BindingInfo> Entries;

    // "subnet_node", "group" ...; the empty text for 0 and for types not listed.
    static const std::string& addressTypeName(int32_t type);
    // "acknowledged", "repeated", "unacknowledged"; the empty text for any other.
    static const std::string& serviceTypeName(int32_t type);

    void add(const std::string& source, const BindingInfo& info) { _entries.emplace(source, info); }
    void clear() { _entries.clear(); }
    const Entries& getEntries() const { return _entries; }

    // One member per record, named "0", "1" ... in list order: {source: {"Source": ...}}.
    void toJson(json::Value& out) const;

private:
    Entries _entries;
};

// "acknowledged" 0, "repeated" 1, "unacknowledged" 2 (the whole text, case counts); 14 for
// any other.
int32_t serviceTypeFromString(const std::string& text);

} // namespace lon_driver
} // namespace kest
