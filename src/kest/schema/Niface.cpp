#include "kest/schema/Niface.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {

using K = SchemaKeys;
using namespace base::member;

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

template <class V> void Niface::Inet::members(V& v)
{
    v(K::str_address, &Inet::_address, ConvertingKeep);
    v(str_netmask, &Inet::_netmask, ConvertingKeep);
    v(str_broadcast, &Inet::_broadcast, ConvertingKeep);
    v(str_gateway, &Inet::_gateway, ConvertingKeep);
    v(K::str_hwaddr, &Inet::_hwaddr, ConvertingKeep);
}

KEST_SCHEMA_MEMBER_OPS(Niface::Inet)

// ---- Niface::Meta::Inet::Static ----

Niface::Meta::Inet::Static::Static() = default;

template <class V> void Niface::Meta::Inet::Static::members(V& v)
{
    v(K::str_address, &Static::_address, ConvertingKeep);
    v(str_netmask, &Static::_netmask, ConvertingKeep);
    v(str_broadcast, &Static::_broadcast, ConvertingKeep);
    v(str_gateway, &Static::_gateway, ConvertingKeep);
}

KEST_SCHEMA_MEMBER_OPS(Niface::Meta::Inet::Static)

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

template <class V> void Niface::Meta::Inet::members(V& v)
{
    v(str_method, &Inet::_method, Lenient, texts(toMethod, toString)); // only a text counts; anything else clears
    v(K::str_hwaddr, &Inet::_hwaddr, Lenient);
    v(str_static, &Inet::_static, LenientKeep); // only an object replaces the settings
}

KEST_SCHEMA_MEMBER_OPS(Niface::Meta::Inet)

// ---- Niface::Meta ----

Niface::Meta::Meta() = default;

template <class V> void Niface::Meta::members(V& v)
{
    v(str_iface, &Meta::_iface, Lenient);    // anything but a text clears it
    v(str_inet, &Meta::_inet, LenientKeep); // only an object replaces it
}

KEST_SCHEMA_MEMBER_OPS(Niface::Meta)

// ---- Niface ----

Niface::Niface() : Object(new Meta()) {}

template <class V> void Niface::members(V& v)
{
    // The first data win: a document holding an inet does not read another,
    // and takes the other's on assign only when it has one. Written as null
    // when absent, and only into a member still null.
    v(str_inet, &Niface::_inet, ConvertingKeep | ReadOnce | CopyIfPresent, hook<base::IntoMember<true>>);
}

KEST_SCHEMA_MEMBER_OPS(Niface)

} // namespace schema
} // namespace kest
