/*
 * Keeps a LON device's address, alias and proxy tables as lists of raw byte entries and turns the
 * first two into the stack's records. An add reuses a matching entry or appends one, and its index
 * is what data points and aliases refer to. A delete closes the gap, so the references behind it
 * must be renumbered straight away. Changes are reported through setBindingNeedsUpdate. Which data
 * points are bound to a device is found by walking the driver's devices. loadInterface supplies
 * the table sizes that buildTables works with.
 */
#include "OXA_driver/DriverDeviceBinding.h"

#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/DriverDp.h"
#include "OXA_driver/HostNI.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/LonLog.h"
#include "fileimport/CFileImporter.h"
#include "fileimport/Util.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/driver/Fb.h"
#include "kest/schema/fragment/dp/DriverDpCfgBase.h"
#include "platform/lonstack/values/LtNetworkVariableConfiguration.h"
#include "platform/lonstack/values/LtTimerCode.h"

#include <algorithm>

namespace kest {
namespace lon_driver {

using base::LogText;
using base::Logger;
using lonstack::LtAddressConfiguration;
using lonstack::LtNetworkVariableConfiguration;
using schema::fragment::dp::DriverDpCfgBase;

namespace {

const char* const sSourceFile = "src/OXA_driver/DriverDeviceBinding";
const std::string sBindingNotSynced = "BindingNotSynced";
// Stands for "no address entry" in the two index bytes of an alias. Data points express the same
// with a negative index, and makeAliasEntry converts between the two.
constexpr int32_t kNoIndex = 0xFFFF;

// Byte 8 holds both proxies, the primary in the high half. They count from 1, with 0 for none:
// 0x21 is primary 2 and alternate 1, which are proxyEntries[1] and proxyEntries[0].
int32_t primaryProxyOf(const DriverDeviceBinding::AddressEntry& entry) { return entry[8] >> 4; }
int32_t alternateProxyOf(const DriverDeviceBinding::AddressEntry& entry) { return entry[8] & 0x0F; }
// Each proxy has four bits, so 15 is the highest that fits; 16 would be cut to 0 and read as none.
uint8_t proxyByte(int32_t primary, int32_t alternate)
{
    return static_cast<uint8_t>(((primary & 0x0F) << 4) | (alternate & 0x0F));
}

// Every LON data point of the device, block by block.
template <class F> void forEachDp(const DriverDevice& device, F&& f)
{
    for (const auto& block : device.getFbs())
        for (const auto& point : block.second->getDps())
            if (auto* dp = dynamic_cast<DriverDp*>(point.second)) f(*dp);
}

// Every LON device of the driver.
template <class F> void forEachDevice(LonDriver& driver, F&& f)
{
    for (const auto& entry : driver.getDevices())
        if (auto* device = dynamic_cast<DriverDevice*>(entry.second)) f(*device);
}

} // namespace

int32_t encodeTxTimer(int32_t ms) { return lonstack::LtTimerCode::encodeTx(ms); }

int32_t encodeRxTimer(int32_t ms) { return lonstack::LtTimerCode::encodeRcv(ms); }

DriverDeviceBinding::DriverDeviceBinding(DriverDevice* owner) : _owner(owner) {}
DriverDeviceBinding::~DriverDeviceBinding() = default;

// Empty without an owner, so the log calls need no check of their own.
std::string DriverDeviceBinding::ownerName() const { return _owner ? LogText::excerpt(_owner->getLabel()) : ""; }

// The meaning of target depends on the type: the node for subnet/node, the group for a group, and
// unused otherwise. The methods below rely on where the record puts things: the type in byte 0,
// the node in the low seven bits of byte 1, the subnet or group in byte 4 and the proxies in byte
// 8.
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
        // The receive timer grows with the retries: 512 ms and 3 retries give (3 + 2) * 512 = 2560
        // ms.
        record.setRcvTimer((retries + 2) * txTimerMs);
    } else if (type == lonstack::LT_ADDRESS_SUBNET_NODE) {
        record.setNode(target);
        record.setSubnet(subnet);
    }
    AddressEntry entry{};
    // A record that cannot be written leaves all zeros, which appendAddressEntry recognises and
    // answers with -1.
    if (record.toLonTalk(entry.data(), static_cast<int>(entry.size()), 2) < 0) entry.fill(0);
    return entry;
}

int32_t DriverDeviceBinding::addressEntryType(const AddressEntry& entry)
{
    // Bit 7 first: a group of size 1 has the low bits of a subnet/node entry.
    if (entry[0] & 0x80) return lonstack::LT_ADDRESS_GROUP;
    if ((entry[0] & 0x3F) == 0x01) return lonstack::LT_ADDRESS_SUBNET_NODE;
    if (entry[0] == 0x00 && entry[1] == 0x01) return lonstack::LT_ADDRESS_TURNAROUND;
    // Whatever is left counts as broadcast, an all-zero entry included, so this result alone does
    // not prove that the entry was ever filled.
    return lonstack::LT_ADDRESS_BROADCAST;
}

// Rebuilds the record table from the raw entries. The loop runs over the table size, not over the
// entries: with a size of 15 and 3 entries, rows 3 to 14 get a record that carries only its index.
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

// Packs the fields into ten bytes. The selector has 14 bits, and the direction shares its high
// byte: an output with selector 0x1234 gives 0x52 (0x40 | 0x12) and 0x34. Address index and handle
// are stored low byte first.
DriverDeviceBinding::AliasEntry DriverDeviceBinding::makeAliasEntry(int32_t handle, bool output, int32_t selector,
                                                                    int32_t addressIndex, int32_t service,
                                                                    bool turnaround)
{
    AliasEntry entry{};
    // A negative index becomes 0xFFFF, so both index bytes are 0xFF. Code that reads an alias has
    // to compare with kNoIndex, not with -1.
    const uint32_t address = addressIndex < 0 ? kNoIndex : static_cast<uint32_t>(addressIndex);
    const uint32_t nv = static_cast<uint32_t>(handle);
    entry[0] = static_cast<uint8_t>((output ? 0x40 : 0x00) | ((static_cast<uint32_t>(selector) >> 8) & 0x3F));
    entry[1] = static_cast<uint8_t>(selector & 0xFF);
    entry[2] = turnaround ? 0x80 : 0x00;
    // The service sits in bits 5 and 6, so service 2 is stored as 0x40. buildNvConfigTable takes
    // it out with the opposite shift.
    entry[3] = static_cast<uint8_t>((static_cast<uint32_t>(service) & 0x03) << 5);
    entry[4] = static_cast<uint8_t>(address & 0xFF);
    entry[5] = static_cast<uint8_t>((address >> 8) & 0xFF);
    // The handle is stored twice, in bytes 6 and 7 and again in 8 and 9. Handle 300 (0x012C) gives
    // 0x2C, 0x01 in both places.
    entry[6] = entry[8] = static_cast<uint8_t>(nv & 0xFF);
    entry[7] = entry[9] = static_cast<uint8_t>((nv >> 8) & 0xFF);
    return entry;
}

// ---------------------------------------------------------------- needs update

void DriverDeviceBinding::setBindingNeedsUpdate(bool set)
{
    // Only setting the flag has conditions; clearing it goes through for every device.
    if (set) {
        // Only devices whose tables the driver writes.
        if (!_owner || _owner->isRni() || _owner->isNi() || _owner->isRouterLt() || _owner->isRouterLtIp() ||
            _owner->isRouterIp70() || _owner->isRouter())
            return;
        const LonDriver* driver = _owner->getLonDriver();
        // A change made before the driver is initialised, or without a management service, leaves
        // the flag as it was. The table itself is changed all the same.
        if (!driver || !driver->getManagementService() || !driver->isDriverInitialised()) return;
    }
    if (Logger::debugOn())
        LonLog::at(Logger::DEBUG, sSourceFile, __LINE__, "DriverDeviceBinding::setBindingNeedsUpdate",
                   "Device: '%s', set binding needs update to: %s\n", ownerName().c_str(), set ? "TRUE" : "FALSE");
    bindingNeedsUpdate = set;
    // The status flag follows the member, so the two must be changed together here.
    if (_owner) _owner->setStatusFlag(sBindingNotSynced, set);
}

// ---------------------------------------------------------------- address entries

int32_t DriverDeviceBinding::findAddressEntry(int32_t type, int32_t target, int32_t subnet, int32_t primaryProxy,
                                              int32_t alternateProxy) const
{
    // The proxies are part of what is compared. The same node reached through other proxies is a
    // different entry and gets its own index. Turnaround is the exception: it is matched by its
    // first two bytes alone.
    const uint8_t proxies = proxyByte(primaryProxy, alternateProxy);
    for (size_t i = 0; i < addressEntries.size(); ++i) {
        const AddressEntry& entry = addressEntries[i];
        bool match = false;
        switch (type) {
        case lonstack::LT_ADDRESS_TURNAROUND: match = entry[0] == 0x00 && entry[1] == 0x01; break;
        case lonstack::LT_ADDRESS_SUBNET_NODE:
            // Bit 7 of byte 1 is not part of the node and is masked out before the comparison.
            match = addressEntryType(entry) == type && (entry[1] & 0x7F) == target && entry[4] == subnet &&
                    entry[8] == proxies;
            break;
        case lonstack::LT_ADDRESS_BROADCAST: match = addressEntryType(entry) == type && entry[8] == proxies; break;
        case lonstack::LT_ADDRESS_GROUP: match = (entry[0] & 0x80) && entry[4] == target && entry[8] == proxies; break;
        default: break;
        }
        if (match) return static_cast<int32_t>(i);
    }
    return -1;
}

// Does not look for duplicates; the callers have already searched with findAddressEntry. The
// return value is the new entry's index, or -1 when nothing was added, and a data point or alias
// can store either.
int32_t DriverDeviceBinding::appendAddressEntry(const AddressEntry& entry, const char* kind, int32_t primaryProxy,
                                                int32_t alternateProxy)
{
    // A target the entry's fields cannot hold gives no entry at all.
    if (std::all_of(entry.begin(), entry.end(), [](uint8_t b) { return b == 0; })) return -1;
    const int32_t index = static_cast<int32_t>(addressEntries.size());
    addressEntries.push_back(entry);
    if (Logger::debugOn())
        Logger::debug("Add %s AddressTable entry on index: %d on device '%s' with primaryProxy: %d and "
                      "AlternateProxy: %d\n",
                      kind, index, ownerName().c_str(), primaryProxy, alternateProxy);
    setBindingNeedsUpdate(true);
    return index;
}

namespace {

void ownTiming(const DriverDevice* owner, int32_t& timer, int32_t& retries)
{
    // These values stand when there is no owner. Otherwise they are the starting values handed to
    // the owner's own lookup.
    timer = 512;
    retries = 3;
    if (owner) owner->getTransactionTimerAndRetries(timer, retries);
}

} // namespace

// The overloads of this name differ only in their parameters: none for turnaround, a device for
// subnet/node, two numbers for broadcast and three for a group. Each returns the index of a
// matching entry if there is one, so several bindings can share it.
int32_t DriverDeviceBinding::AddAddressTableEntry()
{
    const int32_t found = findAddressEntry(lonstack::LT_ADDRESS_TURNAROUND, 0, 0, 0, 0);
    if (found >= 0) {
        if (Logger::debugOn())
            Logger::debug("Turnaround AddressTable index: %d found on device '%s'\n", found, ownerName().c_str());
        return found;
    }
    int32_t timer = 0;
    int32_t retries = 0;
    ownTiming(_owner, timer, retries);
    return appendAddressEntry(makeAddressEntry(lonstack::LT_ADDRESS_TURNAROUND, 0, 0, timer, retries, 0, 0),
                              "Turnaround", 0, 0);
}

int32_t DriverDeviceBinding::AddAddressTableEntry(const DriverDevice* target, int32_t primaryProxy,
                                                  int32_t alternateProxy)
{
    if (!target) return -1;
    int32_t subnet = 0;
    int32_t node = 0;
    target->getSubnetAndNode(0, subnet, node);
    // A missing subnet or node is read as 0, so a target that has no address yet ends here with -1
    // and no entry is made for it.
    if (subnet < 1 || node < 1) return -1;
    const int32_t found =
        findAddressEntry(lonstack::LT_ADDRESS_SUBNET_NODE, node, subnet, primaryProxy, alternateProxy);
    if (found >= 0) return found;
    int32_t timer = 0;
    int32_t retries = 0;
    ownTiming(_owner, timer, retries);
    return appendAddressEntry(makeAddressEntry(lonstack::LT_ADDRESS_SUBNET_NODE, node, subnet, timer, retries,
                                               primaryProxy, alternateProxy),
                              "S/N", primaryProxy, alternateProxy);
}

// Both numbers are proxies here. With a third number in front the call means a group, so the count
// of arguments decides which kind of entry is added.
int32_t DriverDeviceBinding::AddAddressTableEntry(int32_t primaryProxy, int32_t alternateProxy)
{
    const int32_t found = findAddressEntry(lonstack::LT_ADDRESS_BROADCAST, 0, 0, primaryProxy, alternateProxy);
    if (found >= 0) return found;
    int32_t timer = 0;
    int32_t retries = 0;
    ownTiming(_owner, timer, retries);
    return appendAddressEntry(
        makeAddressEntry(lonstack::LT_ADDRESS_BROADCAST, 0, 0, timer, retries, primaryProxy, alternateProxy),
        "Broadcast", primaryProxy, alternateProxy);
}

// The group number goes where a subnet/node entry has its subnet, in byte 4; the search compares
// it there together with the proxies.
int32_t DriverDeviceBinding::AddAddressTableEntry(int32_t group, int32_t primaryProxy, int32_t alternateProxy)
{
    const int32_t found = findAddressEntry(lonstack::LT_ADDRESS_GROUP, group, 0, primaryProxy, alternateProxy);
    if (found >= 0) {
        if (Logger::debugOn())
            Logger::debug("Group AddressTable index: %d found on device '%s'\n", found, ownerName().c_str());
        return found;
    }
    int32_t timer = 0;
    int32_t retries = 0;
    ownTiming(_owner, timer, retries);
    return appendAddressEntry(
        makeAddressEntry(lonstack::LT_ADDRESS_GROUP, group, 0, timer, retries, primaryProxy, alternateProxy), "Group",
        primaryProxy, alternateProxy);
}

// Removes an entry that nothing needs any more, along with the proxies only it used. The result is
// false when the entry stays, which callers use to tell whether indexes have moved.
bool DriverDeviceBinding::DeleteAddressTableEntry(int32_t index, bool force)
{
    if (Logger::debugOn())
        Logger::debug("DeleteAddressTableEntry index: %d of %d on device '%s'\n", index,
                      static_cast<int>(addressEntries.size()), ownerName().c_str());
    if (index < 0 || index == kNoIndex || index >= static_cast<int32_t>(addressEntries.size())) return false;
    // force skips only this check of the data points. An alias that refers to the entry, or a
    // group the device still belongs to, keeps it in place even then.
    if (!force && _owner) {
        bool used = false;
        forEachDp(*_owner, [&](const DriverDp& dp) { used = used || dp.getAddressIndex() == index; });
        if (used) return false;
    }
    for (const AliasEntry& alias : aliasEntries)
        if (aliasAddressIndex(alias) == index) return false;
    // Copied because the proxies are needed after the entry has been erased.
    const AddressEntry entry = addressEntries[static_cast<size_t>(index)];
    if ((entry[0] & 0x80) && IsGroupMember(nullptr)) return false;
    if (Logger::debugOn())
        Logger::debug("Delete AddressTable Entry with Index: %d from device '%s', Type: %d\n", index,
                      ownerName().c_str(), addressEntryType(entry));
    // The erase has to come before the proxies are dealt with: an unforced
    // DeleteProxyRouteTableEntry keeps a proxy that some address entry names, and this entry would
    // still name its own.
    addressEntries.erase(addressEntries.begin() + index);
    AdjustAddressTableReference(index);
    const int32_t primary = primaryProxyOf(entry);
    int32_t alternate = alternateProxyOf(entry);
    // References count from 1 and the list from 0, hence the - 1. With primary 1 and alternate 3,
    // removing proxyEntries[0] moves the alternate to reference 2, so proxyEntries[1] is the next
    // to go. If the primary is kept because another entry uses it, the alternate stays as it is.
    if (primary > 0 && DeleteProxyRouteTableEntry(primary - 1, false)) {
        // The same proxy twice is gone with the first; a later one moved down.
        if (alternate == primary)
            alternate = 0;
        else if (alternate > primary)
            --alternate;
    }
    if (alternate > 0) DeleteProxyRouteTableEntry(alternate - 1, false);
    setBindingNeedsUpdate(true);
    return true;
}

// Brings the references into line after an address entry has been erased, and must run right after
// the erase. With entry 2 removed, a data point on 1 stays, one on 2 goes to -1 and one on 3 goes
// to 2.
void DriverDeviceBinding::AdjustAddressTableReference(int32_t removed)
{
    if (removed < 0) return;
    if (_owner) {
        forEachDp(*_owner, [&](DriverDp& dp) {
            const int32_t index = dp.getAddressIndex();
            // Also passes over data points without an entry, since their index is negative and
            // removed is at least 0.
            if (index < removed) return;
            const int32_t now = index == removed ? -1 : index - 1;
            if (Logger::debugOn())
                Logger::debug("Adjust AddressTable index for Dp '%s' from %d to %d\n",
                              LogText::excerpt(dp.getReadableName()).c_str(), index, now);
            dp.setAddressIndex(now);
            setBindingNeedsUpdate(true);
        });
    }
    // The index moves on only when the alias stays. After an erase the next alias has slid into
    // the same place and is looked at there.
    for (size_t i = 0; i < aliasEntries.size();) {
        AliasEntry& alias = aliasEntries[i];
        const int32_t index = aliasAddressIndex(alias);
        if (index == kNoIndex || index < removed) {
            ++i;
            continue;
        }
        // An alias whose address entry is gone is deleted, while a data point in the same position
        // is kept and only loses its index.
        if (index == removed) {
            if (Logger::debugOn())
                Logger::debug("Adjust AddressTable index %d of alias %d: Delete the alias\n", index, static_cast<int>(i));
            aliasEntries.erase(aliasEntries.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            // Written low byte first, as makeAliasEntry does: index 256 becomes 255, stored as
            // 0xFF, 0x00.
            alias[4] = static_cast<uint8_t>((index - 1) & 0xFF);
            alias[5] = static_cast<uint8_t>(((index - 1) >> 8) & 0xFF);
            ++i;
        }
        setBindingNeedsUpdate(true);
    }
}

// Removes the device's first entry for the group, provided no other binding makes the device part
// of a group. leftOut is a source whose binding is not counted in that question.
void DriverDeviceBinding::DeleteGroupAddressTableEntry(int32_t group, const DriverDp* leftOut)
{
    for (size_t i = 0; i < addressEntries.size(); ++i) {
        const AddressEntry& entry = addressEntries[i];
        if (!(entry[0] & 0x80) || entry[4] != group) continue;
        if (Logger::debugOn())
            Logger::debug("Group AddressTable index: %d found on device '%s'\n", static_cast<int>(i),
                          ownerName().c_str());
        if (IsGroupMember(leftOut)) return;
        addressEntries.erase(addressEntries.begin() + static_cast<std::ptrdiff_t>(i));
        // Unlike DeleteAddressTableEntry, this path does not ask who uses the entry. Data points
        // that referred to it go to -1 and aliases that did are deleted.
        AdjustAddressTableReference(static_cast<int32_t>(i));
        setBindingNeedsUpdate(true);
        return;
    }
}

// Expects the device to hold its new address already, so the old one has to come from the caller.
// Entries are rewritten in place, which keeps their indexes and so the references of data points
// and aliases.
void DriverDeviceBinding::ChangeAddressTableEntry(const DriverDevice& readdressed, int32_t oldSubnet, int32_t oldNode)
{
    int32_t subnet = 0;
    int32_t node = 0;
    readdressed.getSubnetAndNode(0, subnet, node);
    if (node < 1 || subnet < 1 || oldSubnet < 1) return;
    // The loop does not stop at the first match, because the same node may have several entries
    // that differ in their proxies.
    for (AddressEntry& entry : addressEntries) {
        if (addressEntryType(entry) != lonstack::LT_ADDRESS_SUBNET_NODE || (entry[1] & 0x7F) != oldNode ||
            entry[4] != oldSubnet)
            continue;
        if (Logger::debugOn()) {
            Logger::debug("ChangeAddressTableEntry on device '%s' NodeId from %d to %d\n", ownerName().c_str(), oldNode,
                          node);
            Logger::debug("ChangeAddressTableEntry on device '%s' Subnet from %d o %d\n", ownerName().c_str(),
                          oldSubnet, subnet);
        }
        // Only the node bits are replaced and bit 7 survives: 0x85 with the new node 9 becomes
        // 0x89.
        entry[1] = static_cast<uint8_t>((entry[1] & 0x80) | (node & 0x7F));
        entry[4] = static_cast<uint8_t>(subnet & 0xFF);
        setBindingNeedsUpdate(true);
    }
}

// Finds the entry by the target's present subnet and node and, unlike findAddressEntry, takes the
// first match whatever its proxies. out may be null when only the index is wanted.
int32_t DriverDeviceBinding::GetAddressTableEntry(const DriverDevice* target, AddressEntry* out) const
{
    if (!target) return -1;
    int32_t subnet = 0;
    int32_t node = 0;
    target->getSubnetAndNode(0, subnet, node);
    if (subnet < 1 || node < 1) return -1;
    for (size_t i = 0; i < addressEntries.size(); ++i) {
        const AddressEntry& entry = addressEntries[i];
        if (addressEntryType(entry) != lonstack::LT_ADDRESS_SUBNET_NODE || (entry[1] & 0x7F) != node ||
            entry[4] != subnet)
            continue;
        if (out) *out = entry;
        return static_cast<int32_t>(i);
    }
    return -1;
}

// ---------------------------------------------------------------- alias entries

int32_t DriverDeviceBinding::AddAliasTableEntry(const DriverDp* dp, int32_t selector, int32_t addressIndex,
                                                int32_t service, bool turnaround)
{
    if (!dp) return 0;
    const DriverDpCfgBase* cfg = dp->cfg();
    // Any direction other than DIR_IN counts as output here; without a configuration the alias is
    // an input.
    const bool output = cfg && cfg->getDirection() != DriverDpCfgBase::DIR_IN;
    const AliasEntry entry = makeAliasEntry(dp->getHandle(), output, selector, addressIndex, service, turnaround);
    for (size_t i = 0; i < aliasEntries.size(); ++i) {
        AliasEntry& existing = aliasEntries[i];
        // Two aliases are the same when direction, selector, address index and handle agree. Bytes
        // 2 and 3, turnaround and service, are left out, so a change in them updates the alias in
        // place and its index stays.
        if (existing[0] != entry[0] || existing[1] != entry[1] || existing[4] != entry[4] || existing[5] != entry[5] ||
            existing[6] != entry[6] || existing[7] != entry[7] || existing[8] != entry[8] || existing[9] != entry[9])
            continue;
        if (existing == entry) {
            if (Logger::debugOn())
                Logger::debug("AddAliasTableEntry on device '%s' Entry found\n", ownerName().c_str());
            return static_cast<int32_t>(i);
        }
        if (Logger::debugOn()) Logger::debug("AddAliasTableEntry on device '%s' Entry changed\n", ownerName().c_str());
        existing = entry;
        setBindingNeedsUpdate(true);
        return static_cast<int32_t>(i);
    }
    aliasEntries.push_back(entry);
    setBindingNeedsUpdate(true);
    return static_cast<int32_t>(aliasEntries.size() - 1);
}

// The condition is a plain function pointer, so the lambdas cannot capture and their values travel
// through a and b. erased is only ever set to true; the caller starts it at false.
void DriverDeviceBinding::eraseAliasesWhere(bool (*matches)(const AliasEntry&, int32_t, int32_t), int32_t a,
                                            int32_t b, bool& erased)
{
    size_t i = 0;
    while (i < aliasEntries.size()) {
        if (!matches(aliasEntries[i], a, b)) {
            ++i;
            continue;
        }
        // Read before the erase, since the alias is gone afterwards. The alias has to go first,
        // because DeleteAddressTableEntry refuses while one still refers to the entry.
        const int32_t address = aliasAddressIndex(aliasEntries[i]);
        aliasEntries.erase(aliasEntries.begin() + static_cast<std::ptrdiff_t>(i));
        erased = true;
        setBindingNeedsUpdate(true);
        // Deleting the entry renumbers the aliases: the scan starts again.
        if (address != kNoIndex && DeleteAddressTableEntry(address, false)) i = 0;
    }
}

// Both selector and handle must match, so other aliases of the same data point stay.
void DriverDeviceBinding::DeleteAliasTableEntry(int32_t selector, int32_t nvIndex)
{
    bool erased = false;
    eraseAliasesWhere([](const AliasEntry& e, int32_t s, int32_t nv) { return aliasSelector(e) == s && aliasHandle(e) == nv; },
                      selector, nvIndex, erased);
}

// Compares the handle alone and so removes the data point's aliases for all selectors.
void DriverDeviceBinding::DeleteAliasTableEntry(const DriverDp& dp)
{
    bool erased = false;
    eraseAliasesWhere([](const AliasEntry& e, int32_t nv, int32_t) { return aliasHandle(e) == nv; }, dp.getHandle(), 0,
                      erased);
}

bool DriverDeviceBinding::DeleteAliasTableEntry(int32_t addressIndex)
{
    bool erased = false;
    eraseAliasesWhere([](const AliasEntry& e, int32_t index, int32_t) { return aliasAddressIndex(e) == index; },
                      addressIndex, 0, erased);
    return erased;
}

bool DriverDeviceBinding::FindAliasTableEntry(int32_t selector) const
{
    if (Logger::debugOn()) Logger::debug("Find Alias for selector %d on device '%s'\n", selector, ownerName().c_str());
    for (const AliasEntry& entry : aliasEntries) {
        if (aliasSelector(entry) != selector) continue;
        if (Logger::debugOn())
            Logger::debug("Found Alias for selector %d on device '%s'\n", selector, ownerName().c_str());
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- proxy entries

bool DriverDeviceBinding::DeleteProxyRouteTableEntry(int32_t index, bool force)
{
    // The index counts from 0, while address entries name proxies from 1; that is why index + 1 is
    // compared below.
    if (index < 0 || index >= static_cast<int32_t>(proxyEntries.size())) return false;
    if (!force)
        for (const AddressEntry& entry : addressEntries)
            if (primaryProxyOf(entry) == index + 1 || alternateProxyOf(entry) == index + 1) return false;
    proxyEntries.erase(proxyEntries.begin() + index);
    // With force the proxy may still have been named by an entry. The adjustment sets such
    // references to 0, which means no proxy.
    AdjustProxyRouteTableReference(index);
    setBindingNeedsUpdate(true);
    return true;
}

// Renumbers both halves of byte 8 after a proxy was erased. With index 1 removed the reference is
// 2: a byte of 0x32 becomes 0x20, as primary 3 moves to 2 and alternate 2 drops to none.
void DriverDeviceBinding::AdjustProxyRouteTableReference(int32_t removed)
{
    const int32_t reference = removed + 1;
    auto adjusted = [reference](int32_t value) {
        return value == reference ? 0 : value > reference ? value - 1 : value;
    };
    for (AddressEntry& entry : addressEntries) {
        const uint8_t now = proxyByte(adjusted(primaryProxyOf(entry)), adjusted(alternateProxyOf(entry)));
        // An unchanged entry is passed over, so the device is not marked for an update without
        // reason.
        if (now == entry[8]) continue;
        entry[8] = now;
        setBindingNeedsUpdate(true);
    }
}

// ---------------------------------------------------------------- other devices' bindings

std::vector<DriverDp*> DriverDeviceBinding::sourcesBoundToDevice(int64_t deviceId) const
{
    // Visits each data point of each device in the driver, which is costly on large projects. The
    // result is a separate list, so callers can rebind the sources while they go through it.
    std::vector<DriverDp*> sources;
    LonDriver* driver = _owner ? _owner->getLonDriver() : nullptr;
    if (!driver) return sources;
    forEachDevice(*driver, [&](DriverDevice& device) {
        forEachDp(device, [&](DriverDp& dp) {
            if (!dp.getAddressedTargets(deviceId).empty()) sources.push_back(&dp);
        });
    });
    return sources;
}

std::vector<DriverDp*> DriverDeviceBinding::sourcesOfDevice(int64_t deviceId) const
{
    std::vector<DriverDp*> sources;
    // Works on the given id, not on the owner. An id that belongs to something other than a LON
    // device gives an empty list.
    const auto* device = dynamic_cast<const DriverDevice*>(base::Unique::find(deviceId));
    if (!device) return sources;
    forEachDp(*device, [&](DriverDp& dp) {
        if (!dp.getAddressedTargets(-1).empty()) sources.push_back(&dp);
    });
    return sources;
}

std::vector<DriverDp*> DriverDeviceBinding::sourcesBoundToDp(const DriverDp& target) const
{
    std::vector<DriverDp*> sources;
    LonDriver* driver = _owner ? _owner->getLonDriver() : nullptr;
    if (!driver) return sources;
    forEachDevice(*driver, [&](DriverDevice& device) {
        forEachDp(device, [&](DriverDp& dp) {
            // Asks with -1 rather than a device id, since here the data point decides and not the
            // device it is on.
            const std::vector<DriverDp*> targets = dp.getAddressedTargets(-1);
            if (std::find(targets.begin(), targets.end(), &target) != targets.end()) sources.push_back(&dp);
        });
    });
    return sources;
}

// Adds to the given set and never empties it, so a caller that reuses one has to clear it. Without
// an owner or driver the set is left as it came.
void DriverDeviceBinding::devicesUsingSelector(int32_t selector, int32_t direction, std::set<int64_t>& devices) const
{
    LonDriver* driver = _owner ? _owner->getLonDriver() : nullptr;
    if (!driver) return;
    const bool output = direction == DriverDpCfgBase::DIR_OUT;
    forEachDevice(*driver, [&](DriverDevice& device) {
        bool uses = false;
        forEachDp(device, [&](const DriverDp& dp) {
            uses = uses || (dp.cfg() && dp.cfg()->getDirection() == direction && dp.getNvIndex() == selector);
        });
        // Aliases count as well: a device can use a selector through an alias while none of its
        // data points has it. Bit 0x40 of byte 0 is the alias's direction.
        for (const AliasEntry& alias : device.aliasEntries)
            uses = uses || (aliasSelector(alias) == selector && ((alias[0] & 0x40) != 0) == output);
        if (uses) devices.insert(device.getRID());
    });
}

// Has each source that is bound to the data point work out its binding again. It changes no table
// itself; that is left to updateBinding.
void DriverDeviceBinding::CheckAllDpSelectorForBindings(const DriverDp& dp)
{
    for (DriverDp* source : sourcesBoundToDp(dp)) {
        if (Logger::debugOn())
            Logger::debug("CheckAllDpSelectorForBindings Source: '%s' connects to: '%s' with selector: %d\n",
                          LogText::excerpt(source->getReadableName()).c_str(),
                          LogText::excerpt(dp.getReadableName()).c_str(), source->getNvIndex());
        source->updateBinding();
    }
}

// The same for the sources bound to any data point of this device. resetBindingForDestinations
// goes further and drops the old references first.
void DriverDeviceBinding::RebindDestination()
{
    if (!_owner) return;
    for (DriverDp* source : sourcesBoundToDevice(_owner->getRID())) {
        if (Logger::debugOn())
            LonLog::at(Logger::DEBUG, sSourceFile, __LINE__, "CDriver::RebindDestination",
                       "Device: '%s' from Source DP: '%s'\n", ownerName().c_str(),
                       LogText::excerpt(source->getReadableName()).c_str());
        source->updateBinding();
    }
}

void DriverDeviceBinding::resetBindingForDestinations()
{
    if (!_owner) return;
    const std::vector<DriverDp*> sources = sourcesBoundToDevice(_owner->getRID());
    if (sources.empty() && Logger::debugOn())
        Logger::debug("No Connections found for Device: '%s'\n", ownerName().c_str());
    for (DriverDp* source : sources) {
        if (Logger::debugOn())
            Logger::debug("Check Source: '%s'\n", LogText::excerpt(source->getReadableName()).c_str());
        DriverDevice* sourceDevice = source->getDriverDevice();
        if (!sourceDevice) continue;
        // Gives -1 when the source's device has no entry for this one. The next line therefore
        // asks for an index of at least 0; otherwise an unbound source, also at -1, would seem to
        // match.
        const int32_t entry = sourceDevice->GetAddressTableEntry(_owner, nullptr);
        if (source->getAddressIndex() >= 0 && source->getAddressIndex() == entry) {
            if (Logger::debugOn())
                Logger::debug("Delete AddressTable entry: %d for Source DP: '%s'\n", entry,
                              LogText::excerpt(source->getReadableName()).c_str());
            // The reference is dropped before the delete, because an unforced delete keeps an
            // entry that a data point still uses.
            source->setAddressIndex(-1);
            sourceDevice->DeleteAddressTableEntry(entry, false);
            // Needed even if the delete is refused because something else shares the entry: the
            // source's own reference has changed anyway.
            sourceDevice->setBindingNeedsUpdate(true);
        }
        const int32_t handle = source->getHandle();
        for (size_t i = 0; i < sourceDevice->aliasEntries.size();) {
            const AliasEntry& alias = sourceDevice->aliasEntries[i];
            // Held as a copy, since the alias is erased before its address index is used for the
            // delete.
            const int32_t address = aliasAddressIndex(alias);
            // This device's entry is looked up anew on each pass, as a delete in the loop can
            // shift it or remove it.
            if (aliasHandle(alias) != handle || address == kNoIndex ||
                address != sourceDevice->GetAddressTableEntry(_owner, nullptr)) {
                ++i;
                continue;
            }
            if (Logger::debugOn())
                Logger::debug("Remove Alias from Device: '%s' for Source DP: '%s'\n",
                              LogText::excerpt(sourceDevice->getLabel()).c_str(),
                              LogText::excerpt(source->getReadableName()).c_str());
            sourceDevice->aliasEntries.erase(sourceDevice->aliasEntries.begin() + static_cast<std::ptrdiff_t>(i));
            sourceDevice->setBindingNeedsUpdate(true);
            // A successful delete renumbers the aliases and may remove some, so the scan starts
            // over. After a refused one, i already points at the alias that moved up.
            if (sourceDevice->DeleteAddressTableEntry(address, false)) i = 0;
        }
        // Comes last, so that the new binding is worked out without the references just removed.
        source->updateBinding();
    }
}

// Called after the owner has taken its new address; the arguments are the one it had before.
void DriverDeviceBinding::changeBindingDestinations(int32_t oldSubnet, int32_t oldNode)
{
    LonDriver* driver = _owner ? _owner->getLonDriver() : nullptr;
    if (!driver || !driver->getManagementService()) return;
    int32_t subnet = 0;
    int32_t node = 0;
    _owner->getSubnetAndNode(0, subnet, node);
    if (Logger::debugOn()) Logger::debug("Device: '%s', Subnet: %d, NodeId: %d\n", ownerName().c_str(), subnet, node);
    if (subnet == oldSubnet && node == oldNode) return;
    if (Logger::debugOn()) Logger::debug("OldSubnet: %d, OldNodeId: %d\n", oldSubnet, oldNode);
    // AddAddressTableEntry makes no entry for a target whose subnet or node is 0, so there is
    // nothing to rewrite and the sources are bound again instead. With a full old address, the
    // entries in the driver's devices are patched in place.
    if (oldSubnet == 0 || oldNode == 0) {
        RebindDestination();
        return;
    }
    forEachDevice(*driver, [&](DriverDevice& device) { device.ChangeAddressTableEntry(*_owner, oldSubnet, oldNode); });
}

namespace {

// The source's binding is a group: its targets are on two or more devices besides its own,
// as the source's address entry counts them.
bool reachesAGroup(const DriverDp& source)
{
    const std::map<int64_t, int32_t> devices = source.getTargetDevices();
    const DriverDevice* own = source.getDriverDevice();
    // The source's own device is not counted. Targets on its own device and two others give 3 - 1
    // = 2, a group; its own and one other give 1, which is not.
    const size_t others = devices.size() - (own && devices.count(own->getRID()) ? 1 : 0);
    return others > 1;
}

} // namespace

// Looks at both sides of a binding, because a device belongs to a group as a target and also as
// the sender. A null leftOut leaves no source out. The first loop walks the whole driver, so
// callers test cheaper conditions first.
bool DriverDeviceBinding::IsGroupMember(const DriverDp* leftOut) const
{
    if (!_owner) return false;
    for (const DriverDp* source : sourcesBoundToDevice(_owner->getRID())) {
        if (source == leftOut || !reachesAGroup(*source)) continue;
        if (Logger::debugOn())
            Logger::debug("Check Source: '%s' defines this Target: %s as a group\n",
                          LogText::excerpt(source->getReadableName()).c_str(), ownerName().c_str());
        return true;
    }
    for (const DriverDp* source : sourcesOfDevice(_owner->getRID())) {
        if (source == leftOut || !reachesAGroup(*source)) continue;
        if (Logger::debugOn())
            Logger::debug("Check Binding: '%s' defines this Source: %s as a group\n",
                          LogText::excerpt(source->getReadableName()).c_str(), ownerName().c_str());
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- interface and capabilities

void DriverDeviceBinding::loadInterface()
{
    const LonDriver* driver = _owner ? _owner->getLonDriver() : nullptr;
    // This and the other early returns leave the table sizes as they were.
    if (!driver || driver->isNssMode()) return;
    std::string path;
    if (!_owner->getProgId().isValid() ||
        !fileimport::Util::findXifFile(_owner->getProgId(), path, driver->getResDir().c_str()))
        return;
    fileimport::CFileImporter file;
    if (file.read_xif_file(path.c_str()) != 0) return;
    const fileimport::xif_network_config& config = file.global_info.network_config;
    const int32_t aliases = static_cast<int32_t>(config.field(19));
    // The two sources of the count may differ, and the larger is taken. Alias records are placed
    // from this row on, so a smaller value would let them overlap the data points' rows.
    nvTableSize = static_cast<int32_t>(std::max(config.field(23), file.global_info.nv_element_count));
    nvConfigTable.setCounts(nvTableSize, aliases);
    // Field 34 takes precedence when it is not 0, otherwise field 2 is used. Entries already in
    // the address list are not touched; only the size of the record table changes.
    addressTableSize = static_cast<int32_t>(config.field(34) != 0 ? config.field(34) : config.field(2));
    addressTable.setMaxCount(addressTableSize);
    expandedCommands = config.field(25) >= 1;
}

bool DriverDeviceBinding::initExpandedVersionCapabilities()
{
    // The device is asked only once. capabilitiesRead is set after a successful query, so a failed
    // one is repeated at the next call.
    if (!_owner || capabilitiesRead) return capabilitiesRead;
    const NeuronId id = _owner->getUniqueId();
    if (!id.isValid()) return false;
    // Handed to getHostNI and kept until the method returns, so it outlives the query made through
    // ni.
    CMutexLock guard;
    HostNI* ni = HostNI::getHostNI(guard);
    if (!ni) return false;
    int32_t timer = 0;
    int32_t retries = 0;
    _owner->getTransactionTimerAndRetries(timer, retries);
    // Adapts the timing to the device's minimum response time before the query uses it.
    DriverDevice::adjustTimerToResponseTime(timer, retries, _owner->getMinResponseTime());
    const lonstack::LtUniqueId target = id.toLtUniqueId();
    int version = 0;
    int bits = 0;
    if (!ni->queryVersion(&target, timer, retries, version, bits, false, false)) return false;
    commandVersion = static_cast<uint8_t>(version);
    capabilities = static_cast<uint16_t>(bits);
    setNvByIndexSupported = (capabilities & 0x0040) != 0;
    LonLog::at(Logger::INFO, sSourceFile, __LINE__, "DriverDeviceBinding::initExpandedVersionCapabilities",
               "Got commandVersion: %d and Capabilities: 0x%04X from device '%s', setNvByIndex %s be used\n",
               commandVersion, capabilities, ownerName().c_str(), setNvByIndexSupported ? "can" : "cannot");
    capabilitiesRead = true;
    return true;
}

// ---------------------------------------------------------------- the stack's records

void DriverDeviceBinding::buildTables()
{
    buildNvConfigTable();
    buildAddressTable();
}

void DriverDeviceBinding::buildNvConfigTable()
{
    // Filled on the side and assigned at the end, as the counts are taken from the present table.
    NvConfigTable table;
    table.setCounts(nvConfigTable.getNvCount(), nvConfigTable.getAliasCount());
    if (_owner) {
        std::set<int64_t> inputs;
        forEachDp(*_owner, [&](const DriverDp& dp) {
            // A file CP has no entry of its own; a handle below 0 none yet.
            const int32_t handle = dp.getHandle();
            if (handle < 0 || dp.isFileCp() || !dp.cfg()) return;
            const bool output = dp.cfg()->getDirection() == DriverDpCfgBase::DIR_OUT;
            LtNetworkVariableConfiguration record;
            record.init(LtNetworkVariableConfiguration::NV_KIND);
            record.setIndex(handle);
            record.setNvIndex(handle);
            record.setAddressTableIndex(dp.getAddressIndex() < 0 ? LtNetworkVariableConfiguration::NONE
                                                                 : dp.getAddressIndex());
            record.setOutput(output);
            record.setSelector(dp.getNvIndex());
            // A negative service type means none is set, and the record keeps what init gave it.
            if (dp.getServiceType() >= 0) record.setServiceType(dp.getServiceType());
            if (output) {
                // One set serves all data points, and devicesUsingSelector only adds to it.
                // Without the clear, hits for an earlier selector would mark this output as
                // turnaround.
                inputs.clear();
                devicesUsingSelector(dp.getNvIndex(), DriverDpCfgBase::DIR_IN, inputs);
                // Turnaround means that this device itself listens to the selector its output
                // sends on, through an input data point or an input alias.
                record.setTurnaround(inputs.count(_owner->getRID()) > 0);
            }
            table.addEntry(handle, record);
        });
    }
    for (size_t i = 0; i < aliasEntries.size(); ++i) {
        const AliasEntry& alias = aliasEntries[i];
        // Alias rows follow the data points' rows: with a table size of 62, alias 0 is row 62 and
        // alias 1 is row 63.
        const int32_t index = nvTableSize + static_cast<int32_t>(i);
        LtNetworkVariableConfiguration record;
        record.init(alias[6] | (alias[7] << 8), aliasHandle(alias), LtNetworkVariableConfiguration::ALIAS_KIND);
        record.setIndex(index);
        record.setAddressTableIndex(aliasAddressIndex(alias));
        record.setOutput((alias[0] & 0x40) != 0);
        record.setSelector(aliasSelector(alias));
        record.setServiceType((alias[3] >> 5) & 0x03);
        record.setTurnaround((alias[2] & 0x80) != 0);
        table.addEntry(index, record);
    }
    // The unused alias rows get blank records. With 10 aliases allowed and 3 in use, these are
    // rows nvTableSize + 3 to nvTableSize + 9.
    for (int32_t i = static_cast<int32_t>(aliasEntries.size()); i < table.getAliasCount(); ++i)
        table.addEntry(nvTableSize + i, LtNetworkVariableConfiguration(nvTableSize + i,
                                                                       LtNetworkVariableConfiguration::ALIAS_KIND, 0));
    nvConfigTable = table;
}

// Copies the selectors from the record table back to the data points, so the table has to be up to
// date before the call. It passes over file CPs and negative handles, which buildNvConfigTable
// gives no row.
void DriverDeviceBinding::updateDpSelectors()
{
    if (!_owner) return;
    forEachDp(*_owner, [&](DriverDp& dp) {
        if (dp.getHandle() < 0 || dp.isFileCp()) return;
        const LtNetworkVariableConfiguration* entry = nvConfigTable.getEntry(dp.getHandle());
        // A data point without a row falls back to its unbound selector and does not keep an old
        // one.
        dp.setSelector(entry ? entry->getSelector() : dp.unboundSelector());
    });
}

} // namespace lon_driver
} // namespace kest
