#pragma once

#include "kest/base/JsonSchema.h"
#include "kest/base/KestApi.h"
#include "kest/schema/fragment/DeviceAddress.h"

namespace kest {
namespace json {
class Value;
}
namespace schema {

// The "address" member that device and network metas share: its JSON kind
// chooses the address class.
class KEST_API DeviceAddressUtils {
public:
    DeviceAddressUtils() = delete;

    static const std::string str_faultUnsupportedType; // "unsupported type: "

    // Reads what was found for "address" into address, deleting the previous
    // one first. Integer: basic, array: extended, object: object address;
    // absent or null: none. Any other kind sets the fault
    // "unsupported type: <kind>" and keeps "address" on the path.
    static bool readAddress(const json::Value& member, base::JsonParsingStack& stack,
                            base::Owned<fragment::DeviceAddress>& address);

    // The member-table hook of an "address" member (kest/base/JsonMember.h).
    struct ByJsonKind {
        template <class M> static bool read(M& m) { return readAddress(m.found, m.stack, m.field); }
    };
};

} // namespace schema
} // namespace kest
