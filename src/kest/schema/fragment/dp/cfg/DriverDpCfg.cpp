/*
 * Lists the timing, threshold and persistence members that an ordinary data point adds to
 * DriverDpCfgBase. Reading fills the fields in _rare directly, while writing asks the virtual
 * accessors, so the JSON shows what the object answers and not necessarily what it stores.
 */
#include "kest/schema/fragment/dp/cfg/DriverDpCfg.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {
namespace fragment {
namespace dp {
namespace cfg {

using K = SchemaKeys;
using namespace base::member;

DriverDpCfg::DriverDpCfg() : DriverDpCfgBase(false) {}

namespace {

// Written through the virtual accessors, so that a derived configuration can
// supply the values.
template <auto has, auto get> struct ThroughAccessors {
    template <class M> static void write(M& m)
    {
        // Calling a virtual function through a member pointer still dispatches on the object's
        // real class, which is what lets an override take effect. m.member() is reached only after
        // the has accessor agrees, so an absent value writes nothing.
        if ((m.self.*has)()) base::MemberWriter::write(m.member(), (m.self.*get)());
    }
};

} // namespace

template <class V> void DriverDpCfg::members(V& v)
{
    using C = DriverDpCfg;
    v(K::str_propagationHeartbeat, grouped(&C::_rare, &Rare::propagationHeartbeat), Lenient | PresentOnly,
      hook<ThroughAccessors<&C::hasPropagationHeartbeat, &C::getPropagationHeartbeat>>);
    v(K::str_propagationThrottle, grouped(&C::_rare, &Rare::propagationThrottle), Lenient | PresentOnly,
      hook<ThroughAccessors<&C::hasPropagationThrottle, &C::getPropagationThrottle>>);
    v(K::str_maxRcvTime, grouped(&C::_rare, &Rare::maxRcvTime), Lenient | PresentOnly,
      hook<ThroughAccessors<&C::hasMaxRcvTime, &C::getMaxRcvTime>>);
    v(K::str_propagationThreshold, grouped(&C::_rare, &Rare::propagationThreshold), Lenient | PresentOnly,
      hook<ThroughAccessors<&C::hasPropagationThreshold, &C::getPropagationThreshold>>);
    v(K::str_persistent, grouped(&C::_rare, &Rare::persistent), Lenient | PresentOnly,
      hook<ThroughAccessors<&C::hasPersistent, &C::getPersistent>>);
}

KEST_SCHEMA_MEMBER_OPS(DriverDpCfg)

} // namespace cfg
} // namespace dp
} // namespace fragment
} // namespace schema
} // namespace kest
