#pragma once

#include "kest/base/JsonSchema.h"
#include "kest/schema/fragment/DeviceAddress.h"

namespace kest {
namespace json {
class Value;
}
namespace schema {

// The "address" member that device and network metas share: its JSON kind
// chooses the address class.
class DeviceAddressUtils {
public:
    DeviceAddressUtils() = delete;

    static const std::string str_faultUnsupportedType; // "unsupported type: "

    // Reads the member "address" of the meta source into address, deleting the
    // previous one first. Integer: basic, array: extended, object: object
    // address; absent or null: none. Any other kind sets the fault
    // "unsupported type: <kind>" and keeps "address" on the path.
    static bool readAddress(const json::Value& source, base::JsonParsingStack& stack,
                            base::Owned<fragment::DeviceAddress>& address);
};

} // namespace schema
} // namespace kest
