/*
 * Maps the settings of a serial line to and from JSON. The members list names the type and six
 * settings once, and the operations made from it below follow that list, so a new setting has to
 * be entered there as well as in the class. Mode, parity and flow are held as numbers and pass
 * through a pair of text functions, while baudrate, length and stop bits are plain unsigned
 * numbers.
 */
#include "kest/schema/fragment/portControl/Serial.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {
namespace fragment {
namespace portControl {

using K = SchemaKeys;
using namespace base::member;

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

// The comparison is case-sensitive: "binary" gives M_Binary, but "Binary" gives M_Ascii.
Serial::E_Mode Serial::toMode(const std::string& text) { return text == str_binary ? M_Binary : M_Ascii; }

Serial::E_Parity Serial::toParity(const std::string& text)
{
    if (text == str_odd) return P_Odd;
    if (text == str_even) return P_Even;
    // An unknown text is not kept: "mark" becomes P_None, which toString then turns into "none".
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
    // The switch returns for both named modes, so this is reached only by a number cast into the
    // enumeration, such as 5.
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

// The type text is fixed here, and assign leaves it alone.
Serial::Serial() : PortControl(str_typeSerial) {}

template <class V> void Serial::members(V& v)
{
    // The type is read and written as by the plain port control, but it is the
    // class's own: assign keeps it and equals does not compare it.
    v(K::str_type, &Serial::_type, StrictKeep | NoCopy | NoEqual);
    // A present member of another kind takes the value's own reading.
    v(K::str_mode, &Serial::_mode, ConvertingKeep, texts(toMode, toString));
    v(str_baudrate, &Serial::_baudrate, ConvertingKeep);
    v(K::str_length, &Serial::_length, ConvertingKeep);
    v(str_parity, &Serial::_parity, ConvertingKeep, texts(toParity, toString));
    v(str_stop, &Serial::_stop, ConvertingKeep);
    v(str_flow, &Serial::_flow, ConvertingKeep, texts(toFlow, toString));
}

KEST_SCHEMA_MEMBER_OPS(Serial)

} // namespace portControl
} // namespace fragment
} // namespace schema
} // namespace kest
