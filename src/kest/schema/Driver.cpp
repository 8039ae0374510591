/*
 * Converts the driver document's mode and hardware type between texts and enumeration values and
 * describes its JSON members in tables. Each members() entry ties a key to a field, with rules for
 * reading and, for enumerations, a pair of conversion functions. The missing-hardware warning is
 * hooked into one such entry.
 */
#include "kest/schema/Driver.h"

#include "kest/base/JsonMember.h"
#include "kest/base/Logger.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {

using K = SchemaKeys;
using namespace base::member;

const std::string Driver::str_requiredHardware{"requiredHardware"};
const std::string Driver::str_master{"master"};
const std::string Driver::str_slave{"slave"};
const std::string Driver::str_masterSlave{"masterSlave"};

namespace {

// Indexed by E_HardwareType.
const std::string hardwareTypeTexts[] = {
    "Unknown", "Device", "Ethernet", "Backbone", "RS-232", "RS-485", "EV-DO", "WiFi",
    "FTT",     "PLA",    "PLC",      "TP-XF78",  "TP-XF1250", "TP-RS485", "RF-10",
};
// Fifteen texts give 15, one more than HW_RF10 (14). A new type needs its text at the index equal
// to its value.
constexpr int32_t hardwareTypeCount = sizeof(hardwareTypeTexts) / sizeof(hardwareTypeTexts[0]);

} // namespace

Driver::E_Mode Driver::toMode(const std::string& text)
{
    if (text == str_master) return M_Master;
    if (text == str_slave) return M_Slave;
    return M_MasterSlave;
}

const std::string& Driver::toString(E_Mode mode)
{
    switch (mode) {
    case M_Master: return str_master;
    case M_Slave: return str_slave;
    case M_MasterSlave: return str_masterSlave;
    }
    // Reached only by a value cast from outside the enumeration, since each enumerator returns
    // above.
    return K::emptyText();
}

Driver::E_HardwareType Driver::toHardwareType(const std::string& text)
{
    // The matching index is the enumeration value: "RS-485" is found at 5, which is HW_RS485. Case
    // counts, so "rs-485" runs through to HW_Unknown.
    for (int32_t i = 0; i < hardwareTypeCount; ++i)
        if (text == hardwareTypeTexts[i]) return static_cast<E_HardwareType>(i);
    return HW_Unknown;
}

const std::string& Driver::toString(E_HardwareType type)
{
    // Keeps the index within the table: 14 gives "RF-10", while -1 and 15 give the empty text.
    if (type < 0 || type >= hardwareTypeCount) return K::emptyText();
    return hardwareTypeTexts[type];
}

// ---- Driver::Meta ----

Driver::Meta::Meta() = default;

template <class V> void Driver::Meta::members(V& v)
{
    v(K::str_host, &Meta::_host, Strict | CopyIfPresent);
}

KEST_SCHEMA_MEMBER_OPS(Driver::Meta)

// ---- Driver ----

Driver::Driver() : Object(new Meta()), _mode(M_MasterSlave), _requiredHardware(HW_Unknown) {}

namespace {

// Missing is worth a warning; any other kind reads as a text.
struct WarnWhenMissing {
    template <class M> static bool read(M& m)
    {
        // Only warns. The outcome still comes from byRule below, so the warning itself does not
        // fail the read.
        if (m.found.isNull())
            base::Logger::warning("Driver::fromJson - Missing required field %s\n",
                                  Driver::str_requiredHardware.c_str());
        return m.byRule();
    }
};

} // namespace

template <class V> void Driver::members(V& v)
{
    // A mode of another kind reads as the empty text, so as masterSlave.
    v(K::str_mode, &Driver::_mode, Converting, texts(toMode, toString));
    // This field is a plain enumeration without an absent state, unlike _mode, so the entry
    // supplies HW_Unknown, the value the constructor also sets.
    v(str_requiredHardware, &Driver::_requiredHardware, Converting, texts(toHardwareType, toString), HW_Unknown,
      hook<WarnWhenMissing>);
}

KEST_SCHEMA_MEMBER_OPS(Driver)

} // namespace schema
} // namespace kest
