/*
 * Converts the two network-management settings between texts and enumeration values and ties the
 * network meta's public fields to their JSON keys. The address entry hands reading over to
 * DeviceAddressUtils, which picks the address class by JSON kind. The network document adds only
 * the creation of this meta.
 */
#include "kest/schema/Network.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/DeviceAddressUtils.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {

using K = SchemaKeys;
using namespace base::member;

const std::string Network::Meta::str_networkManagementService{"networkManagementService"};
const std::string Network::Meta::str_networkManagementMode{"networkManagementMode"};
const std::string Network::Meta::str_authenticationKey{"authenticationKey"};
const std::string Network::Meta::str_useAuthenticationKey{"useAuthenticationKey"};
const std::string Network::Meta::str_standalone{"standalone"};
const std::string Network::Meta::str_managed{"managed"};
const std::string Network::Meta::str_onnet{"onnet"};
const std::string Network::Meta::str_offnet{"offnet"};
const std::string Network::Meta::str_maintenance{"maintenance"};

Network::Meta::E_NetworkManagementService Network::Meta::toNetworkManagementService(const std::string& text)
{
    // Only the exact text "managed" gives NMS_Managed; "Managed" or an empty text gives
    // NMS_Standalone.
    return text == str_managed ? NMS_Managed : NMS_Standalone;
}

Network::Meta::E_NetworkManagementMode Network::Meta::toNetworkManagementMode(const std::string& text)
{
    if (text == str_offnet) return NMM_Offnet;
    if (text == str_maintenance) return NMM_Maintenance;
    // Covers "onnet" itself as well as each text not matched above.
    return NMM_Onnet;
}

const std::string& Network::Meta::toString(E_NetworkManagementService value)
{
    switch (value) {
    case NMS_Standalone: return str_standalone;
    case NMS_Managed: return str_managed;
    }
    // The enumerators start at 1, so a zero cast to the type ends here with the empty text.
    return K::emptyText();
}

const std::string& Network::Meta::toString(E_NetworkManagementMode value)
{
    switch (value) {
    case NMM_Onnet: return str_onnet;
    case NMM_Offnet: return str_offnet;
    case NMM_Maintenance: return str_maintenance;
    }
    return K::emptyText();
}

// ---- Network::Meta ----

Network::Meta::Meta() : _handle(-1), _networkManagementService(NMS_Managed), _networkManagementMode(NMM_Onnet) {}

template <class V> void Network::Meta::members(V& v)
{
    // -1 marks a meta without a handle, as set by the constructor. It is left out of the JSON,
    // while handle 0 is written.
    v(K::str_handle, &Meta::_handle, Lenient | OmitDefault, -1);
    v(K::str_driver, &Meta::_driver, Lenient);
    // The default given here is standalone, in line with the text conversion, whereas a newly
    // constructed meta starts as managed.
    v(str_networkManagementService, &Meta::_networkManagementService, Lenient,
      texts(toNetworkManagementService, toString), NMS_Standalone);
    v(str_networkManagementMode, &Meta::_networkManagementMode, Lenient, texts(toNetworkManagementMode, toString),
      NMM_Onnet);
    // A meta without address or key leaves ours in place; the replaced address
    // is deleted with the copy's arrival.
    v(K::str_address, &Meta::_address, Lenient | CopyIfPresent, hook<DeviceAddressUtils::ByJsonKind>);
    // Assigning a meta without a key therefore cannot remove this one; clear the field itself for
    // that.
    v(str_authenticationKey, &Meta::_authenticationKey, Lenient | CopyIfPresent);
    // An optional bool has three states: absent, false and true. JSON without the member leaves
    // the present state alone, so an earlier true survives such a read.
    v(str_useAuthenticationKey, &Meta::_useAuthenticationKey, LenientKeep | PresentOnly);
}

KEST_SCHEMA_MEMBER_OPS(Network::Meta)

// ---- Network ----

Network::Network() : Object(new Meta()) {}

} // namespace schema
} // namespace kest
