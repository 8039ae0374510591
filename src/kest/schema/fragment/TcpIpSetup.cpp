#include "kest/schema/fragment/TcpIpSetup.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {
namespace fragment {

using K = SchemaKeys;

const std::string TcpIpSetup::str_ethernetBandwidth{"ethernetBandwidth"};
const std::string TcpIpSetup::Address::str_usage{"usage"};
const std::string TcpIpSetup::Address::str_ipV{"ipV"};
const std::string TcpIpSetup::Address::str_netMask{"netMask"};
const std::string TcpIpSetup::Address::str_configMode{"configMode"};

// ---- Address ----

TcpIpSetup::Address::Address() : _ipV(4), _configMode(CM_DHCP) {}

TcpIpSetup::Address& TcpIpSetup::Address::assign(const base::JsonSchema& other)
{
    const Address* o = dynamic_cast<const Address*>(&other);
    if (!o || o == this) return *this;
    _usage = o->_usage;
    _address = o->_address;
    _ipV = o->_ipV;
    _netMask = o->_netMask;
    _configMode = o->_configMode;
    return *this;
}

bool TcpIpSetup::Address::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const Address* o = dynamic_cast<const Address*>(&other);
    return o && _usage == o->_usage && _address == o->_address && _ipV == o->_ipV && _netMask == o->_netMask &&
           _configMode == o->_configMode;
}

void TcpIpSetup::Address::toJson(json::Value& target) const
{
    base::JsonWriter w(target);
    w.put(str_usage, _usage);
    w.put(K::str_address, _address);
    w.put(str_ipV, _ipV == 6 ? 6 : 4);
    w.put(str_netMask, _netMask);
    w.put(str_configMode, _configMode, toString);
}

bool TcpIpSetup::Address::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    base::JsonReader r(source, stack);
    r.convertKeep(str_usage, _usage);
    r.convertKeep(K::str_address, _address);
    r.convertKeep(str_ipV, _ipV);
    if (_ipV != 6) _ipV = 4;
    r.convertKeep(str_netMask, _netMask);
    r.convertKeep(str_configMode, _configMode, toConfigMode, CM_DHCP);
    return true;
}

TcpIpSetup::Address::E_ConfigMode TcpIpSetup::Address::toConfigMode(const std::string& text)
{
    if (text == "DHCP") return CM_DHCP;
    if (text == "static") return CM_STATIC;
    if (text == "slaac") return CM_SLAAC;
    if (text == "IPCP") return CM_IPCP;
    return CM_DHCP;
}

const std::string& TcpIpSetup::Address::toString(E_ConfigMode mode)
{
    static const std::string texts[] = {"DHCP", "static", "slaac", "IPCP"};
    if (mode < CM_DHCP || mode > CM_IPCP) return K::emptyText();
    return texts[mode - CM_DHCP];
}

// ---- TcpIpSetup ----

TcpIpSetup::TcpIpSetup() : _ethernetBandwidth(EB_AUTO) {}

TcpIpSetup& TcpIpSetup::assign(const base::JsonSchema& other)
{
    const TcpIpSetup* o = dynamic_cast<const TcpIpSetup*>(&other);
    if (!o || o == this) return *this;
    _ethernetBandwidth = o->_ethernetBandwidth;
    _address = o->_address;
    return *this;
}

bool TcpIpSetup::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const TcpIpSetup* o = dynamic_cast<const TcpIpSetup*>(&other);
    return o && _ethernetBandwidth == o->_ethernetBandwidth && _address.equals(o->_address);
}

void TcpIpSetup::toJson(json::Value& target) const
{
    base::JsonWriter w(target);
    w.put(str_ethernetBandwidth, _ethernetBandwidth, toString);
    w.put(K::str_address, _address);
}

bool TcpIpSetup::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    base::JsonReader r(source, stack);
    r.convertKeep(str_ethernetBandwidth, _ethernetBandwidth, toEthernetBandwidth, EB_AUTO);
    // A non-array list reads as empty; a failing entry keeps the fault's path.
    return r.convertKeep(K::str_address, _address);
}

TcpIpSetup::E_EthernetBandwidth TcpIpSetup::toEthernetBandwidth(const std::string& text)
{
    if (text == "Auto") return EB_AUTO;
    if (text == "10") return EB_10;
    if (text == "100") return EB_100;
    if (text == "1000") return EB_1000;
    if (text == "10000") return EB_10000;
    return EB_AUTO;
}

const std::string& TcpIpSetup::toString(E_EthernetBandwidth bandwidth)
{
    static const std::string texts[] = {"Auto", "10", "100", "1000", "10000"};
    if (bandwidth < EB_AUTO || bandwidth > EB_10000) return K::emptyText();
    return texts[bandwidth];
}

} // namespace fragment
} // namespace schema
} // namespace kest
