/*
 * Converts the host type between text and enumeration and ties the host meta's fields to their
 * JSON keys. The host document itself adds no fields; it only gives its base a host meta to hold.
 */
#include "kest/schema/Host.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {

using K = SchemaKeys;
using namespace base::member;

const std::string Host::Meta::str_hostType{"hostType"};
const std::string Host::Meta::str_hostName{"hostName"};
const std::string Host::Meta::str_domain{"domain"};
const std::string Host::Meta::str_niface{"niface"};
const std::string Host::Meta::str_external{"external"};
const std::string Host::Meta::str_local{"local"};

Host::Meta::HostType Host::Meta::toHostType(const std::string& text)
{
    // The match is exact, so "Local" with a capital also gives HT_External.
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

template <class V> void Host::Meta::members(V& v)
{
    // HT_External is the value in three places that must agree: here, in the constructor and as
    // the fallback of toHostType.
    v(str_hostType, &Meta::_hostType, ConvertingKeep, texts(toHostType, toString), HT_External);
    v(str_hostName, &Meta::_hostName, ConvertingKeep);
    v(str_domain, &Meta::_domain, ConvertingKeep);
    // Read into the map held (addNiface), so references to it stay valid; a
    // null inner member fails the read.
    v(str_niface, &Meta::_niface, ConvertingKeep | InPlace);
    // A plain text here, whereas the network meta reads the same key into an address object chosen
    // by JSON kind.
    v(K::str_address, &Meta::_address, ConvertingKeep);
}

KEST_SCHEMA_MEMBER_OPS(Host::Meta)

// ---- Host ----

Host::Host() : Object(new Meta()) {}

} // namespace schema
} // namespace kest
