/*
 * Supplies neutral operations for address kinds to build on: reading and assigning ignore their
 * input and writing leaves the target untouched, so a derived kind with data must override them.
 */
#include "kest/schema/fragment/DeviceAddress.h"

namespace kest {
namespace schema {
namespace fragment {

DeviceAddress::~DeviceAddress() = default;

DeviceAddress& DeviceAddress::assign(const base::JsonSchema&) { return *this; }

bool DeviceAddress::equals(const base::JsonSchema&) const { return true; }

void DeviceAddress::toJson(json::Value&) const {}

bool DeviceAddress::fromJson(const json::Value&, base::JsonParsingStack&) { return true; }

} // namespace fragment
} // namespace schema
} // namespace kest
