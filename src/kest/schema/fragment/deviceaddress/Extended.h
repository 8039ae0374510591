#pragma once

#include "kest/base/TJsonArray.h"
#include "kest/schema/fragment/deviceaddress/TContainer.h"

#include <cstdint>

namespace kest {
namespace schema {
namespace fragment {
namespace deviceaddress {

extern template class TContainer<base::TJsonArray<int64_t>>;

// A device address given as a JSON array of integers.
typedef TContainer<base::TJsonArray<int64_t>> Extended;

} // namespace deviceaddress
} // namespace fragment
} // namespace schema
} // namespace kest
