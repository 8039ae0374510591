#pragma once

#include "kest/base/TJsonMap.h"
#include "kest/json/Value.h"
#include "kest/schema/fragment/deviceaddress/TContainer.h"

namespace kest {
namespace schema {
namespace fragment {
namespace deviceaddress {

extern template class TContainer<base::TJsonMap<json::Value>>;

// A device address given as a JSON object, kept member by member. Equality
// does not depend on the members' order.
typedef TContainer<base::TJsonMap<json::Value>> Object;

} // namespace deviceaddress
} // namespace fragment
} // namespace schema
} // namespace kest
