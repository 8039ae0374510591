#include "kest/schema/fragment/dp/Cfg.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {
namespace fragment {
namespace dp {

using K = SchemaKeys;

Cfg::Cfg() = default;

Cfg& Cfg::assign(const base::JsonSchema& other)
{
    const Cfg* o = dynamic_cast<const Cfg*>(&other);
    if (!o || o == this) return *this;
    _type = o->_type;
    _valueType = o->_valueType;
    _label = o->_label;
    _eid = o->_eid;
    _description = o->_description;
    _tag = o->_tag;
    _hidden.assignPresent(o->_hidden);
    _forward = o->_forward;
    _unit = o->_unit;
    _default = o->_default;
    _isArray.assignPresent(o->_isArray);
    _lastUpdate = o->_lastUpdate;
    return *this;
}

bool Cfg::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const Cfg* o = dynamic_cast<const Cfg*>(&other);
    return o && _type == o->_type && _valueType == o->_valueType && _label == o->_label && _eid == o->_eid &&
           _description == o->_description && _tag.equals(o->_tag) && _hidden.samePresent(o->_hidden) &&
           _forward.equals(o->_forward) && _unit == o->_unit && _default == o->_default &&
           _isArray.samePresent(o->_isArray) && _lastUpdate == o->_lastUpdate;
}

void Cfg::toJson(json::Value& target) const
{
    base::JsonWriter w(target);
    w.put(K::str_type, _type);
    w.put(K::str_valueType, _valueType);
    w.put(K::str_label, _label);
    w.put(K::str_eid, _eid);
    w.put(K::str_description, _description);
    w.put(K::str_tag, _tag);
    w.put(K::str_hidden, _hidden);
    w.put(K::str_forward, _forward);
    w.put(K::str_unit, _unit);
    w.put(K::str_default, _default);
    w.put(K::str_isArray, _isArray);
    w.put(K::str_lastUpdate, _lastUpdate);
}

bool Cfg::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    base::JsonReader r(source, stack);
    return r.lenientKeep(K::str_type, _type)
        && r.lenient(K::str_valueType, _valueType)
        && r.lenient(K::str_label, _label)
        && r.lenient(K::str_eid, _eid)
        && r.lenient(K::str_description, _description)
        && r.convertKeep(K::str_tag, _tag) // absent or null: the tags stay
        && r.lenient(K::str_hidden, _hidden)
        && r.convertKeep(K::str_forward, _forward) // absent or null: the forwarding stays
        && r.lenient(K::str_unit, _unit)
        && r.lenient(K::str_default, _default) // a present null is a default too
        && r.lenient(K::str_isArray, _isArray)
        && r.lenient(K::str_lastUpdate, _lastUpdate);
}

} // namespace dp
} // namespace fragment
} // namespace schema
} // namespace kest
