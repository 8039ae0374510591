#include "kest/schema/fragment/dp/DriverDpCfgBase.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace kest {
namespace schema {
namespace fragment {
namespace dp {

using K = SchemaKeys;

const std::string DriverDpCfgBase::str_dpType{"/~/type/dpCfg"};
const std::string DriverDpCfgBase::str_cpType{"/~/type/cpCfg"};
const std::string DriverDpCfgBase::str_faultLength{"out of range (0..65535)"};

DriverDpCfgBase::DriverDpCfgBase(bool isCp)
    : _direction(DIR_IN), _handle(-1), _length(0), _factor(0.0), _offset(0.0), _pollRate(-1.0f),
      _event(EV_ALWAYS), _dynamicType(DT_STATIC)
{
    setType(isCp ? str_cpType : str_dpType);
}

DriverDpCfgBase::DriverDpCfgBase(const DriverDpCfgBase& other) = default;
DriverDpCfgBase::~DriverDpCfgBase() = default;

DriverDpCfgBase& DriverDpCfgBase::assign(const base::JsonSchema& other)
{
    if (&other == this) return *this;
    Cfg::assign(other);
    const DriverDpCfgBase* o = dynamic_cast<const DriverDpCfgBase*>(&other);
    if (!o) return *this;
    _direction = o->_direction;
    _handle = o->_handle;
    _length = o->_length;
    _address = o->_address;
    _factor.assignPresent(o->_factor);
    _offset.assignPresent(o->_offset);
    _pollRate.assignPresent(o->_pollRate);
    _event.assignPresent(o->_event);
    _readOnly.assignPresent(o->_readOnly);
    _useAuthentication.assignPresent(o->_useAuthentication);
    _dynamicType = o->_dynamicType;
    return *this;
}

bool DriverDpCfgBase::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const DriverDpCfgBase* o = dynamic_cast<const DriverDpCfgBase*>(&other);
    return o && Cfg::equals(other) && _direction == o->_direction && _handle == o->_handle &&
           _length == o->_length && _address.equals(o->_address) && _factor.samePresent(o->_factor) &&
           _offset.samePresent(o->_offset) && _pollRate.samePresent(o->_pollRate) &&
           _event.samePresent(o->_event) && _readOnly.samePresent(o->_readOnly) &&
           _useAuthentication.samePresent(o->_useAuthentication) && _dynamicType == o->_dynamicType;
}

void DriverDpCfgBase::toJson(json::Value& target) const
{
    Cfg::toJson(target);
    base::JsonWriter w(target);
    w.put(K::str_direction, _direction, toString);
    w.put(K::str_handle, _handle);
    w.put(K::str_length, _length);
    w.put(K::str_address, _address);
    w.put(K::str_factor, _factor);
    w.put(K::str_offset, _offset);
    w.put(K::str_pollRate, _pollRate);
    w.put(K::str_event, _event, toString);
    w.put(K::str_readOnly, _readOnly);
    w.put(K::str_useAuthentication, _useAuthentication);
    w.put(K::str_dynamicType, _dynamicType, toString);
}

bool DriverDpCfgBase::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    if (!Cfg::fromJson(source, stack)) return false;
    base::JsonReader r(source, stack);
    if (!r.lenient(K::str_direction, _direction, toDirection, DIR_IN) || !r.lenient(K::str_handle, _handle, -1))
        return false;
    {
        base::JsonMemberGuard guard(source, stack);
        const json::Value& m = guard.get(K::str_length);
        if (m.isInteger()) {
            // Checked on all 64 bits, so a huge number cannot wrap into the range.
            const int64_t n = m.asInt64();
            _length = static_cast<int32_t>(std::clamp<int64_t>(n, std::numeric_limits<int32_t>::min(),
                                                               std::numeric_limits<int32_t>::max()));
            if (n < 0 || n > 65535) {
                stack.setFault(str_faultLength);
                return false;
            }
        } else {
            _length = 0;
        }
    }
    return r.always(K::str_address, _address) // an absent address reads JSON null
        && r.lenient(K::str_factor, _factor)
        && r.lenient(K::str_offset, _offset)
        && r.lenient(K::str_pollRate, _pollRate)
        && r.lenient(K::str_event, _event, toEvent)
        && r.lenient(K::str_readOnly, _readOnly)
        && r.lenient(K::str_useAuthentication, _useAuthentication)
        && r.lenient(K::str_dynamicType, _dynamicType, toDynamicType, DT_STATIC);
}

bool DriverDpCfgBase::hasPropagationHeartbeat() const { return false; }
float DriverDpCfgBase::getPropagationHeartbeat() const { return 0.0f; }
void DriverDpCfgBase::setPropagationHeartbeat(float) {}
void DriverDpCfgBase::clearPropagationHeartbeat() {}
bool DriverDpCfgBase::hasPropagationThrottle() const { return false; }
float DriverDpCfgBase::getPropagationThrottle() const { return 0.0f; }
void DriverDpCfgBase::setPropagationThrottle(float) {}
void DriverDpCfgBase::clearPropagationThrottle() {}
bool DriverDpCfgBase::hasMaxRcvTime() const { return false; }
float DriverDpCfgBase::getMaxRcvTime() const { return 0.0f; }
void DriverDpCfgBase::setMaxRcvTime(float) {}
void DriverDpCfgBase::clearMaxRcvTime() {}
bool DriverDpCfgBase::hasPropagationThreshold() const { return false; }
float DriverDpCfgBase::getPropagationThreshold() const { return 0.0f; }
void DriverDpCfgBase::setPropagationThreshold(float) {}
void DriverDpCfgBase::clearPropagationThreshold() {}

DriverDpCfgBase::E_Direction DriverDpCfgBase::toDirection(const std::string& text)
{
    if (text == "in") return DIR_IN;
    if (text == "out") return DIR_OUT;
    return DIR_INOUT;
}

DriverDpCfgBase::E_Event DriverDpCfgBase::toEvent(const std::string& text)
{
    if (text == "PowerUp") return EV_POWERUP;
    if (text == "ChangesOnly") return EV_CHANGESONLY;
    return EV_ALWAYS;
}

DriverDpCfgBase::E_DynamicType DriverDpCfgBase::toDynamicType(const std::string& text)
{
    if (text == "dynamic") return DT_DYNAMIC;
    if (text == "changeable") return DT_CHANGEABLE;
    return DT_STATIC;
}

const std::string& DriverDpCfgBase::toString(E_Direction direction)
{
    static const std::string texts[] = {"in", "out", "in-out"};
    return direction >= DIR_IN && direction <= DIR_INOUT ? texts[direction - DIR_IN] : K::emptyText();
}

const std::string& DriverDpCfgBase::toString(E_Event event)
{
    static const std::string texts[] = {"PowerUp", "ChangesOnly", "Always"};
    return event >= EV_POWERUP && event <= EV_ALWAYS ? texts[event - EV_POWERUP] : K::emptyText();
}

const std::string& DriverDpCfgBase::toString(E_DynamicType dynamicType)
{
    static const std::string texts[] = {"static", "dynamic", "changeable"};
    return dynamicType >= DT_STATIC && dynamicType <= DT_CHANGEABLE ? texts[dynamicType - DT_STATIC] : K::emptyText();
}

} // namespace dp
} // namespace fragment
} // namespace schema
} // namespace kest
