#pragma once

#include "kest/base/JsonSchema.h"

namespace kest {
namespace schema {
namespace fragment {

// Common base of the address fragments under a meta's "address"; the concrete
// kind depends on the JSON kind of the address. A plain one holds nothing and
// equals anything.
class KEST_API DeviceAddress : public base::JsonSchema {
public:
    DeviceAddress() = default;
    KEST_JSON_SCHEMA_COPY(DeviceAddress)
    ~DeviceAddress() override;

    DeviceAddress& assign(const base::JsonSchema& other) override;
    bool equals(const base::JsonSchema& other) const override;
    void toJson(json::Value& target) const override;
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;
};

} // namespace fragment
} // namespace schema
} // namespace kest
