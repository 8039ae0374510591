#include "kest/schema/fragment/dp/cfg/DriverDpCfg.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {
namespace fragment {
namespace dp {
namespace cfg {

using K = SchemaKeys;

DriverDpCfg::DriverDpCfg()
    : DriverDpCfgBase(false), _propagationHeartbeat(-1.0f), _propagationThrottle(-1.0f), _maxRcvTime(-1.0f),
      _propagationThreshold(0.0f)
{
}

DriverDpCfg& DriverDpCfg::assign(const base::JsonSchema& other)
{
    if (&other == this) return *this;
    DriverDpCfgBase::assign(other);
    const DriverDpCfg* o = dynamic_cast<const DriverDpCfg*>(&other);
    if (!o) return *this;
    _propagationHeartbeat.assignPresent(o->_propagationHeartbeat);
    _propagationThrottle.assignPresent(o->_propagationThrottle);
    _maxRcvTime.assignPresent(o->_maxRcvTime);
    _propagationThreshold.assignPresent(o->_propagationThreshold);
    _persistent.assignPresent(o->_persistent);
    return *this;
}

bool DriverDpCfg::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const DriverDpCfg* o = dynamic_cast<const DriverDpCfg*>(&other);
    return o && DriverDpCfgBase::equals(other) &&
           _propagationHeartbeat.samePresent(o->_propagationHeartbeat) &&
           _propagationThrottle.samePresent(o->_propagationThrottle) &&
           _maxRcvTime.samePresent(o->_maxRcvTime) &&
           _propagationThreshold.samePresent(o->_propagationThreshold) &&
           _persistent.samePresent(o->_persistent);
}

void DriverDpCfg::toJson(json::Value& target) const
{
    DriverDpCfgBase::toJson(target);
    base::JsonWriter w(target);
    // Through the accessors, so that a derived configuration can supply them.
    if (hasPropagationHeartbeat())
        base::JsonWriter::setValue(w.member(K::str_propagationHeartbeat), getPropagationHeartbeat());
    if (hasPropagationThrottle())
        base::JsonWriter::setValue(w.member(K::str_propagationThrottle), getPropagationThrottle());
    if (hasMaxRcvTime()) base::JsonWriter::setValue(w.member(K::str_maxRcvTime), getMaxRcvTime());
    if (hasPropagationThreshold())
        base::JsonWriter::setValue(w.member(K::str_propagationThreshold), getPropagationThreshold());
    if (hasPersistent()) w.member(K::str_persistent).setValue(getPersistent());
}

bool DriverDpCfg::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    if (!DriverDpCfgBase::fromJson(source, stack)) return false;
    base::JsonReader r(source, stack);
    r.lenient(K::str_propagationHeartbeat, _propagationHeartbeat);
    r.lenient(K::str_propagationThrottle, _propagationThrottle);
    r.lenient(K::str_maxRcvTime, _maxRcvTime);
    r.lenient(K::str_propagationThreshold, _propagationThreshold);
    r.lenient(K::str_persistent, _persistent);
    return true;
}

} // namespace cfg
} // namespace dp
} // namespace fragment
} // namespace schema
} // namespace kest
