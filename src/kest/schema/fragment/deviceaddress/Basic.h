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
class Basic : public DeviceAddress {
public:
    // Fault of every device address kind read from JSON null.
    static const std::string str_faultNull;

    Basic();
    KEST_JSON_SCHEMA_COPY(Basic)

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

} // namespace deviceaddress
} // namespace fragment
} // namespace schema
} // namespace kest
