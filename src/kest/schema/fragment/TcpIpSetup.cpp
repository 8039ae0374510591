/*
 * Reads and writes a device's link speed and address list through two member tables, one for the
 * setup and one for each address. The enum fields travel as text: their rows name a pair of
 * functions that turn text into a number and back. Unknown input falls back to a default instead
 * of failing in those functions, and the address version is forced to 4 or 6 by a hook.
 */
#include "kest/schema/fragment/TcpIpSetup.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {
namespace fragment {

using K = SchemaKeys;
using namespace base::member;

const std::string TcpIpSetup::str_ethernetBandwidth{"ethernetBandwidth"};
const std::string TcpIpSetup::Address::str_usage{"usage"};
const std::string TcpIpSetup::Address::str_ipV{"ipV"};
const std::string TcpIpSetup::Address::str_netMask{"netMask"};
const std::string TcpIpSetup::Address::str_configMode{"configMode"};

// ---- Address ----

TcpIpSetup::Address::Address() : _ipV(4), _configMode(CM_DHCP) {}

namespace {

// Any version but 6 is kept as 4.
struct FourOrSix {
    template <class M> static bool read(M& m)
    {
        // The member's own rule runs first, since it fills the field that the next line corrects.
        // Its result is kept apart, so the correction also happens after a failed read: a 5
        // becomes 4, a 6 stays.
        const bool ok = m.byRule();
        if (m.field != 6) m.field = 4;
        return ok;
    }
};

} // namespace

template <class V> void TcpIpSetup::Address::members(V& v)
{
    v(str_usage, &Address::_usage, ConvertingKeep);
    v(K::str_address, &Address::_address, ConvertingKeep);
    v(str_ipV, &Address::_ipV, ConvertingKeep, hook<FourOrSix>);
    v(str_netMask, &Address::_netMask, ConvertingKeep);
    v(str_configMode, &Address::_configMode, ConvertingKeep, texts(toConfigMode, toString), CM_DHCP);
}

KEST_SCHEMA_MEMBER_OPS(TcpIpSetup::Address)

TcpIpSetup::Address::E_ConfigMode TcpIpSetup::Address::toConfigMode(const std::string& text)
{
    // The comparison is exact, so "Static" matches nothing and ends as CM_DHCP.
    if (text == "DHCP") return CM_DHCP;
    if (text == "static") return CM_STATIC;
    if (text == "slaac") return CM_SLAAC;
    if (text == "IPCP") return CM_IPCP;
    return CM_DHCP;
}

const std::string& TcpIpSetup::Address::toString(E_ConfigMode mode)
{
    // The order must follow E_ConfigMode, and being static keeps the returned reference valid
    // after the call.
    static const std::string texts[] = {"DHCP", "static", "slaac", "IPCP"};
    if (mode < CM_DHCP || mode > CM_IPCP) return K::emptyText();
    // The modes start at 1, hence the subtraction: CM_SLAAC is 3 and picks index 2, "slaac".
    return texts[mode - CM_DHCP];
}

// ---- TcpIpSetup ----

TcpIpSetup::TcpIpSetup() : _ethernetBandwidth(EB_AUTO) {}

template <class V> void TcpIpSetup::members(V& v)
{
    v(str_ethernetBandwidth, &TcpIpSetup::_ethernetBandwidth, ConvertingKeep, texts(toEthernetBandwidth, toString),
      EB_AUTO);
    // A non-array list reads as empty; a failing entry keeps the fault's path.
    v(K::str_address, &TcpIpSetup::_address, ConvertingKeep);
}

KEST_SCHEMA_MEMBER_OPS(TcpIpSetup)

TcpIpSetup::E_EthernetBandwidth TcpIpSetup::toEthernetBandwidth(const std::string& text)
{
    if (text == "Auto") return EB_AUTO;
    if (text == "10") return EB_10;
    if (text == "100") return EB_100;
    if (text == "1000") return EB_1000;
    if (text == "10000") return EB_10000;
    // A speed outside the list, such as "2500", becomes EB_AUTO and would be turned back into
    // "Auto".
    return EB_AUTO;
}

const std::string& TcpIpSetup::toString(E_EthernetBandwidth bandwidth)
{
    static const std::string texts[] = {"Auto", "10", "100", "1000", "10000"};
    // Keeps a number cast to the enum from indexing past the table.
    if (bandwidth < EB_AUTO || bandwidth > EB_10000) return K::emptyText();
    return texts[bandwidth];
}

} // namespace fragment
} // namespace schema
} // namespace kest
