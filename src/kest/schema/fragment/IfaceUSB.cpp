/*
 * Binds the USB identity fields to their JSON keys in one table. The members template visits key,
 * field and reading rule row by row, and the assign, equals, toJson and fromJson declared in the
 * header come from the macro below it. A field without a row would be left out of that table, so a
 * new one needs its key, its field and its row together.
 */
#include "kest/schema/fragment/IfaceUSB.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {
namespace fragment {

using K = SchemaKeys;
using namespace base::member;

// These strings are built during static initialisation, so a static object in another source file
// must not use them from its constructor.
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

template <class V> void IfaceUSB::members(V& v)
{
    // A present member is taken by the value's own reading, whatever its kind.
    v(K::str_port, &IfaceUSB::_port, ConvertingKeep);
    v(K::str_interface, &IfaceUSB::_interface, ConvertingKeep);
    v(str_interfaceClass, &IfaceUSB::_interfaceClass, ConvertingKeep);
    v(str_interfaceSubClass, &IfaceUSB::_interfaceSubClass, ConvertingKeep);
    v(str_interfaceProtocol, &IfaceUSB::_interfaceProtocol, ConvertingKeep);
    v(str_deviceClass, &IfaceUSB::_deviceClass, ConvertingKeep);
    v(str_deviceSubClass, &IfaceUSB::_deviceSubClass, ConvertingKeep);
    v(str_deviceProtocol, &IfaceUSB::_deviceProtocol, ConvertingKeep);
    v(str_productId, &IfaceUSB::_productId, ConvertingKeep);
    v(str_manufacturer, &IfaceUSB::_manufacturer, ConvertingKeep);
    v(str_product, &IfaceUSB::_product, ConvertingKeep);
}

KEST_SCHEMA_MEMBER_OPS(IfaceUSB)

} // namespace fragment
} // namespace schema
} // namespace kest
