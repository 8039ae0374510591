#include "kest/schema/Network.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/DeviceAddressUtils.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {

using K = SchemaKeys;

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
    return text == str_managed ? NMS_Managed : NMS_Standalone;
}

Network::Meta::E_NetworkManagementMode Network::Meta::toNetworkManagementMode(const std::string& text)
{
    if (text == str_offnet) return NMM_Offnet;
    if (text == str_maintenance) return NMM_Maintenance;
    return NMM_Onnet;
}

const std::string& Network::Meta::toString(E_NetworkManagementService value)
{
    switch (value) {
    case NMS_Standalone: return str_standalone;
    case NMS_Managed: return str_managed;
    }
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

Network::Meta& Network::Meta::assign(const base::JsonSchema& other)
{
    if (&other == this) return *this;
    Object::Meta::assign(other);
    const Meta* o = dynamic_cast<const Meta*>(&other);
    if (!o) return *this;
    _handle = o->_handle;
    _driver = o->_driver;
    _networkManagementService = o->_networkManagementService;
    _networkManagementMode = o->_networkManagementMode;
    // The replaced address is deleted with the copy's arrival.
    if (o->_address) _address = o->_address;
    if (o->_authenticationKey) _authenticationKey = o->_authenticationKey;
    _useAuthenticationKey = o->_useAuthenticationKey;
    return *this;
}

bool Network::Meta::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const Meta* o = dynamic_cast<const Meta*>(&other);
    if (!o || !Object::Meta::equals(other)) return false;
    return _handle == o->_handle && _driver == o->_driver &&
           _networkManagementService == o->_networkManagementService &&
           _networkManagementMode == o->_networkManagementMode && _address == o->_address &&
           _authenticationKey == o->_authenticationKey &&
           _useAuthenticationKey.samePresent(o->_useAuthenticationKey);
}

void Network::Meta::toJson(json::Value& target) const
{
    Object::Meta::toJson(target);
    base::JsonWriter w(target);
    if (_handle != -1) w.put(K::str_handle, _handle);
    w.put(K::str_driver, _driver);
    w.put(str_networkManagementService, _networkManagementService, toString);
    w.put(str_networkManagementMode, _networkManagementMode, toString);
    w.put(K::str_address, _address);
    w.put(str_authenticationKey, _authenticationKey);
    w.put(str_useAuthenticationKey, _useAuthenticationKey);
}

bool Network::Meta::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    if (!Object::Meta::fromJson(source, stack)) return false;
    base::JsonReader r(source, stack);
    return r.lenient(K::str_handle, _handle, -1)
        && r.lenient(K::str_driver, _driver)
        && r.lenient(str_networkManagementService, _networkManagementService, toNetworkManagementService,
                     NMS_Standalone)
        && r.lenient(str_networkManagementMode, _networkManagementMode, toNetworkManagementMode, NMM_Onnet)
        && DeviceAddressUtils::readAddress(source, stack, _address)
        && r.lenient(str_authenticationKey, _authenticationKey)
        && r.lenientKeep(str_useAuthenticationKey, _useAuthenticationKey);
}

// ---- Network ----

Network::Network() : Object(new Meta()) {}

} // namespace schema
} // namespace kest
