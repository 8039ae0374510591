/*
 * Ties network-variable indexes to the application's variable objects and keeps the configuration
 * of each index in the node tables it was given by reference. Every element of an array has its
 * own slot and configuration, while the state of a transfer under way sits in the slot of element
 * 0. Going out, plan turns a variable into items for the engine and values for local delivery, and
 * ended must follow to allow the next transfer. Coming in, a selector is resolved to variables,
 * directly or through aliases, for updates and poll answers. The code takes no lock itself.
 */
#include "platform/lonstack/engine/NvTable.h"

#include "platform/lonstack/values/LtNetworkVariable.h"

#include <cstring>
#include <set>

namespace lonstack {

namespace {

constexpr int kUpdateCode = 0x80; // [P nm-requests] 0x80 | selector bits 13-8
constexpr int kPollBit = 0x40;    // [S] a poll: the same code with bit 6 set

// A changeable variable with a maximum of 8 accepts 0 to 8 bytes; a fixed one of 2 bytes accepts
// only 2.
bool lengthFits(const LtNetworkVariable& nv, int length)
{
    // [S] a fixed variable takes exactly its length; a changeable one up to
    // its maximum.
    return nv.isChangeableLength() ? length >= 0 && length <= nv.getMaxLength() : length == nv.getCurLength();
}

// A plain variable counts as one element, so the loops over elements need no special case for it.
int elementsOf(const LtNetworkVariable& nv) { return nv.getArraySize() > 1 ? nv.getArraySize() : 1; }

} // namespace

NvTable::NvTable(NodeTables& tables) : _tables(tables) {}

NvTable::~NvTable() = default;

// Every check comes before the first change, so on an error the tables are as they were and nv
// still belongs to the caller. On success the table owns it. A negative index asks for the next
// static position.
LtErrorType NvTable::add(LtNetworkVariable* nv, int index, bool dynamic)
{
    if (nv == nullptr) return LT_INVALID_PARAMETER;
    const int elements = elementsOf(*nv);
    if (index < 0) index = _nextStatic;
    // The whole array must fit: with a capacity of 10, three elements at index 8 would need 11 and
    // are refused.
    if (index + elements > _capacity) return LT_NO_RESOURCES;
    for (int e = 0; e < elements; ++e)
        if (_slots.count(index + e) != 0) return LT_IN_USE;
    // An explicit static index moves the counter as well, so the next automatic one follows this
    // variable. Dynamic variables leave it alone.
    if (!dynamic) _nextStatic = index + elements;
    nv->setIndex(index);
    for (int e = 0; e < elements; ++e) {
        Slot slot;
        slot.nv = nv;
        slot.arrayIndex = e;
        slot.dynamic = dynamic;
        _slots[index + e] = slot;
        // A configuration already in the tables is kept, so its binding outlives a new
        // registration; only the direction is taken from the variable.
        auto stored = _tables.nvConfigs.find(index + e);
        if (stored == _tables.nvConfigs.end()) {
            LtNetworkVariableConfiguration config(index + e, LtNetworkVariableConfigurationBase::NV_KIND, 0);
            config.setOutput(nv->getIsOutput());
            _tables.nvConfigs[index + e] = config;
        } else {
            stored->second.setOutput(nv->getIsOutput());
        }
    }
    // The object is given the configuration of its first element only, which is why later changes
    // are reported to it for element 0 alone.
    nv->setConfig(_tables.nvConfigs[index]);
    _owned.emplace_back(nv);
    return LT_NO_ERROR;
}

// The index of any element removes the whole array. Static variables are refused. The object
// passes to retired, so nv stays valid for as long as the caller holds that pointer. Aliases
// naming the variable remain, and targetsOf passes over them once the slot is gone.
LtErrorType NvTable::remove(int index, LtNetworkVariable*& nv, std::shared_ptr<LtNetworkVariable>& retired)
{
    auto slot = _slots.find(index);
    if (slot == _slots.end()) return LT_NOT_FOUND;
    if (!slot->second.dynamic) return LT_INVALID_PARAMETER;
    nv = slot->second.nv;
    const int first = nv->getIndex();
    const int elements = elementsOf(*nv);
    for (int e = 0; e < elements; ++e) {
        _slots.erase(first + e);
        _tables.nvConfigs.erase(first + e);
    }
    for (auto it = _owned.begin(); it != _owned.end(); ++it)
        if (it->get() == nv) {
            // Released from its owner first, or erasing the entry would delete the object.
            retired.reset(it->release());
            _owned.erase(it);
            break;
        }
    return LT_NO_ERROR;
}

LtNetworkVariable* NvTable::at(int index) const
{
    auto slot = _slots.find(index);
    return slot == _slots.end() ? nullptr : slot->second.nv;
}

// Variables and aliases share one index range, aliases starting at the capacity: with a capacity
// of 100, index 102 is alias 2. An alias never written reads as a default entry, whereas a
// variable index without a configuration is not found.
LtErrorType NvTable::readConfig(int index, LtNetworkVariableConfiguration& out) const
{
    if (index >= 0 && index < _capacity) {
        auto it = _tables.nvConfigs.find(index);
        if (it == _tables.nvConfigs.end()) return LT_NOT_FOUND;
        out = it->second;
        return LT_NO_ERROR;
    }
    const int alias = index - _capacity;
    if (index < 0 || alias >= _tables.aliasCapacity) return LT_NOT_FOUND;
    auto it = _tables.aliases.find(alias);
    out = it != _tables.aliases.end()
              ? it->second
              : LtNetworkVariableConfiguration(index, LtNetworkVariableConfigurationBase::ALIAS_KIND, 0);
    out.setIndex(index);
    return LT_NO_ERROR;
}

// Stores entry after correcting it in place, so the caller sees the corrected form. notify is set
// only when element 0 of a variable was written; it stays null for other elements, aliases and
// errors.
LtErrorType NvTable::writeConfig(int index, LtNetworkVariableConfiguration& entry, LtNetworkVariable*& notify)
{
    notify = nullptr;
    entry.setIndex(index);
    if (index >= 0 && index < _capacity) {
        auto slot = _slots.find(index);
        if (slot == _slots.end()) return LT_NOT_FOUND;
        entry.setOutput(slot->second.nv->getIsOutput()); // the direction is the application's
        entry.setAlias(0);
        entry.setInUse(true);
        entry.setNvIndex(index);
        _tables.nvConfigs[index] = entry;
        if (slot->second.arrayIndex == 0) notify = slot->second.nv;
        return LT_NO_ERROR;
    }
    const int alias = index - _capacity;
    if (index < 0 || alias >= _tables.aliasCapacity) return LT_NOT_FOUND;
    entry.setAlias(1);
    // Stored without checking that its primary exists; the check is made on use, in targetsOf.
    _tables.aliases[alias] = entry;
    return LT_NO_ERROR;
}

// Resets only indexes that have a variable, taking the direction from it. Aliases are left as they
// are, and setConfig is not called on the variables.
void NvTable::resetConfigs()
{
    for (auto& slot : _slots) {
        LtNetworkVariableConfiguration config(slot.first, LtNetworkVariableConfigurationBase::NV_KIND, 0);
        config.setOutput(slot.second.nv->getIsOutput());
        _tables.nvConfigs[slot.first] = config;
    }
}

// Both ends of the range are included. Only existing entries are renewed, and the direction comes
// from the old entry because an index may have no slot to ask.
void NvTable::clearConfigs(int first, int last)
{
    for (auto& entry : _tables.nvConfigs) {
        if (entry.first < first || entry.first > last) continue;
        LtNetworkVariableConfiguration fresh(entry.first, LtNetworkVariableConfigurationBase::NV_KIND, 0);
        fresh.setOutput(entry.second.getOutput());
        entry.second = fresh;
        auto slot = _slots.find(entry.first);
        if (slot != _slots.end() && slot->second.arrayIndex == 0) slot->second.nv->setConfig(fresh);
    }
}

// Looks at presence and length, not at direction. The two outputs are set only when it returns
// true.
bool NvTable::writable(int index, int length, LtNetworkVariable*& nv, int& arrayIndex) const
{
    auto slot = _slots.find(index);
    if (slot == _slots.end() || !lengthFits(*slot->second.nv, length)) return false;
    nv = slot->second.nv;
    arrayIndex = slot->second.arrayIndex;
    return true;
}

std::vector<int> NvTable::targetsOf(int selector) const
{
    // The variables bound to the selector, directly or through an alias;
    // each is told once, in index order.
    std::set<int> targets;
    // Configurations can exist for indexes without a variable, so the slot is checked too. If
    // variable 4 and an alias of it both carry the selector, the set still holds 4 once.
    for (const auto& entry : _tables.nvConfigs)
        if (entry.second.getSelector() == selector && _slots.count(entry.first) != 0) targets.insert(entry.first);
    for (const auto& entry : _tables.aliases)
        if (entry.second.inUse() && entry.second.getSelector() == selector &&
            _slots.count(entry.second.getPrimary()) != 0)
            targets.insert(entry.second.getPrimary());
    return std::vector<int>(targets.begin(), targets.end());
}

std::vector<NvTable::Target> NvTable::updateTargets(int selector, int length) const
{
    std::vector<Target> out;
    for (int index : targetsOf(selector)) {
        const Slot& slot = _slots.at(index);
        // Judged per target: one that is an output or does not take this length is passed over,
        // and the others still get the update.
        if (slot.nv->getIsOutput() || !lengthFits(*slot.nv, length)) continue;
        out.push_back({slot.nv, slot.arrayIndex});
    }
    return out;
}

// The first output in index order that yields a value answers. Inputs on the same selector are
// passed over, and value is untouched when it returns false.
bool NvTable::pollAnswer(int selector, std::vector<byte>& value) const
{
    for (int index : targetsOf(selector)) {
        const Slot& slot = _slots.at(index);
        if (!slot.nv->getIsOutput()) continue;
        byte data[LtNetworkVariable::MAX_LENGTH];
        const int n = slot.nv->copyNvData(data, sizeof(data), slot.arrayIndex);
        if (n < 0) continue;
        value.assign(data, data + n);
        return true; // one answer per poll
    }
    return false;
}

bool NvTable::fetch(int index, std::vector<byte>& value) const
{
    auto slot = _slots.find(index);
    if (slot == _slots.end()) return false;
    byte data[LtNetworkVariable::MAX_LENGTH];
    const int n = slot->second.nv->copyNvData(data, sizeof(data), slot->second.arrayIndex);
    if (n < 0) return false;
    value.assign(data, data + n);
    return true;
}

bool NvTable::outgoingAddress(int addressIndex, LtOutgoingAddress& out) const
{
    auto it = _tables.addresses.find(addressIndex);
    // The map holds no unbound entries, so a missing one means there is no destination.
    if (it == _tables.addresses.end()) return false;
    const LtAddressConfiguration& a = it->second;
    switch (a.getAddressType()) {
    case LT_ADDRESS_SUBNET_NODE:
        out.setSubnetNode(a.getDomainIndex(), a.getSubnet(), a.getNode(), a.getTxTimer(), a.getRetry());
        return true;
    case LT_ADDRESS_BROADCAST:
        out.setBroadcast(a.getDomainIndex(), a.getSubnet(), a.getBacklog(), a.getTxTimer(), a.getRetry());
        return true;
    case LT_ADDRESS_GROUP:
        out.setGroup(a.getDomainIndex(), a.getGroup(), a.getGroupSize(), a.getTxTimer(), a.getRetry());
        return true;
    case LT_ADDRESS_TURNAROUND: out.setTurnaround(); return true;
    default: return false;
    }
}

// Builds the message for one element. The configuration of that element must exist, since at()
// throws otherwise. Selector and options come from it, the destination from the caller.
OutItem NvTable::itemFor(const LtNetworkVariable& nv, int element, bool poll, const byte* value, int length,
                         const LtOutgoingAddress& address) const
{
    const int index = nv.getIndex() + element;
    const LtNetworkVariableConfiguration& config = _tables.nvConfigs.at(index);
    const int selector = config.getSelector();
    OutItem item;
    item.message.reset(new LtMsgOut);
    LtMsgOut& m = *item.message;
    // The selector is split over two bytes: 0x2105 gives code 0xA1 for an update or 0xE1 for a
    // poll, and 0x05 as the first data byte.
    m.setCode(kUpdateCode | (poll ? kPollBit : 0) | (selector >> 8));
    byte data[1 + LtNetworkVariable::MAX_LENGTH];
    data[0] = static_cast<byte>(selector & 0xFF);
    if (length > 0) std::memcpy(data + 1, value, static_cast<size_t>(length));
    m.setData(data, 1 + length);
    // A poll needs an answer, so it is a request whatever service the configuration names.
    m.setServiceType(poll ? LT_REQUEST : config.getServiceType());
    m.setPriority(config.getPriority());
    m.setAuthenticated(config.getAuthenticated());
    m.getAddress() = address;
    item.kind = poll ? OutItem::NV_POLL : OutItem::NV_UPDATE;
    item.nvIndex = index;
    item.arrayIndex = element;
    return item;
}

// Fills two lists: items to send, and turnaround values with their selector for delivery inside
// this node. An element can land in both, in one or in neither.
LtErrorType NvTable::plan(LtNetworkVariable* nv, bool poll, std::vector<OutItem>& items, std::vector<Local>& local)
{
    const int index = nv->getIndex();
    auto first = _slots.find(index);
    // The index alone is not enough: the slot there may belong to another object.
    if (first == _slots.end() || first->second.nv != nv) return LT_NOT_FOUND;
    if (poll == nv->getIsOutput()) return LT_INVALID_PARAMETER; // outputs propagate, inputs poll
    if (first->second.inTransit) return LT_NOT_READY;            // the previous one is still under way
    for (int e = 0; e < elementsOf(*nv); ++e) {
        const LtNetworkVariableConfiguration& config = _tables.nvConfigs[index + e];
        byte value[LtNetworkVariable::MAX_LENGTH];
        const int length = poll ? 0 : nv->copyNvData(value, sizeof(value), e);
        if (length < 0) continue;
        if (config.getTurnaround() && !poll) local.push_back({config.getSelector(), std::vector<byte>(value, value + length)});
        LtOutgoingAddress address;
        // An element without a usable destination is left out, while the rest of the array still
        // goes.
        if (!config.isBound() || !outgoingAddress(config.getAddressTableIndex(), address)) continue;
        items.push_back(itemFor(*nv, e, poll, value, length, address));
    }
    // Set only if something is sent; with no item there would be no completion to clear it, and
    // the next call would be refused.
    if (!items.empty()) first->second.inTransit = true;
    return LT_NO_ERROR;
}

// Accepts the index of any element and clears the flag on element 0, where plan set it. Null means
// the variable was removed in the meantime.
LtNetworkVariable* NvTable::ended(int index)
{
    auto slot = _slots.find(index);
    if (slot == _slots.end()) return nullptr;
    LtNetworkVariable* nv = slot->second.nv;
    auto first = _slots.find(nv->getIndex());
    if (first != _slots.end()) first->second.inTransit = false;
    return nv;
}

std::vector<NodeTables::DynamicNv> NvTable::dynamicRecords() const
{
    std::vector<NodeTables::DynamicNv> dynamic;
    for (const auto& slot : _slots) {
        // An array gives one record, from its element 0; static variables are not recorded.
        if (slot.second.arrayIndex != 0 || !slot.second.dynamic) continue;
        const LtNetworkVariable& nv = *slot.second.nv;
        NodeTables::DynamicNv record;
        record.index = slot.first;
        record.type = nv.getStandardTypeIndex();
        record.length = nv.getDefinedLength();
        record.flags = nv.getFlags();
        record.name = nv.getName();
        dynamic.push_back(record);
    }
    return dynamic;
}

} // namespace lonstack
