#pragma once

#include "kest/base/TJsonMap.h"
#include "kest/json/Value.h"
#include "kest/schema/fragment/DeviceAddress.h"

namespace kest {
namespace schema {
namespace fragment {
namespace deviceaddress {

// A device address given as a JSON object, kept member by member. Equality
// does not depend on the members' order.
class Object : public DeviceAddress {
public:
    typedef base::TJsonMap<json::Value> Map;

    Object();
    Object(const Object& other);
    ~Object() override;

    Object* clone() const override;
    Object& assign(const base::JsonSchema& other) override;
    bool equals(const base::JsonSchema& other) const override;
    void toJson(json::Value& target) const override;
    // The holder has pushed "address"; JSON null is a fault.
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

    Object& operator=(const Object& other)
    {
        assign(other);
        return *this;
    }

    Map& getValue() { return _value; }
    const Map& getValue() const { return _value; }

private:
    Map _value;
};

} // namespace deviceaddress
} // namespace fragment
} // namespace schema
} // namespace kest
