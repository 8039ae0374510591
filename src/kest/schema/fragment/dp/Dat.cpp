#include "kest/schema/fragment/dp/Dat.h"

#include "kest/base/JsonMember.h"
#include "kest/base/Logger.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {
namespace fragment {
namespace dp {

using K = SchemaKeys;
using namespace base::member;
using base::Logger;

const std::string Dat::str_rawStatus{"rawStatus"};
const std::string Dat::str_logtime{"logtime"};

Dat::Dat() = default;

namespace {

// An integer, or a number cut to one; anything else clears it.
struct IntegerOrNumber {
    template <class M> static bool read(M& m)
    {
        m.field.clear();
        if (m.found.isInteger()) {
            m.field.set(m.found.asInt32());
        } else if (m.found.isNumber()) {
            m.field.set(m.found.asInt32());
            if (Logger::_logLevel >= Logger::DEBUG)
                Logger::debug("[Dat::fromJson] [rawStatus] '%f' -> '%d'\n", m.found.asDouble(), m.field.get());
        }
        return true;
    }
};

} // namespace

// Owned texts and the value are assigned into the objects already held, so an
// update of the same shape does not allocate again.
template <class V> void Dat::members(V& v)
{
    v(K::str_status, grouped(&Dat::_rare, &Rare::status), ConvertingKeep); // absent or null: the flags stay
    v(str_rawStatus, grouped(&Dat::_rare, &Rare::rawStatus), Lenient, hook<IntegerOrNumber>);
    v(K::str_valueType, grouped(&Dat::_rare, &Rare::valueType), Lenient);
    v(str_logtime, grouped(&Dat::_rare, &Rare::logtime), Lenient);
    v(K::str_lastUpdate, &Dat::_lastUpdate, ConvertingKeep); // a non-string gives the empty text
    v(K::str_value, &Dat::_value, Always | NullWhenAbsent); // missing: a null value
}

KEST_SCHEMA_MEMBER_OPS(Dat)

} // namespace dp
} // namespace fragment
} // namespace schema
} // namespace kest
