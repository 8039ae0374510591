#include "kest/schema/fragment/PortControl.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"
#include "kest/schema/fragment/portControl/Serial.h"

namespace kest {
namespace schema {
namespace fragment {

using K = SchemaKeys;

const std::string PortControl::str_typePortControl{"/~/type/schema/portControl"};
const std::string PortControl::str_typeSerial{"/~/type/schema/portControl/serial"};

PortControl::PortControl() : _type(str_typePortControl) {}
PortControl::PortControl(const std::string& type) : _type(type) {}

PortControl& PortControl::assign(const base::JsonSchema& other)
{
    const PortControl* o = dynamic_cast<const PortControl*>(&other);
    if (!o || o == this) return *this;
    _type = o->_type;
    return *this;
}

bool PortControl::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const PortControl* o = dynamic_cast<const PortControl*>(&other);
    return o && _type == o->_type;
}

void PortControl::toJson(json::Value& target) const
{
    base::JsonWriter w(target);
    w.put(K::str_type, _type);
}

bool PortControl::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    base::JsonReader r(source, stack);
    return r.strictKeep(K::str_type, _type);
}

PortControl* PortControl::create(const std::string& type)
{
    if (type == str_typePortControl) return new PortControl();
    if (type == str_typeSerial) return new portControl::Serial();
    return nullptr;
}

} // namespace fragment
} // namespace schema
} // namespace kest
