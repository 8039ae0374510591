#include "OXA_driver/DriverDeviceBinding.h"

namespace kest {
namespace lon_driver {

DriverDeviceBinding::DriverDeviceBinding() = default;
DriverDeviceBinding::~DriverDeviceBinding() = default;

void DriverDeviceBinding::updateDpSelectors() {}

bool DriverDeviceBinding::FindAliasTableEntry(int32_t selector) const
{
    for (size_t at = 0; at + aliasEntrySize <= aliasTable.size(); at += aliasEntrySize) {
        const int32_t entry = ((aliasTable[at] & 0x3F) << 8) | aliasTable[at + 1];
        if (entry == selector) return true;
    }
    return false;
}

} // namespace lon_driver
} // namespace kest
