#pragma once

#include "kest/base/KestApi.h"

#include "kest/base/JsonSchema.h"
#include "kest/json/Value.h"

namespace kest {
namespace json {

// The schema object of a document of a kind the model does not know: it holds
// the raw JSON and gives it back unchanged.
class KEST_API GenericJson : public base::JsonSchema {
public:
    GenericJson() = default;
    explicit GenericJson(const Value& value) : _value(value) {}
    GenericJson(const GenericJson& other) = default;
    ~GenericJson() override;

    GenericJson* clone() const override;
    // Copies the other's value when it is a GenericJson; anything else changes nothing.
    GenericJson& assign(const base::JsonSchema& other) override;
    bool equals(const base::JsonSchema& other) const override;
    void toJson(Value& target) const override;
    // Always true.
    bool fromJson(const Value& source, base::JsonParsingStack& stack) override;

    Value& getValue() { return _value; }
    const Value& getValue() const { return _value; }

    GenericJson& operator=(const GenericJson& other)
    {
        assign(other);
        return *this;
    }

private:
    Value _value;
};

} // namespace json
} // namespace kest
