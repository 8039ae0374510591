#include "kest/schema/fragment/dp/Dat.h"

#include "kest/base/JsonMember.h"
#include "kest/base/Logger.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {
namespace fragment {
namespace dp {

using K = SchemaKeys;
using base::Logger;

namespace {
// Assigns into the object already held, so an update of the same shape does
// not allocate again.
template <class T> void copyInto(base::Owned<T>& target, const base::Owned<T>& source)
{
    if (source.has())
        target.set(*source);
    else
        target.clear();
}
} // namespace

const std::string Dat::str_rawStatus{"rawStatus"};
const std::string Dat::str_logtime{"logtime"};

Dat::Dat() = default;

Dat& Dat::assign(const base::JsonSchema& other)
{
    const Dat* o = dynamic_cast<const Dat*>(&other);
    if (!o || o == this) return *this;
    _status = o->_status;
    _lastUpdate = o->_lastUpdate;
    copyInto(_valueType, o->_valueType);
    copyInto(_logtime, o->_logtime);
    copyInto(_value, o->_value);
    _rawStatus = o->_rawStatus;
    return *this;
}

bool Dat::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const Dat* o = dynamic_cast<const Dat*>(&other);
    return o && _rawStatus == o->_rawStatus && _lastUpdate == o->_lastUpdate && _valueType == o->_valueType &&
           _logtime == o->_logtime && _value == o->_value && _status.equals(o->_status);
}

void Dat::toJson(json::Value& target) const
{
    base::JsonWriter w(target);
    w.put(K::str_status, _status);
    w.put(str_rawStatus, _rawStatus);
    w.put(K::str_valueType, _valueType);
    w.put(str_logtime, _logtime);
    w.put(K::str_lastUpdate, _lastUpdate);
    json::Value& value = w.member(K::str_value);
    if (_value)
        value = *_value;
    else
        value.clear();
}

bool Dat::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    base::JsonReader r(source, stack);
    if (!r.convertKeep(K::str_status, _status)) return false; // absent or null: the flags stay
    {
        base::JsonMemberGuard guard(source, stack);
        const json::Value& m = guard.get(str_rawStatus);
        _rawStatus.clear();
        if (m.isInteger()) {
            _rawStatus.set(m.asInt32());
        } else if (m.isNumber()) {
            _rawStatus.set(m.asInt32());
            if (Logger::_logLevel >= Logger::DEBUG)
                Logger::debug("[Dat::fromJson] [rawStatus] '%f' -> '%d'\n", m.asDouble(), _rawStatus.get());
        }
    }
    r.lenient(K::str_valueType, _valueType);
    r.convertKeep(K::str_lastUpdate, _lastUpdate); // a non-string gives the empty text
    r.lenient(str_logtime, _logtime);
    r.always(K::str_value, _value); // missing: a null value
    return true;
}

} // namespace dp
} // namespace fragment
} // namespace schema
} // namespace kest
