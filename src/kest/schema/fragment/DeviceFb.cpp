#include "kest/schema/fragment/DeviceFb.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {
namespace fragment {

using K = SchemaKeys;
using namespace base::member;
using dp::DriverDpCfgBase;

const std::string DeviceFb::str_fbType{"/~/type/fb"};

// ---- Meta ----

DeviceFb::Meta::Meta() : _type(str_fbType), _handle(-1), _dynamicType(DriverDpCfgBase::DT_STATIC) {}

// Optional scalars compare their stored values too, so an absent dynamicType
// read from JSON (0) differs from a constructed one (1).
template <class V> void DeviceFb::Meta::members(V& v)
{
    v(K::str_type, &Meta::_type, ConvertingKeep);
    v(K::str_description, &Meta::_description, LenientKeep); // only a string replaces it
    v(K::str_label, &Meta::_label, ConvertingKeep);
    v(K::str_eid, &Meta::_eid, ConvertingKeep);
    v(K::str_tag, &Meta::_tag, Converting); // absent or null: no tags
    v(K::str_status, &Meta::_status, Converting);
    v(K::str_hidden, &Meta::_hidden, Converting);
    v(K::str_handle, &Meta::_handle, Converting, -1);
    v(K::str_dynamicType, &Meta::_dynamicType, Lenient,
      texts(DriverDpCfgBase::toDynamicType, DriverDpCfgBase::toString));
    v(K::str_lastUpdate, &Meta::_lastUpdate, Lenient);
}

KEST_SCHEMA_MEMBER_OPS(DeviceFb::Meta)

// ---- DeviceFb ----

DeviceFb::DeviceFb() = default;

// The maps take the other's keys in its order; data points and entries of keys
// already held are assigned in place.
template <class V> void DeviceFb::members(V& v)
{
    v(K::str_meta, &DeviceFb::_meta, ConvertingKeep); // absent or null: the meta part stays
    v(K::str_dp, &DeviceFb::_dp, Converting);
    v(K::str_rest, &DeviceFb::_rest, Converting | OmitEmpty);
}

KEST_SCHEMA_MEMBER_OPS(DeviceFb)

} // namespace fragment
} // namespace schema
} // namespace kest
