#include "kest/schema/Driver.h"

#include "kest/base/JsonMember.h"
#include "kest/base/Logger.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {

using K = SchemaKeys;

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
    return K::emptyText();
}

Driver::E_HardwareType Driver::toHardwareType(const std::string& text)
{
    for (int32_t i = 0; i < hardwareTypeCount; ++i)
        if (text == hardwareTypeTexts[i]) return static_cast<E_HardwareType>(i);
    return HW_Unknown;
}

const std::string& Driver::toString(E_HardwareType type)
{
    if (type < 0 || type >= hardwareTypeCount) return K::emptyText();
    return hardwareTypeTexts[type];
}

// ---- Driver::Meta ----

Driver::Meta::Meta() = default;

Driver::Meta& Driver::Meta::assign(const base::JsonSchema& other)
{
    if (&other == this) return *this;
    Object::Meta::assign(other);
    const Meta* o = dynamic_cast<const Meta*>(&other);
    if (!o) return *this;
    if (o->_host) _host = o->_host;
    return *this;
}

bool Driver::Meta::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const Meta* o = dynamic_cast<const Meta*>(&other);
    return o && Object::Meta::equals(other) && _host == o->_host;
}

void Driver::Meta::toJson(json::Value& target) const
{
    Object::Meta::toJson(target);
    base::JsonWriter w(target);
    w.put(K::str_host, _host);
}

bool Driver::Meta::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    if (!Object::Meta::fromJson(source, stack)) return false;
    base::JsonReader r(source, stack);
    return r.strict(K::str_host, _host);
}

// ---- Driver ----

Driver::Driver() : Object(new Meta()), _mode(M_MasterSlave), _requiredHardware(HW_Unknown) {}

Driver& Driver::assign(const base::JsonSchema& other)
{
    if (&other == this) return *this;
    Object::assign(other);
    const Driver* o = dynamic_cast<const Driver*>(&other);
    if (!o) return *this;
    _mode = o->_mode;
    _requiredHardware = o->_requiredHardware;
    return *this;
}

bool Driver::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const Driver* o = dynamic_cast<const Driver*>(&other);
    return o && Object::equals(other) && _mode == o->_mode && _requiredHardware == o->_requiredHardware;
}

void Driver::toJson(json::Value& target) const
{
    Object::toJson(target);
    base::JsonWriter w(target);
    w.put(K::str_mode, _mode, toString);
    w.put(str_requiredHardware, _requiredHardware, toString);
}

bool Driver::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    if (!Object::fromJson(source, stack)) return false;
    base::JsonReader r(source, stack);
    // A mode of another kind reads as the empty text, so as masterSlave.
    r.convert(K::str_mode, _mode, toMode);
    {
        base::JsonMemberGuard g(source, stack);
        const json::Value& m = g.get(str_requiredHardware);
        if (m.isNull()) {
            base::Logger::warning("Driver::fromJson - Missing required field %s\n", str_requiredHardware.c_str());
            _requiredHardware = HW_Unknown;
        } else {
            _requiredHardware = toHardwareType(m.asString());
        }
    }
    return true;
}

} // namespace schema
} // namespace kest
