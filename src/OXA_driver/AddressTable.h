#pragma once

#include "platform/lonstack/values/LtAddressConfiguration.h"

#include <cstdint>
#include <map>

namespace kest {
namespace lon_driver {

// A LON device's address table as the driver knows it: copies of the stack's entries by
// table index.
class AddressTable {
public:
    typedef std::map<int32_t, lonstack::LtAddressConfiguration> Entries;

    // Null when the index has no entry.
    const lonstack::LtAddressConfiguration* getEntry(int32_t index) const;
    // False, storing nothing, for an index not below maxCount.
    bool addEntry(int32_t index, const lonstack::LtAddressConfiguration& entry);

    int32_t getMaxCount() const { return _maxCount; }
    void setMaxCount(int32_t count) { _maxCount = count; }
    const Entries& getEntries() const { return _entries; }

private:
    int32_t _maxCount = 0;
    Entries _entries;
};

} // namespace lon_driver
} // namespace kest
