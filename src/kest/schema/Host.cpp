#include "kest/schema/Host.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {

using K = SchemaKeys;

const std::string Host::Meta::str_hostType{"hostType"};
const std::string Host::Meta::str_hostName{"hostName"};
const std::string Host::Meta::str_domain{"domain"};
const std::string Host::Meta::str_niface{"niface"};
const std::string Host::Meta::str_external{"external"};
const std::string Host::Meta::str_local{"local"};

Host::Meta::HostType Host::Meta::toHostType(const std::string& text)
{
    return text == str_local ? HT_Local : HT_External;
}

const std::string& Host::Meta::toString(HostType hostType)
{
    switch (hostType) {
    case HT_External: return str_external;
    case HT_Local: return str_local;
    }
    return K::emptyText();
}

// ---- Host::Meta ----

Host::Meta::Meta() : _hostType(HT_External) {}

Host::Meta& Host::Meta::assign(const base::JsonSchema& other)
{
    if (&other == this) return *this;
    Object::Meta::assign(other);
    const Meta* o = dynamic_cast<const Meta*>(&other);
    if (!o) return *this;
    _hostType = o->_hostType;
    _hostName = o->_hostName;
    _domain = o->_domain;
    _niface = o->_niface;
    _address = o->_address;
    return *this;
}

bool Host::Meta::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const Meta* o = dynamic_cast<const Meta*>(&other);
    return o && Object::Meta::equals(other) && _hostType == o->_hostType && _hostName == o->_hostName &&
           _domain == o->_domain && _niface == o->_niface && _address == o->_address;
}

void Host::Meta::toJson(json::Value& target) const
{
    Object::Meta::toJson(target);
    base::JsonWriter w(target);
    w.put(str_hostType, _hostType, toString);
    w.put(str_hostName, _hostName);
    w.put(str_domain, _domain);
    w.put(str_niface, _niface);
    w.put(K::str_address, _address);
}

bool Host::Meta::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    if (!Object::Meta::fromJson(source, stack)) return false;
    base::JsonReader r(source, stack);
    if (!r.convertKeep(str_hostType, _hostType, toHostType, HT_External) || !r.convertKeep(str_hostName, _hostName) ||
        !r.convertKeep(str_domain, _domain))
        return false;
    {
        // A given map is read into the one held (addNiface), so references to
        // it stay valid; a null inner member fails the read.
        base::JsonMemberGuard g(source, stack);
        const json::Value& m = g.get(str_niface);
        if (!m.isNull() && !_niface.ensure().fromJson(m, stack)) return false;
    }
    return r.convertKeep(K::str_address, _address);
}

// ---- Host ----

Host::Host() : Object(new Meta()) {}

} // namespace schema
} // namespace kest
