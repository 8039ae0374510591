/*
 * Converts an interface's class and hardware type between texts and enumeration values and ties
 * the meta's fields to their JSON keys. Hardware types go through one text table whose positions
 * are the enumeration values, in both directions. The member table then sets, entry by entry, how
 * tolerant reading is of a value of another kind.
 */
#include "kest/schema/Iface.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {

using K = SchemaKeys;
using namespace base::member;

const std::string Iface::Meta::str_class{"class"};
const std::string Iface::Meta::str_devPath{"devPath"};
const std::string Iface::Meta::str_hardwarePath{"hardwarePath"};
const std::string Iface::Meta::str_vendorId{"vendorId"};
const std::string Iface::Meta::str_driverType{"driverType"};
const std::string Iface::Meta::str_tty{"tty"};
const std::string Iface::Meta::str_net{"net"};

namespace {

// The order must follow this class's E_HardwareType. "RS-485" stands at 6 here but at 5 in the
// driver document's table, so carry a type between the two by its text, never by casting the
// number.
const std::string hardwareTypeTexts[] = {
    "Pending", "Unknown", "Device", "Ethernet", "Backbone", "RS-232",   "RS-485",   "EV-DO",
    "WiFi",    "FTT",     "PLA",    "PLC",      "TP-XF78",  "TP-XF1250", "TP-RS485", "RF-10",
};
// Sixteen texts, so the last valid index is 15, HW_RF10.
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
    // "Unknown" is a real entry and gives HW_Unknown (1); a text not in the table ends below as
    // HW_Pending (0).
    for (int32_t i = 0; i < hardwareTypeCount; ++i)
        if (text == hardwareTypeTexts[i]) return static_cast<E_HardwareType>(i);
    return HW_Pending;
}

const std::string& Iface::Meta::toString(E_HardwareType value)
{
    const int32_t i = static_cast<int32_t>(value);
    // Both bounds are tested before indexing. A value such as 16 becomes "Pending", so it comes
    // back from toHardwareType as HW_Pending and not as itself.
    return i >= 0 && i < hardwareTypeCount ? hardwareTypeTexts[i] : hardwareTypeTexts[HW_Pending];
}

// ---- Iface::Meta ----

Iface::Meta::Meta() : _class(C_Tty) {}

template <class V> void Iface::Meta::members(V& v)
{
    v(str_class, &Meta::_class, ConvertingKeep, texts(toClass, toString), C_Tty);
    v(str_devPath, &Meta::_devPath, ConvertingKeep);
    v(str_hardwarePath, &Meta::_hardwarePath, ConvertingKeep);
    // No default is passed, unlike for the class: the field is optional and can stay without a
    // value.
    v(K::str_hardwareType, &Meta::_hardwareType, ConvertingKeep, texts(toHardwareType, toString));
    v(K::str_hardwareSubType, &Meta::_hardwareSubType, ConvertingKeep);
    v(str_vendorId, &Meta::_vendorId, ConvertingKeep);
    v(K::str_speed, &Meta::_speed, LenientKeep); // only a JSON integer counts
    v(K::str_serial, &Meta::_serial, ConvertingKeep);
    v(K::str_uniqueId, &Meta::_uniqueId, ConvertingKeep);
    v(K::str_programId, &Meta::_programId, StrictKeep);
    v(str_driverType, &Meta::_driverType, StrictKeep);
    v(K::str_usb, &Meta::_usb, LenientKeep); // only an object replaces it
}

KEST_SCHEMA_MEMBER_OPS(Iface::Meta)

// ---- Iface ----

Iface::Iface() : Object(new Meta()) {}

} // namespace schema
} // namespace kest
