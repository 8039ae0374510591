/*
 * Defines the texts of a channel's settings, the conversion between mode and text, and the member
 * list that pairs each key with its field. The list uses the mode converters and, for the port
 * control, a hook that picks the concrete class from the JSON object before that class reads the
 * same object. The document constructor hands its base a fresh Channel::Meta, so the settings
 * exist from the start.
 */
#include "kest/schema/Channel.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {

using K = SchemaKeys;
using namespace base::member;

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
    // The comparison is case-sensitive: "StaticProxyChain" matches neither text and ends as
    // M_RepeatingDisabled.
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
    // Reached by a number cast to E_Mode without a case, such as 0, as the enumeration starts at
    // 1. Converting the empty text back gives M_RepeatingDisabled, so such a value does not
    // survive a round trip.
    return K::emptyText();
}

// ---- Channel::Meta ----

Channel::Meta::Meta() : _handle(-1), _mode(M_RepeatingDisabled) {}

namespace {

// The object's own "type" chooses the class; an unknown one leaves none.
struct PortControlByType {
    template <class M> static bool read(M& m)
    {
        // Emptied first, so that no exit below leaves the port control of an earlier read in
        // place.
        m.field.clear();
        // A value of another kind, such as a number or a text, counts as no port control and not
        // as a failure.
        if (!m.found.isObject()) return true;
        const json::Value* type = m.found.getProperty(K::str_type);
        // The field takes over the created object. A "type" that is missing or not a string skips
        // this step and leaves the field empty.
        if (type && type->isString()) m.field.reset(fragment::PortControl::create(type->asString()));
        // An empty field is a success; otherwise the new port control reads the whole object,
        // "type" included, and its result decides.
        return !m.field || m.field->fromJson(m.found, m.stack);
    }
};

} // namespace

template <class V> void Channel::Meta::members(V& v)
{
    v(K::str_handle, &Meta::_handle, Lenient, -1);
    v(K::str_driver, &Meta::_driver, Lenient);
    v(K::str_portControl, &Meta::_portControl, Lenient, hook<PortControlByType>);
    v(K::str_retryCount, &Meta::_retryCount, Lenient);
    v(str_minOfflineTime, &Meta::_minOfflineTime, Lenient);
    v(str_offlineDelay, &Meta::_offlineDelay, Lenient);
    v(K::str_aggregationTime, &Meta::_aggregationTime, Lenient);
    v(K::str_timeout, &Meta::_timeout, Lenient);
    v(str_maxAge, &Meta::_maxAge, Lenient);
    v(K::str_hardwareType, &Meta::_hardwareType, Lenient);
    v(str_maxMembers, &Meta::_maxMembers, Lenient);
    v(str_prioritySlots, &Meta::_prioritySlots, Lenient);
    v(str_roundTrip, &Meta::_roundTrip, Lenient);
    v(str_numberOfSlots, &Meta::_numberOfSlots, Lenient);
    v(str_slotWidth, &Meta::_slotWidth, Lenient);
    v(K::str_mode, &Meta::_mode, Lenient, texts(toMode, toString), M_RepeatingDisabled);
}

KEST_SCHEMA_MEMBER_OPS(Channel::Meta)

// ---- Channel ----

Channel::Channel() : Object(new Meta()) {}

} // namespace schema
} // namespace kest
