#include "kest/schema/fragment/deviceaddress/Object.h"

#include "kest/schema/fragment/deviceaddress/Basic.h"

namespace kest {
namespace schema {
namespace fragment {
namespace deviceaddress {

Object::Object() = default;
Object::Object(const Object& other) = default;
Object::~Object() = default;

Object* Object::clone() const { return new Object(*this); }

Object& Object::assign(const base::JsonSchema& other)
{
    const Object* o = dynamic_cast<const Object*>(&other);
    if (o && o != this) _value = o->_value;
    return *this;
}

bool Object::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const Object* o = dynamic_cast<const Object*>(&other);
    return o && _value.equals(o->_value);
}

void Object::toJson(json::Value& target) const { _value.toJson(target); }

bool Object::fromJson(const json::Value& source, base::JsonParsingStack& stack)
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
