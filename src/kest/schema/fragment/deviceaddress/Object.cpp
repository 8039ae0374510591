#include "kest/schema/fragment/deviceaddress/Object.h"

namespace kest {
namespace schema {
namespace fragment {
namespace deviceaddress {

template class TContainer<base::TJsonMap<json::Value>>;

} // namespace deviceaddress
} // namespace fragment
} // namespace schema
} // namespace kest
