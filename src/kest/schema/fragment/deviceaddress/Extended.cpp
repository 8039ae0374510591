#include "kest/schema/fragment/deviceaddress/Extended.h"

#include "kest/schema/fragment/deviceaddress/Basic.h"

namespace kest {
namespace schema {
namespace fragment {
namespace deviceaddress {

Extended::Extended() = default;
Extended::Extended(const Extended& other) = default;
Extended::~Extended() = default;

Extended* Extended::clone() const { return new Extended(*this); }

Extended& Extended::assign(const base::JsonSchema& other)
{
    const Extended* o = dynamic_cast<const Extended*>(&other);
    if (o && o != this) _value = o->_value;
    return *this;
}

bool Extended::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const Extended* o = dynamic_cast<const Extended*>(&other);
    return o && _value.equals(o->_value);
}

void Extended::toJson(json::Value& target) const { _value.toJson(target); }

bool Extended::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    if (source.isNull()) {
        stack.setFault(Basic::str_faultNull);
        return false;
    }
    return _value.fromJson(source, stack);
}

} // namespace deviceaddress
} // namespace fragment
} // namespace schema
} // namespace kest
