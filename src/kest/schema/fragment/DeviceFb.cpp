#include "kest/schema/fragment/DeviceFb.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {
namespace fragment {

using K = SchemaKeys;
using dp::DriverDpCfgBase;

const std::string DeviceFb::str_fbType{"/~/type/fb"};

// ---- Meta ----

DeviceFb::Meta::Meta() : _type(str_fbType), _handle(-1), _dynamicType(DriverDpCfgBase::DT_STATIC) {}

DeviceFb::Meta& DeviceFb::Meta::assign(const base::JsonSchema& other)
{
    const Meta* o = dynamic_cast<const Meta*>(&other);
    if (!o || o == this) return *this;
    _type = o->_type;
    _description = o->_description;
    _label = o->_label;
    _eid = o->_eid;
    _tag = o->_tag;
    _status = o->_status;
    _hidden = o->_hidden;
    _handle = o->_handle;
    _dynamicType = o->_dynamicType;
    _lastUpdate = o->_lastUpdate;
    return *this;
}

bool DeviceFb::Meta::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const Meta* o = dynamic_cast<const Meta*>(&other);
    // Optional scalars compare their stored values too, so an absent
    // dynamicType read from JSON (0) differs from a constructed one (1).
    return o && _type == o->_type && _description == o->_description && _label == o->_label && _eid == o->_eid &&
           _tag.equals(o->_tag) && _status == o->_status && _hidden == o->_hidden && _handle == o->_handle &&
           _dynamicType == o->_dynamicType && _lastUpdate == o->_lastUpdate;
}

void DeviceFb::Meta::toJson(json::Value& target) const
{
    base::JsonWriter w(target);
    w.put(K::str_type, _type);
    w.put(K::str_description, _description);
    w.put(K::str_label, _label);
    w.put(K::str_eid, _eid);
    w.put(K::str_tag, _tag);
    w.put(K::str_status, _status);
    w.put(K::str_hidden, _hidden);
    w.put(K::str_handle, _handle);
    w.put(K::str_dynamicType, _dynamicType, DriverDpCfgBase::toString);
    w.put(K::str_lastUpdate, _lastUpdate);
}

bool DeviceFb::Meta::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    base::JsonReader r(source, stack);
    return r.convertKeep(K::str_type, _type)
        && r.lenientKeep(K::str_description, _description) // only a string replaces it
        && r.convertKeep(K::str_label, _label)
        && r.convertKeep(K::str_eid, _eid)
        && r.convert(K::str_tag, _tag) // absent or null: no tags
        && r.convert(K::str_status, _status)
        && r.convert(K::str_hidden, _hidden)
        && r.convert(K::str_handle, _handle, -1)
        && r.lenient(K::str_dynamicType, _dynamicType, DriverDpCfgBase::toDynamicType)
        && r.lenient(K::str_lastUpdate, _lastUpdate);
}

// ---- DeviceFb ----

DeviceFb::DeviceFb() = default;

DeviceFb& DeviceFb::assign(const base::JsonSchema& other)
{
    const DeviceFb* o = dynamic_cast<const DeviceFb*>(&other);
    if (!o || o == this) return *this;
    _meta.assign(o->_meta);
    _dp.copyEntries(o->_dp);
    _rest.copyEntries(o->_rest);
    return *this;
}

bool DeviceFb::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const DeviceFb* o = dynamic_cast<const DeviceFb*>(&other);
    return o && _meta.equals(o->_meta) && _dp.equals(o->_dp) && _rest.equals(o->_rest);
}

void DeviceFb::toJson(json::Value& target) const
{
    base::JsonWriter w(target);
    w.put(K::str_meta, _meta);
    w.put(K::str_dp, _dp);
    if (!_rest.empty()) w.put(K::str_rest, _rest);
}

bool DeviceFb::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    base::JsonReader r(source, stack);
    return r.convertKeep(K::str_meta, _meta) // absent or null: the meta part stays
        && r.convert(K::str_dp, _dp)
        && r.convert(K::str_rest, _rest);
}

} // namespace fragment
} // namespace schema
} // namespace kest
