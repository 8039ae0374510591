#include "OXA_driver/NvConfigTable.h"

namespace kest {
namespace lon_driver {

const lonstack::LtNetworkVariableConfiguration* NvConfigTable::getEntry(int32_t index) const
{
    auto it = _entries.find(index);
    return it == _entries.end() ? nullptr : &it->second;
}

bool NvConfigTable::addEntry(int32_t index, const lonstack::LtNetworkVariableConfiguration& entry)
{
    if (index < 0 || static_cast<int64_t>(index) >= static_cast<int64_t>(_aliasCount) + _nvCount) return false;
    _entries[index] = entry;
    return true;
}

} // namespace lon_driver
} // namespace kest
