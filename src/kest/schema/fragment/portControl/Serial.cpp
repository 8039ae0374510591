#include "kest/schema/fragment/portControl/Serial.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {
namespace fragment {
namespace portControl {

using K = SchemaKeys;

const std::string Serial::str_baudrate{"baudrate"};
const std::string Serial::str_parity{"parity"};
const std::string Serial::str_stop{"stop"};
const std::string Serial::str_flow{"flow"};
const std::string Serial::str_ascii{"ascii"};
const std::string Serial::str_binary{"binary"};
const std::string Serial::str_none{"none"};
const std::string Serial::str_odd{"odd"};
const std::string Serial::str_even{"even"};
const std::string Serial::str_rtscts{"rtscts"};
const std::string Serial::str_xonxoff{"xonxoff"};

Serial::E_Mode Serial::toMode(const std::string& text) { return text == str_binary ? M_Binary : M_Ascii; }

Serial::E_Parity Serial::toParity(const std::string& text)
{
    if (text == str_odd) return P_Odd;
    if (text == str_even) return P_Even;
    return P_None;
}

Serial::E_Flow Serial::toFlow(const std::string& text)
{
    if (text == str_rtscts) return F_RtsCts;
    if (text == str_xonxoff) return F_XonXoff;
    return F_None;
}

const std::string& Serial::toString(E_Mode mode)
{
    switch (mode) {
    case M_Ascii: return str_ascii;
    case M_Binary: return str_binary;
    }
    return K::emptyText();
}

const std::string& Serial::toString(E_Parity parity)
{
    switch (parity) {
    case P_None: return str_none;
    case P_Odd: return str_odd;
    case P_Even: return str_even;
    }
    return K::emptyText();
}

const std::string& Serial::toString(E_Flow flow)
{
    switch (flow) {
    case F_None: return str_none;
    case F_RtsCts: return str_rtscts;
    case F_XonXoff: return str_xonxoff;
    }
    return K::emptyText();
}

Serial::Serial() : PortControl(str_typeSerial) {}

Serial& Serial::assign(const base::JsonSchema& other)
{
    const Serial* o = dynamic_cast<const Serial*>(&other);
    if (!o || o == this) return *this;
    _mode = o->_mode;
    _baudrate = o->_baudrate;
    _length = o->_length;
    _parity = o->_parity;
    _stop = o->_stop;
    _flow = o->_flow;
    return *this;
}

bool Serial::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const Serial* o = dynamic_cast<const Serial*>(&other);
    return o && _mode == o->_mode && _baudrate == o->_baudrate && _length == o->_length &&
           _parity == o->_parity && _stop == o->_stop && _flow == o->_flow;
}

void Serial::toJson(json::Value& target) const
{
    PortControl::toJson(target);
    base::JsonWriter w(target);
    w.put(K::str_mode, _mode, toString);
    w.put(str_baudrate, _baudrate);
    w.put(K::str_length, _length);
    w.put(str_parity, _parity, toString);
    w.put(str_stop, _stop);
    w.put(str_flow, _flow, toString);
}

bool Serial::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    if (!PortControl::fromJson(source, stack)) return false;
    // A present member of another kind takes the value's own reading.
    base::JsonReader r(source, stack);
    return r.convertKeep(K::str_mode, _mode, toMode)
        && r.convertKeep(str_baudrate, _baudrate)
        && r.convertKeep(K::str_length, _length)
        && r.convertKeep(str_parity, _parity, toParity)
        && r.convertKeep(str_stop, _stop)
        && r.convertKeep(str_flow, _flow, toFlow);
}

} // namespace portControl
} // namespace fragment
} // namespace schema
} // namespace kest
