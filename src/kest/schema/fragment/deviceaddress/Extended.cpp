#include "kest/schema/fragment/deviceaddress/Extended.h"

namespace kest {
namespace schema {
namespace fragment {
namespace deviceaddress {

template class TContainer<base::TJsonArray<int64_t>>;

} // namespace deviceaddress
} // namespace fragment
} // namespace schema
} // namespace kest
