#include "kest/schema/fragment/app/Rest.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {
namespace fragment {
namespace app {

using K = SchemaKeys;
using namespace base::member;

Rest::Rest() = default;

template <class V> void Rest::members(V& v)
{
    v(K::str_dat, &Rest::_dat, Converting); // absent or null: a default value part
    v(K::str_cfg, &Rest::_cfg, Converting);
}

KEST_SCHEMA_MEMBER_OPS(Rest)

} // namespace app
} // namespace fragment
} // namespace schema
} // namespace kest
