#include "kest/schema/Iface.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {

using K = SchemaKeys;

const std::string Iface::Meta::str_class{"class"};
const std::string Iface::Meta::str_devPath{"devPath"};
const std::string Iface::Meta::str_hardwarePath{"hardwarePath"};
const std::string Iface::Meta::str_vendorId{"vendorId"};
const std::string Iface::Meta::str_driverType{"driverType"};
const std::string Iface::Meta::str_tty{"tty"};
const std::string Iface::Meta::str_net{"net"};

namespace {

const std::string hardwareTypeTexts[] = {
    "Pending", "Unknown", "Device", "Ethernet", "Backbone", "RS-232",   "RS-485",   "EV-DO",
    "WiFi",    "FTT",     "PLA",    "PLC",      "TP-XF78",  "TP-XF1250", "TP-RS485", "RF-10",
};
constexpr int32_t hardwareTypeCount = sizeof(hardwareTypeTexts) / sizeof(hardwareTypeTexts[0]);

} // namespace

Iface::Meta::E_Class Iface::Meta::toClass(const std::string& text) { return text == str_net ? C_Net : C_Tty; }

const std::string& Iface::Meta::toString(E_Class value)
{
    switch (value) {
    case C_Tty: return str_tty;
    case C_Net: return str_net;
    }
    return K::emptyText();
}

Iface::Meta::E_HardwareType Iface::Meta::toHardwareType(const std::string& text)
{
    for (int32_t i = 0; i < hardwareTypeCount; ++i)
        if (text == hardwareTypeTexts[i]) return static_cast<E_HardwareType>(i);
    return HW_Pending;
}

const std::string& Iface::Meta::toString(E_HardwareType value)
{
    const int32_t i = static_cast<int32_t>(value);
    return i >= 0 && i < hardwareTypeCount ? hardwareTypeTexts[i] : hardwareTypeTexts[HW_Pending];
}

// ---- Iface::Meta ----

Iface::Meta::Meta() : _class(C_Tty) {}

Iface::Meta& Iface::Meta::assign(const base::JsonSchema& other)
{
    if (&other == this) return *this;
    Object::Meta::assign(other);
    const Meta* o = dynamic_cast<const Meta*>(&other);
    if (!o) return *this;
    _class = o->_class;
    _devPath = o->_devPath;
    _hardwarePath = o->_hardwarePath;
    _hardwareType = o->_hardwareType;
    _hardwareSubType = o->_hardwareSubType;
    _vendorId = o->_vendorId;
    _speed = o->_speed;
    _serial = o->_serial;
    _uniqueId = o->_uniqueId;
    _programId = o->_programId;
    _driverType = o->_driverType;
    _usb = o->_usb;
    return *this;
}

bool Iface::Meta::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const Meta* o = dynamic_cast<const Meta*>(&other);
    return o && Object::Meta::equals(other) && _class == o->_class && _devPath == o->_devPath &&
           _hardwarePath == o->_hardwarePath && _hardwareType == o->_hardwareType &&
           _hardwareSubType == o->_hardwareSubType && _vendorId == o->_vendorId && _speed == o->_speed &&
           _serial == o->_serial && _uniqueId == o->_uniqueId && _programId == o->_programId &&
           _driverType == o->_driverType && _usb == o->_usb;
}

void Iface::Meta::toJson(json::Value& target) const
{
    Object::Meta::toJson(target);
    base::JsonWriter w(target);
    w.put(str_class, _class, toString);
    w.put(str_devPath, _devPath);
    w.put(str_hardwarePath, _hardwarePath);
    w.put(K::str_hardwareType, _hardwareType, toString);
    w.put(K::str_hardwareSubType, _hardwareSubType);
    w.put(str_vendorId, _vendorId);
    w.put(K::str_speed, _speed);
    w.put(K::str_serial, _serial);
    w.put(K::str_uniqueId, _uniqueId);
    w.put(K::str_programId, _programId);
    w.put(str_driverType, _driverType);
    w.put(K::str_usb, _usb);
}

bool Iface::Meta::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    if (!Object::Meta::fromJson(source, stack)) return false;
    base::JsonReader r(source, stack);
    return r.convertKeep(str_class, _class, toClass, C_Tty)
        && r.convertKeep(str_devPath, _devPath)
        && r.convertKeep(str_hardwarePath, _hardwarePath)
        && r.convertKeep(K::str_hardwareType, _hardwareType, toHardwareType)
        && r.convertKeep(K::str_hardwareSubType, _hardwareSubType)
        && r.convertKeep(str_vendorId, _vendorId)
        && r.lenientKeep(K::str_speed, _speed) // only a JSON integer counts
        && r.convertKeep(K::str_serial, _serial)
        && r.convertKeep(K::str_uniqueId, _uniqueId)
        && r.strictKeep(K::str_programId, _programId)
        && r.strictKeep(str_driverType, _driverType)
        && r.lenientKeep(K::str_usb, _usb); // only an object replaces it
}

// ---- Iface ----

Iface::Iface() : Object(new Meta()) {}

} // namespace schema
} // namespace kest
