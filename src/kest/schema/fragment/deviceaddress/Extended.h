#pragma once

#include "kest/base/TJsonArray.h"
#include "kest/schema/fragment/DeviceAddress.h"

#include <cstdint>

namespace kest {
namespace schema {
namespace fragment {
namespace deviceaddress {

// A device address given as a JSON array of integers.
class Extended : public DeviceAddress {
public:
    typedef base::TJsonArray<int64_t> Array;

    Extended();
    Extended(const Extended& other);
    ~Extended() override;

    Extended* clone() const override;
    Extended& assign(const base::JsonSchema& other) override;
    bool equals(const base::JsonSchema& other) const override;
    void toJson(json::Value& target) const override;
    // The holder has pushed "address"; JSON null is a fault.
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

    Extended& operator=(const Extended& other)
    {
        assign(other);
        return *this;
    }

    Array& getValue() { return _value; }
    const Array& getValue() const { return _value; }

private:
    Array _value;
};

} // namespace deviceaddress
} // namespace fragment
} // namespace schema
} // namespace kest
