/*
 * Carries a user name and a password flag to and from JSON through one member list, in which each
 * member has its own fault text for a value of the wrong kind.
 */
#include "kest/schema/fragment/Credentials.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {
namespace fragment {

using K = SchemaKeys;
using namespace base::member;

const std::string Credentials::str_faultUser{"user must be string"};
const std::string Credentials::str_faultPassword{"password must be boolean"};

Credentials::Credentials() : _password(false) {}

template <class V> void Credentials::members(V& v)
{
    // The hook takes the fault text's address as a template argument, which a string literal could
    // not supply.
    v(K::str_user, &Credentials::_user, Strict, hook<base::FaultOnOtherKind<&str_faultUser>>);
    v(K::str_password, &Credentials::_password, Strict, hook<base::FaultOnOtherKind<&str_faultPassword>>);
}

KEST_SCHEMA_MEMBER_OPS(Credentials)

} // namespace fragment
} // namespace schema
} // namespace kest
