/*
 * Stores address entries in a map by table index and writes them out as JSON. The limit starts at
 * 0, so setMaxCount has to come before addEntry, which refuses every index until then. toJson
 * takes its type names from a static list that holds two spellings of each, and BindingList uses
 * the second one.
 */
#include "OXA_driver/AddressTable.h"

#include "kest/json/Value.h"

namespace kest {
namespace lon_driver {

using lonstack::LtAddressConfiguration;

// The pointer leads into the map. Adding other indexes leaves it valid, while adding the same
// index again changes the entry it points to.
const LtAddressConfiguration* AddressTable::getEntry(int32_t index) const
{
    auto it = _entries.find(index);
    return it == _entries.end() ? nullptr : &it->second;
}

// An index already present gets the new entry. Lowering the limit later removes nothing, as it is
// tested here alone.
bool AddressTable::addEntry(int32_t index, const LtAddressConfiguration& entry)
{
    if (index < 0 || index >= _maxCount) return false;
    _entries[index] = entry;
    return true;
}

namespace {

struct TypeName {
    int32_t type;
    std::string table; // "getAddressTable"
    std::string list;  // "getBindings"
};

const TypeName sTypeNames[] = {
    {lonstack::LT_ADDRESS_UNBOUND, "unbound", ""},
    {lonstack::LT_ADDRESS_SUBNET_NODE, "subnet node", "subnet_node"},
    {lonstack::LT_ADDRESS_UNIQUE_ID, "unique id", "unique_id"},
    {lonstack::LT_ADDRESS_BROADCAST, "broadcast", "broadcast"},
    {lonstack::LT_ADDRESS_BROADCAST_GROUP, "broadcast group", "broadcast_group"},
    {lonstack::LT_ADDRESS_GROUP, "group", "group"},
    {lonstack::LT_ADDRESS_GROUP_ACK, "group ack", "group_ack"},
    {lonstack::LT_ADDRESS_TURNAROUND, "turnaround", "turnaround"},
    {lonstack::LT_ADDRESS_LOCAL, "local", "local"},
};

} // namespace

const std::string& AddressTable::addressTypeName(int32_t type, bool bindingListForm)
{
    // Static, because the function returns a reference that has to outlive the call.
    static const std::string none;
    for (const TypeName& name : sTypeNames)
        if (name.type == type) return bindingListForm ? name.list : name.table;
    return none;
}

void AddressTable::toJson(json::Value& out) const
{
    // An object passed in keeps its other members; a value of another type is replaced by an empty
    // object.
    if (!out.isObject()) out = json::Value(json::JT_Object);
    out["AddressCount"] = json::Value(_maxCount);
    for (const auto& entry : _entries) {
        const LtAddressConfiguration& record = entry.second;
        json::Value item(json::JT_Object);
        item["index"] = json::Value(record.getIndex());
        item["addressType"] = json::Value(addressTypeName(record.getAddressType()));
        item["retry"] = json::Value(record.getRetry());
        item["rcvTimer"] = json::Value(record.getRcvTimer());
        item["rptTimer"] = json::Value(record.getRptTimer());
        item["txTimer"] = json::Value(record.getTxTimer());
        // Adds the fields that belong to the address type. Types without a case, such as unbound
        // or turnaround, keep just the common fields above.
        switch (record.getAddressType()) {
        case lonstack::LT_ADDRESS_SUBNET_NODE:
            item["destNodeId"] = json::Value(record.getNode());
            item["subnet"] = json::Value(record.getSubnet());
            break;
        case lonstack::LT_ADDRESS_BROADCAST:
        case lonstack::LT_ADDRESS_BROADCAST_GROUP:
            item["maxResponses"] = json::Value(record.getMaxResponses());
            item["backlog"] = json::Value(record.getBacklog());
            item["subnet"] = json::Value(record.getSubnet());
            break;
        case lonstack::LT_ADDRESS_GROUP:
            item["group"] = json::Value(record.getGroup());
            // The group number appears twice, as "group" and as "destId".
            item["destId"] = json::Value(record.getGroup());
            item["member"] = json::Value(record.getMember());
            item["size"] = json::Value(record.getGroupSize());
            break;
        default: break;
        }
        // The member is named by the map's key, while "index" inside it is the number the record
        // itself holds.
        out[std::to_string(entry.first)] = std::move(item);
    }
}

} // namespace lon_driver
} // namespace kest
