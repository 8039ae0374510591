#include "kest/schema/Service.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {

using K = SchemaKeys;

const std::string Service::Meta::str_serviceType{"serviceType"};
const std::string Service::Meta::str_path{"path"};
const std::string Service::Meta::str_retryTime{"retryTime"};

// ---- Service::Meta::Credentials ----

Service::Meta::Credentials::Credentials() = default;

Service::Meta::Credentials& Service::Meta::Credentials::assign(const base::JsonSchema& other)
{
    const Credentials* o = dynamic_cast<const Credentials*>(&other);
    if (!o || o == this) return *this;
    if (o->_user) _user.set(*o->_user);
    if (o->_password) _password.set(*o->_password);
    return *this;
}

bool Service::Meta::Credentials::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const Credentials* o = dynamic_cast<const Credentials*>(&other);
    return o && _user == o->_user && _password == o->_password;
}

void Service::Meta::Credentials::toJson(json::Value& target) const
{
    base::JsonWriter w(target);
    w.put(K::str_user, _user);
    w.put(K::str_password, _password);
}

bool Service::Meta::Credentials::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    base::JsonReader r(source, stack);
    return r.strict(K::str_user, _user) && r.strict(K::str_password, _password);
}

// ---- Service::Meta ----

Service::Meta::Meta() = default;

Service::Meta& Service::Meta::assign(const base::JsonSchema& other)
{
    if (&other == this) return *this;
    Object::Meta::assign(other);
    const Meta* o = dynamic_cast<const Meta*>(&other);
    if (!o) return *this;
    _serviceType = o->_serviceType;
    _host = o->_host;
    _path = o->_path;
    _aggregationTime = o->_aggregationTime;
    _retryCount = o->_retryCount;
    _retryTime = o->_retryTime;
    _timeout = o->_timeout;
    _protocol.clear();
    _protocol.assign(o->_protocol);
    _credentials = o->_credentials;
    return *this;
}

bool Service::Meta::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const Meta* o = dynamic_cast<const Meta*>(&other);
    return o && Object::Meta::equals(other) && _serviceType == o->_serviceType && _host == o->_host &&
           _path == o->_path && _aggregationTime == o->_aggregationTime && _retryCount == o->_retryCount &&
           _retryTime == o->_retryTime && _timeout == o->_timeout;
}

void Service::Meta::toJson(json::Value& target) const
{
    Object::Meta::toJson(target);
    base::JsonWriter w(target);
    w.put(str_serviceType, _serviceType);
    w.put(K::str_host, _host);
    w.put(str_path, _path);
    w.put(K::str_aggregationTime, _aggregationTime);
    w.put(K::str_retryCount, _retryCount);
    w.put(str_retryTime, _retryTime);
    w.put(K::str_timeout, _timeout);
    w.put(K::str_protocol, _protocol);
    w.put(K::str_credentials, _credentials);
}

bool Service::Meta::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    if (!Object::Meta::fromJson(source, stack)) return false;
    base::JsonReader r(source, stack);
    return r.strict(str_serviceType, _serviceType)
        && r.strict(K::str_host, _host)
        && r.strict(str_path, _path)
        && r.strict(K::str_aggregationTime, _aggregationTime) // integers only: 5.0 fails
        && r.strict(K::str_retryCount, _retryCount)
        && r.strict(str_retryTime, _retryTime)
        && r.strict(K::str_timeout, _timeout)
        && r.strict(K::str_protocol, _protocol)
        && r.strict(K::str_credentials, _credentials); // an object: fresh credentials read it
}

// ---- Service ----

Service::Service() : Object(new Meta()) {}

} // namespace schema
} // namespace kest
