#include "OXA_driver/DriverDeviceBinding.h"

#include "platform/lonstack/values/LtTimerCode.h"

namespace kest {
namespace lon_driver {

using lonstack::LtAddressConfiguration;

int32_t encodeTxTimer(int32_t ms) { return lonstack::LtTimerCode::encodeTx(ms); }

int32_t encodeRxTimer(int32_t ms) { return lonstack::LtTimerCode::encodeRcv(ms); }

DriverDeviceBinding::DriverDeviceBinding() = default;
DriverDeviceBinding::~DriverDeviceBinding() = default;

void DriverDeviceBinding::updateDpSelectors() {}

bool DriverDeviceBinding::FindAliasTableEntry(int32_t selector) const
{
    for (const AliasEntry& entry : aliasEntries) {
        if ((((entry[0] & 0x3F) << 8) | entry[1]) == selector) return true;
    }
    return false;
}

DriverDeviceBinding::AddressEntry DriverDeviceBinding::makeAddressEntry(int32_t type, int32_t target, int32_t subnet,
                                                                        int32_t txTimerMs, int32_t retries,
                                                                        int32_t primaryProxy, int32_t alternateProxy)
{
    // The stack's record writes the entry, so the driver's entries and the ones read back
    // from a device have one layout.
    LtAddressConfiguration record;
    record.setAddressType(type);
    record.setRetry(retries);
    record.setRptTimer(txTimerMs);
    record.setTxTimer(txTimerMs);
    record.setProxies(((primaryProxy & 0x0F) << 4) | (alternateProxy & 0x0F));
    if (type == lonstack::LT_ADDRESS_GROUP) {
        record.setGroup(target);
        record.setRcvTimer((retries + 2) * txTimerMs);
    } else if (type == lonstack::LT_ADDRESS_SUBNET_NODE) {
        record.setNode(target);
        record.setSubnet(subnet);
    }
    AddressEntry entry{};
    if (record.toLonTalk(entry.data(), static_cast<int>(entry.size()), 2) < 0) entry.fill(0);
    return entry;
}

int32_t DriverDeviceBinding::addressEntryType(const AddressEntry& entry)
{
    // Bit 7 first: a group of size 1 has the low bits of a subnet/node entry.
    if (entry[0] & 0x80) return lonstack::LT_ADDRESS_GROUP;
    if ((entry[0] & 0x3F) == 0x01) return lonstack::LT_ADDRESS_SUBNET_NODE;
    if (entry[0] == 0x00 && entry[1] == 0x01) return lonstack::LT_ADDRESS_TURNAROUND;
    return lonstack::LT_ADDRESS_BROADCAST;
}

void DriverDeviceBinding::buildAddressTable()
{
    addressTable = AddressTable();
    addressTable.setMaxCount(addressTableSize);
    for (int32_t index = 0; index < addressTableSize; ++index) {
        LtAddressConfiguration record(index);
        if (static_cast<size_t>(index) < addressEntries.size()) {
            const AddressEntry& raw = addressEntries[static_cast<size_t>(index)];
            record.fromLonTalk(raw.data(), static_cast<int>(raw.size()), 2);
        }
        addressTable.addEntry(index, record);
    }
}

} // namespace lon_driver
} // namespace kest
