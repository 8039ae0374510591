#include "kest/schema/Channel.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {

using K = SchemaKeys;

const std::string Channel::Meta::str_minOfflineTime{"minOfflineTime"};
const std::string Channel::Meta::str_offlineDelay{"offlineDelay"};
const std::string Channel::Meta::str_maxAge{"maxAge"};
const std::string Channel::Meta::str_maxMembers{"maxMembers"};
const std::string Channel::Meta::str_prioritySlots{"prioritySlots"};
const std::string Channel::Meta::str_roundTrip{"roundTrip"};
const std::string Channel::Meta::str_numberOfSlots{"numberOfSlots"};
const std::string Channel::Meta::str_slotWidth{"slotWidth"};
const std::string Channel::Meta::str_repeatingDisabled{"repeatingDisabled"};
const std::string Channel::Meta::str_optimizedProxyChain{"optimizedProxyChain"};
const std::string Channel::Meta::str_staticProxyChain{"staticProxyChain"};

Channel::Meta::E_Mode Channel::Meta::toMode(const std::string& text)
{
    if (text == str_optimizedProxyChain) return M_OptimizedProxyChain;
    if (text == str_staticProxyChain) return M_StaticProxyChain;
    return M_RepeatingDisabled;
}

const std::string& Channel::Meta::toString(E_Mode mode)
{
    switch (mode) {
    case M_RepeatingDisabled: return str_repeatingDisabled;
    case M_OptimizedProxyChain: return str_optimizedProxyChain;
    case M_StaticProxyChain: return str_staticProxyChain;
    }
    return K::emptyText();
}

// ---- Channel::Meta ----

Channel::Meta::Meta() : _handle(-1), _mode(M_RepeatingDisabled) {}

Channel::Meta& Channel::Meta::assign(const base::JsonSchema& other)
{
    if (&other == this) return *this;
    Object::Meta::assign(other);
    const Meta* o = dynamic_cast<const Meta*>(&other);
    if (!o) return *this;
    _handle = o->_handle;
    _driver = o->_driver;
    _portControl = o->_portControl;
    _retryCount = o->_retryCount;
    _minOfflineTime = o->_minOfflineTime;
    _offlineDelay = o->_offlineDelay;
    _aggregationTime = o->_aggregationTime;
    _timeout = o->_timeout;
    _maxAge = o->_maxAge;
    _hardwareType = o->_hardwareType;
    _maxMembers = o->_maxMembers;
    _prioritySlots = o->_prioritySlots;
    _roundTrip = o->_roundTrip;
    _numberOfSlots = o->_numberOfSlots;
    _slotWidth = o->_slotWidth;
    _mode = o->_mode;
    return *this;
}

bool Channel::Meta::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const Meta* o = dynamic_cast<const Meta*>(&other);
    return o && Object::Meta::equals(other) && _handle == o->_handle && _driver == o->_driver &&
           _portControl == o->_portControl && _retryCount == o->_retryCount &&
           _minOfflineTime == o->_minOfflineTime && _offlineDelay == o->_offlineDelay &&
           _aggregationTime == o->_aggregationTime && _timeout == o->_timeout && _maxAge == o->_maxAge &&
           _hardwareType == o->_hardwareType && _maxMembers == o->_maxMembers &&
           _prioritySlots == o->_prioritySlots && _roundTrip == o->_roundTrip &&
           _numberOfSlots == o->_numberOfSlots && _slotWidth == o->_slotWidth && _mode == o->_mode;
}

void Channel::Meta::toJson(json::Value& target) const
{
    Object::Meta::toJson(target);
    base::JsonWriter w(target);
    w.put(K::str_handle, _handle);
    w.put(K::str_driver, _driver);
    w.put(K::str_portControl, _portControl);
    w.put(K::str_retryCount, _retryCount);
    w.put(str_minOfflineTime, _minOfflineTime);
    w.put(str_offlineDelay, _offlineDelay);
    w.put(K::str_aggregationTime, _aggregationTime);
    w.put(K::str_timeout, _timeout);
    w.put(str_maxAge, _maxAge);
    w.put(K::str_hardwareType, _hardwareType);
    w.put(str_maxMembers, _maxMembers);
    w.put(str_prioritySlots, _prioritySlots);
    w.put(str_roundTrip, _roundTrip);
    w.put(str_numberOfSlots, _numberOfSlots);
    w.put(str_slotWidth, _slotWidth);
    w.put(K::str_mode, _mode, toString);
}

bool Channel::Meta::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    if (!Object::Meta::fromJson(source, stack)) return false;
    base::JsonReader r(source, stack);
    if (!r.lenient(K::str_handle, _handle, -1) || !r.lenient(K::str_driver, _driver)) return false;
    {
        // The object's own "type" chooses the class; an unknown one leaves none.
        base::JsonMemberGuard g(source, stack);
        const json::Value& m = g.get(K::str_portControl);
        _portControl.clear();
        if (m.isObject()) {
            const json::Value* type = m.getProperty(K::str_type);
            if (type && type->isString()) _portControl.reset(fragment::PortControl::create(type->asString()));
            if (_portControl && !_portControl->fromJson(m, stack)) return false;
        }
    }
    return r.lenient(K::str_retryCount, _retryCount)
        && r.lenient(str_minOfflineTime, _minOfflineTime)
        && r.lenient(str_offlineDelay, _offlineDelay)
        && r.lenient(K::str_aggregationTime, _aggregationTime)
        && r.lenient(K::str_timeout, _timeout)
        && r.lenient(str_maxAge, _maxAge)
        && r.lenient(K::str_hardwareType, _hardwareType)
        && r.lenient(str_maxMembers, _maxMembers)
        && r.lenient(str_prioritySlots, _prioritySlots)
        && r.lenient(str_roundTrip, _roundTrip)
        && r.lenient(str_numberOfSlots, _numberOfSlots)
        && r.lenient(str_slotWidth, _slotWidth)
        && r.lenient(K::str_mode, _mode, toMode, M_RepeatingDisabled);
}

// ---- Channel ----

Channel::Channel() : Object(new Meta()) {}

} // namespace schema
} // namespace kest
