#include "kest/schema/Niface.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {

using K = SchemaKeys;

const std::string Niface::str_inet{"inet"};
const std::string Niface::str_netmask{"netmask"};
const std::string Niface::str_broadcast{"broadcast"};
const std::string Niface::str_gateway{"gateway"};
const std::string Niface::Meta::str_iface{"iface"};
const std::string Niface::Meta::Inet::str_method{"method"};
const std::string Niface::Meta::Inet::str_static{"static"};
const std::string Niface::Meta::Inet::str_dhcp{"dhcp"};

// ---- Niface::Inet ----

Niface::Inet::Inet() = default;

Niface::Inet& Niface::Inet::assign(const base::JsonSchema& other)
{
    const Inet* o = dynamic_cast<const Inet*>(&other);
    if (!o || o == this) return *this;
    _address = o->_address;
    _netmask = o->_netmask;
    _broadcast = o->_broadcast;
    _gateway = o->_gateway;
    _hwaddr = o->_hwaddr;
    return *this;
}

bool Niface::Inet::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const Inet* o = dynamic_cast<const Inet*>(&other);
    return o && _address == o->_address && _netmask == o->_netmask && _broadcast == o->_broadcast &&
           _gateway == o->_gateway && _hwaddr == o->_hwaddr;
}

void Niface::Inet::toJson(json::Value& target) const
{
    base::JsonWriter w(target);
    w.put(K::str_address, _address);
    w.put(str_netmask, _netmask);
    w.put(str_broadcast, _broadcast);
    w.put(str_gateway, _gateway);
    w.put(K::str_hwaddr, _hwaddr);
}

bool Niface::Inet::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    base::JsonReader r(source, stack);
    r.convertKeep(K::str_address, _address);
    r.convertKeep(str_netmask, _netmask);
    r.convertKeep(str_broadcast, _broadcast);
    r.convertKeep(str_gateway, _gateway);
    r.convertKeep(K::str_hwaddr, _hwaddr);
    return true;
}

// ---- Niface::Meta::Inet::Static ----

Niface::Meta::Inet::Static::Static() = default;

Niface::Meta::Inet::Static& Niface::Meta::Inet::Static::assign(const base::JsonSchema& other)
{
    const Static* o = dynamic_cast<const Static*>(&other);
    if (!o || o == this) return *this;
    _address = o->_address;
    _netmask = o->_netmask;
    _broadcast = o->_broadcast;
    _gateway = o->_gateway;
    return *this;
}

bool Niface::Meta::Inet::Static::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const Static* o = dynamic_cast<const Static*>(&other);
    return o && _address == o->_address && _netmask == o->_netmask && _broadcast == o->_broadcast &&
           _gateway == o->_gateway;
}

void Niface::Meta::Inet::Static::toJson(json::Value& target) const
{
    base::JsonWriter w(target);
    w.put(K::str_address, _address);
    w.put(str_netmask, _netmask);
    w.put(str_broadcast, _broadcast);
    w.put(str_gateway, _gateway);
}

bool Niface::Meta::Inet::Static::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    base::JsonReader r(source, stack);
    r.convertKeep(K::str_address, _address);
    r.convertKeep(str_netmask, _netmask);
    r.convertKeep(str_broadcast, _broadcast);
    r.convertKeep(str_gateway, _gateway);
    return true;
}

// ---- Niface::Meta::Inet ----

Niface::Meta::Inet::E_Method Niface::Meta::Inet::toMethod(const std::string& text)
{
    return text == str_dhcp ? M_Dhcp : M_Static;
}

const std::string& Niface::Meta::Inet::toString(E_Method method)
{
    switch (method) {
    case M_Static: return str_static;
    case M_Dhcp: return str_dhcp;
    }
    return K::emptyText();
}

Niface::Meta::Inet::Inet() = default;

Niface::Meta::Inet& Niface::Meta::Inet::assign(const base::JsonSchema& other)
{
    const Inet* o = dynamic_cast<const Inet*>(&other);
    if (!o || o == this) return *this;
    _method = o->_method;
    _hwaddr = o->_hwaddr;
    _static = o->_static;
    return *this;
}

bool Niface::Meta::Inet::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const Inet* o = dynamic_cast<const Inet*>(&other);
    return o && _method == o->_method && _hwaddr == o->_hwaddr && _static == o->_static;
}

void Niface::Meta::Inet::toJson(json::Value& target) const
{
    base::JsonWriter w(target);
    w.put(str_method, _method, toString);
    w.put(K::str_hwaddr, _hwaddr);
    w.put(str_static, _static);
}

bool Niface::Meta::Inet::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    base::JsonReader r(source, stack);
    r.lenient(str_method, _method, toMethod); // only a text counts; anything else clears
    r.lenient(K::str_hwaddr, _hwaddr);
    r.lenientKeep(str_static, _static); // only an object replaces the settings
    return true;
}

// ---- Niface::Meta ----

Niface::Meta::Meta() = default;

Niface::Meta& Niface::Meta::assign(const base::JsonSchema& other)
{
    if (&other == this) return *this;
    Object::Meta::assign(other);
    const Meta* o = dynamic_cast<const Meta*>(&other);
    if (!o) return *this;
    _iface = o->_iface;
    _inet = o->_inet;
    return *this;
}

bool Niface::Meta::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const Meta* o = dynamic_cast<const Meta*>(&other);
    return o && Object::Meta::equals(other) && _iface == o->_iface && _inet == o->_inet;
}

void Niface::Meta::toJson(json::Value& target) const
{
    Object::Meta::toJson(target);
    base::JsonWriter w(target);
    w.put(str_iface, _iface);
    w.put(str_inet, _inet);
}

bool Niface::Meta::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    if (!Object::Meta::fromJson(source, stack)) return false;
    base::JsonReader r(source, stack);
    return r.lenient(str_iface, _iface)    // anything but a text clears it
        && r.lenientKeep(str_inet, _inet); // only an object replaces it
}

// ---- Niface ----

Niface::Niface() : Object(new Meta()) {}

Niface& Niface::assign(const base::JsonSchema& other)
{
    if (&other == this) return *this;
    Object::assign(other);
    const Niface* o = dynamic_cast<const Niface*>(&other);
    if (o && o->_inet) _inet = o->_inet;
    return *this;
}

bool Niface::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const Niface* o = dynamic_cast<const Niface*>(&other);
    return o && Object::equals(other) && _inet == o->_inet;
}

void Niface::toJson(json::Value& target) const
{
    Object::toJson(target);
    base::JsonWriter w(target);
    json::Value& member = w.member(str_inet);
    if (_inet && member.isNull()) _inet->toJson(member);
}

bool Niface::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    if (!Object::fromJson(source, stack)) return false;
    if (_inet) return true;
    base::JsonReader r(source, stack);
    return r.convertKeep(str_inet, _inet);
}

} // namespace schema
} // namespace kest
