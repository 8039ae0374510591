#include "kest/schema/fragment/DpAddress.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"

namespace kest {
namespace schema {
namespace fragment {

using base::Logger;

DpAddress::DpAddress() = default;
DpAddress::DpAddress(const DpAddress& other) : base::JsonSchema(other), _value(other._value) {}
DpAddress::~DpAddress() = default;

DpAddress* DpAddress::clone() const { return new DpAddress(*this); }

DpAddress& DpAddress::assign(const base::JsonSchema& other)
{
    const DpAddress* o = dynamic_cast<const DpAddress*>(&other);
    if (o && o != this) _value = o->_value;
    return *this;
}

bool DpAddress::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const DpAddress* o = dynamic_cast<const DpAddress*>(&other);
    return o && _value == o->_value;
}

void DpAddress::toJson(json::Value& target) const { target = _value; }

bool DpAddress::fromJson(const json::Value& source, base::JsonParsingStack&)
{
    *this = source;
    return true;
}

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
    _value.setValue(static_cast<long long>(value));
    return *this;
}

} // namespace fragment
} // namespace schema
} // namespace kest
