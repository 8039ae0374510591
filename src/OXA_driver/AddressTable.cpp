#include "OXA_driver/AddressTable.h"

namespace kest {
namespace lon_driver {

const lonstack::LtAddressConfiguration* AddressTable::getEntry(int32_t index) const
{
    auto it = _entries.find(index);
    return it == _entries.end() ? nullptr : &it->second;
}

bool AddressTable::addEntry(int32_t index, const lonstack::LtAddressConfiguration& entry)
{
    if (index >= _maxCount) return false;
    _entries[index] = entry;
    return true;
}

} // namespace lon_driver
} // namespace kest
