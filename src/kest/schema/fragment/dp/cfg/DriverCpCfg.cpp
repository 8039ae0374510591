/*
 * Sets up a configuration property's driver configuration and lists the members it adds to those
 * of DriverDpCfgBase. Reading, writing, copying and comparing work from that list by way of the
 * macro after it, so a new field needs an entry there.
 */
#include "kest/schema/fragment/dp/cfg/DriverCpCfg.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {
namespace fragment {
namespace dp {
namespace cfg {

using K = SchemaKeys;
using namespace base::member;

// Passing true selects str_cpType, the text isCp() looks for.
DriverCpCfg::DriverCpCfg() : DriverDpCfgBase(true), _persistent(true) {}

template <class V> void DriverCpCfg::members(V& v)
{
    v(K::str_persistent, &DriverCpCfg::_persistent, Lenient, true); // anything but a boolean: true
    v(K::str_constant, &DriverCpCfg::_constant, Lenient | PresentOnly);
    v(K::str_deviceSpecific, &DriverCpCfg::_deviceSpecific, Lenient | PresentOnly);
    v(K::str_manufacturerOnly, &DriverCpCfg::_manufacturerOnly, Lenient | PresentOnly);
    v(K::str_disableFb, &DriverCpCfg::_disableFb, Lenient | PresentOnly);
    v(K::str_offlineDevice, &DriverCpCfg::_offlineDevice, Lenient | PresentOnly);
    v(K::str_requireReset, &DriverCpCfg::_requireReset, Lenient | PresentOnly);
    v(K::str_relatesTo, &DriverCpCfg::_relatesTo, Lenient);
}

KEST_SCHEMA_MEMBER_OPS(DriverCpCfg)

} // namespace cfg
} // namespace dp
} // namespace fragment
} // namespace schema
} // namespace kest
