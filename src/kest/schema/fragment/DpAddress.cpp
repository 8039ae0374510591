/*
 * Holds an address as a JSON value that is kept to an integer, an object or null. Reading from
 * JSON is routed through the JSON assignment operator, so both ways in share one check of the
 * kind.
 */
#include "kest/schema/fragment/DpAddress.h"

#include "kest/base/JsonMember.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"

namespace kest {
namespace schema {
namespace fragment {

using base::Logger;
using namespace base::member;

DpAddress::DpAddress() = default;
DpAddress::~DpAddress() = default;

namespace {

// Only an integer, an object or null replaces the address.
struct AcceptedKinds {
    template <class M> static bool read(M& m)
    {
        // A refused kind does not fail the read: given the text "5", the operator warns, the
        // earlier address stays and the result is still true.
        m.self = m.found;
        return true;
    }
};

} // namespace

template <class V> void DpAddress::members(V& v)
{
    v(wholeValue, &DpAddress::_value, Always, hook<AcceptedKinds>);
}

KEST_SCHEMA_MEMBER_OPS(DpAddress)

DpAddress& DpAddress::operator=(const json::Value& value)
{
    switch (value.getType()) {
    case json::JT_Integer:
    case json::JT_Object:
    case json::JT_Null: _value = value; break;
    default:
        if (Logger::_logLevel >= Logger::WARN)
            Logger::warning("[DpAddress::operator =] not an integer, object or null: %s\n",
                            base::LogText::excerpt(value.stringify()).c_str());
        break;
    }
    return *this;
}

DpAddress& DpAddress::operator=(int64_t value)
{
    // int64_t is long on some platforms and long long on others; the cast gives setValue the same
    // argument type on all.
    _value.setValue(static_cast<long long>(value));
    return *this;
}

} // namespace fragment
} // namespace schema
} // namespace kest
