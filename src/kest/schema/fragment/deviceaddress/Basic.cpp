#include "kest/schema/fragment/deviceaddress/Basic.h"

#include "kest/base/JsonSchema.h"
#include "kest/json/Value.h"

namespace kest {
namespace schema {
namespace fragment {
namespace deviceaddress {

const std::string Basic::str_faultNull{"must not be null"};

Basic::Basic() : _value(0) {}

Basic& Basic::assign(const base::JsonSchema& other)
{
    const Basic* o = dynamic_cast<const Basic*>(&other);
    if (o && o != this) _value = o->_value;
    return *this;
}

bool Basic::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const Basic* o = dynamic_cast<const Basic*>(&other);
    return o && _value == o->_value;
}

void Basic::toJson(json::Value& target) const { target.setValue(static_cast<int>(getValue())); }

bool Basic::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    if (source.isNull()) {
        stack.setFault(str_faultNull);
        return false;
    }
    _value = source.asInt64();
    return true;
}

} // namespace deviceaddress
} // namespace fragment
} // namespace schema
} // namespace kest
