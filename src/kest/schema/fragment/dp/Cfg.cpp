#include "kest/schema/fragment/dp/Cfg.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {
namespace fragment {
namespace dp {

using K = SchemaKeys;
using namespace base::member;

Cfg::Cfg() = default;

template <class V> void Cfg::members(V& v)
{
    v(K::str_type, &Cfg::_type, LenientKeep);
    v(K::str_valueType, &Cfg::_valueType, Lenient);
    v(K::str_label, &Cfg::_label, Lenient);
    v(K::str_eid, grouped(&Cfg::_rare, &Rare::eid), Lenient);
    v(K::str_description, grouped(&Cfg::_rare, &Rare::description), Lenient);
    v(K::str_tag, grouped(&Cfg::_rare, &Rare::tag), ConvertingKeep); // absent or null: the tags stay
    v(K::str_hidden, grouped(&Cfg::_rare, &Rare::hidden), Lenient | PresentOnly);
    v(K::str_forward, grouped(&Cfg::_rare, &Rare::forward), ConvertingKeep); // absent or null: the forwarding stays
    v(K::str_unit, grouped(&Cfg::_rare, &Rare::unit), Lenient);
    v(K::str_default, grouped(&Cfg::_rare, &Rare::dflt), Lenient); // a present null is a default too
    v(K::str_isArray, grouped(&Cfg::_rare, &Rare::isArray), Lenient | PresentOnly);
    v(K::str_lastUpdate, grouped(&Cfg::_rare, &Rare::lastUpdate), Lenient);
}

KEST_SCHEMA_MEMBER_OPS(Cfg)

} // namespace dp
} // namespace fragment
} // namespace schema
} // namespace kest
