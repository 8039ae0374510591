/*
 * Turns a request's bindings into JSON and maps service types to names and back. Both directions
 * read one array whose index is the type's number, so its order must not change. Address type
 * names come from AddressTable in their binding list form.
 */
#include "OXA_driver/BindingList.h"

#include "OXA_driver/AddressTable.h"

#include "kest/json/Value.h"

namespace kest {
namespace lon_driver {

namespace {

const std::string sNone;
const std::string sServiceTypes[] = {"acknowledged", "repeated", "unacknowledged"};
constexpr int32_t kUnknownServiceType = 14;

} // namespace

const std::string& BindingList::addressTypeName(int32_t type) { return AddressTable::addressTypeName(type, true); }

const std::string& BindingList::serviceTypeName(int32_t type)
{
    return type >= 0 && type < 3 ? sServiceTypes[type] : sNone;
}

void BindingList::toJson(json::Value& out) const
{
    if (!out.isObject()) out = json::Value(json::JT_Object);
    size_t number = 0;
    // The map is ordered by source name, so the numbers follow that order and not the order of
    // adding.
    for (const auto& entry : _entries) {
        const BindingInfo& info = entry.second;
        json::Value record(json::JT_Object);
        record["Source"] = json::Value(info.source);
        // A negative alias index, the default, means no alias, and the member is left out.
        if (info.sourceAliasIndex >= 0) record["SourceAliasIndex"] = json::Value(info.sourceAliasIndex);
        record["Destination"] = json::Value(info.destination);
        if (info.destinationAliasIndex >= 0) record["DestinationAliasIndex"] = json::Value(info.destinationAliasIndex);
        record["Selector"] = json::Value(info.selector);
        record["AddressType"] = json::Value(addressTypeName(info.addressType));
        record["ServiceType"] = json::Value(serviceTypeName(info.serviceType));
        record["AddressIndex"] = json::Value(info.addressIndex);
        // The running number keeps bindings of one source apart: two from "a" become "0": {"a":
        // ...} and "1": {"a": ...}.
        json::Value& member = out[std::to_string(number++)];
        member = json::Value(json::JT_Object);
        member[entry.first] = std::move(record);
    }
}

int32_t serviceTypeFromString(const std::string& text)
{
    for (int32_t i = 0; i < 3; ++i)
        if (sServiceTypes[i] == text) return i;
    return kUnknownServiceType;
}

} // namespace lon_driver
} // namespace kest
