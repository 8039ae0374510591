#include "kest/schema/Service.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {

using K = SchemaKeys;
using namespace base::member;

const std::string Service::Meta::str_serviceType{"serviceType"};
const std::string Service::Meta::str_path{"path"};
const std::string Service::Meta::str_retryTime{"retryTime"};

// ---- Service::Meta::Credentials ----

Service::Meta::Credentials::Credentials() = default;

template <class V> void Service::Meta::Credentials::members(V& v)
{
    // A login part missing from the other keeps ours.
    v(K::str_user, &Credentials::_user, Strict | CopyIfPresent);
    v(K::str_password, &Credentials::_password, Strict | CopyIfPresent);
}

KEST_SCHEMA_MEMBER_OPS(Service::Meta::Credentials)

// ---- Service::Meta ----

Service::Meta::Meta() = default;

template <class V> void Service::Meta::members(V& v)
{
    v(str_serviceType, &Meta::_serviceType, Strict);
    v(K::str_host, &Meta::_host, Strict);
    v(str_path, &Meta::_path, Strict);
    v(K::str_aggregationTime, &Meta::_aggregationTime, Strict); // integers only: 5.0 fails
    v(K::str_retryCount, &Meta::_retryCount, Strict);
    v(str_retryTime, &Meta::_retryTime, Strict);
    v(K::str_timeout, &Meta::_timeout, Strict);
    // Protocols and login are copied but do not make two services differ.
    v(K::str_protocol, &Meta::_protocol, Strict | NoEqual);
    v(K::str_credentials, &Meta::_credentials, Strict | NoEqual); // an object: fresh credentials read it
}

KEST_SCHEMA_MEMBER_OPS(Service::Meta)

// ---- Service ----

Service::Service() : Object(new Meta()) {}

} // namespace schema
} // namespace kest
