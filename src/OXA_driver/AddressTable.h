#pragma once

#include "platform/lonstack/values/LtAddressConfiguration.h"

#include <cstdint>
#include <map>
#include <string>

namespace kest {
namespace json {
class Value;
}
namespace lon_driver {

// A LON device's address table as the driver knows it: copies of the stack's entries by
// table index.
class AddressTable {
public:
    typedef std::map<int32_t, lonstack::LtAddressConfiguration> Entries;

    // Null when the index has no entry.
    const lonstack::LtAddressConfiguration* getEntry(int32_t index) const;
    // False, storing nothing, for an index below 0 or not below maxCount.
    bool addEntry(int32_t index, const lonstack::LtAddressConfiguration& entry);

    // "subnet node", "group" ...; in the binding list's form "subnet_node" ... and the empty
    // text for unbound. The empty text for types not listed.
    static const std::string& addressTypeName(int32_t type, bool bindingListForm = false);
    // {"AddressCount": n, "<index>": {...}} for the service commands.
    void toJson(json::Value& out) const;

    int32_t getMaxCount() const { return _maxCount; }
    void setMaxCount(int32_t count) { _maxCount = count; }
    const Entries& getEntries() const { return _entries; }

private:
    int32_t _maxCount = 0;
    Entries _entries;
};

} // namespace lon_driver
} // namespace kest
