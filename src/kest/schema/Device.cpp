/*
 * Defines the texts of a device's settings, the conversions for byte order and interface speed,
 * and the member lists of the meta part and of the device. The meta list attaches the converters
 * to their fields and leaves the choice of address class to a hook in DeviceAddressUtils. The
 * device list adds the function block map. One speed table serves both directions, so text and
 * number cannot drift apart.
 */
#include "kest/schema/Device.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/DeviceAddressUtils.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {

using K = SchemaKeys;
using namespace base::member;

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

// Shared by every device without a map, which is why it is constant: a change through one device
// would show in the others.
const Device::FbMap Device::emptyFb;

namespace {

// One row of the speed table, read by text when parsing and by number when writing.
struct SpeedText {
    Device::Meta::E_InterfaceSpeed speed;
    std::string text;
};
// Both searches take the first match, so each speed and each text should appear once. A new speed
// needs its enumerator and a row here; without the row it is written as the empty text.
const SpeedText speedTexts[] = {
    {Device::Meta::IS_Default, "default"}, {Device::Meta::IS_300, "300"},     {Device::Meta::IS_600, "600"},
    {Device::Meta::IS_1200, "1200"},       {Device::Meta::IS_2400, "2400"},   {Device::Meta::IS_4800, "4800"},
    {Device::Meta::IS_9600, "9600"},       {Device::Meta::IS_19200, "19200"}, {Device::Meta::IS_38400, "38400"},
};

} // namespace

// Unknown text and missing key part ways here: "middle" becomes little, whereas the constructor
// and the default in the member list use big.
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
    // Whole texts are compared and no number is parsed: "9600" gives IS_9600, but "09600" matches
    // no row and gives IS_Default.
    for (const SpeedText& s : speedTexts)
        if (s.text == text) return s.speed;
    return IS_Default;
}

const std::string& Device::Meta::toString(E_InterfaceSpeed speed)
{
    for (const SpeedText& s : speedTexts)
        if (s.speed == speed) return s.text;
    // Reached by a number cast to the enumeration without a row, such as 115200.
    return K::emptyText();
}

// ---- Device::Meta ----

Device::Meta::Meta() : _enabled(true), _handle(-1), _interfaceSpeed(IS_Default), _endian(EN_Big) {}

template <class V> void Device::Meta::members(V& v)
{
    v(K::str_enabled, &Meta::_enabled, Lenient);
    v(K::str_handle, &Meta::_handle, Lenient, -1);
    v(K::str_driver, &Meta::_driver, Lenient);
    v(K::str_interface, &Meta::_interface, Lenient);
    // No default is passed here because the field has its own presence flag, unlike the byte order
    // below.
    v(str_interfaceSpeed, &Meta::_interfaceSpeed, Lenient, texts(toInterfaceSpeed, toString));
    v(K::str_hardwareType, &Meta::_hardwareType, Lenient);
    v(K::str_hardwareSubType, &Meta::_hardwareSubType, Lenient);
    v(K::str_hardwareId, &Meta::_hardwareId, Lenient);
    v(K::str_programId, &Meta::_programId, Lenient);
    v(K::str_uniqueId, &Meta::_uniqueId, Lenient);
    v(str_replacementId, &Meta::_replacementId, Lenient);
    v(str_serialNumber, &Meta::_serialNumber, Lenient);
    v(str_modelName, &Meta::_modelName, Lenient);
    v(str_location, &Meta::_location, Lenient);
    // The default EN_Big is the value the constructor and clearEndian() use.
    v(str_endian, &Meta::_endian, Lenient, texts(toEndian, toString), EN_Big);
    v(K::str_address, &Meta::_address, Lenient, hook<DeviceAddressUtils::ByJsonKind>);
    // CopyIfPresent is what sets the credentials apart from the TCP/IP setup below: assigning a
    // meta without credentials does not remove those held.
    v(K::str_credentials, &Meta::_credentials, Converting | CopyIfPresent);
    v(K::str_tcpIp, &Meta::_tcpIp, Converting);
    // The Keep variant leaves the present limit alone when the key is missing, so a partial
    // document does not wipe it.
    v(str_maxDynamicFb, &Meta::_maxDynamicFb, LenientKeep);
    v(str_maxDynamicDp, &Meta::_maxDynamicDp, LenientKeep);
}

KEST_SCHEMA_MEMBER_OPS(Device::Meta)

// ---- Device ----

Device::Device() : Object(new Meta()) {}

template <class V> void Device::members(V& v)
{
    // Read and assigned into the map held, so references to it and its function
    // blocks stay valid; absent or null removes it.
    v(K::str_fb, &Device::_fb, Converting | InPlace);
}

KEST_SCHEMA_MEMBER_OPS(Device)

} // namespace schema
} // namespace kest
