#include "kest/schema/fragment/ServiceProtocol.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {
namespace fragment {

using K = SchemaKeys;
using namespace base::member;

ServiceProtocol::ServiceProtocol() : _port(0) {}

template <class V> void ServiceProtocol::members(V& v)
{
    v(K::str_port, &ServiceProtocol::_port, Required); // only an integer; absent ends the read too
    v(K::str_status, &ServiceProtocol::_status, Always); // an absent map reads JSON null: emptied
}

KEST_SCHEMA_MEMBER_OPS(ServiceProtocol)

} // namespace fragment
} // namespace schema
} // namespace kest
