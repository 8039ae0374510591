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
    v(K::str_eid, &Cfg::_eid, Lenient);
    v(K::str_description, &Cfg::_description, Lenient);
    v(K::str_tag, &Cfg::_tag, ConvertingKeep); // absent or null: the tags stay
    v(K::str_hidden, &Cfg::_hidden, Lenient | PresentOnly);
    v(K::str_forward, &Cfg::_forward, ConvertingKeep); // absent or null: the forwarding stays
    v(K::str_unit, &Cfg::_unit, Lenient);
    v(K::str_default, &Cfg::_default, Lenient); // a present null is a default too
    v(K::str_isArray, &Cfg::_isArray, Lenient | PresentOnly);
    v(K::str_lastUpdate, &Cfg::_lastUpdate, Lenient);
}

KEST_SCHEMA_MEMBER_OPS(Cfg)

} // namespace dp
} // namespace fragment
} // namespace schema
} // namespace kest
