#include "kest/schema/fragment/Forward.h"

#include "kest/json/Value.h"

namespace kest {
namespace schema {
namespace fragment {

using forward::target::Complex;
using forward::target::Simple;

Forward::Forward() = default;

Forward& Forward::assign(const base::JsonSchema& other)
{
    const Forward* o = dynamic_cast<const Forward*>(&other);
    if (o && o != this) _targets = o->_targets;
    return *this;
}

bool Forward::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const Forward* o = dynamic_cast<const Forward*>(&other);
    return o && _targets.equals(o->_targets);
}

void Forward::toJson(json::Value& target) const { _targets.toJson(target); }

bool Forward::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    _targets.clear();
    if (!source.isObject()) return true;
    for (const auto& entry : source.getPropertyMap()) {
        stack.push(entry.first);
        base::JsonMemberGuard guard(source, stack, true);
        const json::Value& m = entry.second;
        if (m.isBoolean()) {
            if (m.asBool()) _targets[entry.first] = new Simple();
        } else if (m.isObject()) {
            Complex* complex = new Complex();
            _targets[entry.first] = complex;
            if (!complex->fromJson(m, stack)) return false;
        }
    }
    return true;
}

} // namespace fragment
} // namespace schema
} // namespace kest
