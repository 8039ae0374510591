#include "kest/schema/fragment/IfaceUSB.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {
namespace fragment {

using K = SchemaKeys;

const std::string IfaceUSB::str_interfaceClass{"interfaceClass"};
const std::string IfaceUSB::str_interfaceSubClass{"interfaceSubClass"};
const std::string IfaceUSB::str_interfaceProtocol{"interfaceProtocol"};
const std::string IfaceUSB::str_deviceClass{"deviceClass"};
const std::string IfaceUSB::str_deviceSubClass{"deviceSubClass"};
const std::string IfaceUSB::str_deviceProtocol{"deviceProtocol"};
const std::string IfaceUSB::str_productId{"productId"};
const std::string IfaceUSB::str_manufacturer{"manufacturer"};
const std::string IfaceUSB::str_product{"product"};

IfaceUSB::IfaceUSB() = default;

IfaceUSB& IfaceUSB::assign(const base::JsonSchema& other)
{
    const IfaceUSB* o = dynamic_cast<const IfaceUSB*>(&other);
    if (!o || o == this) return *this;
    _port = o->_port;
    _interface = o->_interface;
    _interfaceClass = o->_interfaceClass;
    _interfaceSubClass = o->_interfaceSubClass;
    _interfaceProtocol = o->_interfaceProtocol;
    _deviceClass = o->_deviceClass;
    _deviceSubClass = o->_deviceSubClass;
    _deviceProtocol = o->_deviceProtocol;
    _productId = o->_productId;
    _manufacturer = o->_manufacturer;
    _product = o->_product;
    return *this;
}

bool IfaceUSB::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const IfaceUSB* o = dynamic_cast<const IfaceUSB*>(&other);
    return o && _port == o->_port && _interface == o->_interface && _interfaceClass == o->_interfaceClass &&
           _interfaceSubClass == o->_interfaceSubClass && _interfaceProtocol == o->_interfaceProtocol &&
           _deviceClass == o->_deviceClass && _deviceSubClass == o->_deviceSubClass &&
           _deviceProtocol == o->_deviceProtocol && _productId == o->_productId &&
           _manufacturer == o->_manufacturer && _product == o->_product;
}

void IfaceUSB::toJson(json::Value& target) const
{
    base::JsonWriter w(target);
    w.put(K::str_port, _port);
    w.put(K::str_interface, _interface);
    w.put(str_interfaceClass, _interfaceClass);
    w.put(str_interfaceSubClass, _interfaceSubClass);
    w.put(str_interfaceProtocol, _interfaceProtocol);
    w.put(str_deviceClass, _deviceClass);
    w.put(str_deviceSubClass, _deviceSubClass);
    w.put(str_deviceProtocol, _deviceProtocol);
    w.put(str_productId, _productId);
    w.put(str_manufacturer, _manufacturer);
    w.put(str_product, _product);
}

bool IfaceUSB::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    // A present member is taken by the value's own reading, whatever its kind.
    base::JsonReader r(source, stack);
    r.convertKeep(K::str_port, _port);
    r.convertKeep(K::str_interface, _interface);
    r.convertKeep(str_interfaceClass, _interfaceClass);
    r.convertKeep(str_interfaceSubClass, _interfaceSubClass);
    r.convertKeep(str_interfaceProtocol, _interfaceProtocol);
    r.convertKeep(str_deviceClass, _deviceClass);
    r.convertKeep(str_deviceSubClass, _deviceSubClass);
    r.convertKeep(str_deviceProtocol, _deviceProtocol);
    r.convertKeep(str_productId, _productId);
    r.convertKeep(str_manufacturer, _manufacturer);
    r.convertKeep(str_product, _product);
    return true;
}

} // namespace fragment
} // namespace schema
} // namespace kest
