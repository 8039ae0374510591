/*
 * Keeps a port's type URI and picks the class that goes with it.
 */
#include "kest/schema/fragment/PortControl.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"
#include "kest/schema/fragment/portControl/Serial.h"

namespace kest {
namespace schema {
namespace fragment {

using K = SchemaKeys;
using namespace base::member;

const std::string PortControl::str_typePortControl{"/~/type/schema/portControl"};
const std::string PortControl::str_typeSerial{"/~/type/schema/portControl/serial"};

PortControl::PortControl() : _type(str_typePortControl) {}
// Lets a derived class start with its own URI in the shared _type.
PortControl::PortControl(const std::string& type) : _type(type) {}

template <class V> void PortControl::members(V& v)
{
    // Reading the serial URI into a plain PortControl replaces the text, but the object stays a
    // plain one.
    v(K::str_type, &PortControl::_type, StrictKeep);
}

KEST_SCHEMA_MEMBER_OPS(PortControl)

PortControl* PortControl::create(const std::string& type)
{
    if (type == str_typePortControl) return new PortControl();
    if (type == str_typeSerial) return new portControl::Serial();
    // A trailing slash is enough to end here, so test the result before use.
    return nullptr;
}

} // namespace fragment
} // namespace schema
} // namespace kest
