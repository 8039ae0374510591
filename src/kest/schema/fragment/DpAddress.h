#pragma once

#include "kest/base/JsonSchema.h"
#include "kest/json/Value.h"

#include <cstdint>

namespace kest {
namespace schema {
namespace fragment {

// The bus address of a data point: the JSON value itself, only ever an
// integer, an object or null.
class KEST_API DpAddress : public base::JsonSchema {
public:
    DpAddress();
    KEST_JSON_SCHEMA_COPY(DpAddress)
    KEST_SCHEMA_MEMBERS(base::JsonSchema)
    ~DpAddress() override;

    DpAddress& assign(const base::JsonSchema& other) override;
    bool equals(const base::JsonSchema& other) const override;
    void toJson(json::Value& target) const override;
    // Takes an integer, an object or null; anything else keeps the old value
    // with a warning. Never fails.
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

    // An integer, an object or null is copied; any other kind is refused with a warning.
    DpAddress& operator=(const json::Value& value);
    DpAddress& operator=(int64_t value);

    bool isInteger() const { return _value.isInteger(); }
    bool isObject() const { return _value.isObject(); }
    // -1 when the address is not an integer.
    int64_t getInteger() const { return _value.isInteger() ? _value.asInt64() : -1; }
    json::Value& getObject() { return _value; }
    const json::Value& getObject() const { return _value; }

private:
    json::Value _value;
};

} // namespace fragment
} // namespace schema
} // namespace kest
