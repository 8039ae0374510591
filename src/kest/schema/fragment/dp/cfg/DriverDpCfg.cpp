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

DriverDpCfg::DriverDpCfg()
    : DriverDpCfgBase(false), _propagationHeartbeat(-1.0f), _propagationThrottle(-1.0f), _maxRcvTime(-1.0f),
      _propagationThreshold(0.0f)
{
}

namespace {

// Written through the virtual accessors, so that a derived configuration can
// supply the values.
template <auto has, auto get> struct ThroughAccessors {
    template <class M> static void write(M& m)
    {
        if ((m.self.*has)()) base::MemberWriter::write(m.member(), (m.self.*get)());
    }
};

} // namespace

template <class V> void DriverDpCfg::members(V& v)
{
    using C = DriverDpCfg;
    v(K::str_propagationHeartbeat, &C::_propagationHeartbeat, Lenient | PresentOnly,
      hook<ThroughAccessors<&C::hasPropagationHeartbeat, &C::getPropagationHeartbeat>>);
    v(K::str_propagationThrottle, &C::_propagationThrottle, Lenient | PresentOnly,
      hook<ThroughAccessors<&C::hasPropagationThrottle, &C::getPropagationThrottle>>);
    v(K::str_maxRcvTime, &C::_maxRcvTime, Lenient | PresentOnly,
      hook<ThroughAccessors<&C::hasMaxRcvTime, &C::getMaxRcvTime>>);
    v(K::str_propagationThreshold, &C::_propagationThreshold, Lenient | PresentOnly,
      hook<ThroughAccessors<&C::hasPropagationThreshold, &C::getPropagationThreshold>>);
    v(K::str_persistent, &C::_persistent, Lenient | PresentOnly,
      hook<ThroughAccessors<&C::hasPersistent, &C::getPersistent>>);
}

KEST_SCHEMA_MEMBER_OPS(DriverDpCfg)

} // namespace cfg
} // namespace dp
} // namespace fragment
} // namespace schema
} // namespace kest
