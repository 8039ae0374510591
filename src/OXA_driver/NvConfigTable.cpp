/*
 * Keeps network variable configurations by index and writes them out as one JSON object. addEntry
 * checks each index against the sum of the two counts, so these must hold their values before
 * entries come in. toJson writes both counts, then one member for each stored entry, named by its
 * index.
 */
#include "OXA_driver/NvConfigTable.h"

#include "kest/json/Value.h"

namespace kest {
namespace lon_driver {

using lonstack::LtNetworkVariableConfiguration;

const LtNetworkVariableConfiguration* NvConfigTable::getEntry(int32_t index) const
{
    auto it = _entries.find(index);
    return it == _entries.end() ? nullptr : &it->second;
}

bool NvConfigTable::addEntry(int32_t index, const LtNetworkVariableConfiguration& entry)
{
    // Summed in 64 bits so that large counts cannot overflow. With 62 variables and 10 aliases, 71
    // is accepted and 72 refused.
    if (index < 0 || static_cast<int64_t>(index) >= static_cast<int64_t>(_aliasCount) + _nvCount) return false;
    // A later entry for the same index replaces the earlier one.
    _entries[index] = entry;
    return true;
}

// The reference stays valid because the texts are static; a type outside 0 to 2 gives the empty
// one.
const std::string& NvConfigTable::serviceTypeName(int32_t type)
{
    static const std::string none;
    static const std::string names[] = {"acknowledged", "unacknowledged repeated", "unacknowledged"};
    return type >= 0 && type < 3 ? names[type] : none;
}

namespace {

// 0xFFFF marks an index the entry does not use.
json::Value indexOrUnused(int index)
{
    return index == LtNetworkVariableConfiguration::NONE ? json::Value("unused") : json::Value(index);
}

} // namespace

void NvConfigTable::toJson(json::Value& out) const
{
    // An object passed in keeps its other members; any other value is replaced.
    if (!out.isObject()) out = json::Value(json::JT_Object);
    out["NvCount"] = json::Value(_nvCount);
    out["AliasCount"] = json::Value(_aliasCount);
    for (const auto& entry : _entries) {
        const LtNetworkVariableConfiguration& record = entry.second;
        json::Value item(json::JT_Object);
        item["serviceType"] = json::Value(serviceTypeName(record.getServiceType()));
        item["index"] = json::Value(record.getIndex());
        item["selector"] = json::Value(record.getSelector());
        item["addressTableIndex"] = indexOrUnused(record.getAddressTableIndex());
        // The host reads the flags as numbers.
        item["authenticated"] = json::Value(record.getAuthenticated() ? 1 : 0);
        item["output"] = json::Value(record.getOutput() ? 1 : 0);
        item["priority"] = json::Value(record.getPriority() ? 1 : 0);
        item["turnaround"] = json::Value(record.getTurnaround() ? 1 : 0);
        // With alias 0, both members are left out.
        if (record.getAlias() != 0) {
            item["alias"] = json::Value(record.getAlias());
            item["primaryIndex"] = indexOrUnused(record.getPrimary());
        }
        out[std::to_string(entry.first)] = std::move(item);
    }
}

} // namespace lon_driver
} // namespace kest
