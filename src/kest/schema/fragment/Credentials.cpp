#include "kest/schema/fragment/Credentials.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {
namespace fragment {

using K = SchemaKeys;

const std::string Credentials::str_faultUser{"user must be string"};
const std::string Credentials::str_faultPassword{"password must be boolean"};

Credentials::Credentials() : _password(false) {}

Credentials& Credentials::assign(const base::JsonSchema& other)
{
    const Credentials* o = dynamic_cast<const Credentials*>(&other);
    if (!o || o == this) return *this;
    _user = o->_user;
    _password = o->_password;
    return *this;
}

bool Credentials::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const Credentials* o = dynamic_cast<const Credentials*>(&other);
    return o && _user == o->_user && _password == o->_password;
}

void Credentials::toJson(json::Value& target) const
{
    base::JsonWriter w(target);
    w.put(K::str_user, _user);
    w.put(K::str_password, _password);
}

bool Credentials::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    base::JsonMemberGuard guard(source, stack);
    const json::Value& user = guard.get(K::str_user);
    if (user.isString()) {
        _user = user.asString();
    } else if (user.isNull()) {
        _user.clear();
    } else {
        stack.setFault(str_faultUser);
        return false;
    }
    const json::Value& password = guard.get(K::str_password);
    if (password.isBoolean()) {
        _password = password.asBool();
    } else if (password.isNull()) {
        _password = false;
    } else {
        stack.setFault(str_faultPassword);
        return false;
    }
    return true;
}

} // namespace fragment
} // namespace schema
} // namespace kest
