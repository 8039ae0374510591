#include "kest/schema/fragment/ServiceProtocol.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {
namespace fragment {

using K = SchemaKeys;

ServiceProtocol::ServiceProtocol() : _port(0) {}

ServiceProtocol& ServiceProtocol::assign(const base::JsonSchema& other)
{
    const ServiceProtocol* o = dynamic_cast<const ServiceProtocol*>(&other);
    if (!o || o == this) return *this;
    _port = o->_port;
    _status = o->_status;
    return *this;
}

bool ServiceProtocol::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const ServiceProtocol* o = dynamic_cast<const ServiceProtocol*>(&other);
    return o && _port == o->_port && _status.equals(o->_status);
}

void ServiceProtocol::toJson(json::Value& target) const
{
    base::JsonWriter w(target);
    w.put(K::str_port, _port);
    w.put(K::str_status, _status);
}

bool ServiceProtocol::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    base::JsonReader r(source, stack);
    return r.required(K::str_port, _port) // only an integer; absent ends the read too
        && r.always(K::str_status, _status); // an absent map reads JSON null: emptied
}

} // namespace fragment
} // namespace schema
} // namespace kest
