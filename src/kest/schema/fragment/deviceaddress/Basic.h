#pragma once

#include "kest/schema/fragment/DeviceAddress.h"

#include <cstdint>
#include <string>

namespace kest {
namespace schema {
namespace fragment {
namespace deviceaddress {

// A device address given as a JSON integer. The JSON form and the accessors
// carry the low 32 bits; equality compares all 64.
class KEST_API Basic : public DeviceAddress {
public:
    // Fault of every device address kind read from JSON null.
    static const std::string str_faultNull;

    Basic();
    KEST_JSON_SCHEMA_COPY(Basic)
    KEST_SCHEMA_MEMBERS(base::JsonSchema)

    Basic& assign(const base::JsonSchema& other) override;
    bool equals(const base::JsonSchema& other) const override;
    void toJson(json::Value& target) const override;
    // The holder has pushed "address"; JSON null is a fault.
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

    int32_t getValue() const { return static_cast<int32_t>(static_cast<uint32_t>(_value)); }
    void setValue(int32_t value) { _value = value; }

private:
    int64_t _value;
};

// The member-table hook every device address kind reads with: JSON null is a
// fault, anything else is read by the member's rule.
struct NotNull {
    template <class M> static bool read(M& m)
    {
        if (m.found.isNull()) {
            m.stack.setFault(Basic::str_faultNull);
            return false;
        }
        return m.byRule();
    }
};

} // namespace deviceaddress
} // namespace fragment
} // namespace schema
} // namespace kest
