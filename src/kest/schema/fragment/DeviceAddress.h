#pragma once

#include "kest/base/JsonSchema.h"

namespace kest {
namespace schema {
namespace fragment {

// Common base of the address fragments under a meta's "address"; the concrete
// kind depends on the JSON kind of the address. A plain one holds nothing and
// equals anything.
class DeviceAddress : public base::JsonSchema {
public:
    DeviceAddress() = default;
    DeviceAddress(const DeviceAddress& other) = default;
    ~DeviceAddress() override;

    DeviceAddress* clone() const override;
    DeviceAddress& assign(const base::JsonSchema& other) override;
    bool equals(const base::JsonSchema& other) const override;
    void toJson(json::Value& target) const override;
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

    DeviceAddress& operator=(const DeviceAddress& other)
    {
        assign(other);
        return *this;
    }
};

} // namespace fragment
} // namespace schema
} // namespace kest
