#include "kest/schema/Command.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {

using K = SchemaKeys;

Command::Command() = default;

Command& Command::assign(const base::JsonSchema& other)
{
    if (&other == this) return *this;
    Object::assign(other);
    if (const Command* o = dynamic_cast<const Command*>(&other)) _state = o->_state;
    return *this;
}

bool Command::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const Command* o = dynamic_cast<const Command*>(&other);
    return o && Object::equals(other) && _state.equals(o->_state);
}

void Command::toJson(json::Value& target) const
{
    Object::toJson(target);
    base::JsonWriter w(target);
    if (!_state.empty()) w.put(K::str_state, _state);
}

bool Command::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    if (!Object::fromJson(source, stack)) return false;
    base::JsonReader r(source, stack);
    return r.convertKeep(K::str_state, _state);
}

} // namespace schema
} // namespace kest
