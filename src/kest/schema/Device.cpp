#include "kest/schema/Device.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/DeviceAddressUtils.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {

using K = SchemaKeys;

const std::string Device::Meta::str_interfaceSpeed{"interfaceSpeed"};
const std::string Device::Meta::str_serialNumber{"serialNumber"};
const std::string Device::Meta::str_replacementId{"replacementId"};
const std::string Device::Meta::str_modelName{"modelName"};
const std::string Device::Meta::str_location{"location"};
const std::string Device::Meta::str_endian{"endian"};
const std::string Device::Meta::str_maxDynamicFb{"maxDynamicFb"};
const std::string Device::Meta::str_maxDynamicDp{"maxDynamicDp"};
const std::string Device::Meta::str_big{"big"};
const std::string Device::Meta::str_little{"little"};

const Device::FbMap Device::emptyFb;

namespace {

struct SpeedText {
    Device::Meta::E_InterfaceSpeed speed;
    std::string text;
};
const SpeedText speedTexts[] = {
    {Device::Meta::IS_Default, "default"}, {Device::Meta::IS_300, "300"},     {Device::Meta::IS_600, "600"},
    {Device::Meta::IS_1200, "1200"},       {Device::Meta::IS_2400, "2400"},   {Device::Meta::IS_4800, "4800"},
    {Device::Meta::IS_9600, "9600"},       {Device::Meta::IS_19200, "19200"}, {Device::Meta::IS_38400, "38400"},
};

} // namespace

Device::Meta::E_Endian Device::Meta::toEndian(const std::string& text) { return text == str_big ? EN_Big : EN_Little; }

const std::string& Device::Meta::toString(E_Endian endian)
{
    switch (endian) {
    case EN_Big: return str_big;
    case EN_Little: return str_little;
    }
    return K::emptyText();
}

Device::Meta::E_InterfaceSpeed Device::Meta::toInterfaceSpeed(const std::string& text)
{
    for (const SpeedText& s : speedTexts)
        if (s.text == text) return s.speed;
    return IS_Default;
}

const std::string& Device::Meta::toString(E_InterfaceSpeed speed)
{
    for (const SpeedText& s : speedTexts)
        if (s.speed == speed) return s.text;
    return K::emptyText();
}

// ---- Device::Meta ----

Device::Meta::Meta() : _enabled(true), _handle(-1), _interfaceSpeed(IS_Default), _endian(EN_Big) {}

Device::Meta& Device::Meta::assign(const base::JsonSchema& other)
{
    if (&other == this) return *this;
    Object::Meta::assign(other);
    const Meta* o = dynamic_cast<const Meta*>(&other);
    if (!o) return *this;
    _enabled = o->_enabled;
    _handle = o->_handle;
    _driver = o->_driver;
    _interface = o->_interface;
    _interfaceSpeed = o->_interfaceSpeed;
    _hardwareType = o->_hardwareType;
    _hardwareSubType = o->_hardwareSubType;
    _hardwareId = o->_hardwareId;
    _programId = o->_programId;
    _uniqueId = o->_uniqueId;
    _replacementId = o->_replacementId;
    _serialNumber = o->_serialNumber;
    _modelName = o->_modelName;
    _location = o->_location;
    _endian = o->_endian;
    _address = o->_address;
    if (o->_credentials) _credentials = o->_credentials;
    _tcpIp = o->_tcpIp;
    _maxDynamicFb = o->_maxDynamicFb;
    _maxDynamicDp = o->_maxDynamicDp;
    return *this;
}

bool Device::Meta::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const Meta* o = dynamic_cast<const Meta*>(&other);
    return o && Object::Meta::equals(other) && _enabled == o->_enabled && _handle == o->_handle &&
           _driver == o->_driver && _interface == o->_interface && _interfaceSpeed == o->_interfaceSpeed &&
           _hardwareType == o->_hardwareType && _hardwareSubType == o->_hardwareSubType &&
           _hardwareId == o->_hardwareId && _programId == o->_programId && _uniqueId == o->_uniqueId &&
           _replacementId == o->_replacementId && _serialNumber == o->_serialNumber &&
           _modelName == o->_modelName && _location == o->_location && _endian == o->_endian &&
           _address == o->_address && _credentials == o->_credentials && _tcpIp == o->_tcpIp &&
           _maxDynamicFb == o->_maxDynamicFb && _maxDynamicDp == o->_maxDynamicDp;
}

void Device::Meta::toJson(json::Value& target) const
{
    Object::Meta::toJson(target);
    base::JsonWriter w(target);
    w.put(K::str_enabled, _enabled);
    w.put(K::str_handle, _handle);
    w.put(K::str_driver, _driver);
    w.put(K::str_interface, _interface);
    w.put(str_interfaceSpeed, _interfaceSpeed, toString);
    w.put(K::str_hardwareType, _hardwareType);
    w.put(K::str_hardwareSubType, _hardwareSubType);
    w.put(K::str_hardwareId, _hardwareId);
    w.put(K::str_programId, _programId);
    w.put(K::str_uniqueId, _uniqueId);
    w.put(str_replacementId, _replacementId);
    w.put(str_serialNumber, _serialNumber);
    w.put(str_modelName, _modelName);
    w.put(str_location, _location);
    w.put(str_endian, _endian, toString);
    w.put(K::str_address, _address);
    w.put(K::str_credentials, _credentials);
    w.put(K::str_tcpIp, _tcpIp);
    w.put(str_maxDynamicFb, _maxDynamicFb);
    w.put(str_maxDynamicDp, _maxDynamicDp);
}

bool Device::Meta::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    if (!Object::Meta::fromJson(source, stack)) return false;
    base::JsonReader r(source, stack);
    // The read order differs from the write order (serialNumber before uniqueId).
    return r.lenient(K::str_enabled, _enabled)
        && r.lenient(K::str_handle, _handle, -1)
        && r.lenient(K::str_driver, _driver)
        && r.lenient(K::str_interface, _interface)
        && r.lenient(str_interfaceSpeed, _interfaceSpeed, toInterfaceSpeed)
        && r.lenient(K::str_hardwareType, _hardwareType)
        && r.lenient(K::str_hardwareSubType, _hardwareSubType)
        && r.lenient(K::str_hardwareId, _hardwareId)
        && r.lenient(K::str_programId, _programId)
        && r.lenient(str_serialNumber, _serialNumber)
        && r.lenient(K::str_uniqueId, _uniqueId)
        && r.lenient(str_replacementId, _replacementId)
        && r.lenient(str_modelName, _modelName)
        && r.lenient(str_location, _location)
        && r.lenient(str_endian, _endian, toEndian, EN_Big)
        && DeviceAddressUtils::readAddress(source, stack, _address)
        && r.convert(K::str_credentials, _credentials)
        && r.convert(K::str_tcpIp, _tcpIp)
        && r.lenientKeep(str_maxDynamicFb, _maxDynamicFb)
        && r.lenientKeep(str_maxDynamicDp, _maxDynamicDp);
}

// ---- Device ----

Device::Device() : Object(new Meta()) {}

Device& Device::assign(const base::JsonSchema& other)
{
    if (&other == this) return *this;
    Object::assign(other);
    const Device* o = dynamic_cast<const Device*>(&other);
    if (!o) return *this;
    // Assigned in place, so existing function blocks keep their objects.
    if (o->_fb)
        _fb.set(*o->_fb);
    else
        _fb.clear();
    return *this;
}

bool Device::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const Device* o = dynamic_cast<const Device*>(&other);
    return o && Object::equals(other) && _fb == o->_fb;
}

void Device::toJson(json::Value& target) const
{
    Object::toJson(target);
    base::JsonWriter w(target);
    w.put(K::str_fb, _fb);
}

bool Device::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    if (!Object::fromJson(source, stack)) return false;
    // A given map is read into the one held, so references to it stay valid.
    base::JsonMemberGuard g(source, stack);
    const json::Value& m = g.get(K::str_fb);
    if (m.isNull()) {
        _fb.clear();
        return true;
    }
    return _fb.ensure().fromJson(m, stack);
}

} // namespace schema
} // namespace kest
