#include "kest/schema/fragment/deviceaddress/Basic.h"

#include "kest/base/JsonMember.h"
#include "kest/json/Value.h"

namespace kest {
namespace schema {
namespace fragment {
namespace deviceaddress {

using namespace base::member;

const std::string Basic::str_faultNull{"must not be null"};

Basic::Basic() : _value(0) {}

namespace {

// JSON null is a fault; the JSON form carries the low 32 bits.
struct NullIsFaultLow32Bits : NotNull {
    template <class M> static void write(M& m) { m.member().setValue(static_cast<int>(m.self.getValue())); }
};

} // namespace

template <class V> void Basic::members(V& v)
{
    v(wholeValue, &Basic::_value, Converting, hook<NullIsFaultLow32Bits>);
}

KEST_SCHEMA_MEMBER_OPS(Basic)

} // namespace deviceaddress
} // namespace fragment
} // namespace schema
} // namespace kest
