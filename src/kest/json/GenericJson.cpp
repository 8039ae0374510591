/*
 * Carries raw JSON through the schema-object interface by copying the whole value in and out,
 * without checking its content.
 */
#include "kest/json/GenericJson.h"

namespace kest {
namespace json {

GenericJson::~GenericJson() = default;

GenericJson* GenericJson::clone() const { return new GenericJson(*this); }

GenericJson& GenericJson::assign(const base::JsonSchema& other)
{
    const GenericJson* o = dynamic_cast<const GenericJson*>(&other);
    if (o && o != this) _value = o->_value;
    return *this;
}

bool GenericJson::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const GenericJson* o = dynamic_cast<const GenericJson*>(&other);
    // The cast gives null for any other schema class, so such an object is unequal whatever JSON
    // it would produce.
    return o && _value == o->_value;
}

void GenericJson::toJson(Value& target) const { target = _value; }

bool GenericJson::fromJson(const Value& source, base::JsonParsingStack&)
{
    _value = source;
    return true;
}

} // namespace json
} // namespace kest
