#include "kest/schema/fragment/dp/cfg/DriverCpCfg.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {
namespace fragment {
namespace dp {
namespace cfg {

using K = SchemaKeys;

DriverCpCfg::DriverCpCfg() : DriverDpCfgBase(true), _persistent(true) {}

DriverCpCfg& DriverCpCfg::assign(const base::JsonSchema& other)
{
    if (&other == this) return *this;
    DriverDpCfgBase::assign(other);
    const DriverCpCfg* o = dynamic_cast<const DriverCpCfg*>(&other);
    if (!o) return *this;
    _persistent = o->_persistent;
    _constant.assignPresent(o->_constant);
    _deviceSpecific.assignPresent(o->_deviceSpecific);
    _manufacturerOnly.assignPresent(o->_manufacturerOnly);
    _disableFb.assignPresent(o->_disableFb);
    _offlineDevice.assignPresent(o->_offlineDevice);
    _requireReset.assignPresent(o->_requireReset);
    _relatesTo = o->_relatesTo;
    return *this;
}

bool DriverCpCfg::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const DriverCpCfg* o = dynamic_cast<const DriverCpCfg*>(&other);
    return o && DriverDpCfgBase::equals(other) && _persistent == o->_persistent &&
           _constant.samePresent(o->_constant) && _deviceSpecific.samePresent(o->_deviceSpecific) &&
           _manufacturerOnly.samePresent(o->_manufacturerOnly) &&
           _disableFb.samePresent(o->_disableFb) && _offlineDevice.samePresent(o->_offlineDevice) &&
           _requireReset.samePresent(o->_requireReset) && _relatesTo == o->_relatesTo;
}

void DriverCpCfg::toJson(json::Value& target) const
{
    DriverDpCfgBase::toJson(target);
    base::JsonWriter w(target);
    w.put(K::str_persistent, _persistent);
    w.put(K::str_constant, _constant);
    w.put(K::str_deviceSpecific, _deviceSpecific);
    w.put(K::str_manufacturerOnly, _manufacturerOnly);
    w.put(K::str_disableFb, _disableFb);
    w.put(K::str_offlineDevice, _offlineDevice);
    w.put(K::str_requireReset, _requireReset);
    w.put(K::str_relatesTo, _relatesTo);
}

bool DriverCpCfg::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    if (!DriverDpCfgBase::fromJson(source, stack)) return false;
    base::JsonReader r(source, stack);
    r.lenient(K::str_persistent, _persistent, true); // anything but a boolean: true
    r.lenient(K::str_constant, _constant);
    r.lenient(K::str_deviceSpecific, _deviceSpecific);
    r.lenient(K::str_disableFb, _disableFb);
    r.lenient(K::str_manufacturerOnly, _manufacturerOnly);
    r.lenient(K::str_offlineDevice, _offlineDevice);
    r.lenient(K::str_requireReset, _requireReset);
    r.lenient(K::str_relatesTo, _relatesTo);
    return true;
}

} // namespace cfg
} // namespace dp
} // namespace fragment
} // namespace schema
} // namespace kest
