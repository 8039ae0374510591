/*
 * Chooses the concrete address class from the JSON kind of a value, hands the new object to the
 * caller's owner and lets that object read itself from the same value.
 */
#include "kest/schema/DeviceAddressUtils.h"

#include "kest/json/Value.h"
#include "kest/schema/fragment/deviceaddress/Basic.h"
#include "kest/schema/fragment/deviceaddress/Extended.h"
#include "kest/schema/fragment/deviceaddress/Object.h"
#include "kest/util/JsonUtils.h"

namespace kest {
namespace schema {

const std::string DeviceAddressUtils::str_faultUnsupportedType{"unsupported type: "};

bool DeviceAddressUtils::readAddress(const json::Value& m, base::JsonParsingStack& stack,
                                     base::Owned<fragment::DeviceAddress>& address)
{
    // Clearing before the kind is examined means that null and unsupported kinds leave no address
    // behind instead of a stale one.
    address.clear();
    fragment::DeviceAddress* fresh = nullptr;
    switch (m.getType()) {
    case json::JT_Null: return true;
    case json::JT_Integer: fresh = new fragment::deviceaddress::Basic(); break;
    case json::JT_Array: fresh = new fragment::deviceaddress::Extended(); break;
    case json::JT_Object: fresh = new fragment::deviceaddress::Object(); break;
    default:
        stack.setFault(str_faultUnsupportedType + util::JsonUtils::toString(m.getType()));
        return false;
    }
    // Ownership passes before parsing, so when fromJson returns false the new object stays in
    // address and is not leaked.
    address.reset(fresh);
    return fresh->fromJson(m, stack);
}

} // namespace schema
} // namespace kest
