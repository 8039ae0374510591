/*
 * Holds the state shared by both kinds of driver configuration and moves it between object and
 * JSON. A single table, members(), ties each key to its field, its reading rules and, where
 * needed, a default or a converter. The member macro after it supplies assign, equals, toJson and
 * fromJson, which have no other body here, so a field missing from the table takes no part in
 * them. The enumerations travel as text through the conversion functions at the end, and the
 * length goes through its own range check.
 */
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
using namespace base::member;

const std::string DriverDpCfgBase::str_dpType{"/~/type/dpCfg"};
const std::string DriverDpCfgBase::str_cpType{"/~/type/cpCfg"};
// The bounds in this text are written out again in LengthInRange, so the two have to change
// together.
const std::string DriverDpCfgBase::str_faultLength{"out of range (0..65535)"};

// The direction, handle and dynamic type start at the defaults that members() names and the clear
// functions restore, so those three places have to agree.
DriverDpCfgBase::DriverDpCfgBase(bool isCp)
    : _direction(DIR_IN), _handle(-1), _length(0), _dynamicType(DT_STATIC)
{
    setType(isCp ? str_cpType : str_dpType);
}

DriverDpCfgBase::DriverDpCfgBase(const DriverDpCfgBase& other) = default;
DriverDpCfgBase::~DriverDpCfgBase() = default;

namespace {

// An integer in 0..65535; anything else gives 0. Out of range is a fault, and
// the number is kept (checked on all 64 bits, so a huge one cannot wrap into
// the range).
struct LengthInRange {
    template <class M> static bool read(M& m)
    {
        if (!m.found.isInteger()) {
            m.field = 0;
            return true;
        }
        const int64_t n = m.found.asInt64();
        // Worked numbers: 70000 is stored as it is and faults, -1 likewise, and 4294967297, which
        // a plain cast to 32 bits would turn into 1, is stored as 2147483647 and faults.
        m.field = static_cast<int32_t>(
            std::clamp<int64_t>(n, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
        if (n < 0 || n > 65535) {
            m.stack.setFault(DriverDpCfgBase::str_faultLength);
            return false;
        }
        return true;
    }
};

} // namespace

template <class V> void DriverDpCfgBase::members(V& v)
{
    v(K::str_direction, &DriverDpCfgBase::_direction, Lenient, texts(toDirection, toString), DIR_IN);
    v(K::str_handle, &DriverDpCfgBase::_handle, Lenient, -1);
    v(K::str_length, &DriverDpCfgBase::_length, Lenient, hook<LengthInRange>);
    v(K::str_address, grouped(&DriverDpCfgBase::_rare, &Rare::address), Always); // an absent address reads JSON null
    v(K::str_factor, grouped(&DriverDpCfgBase::_rare, &Rare::factor), Lenient | PresentOnly);
    v(K::str_offset, grouped(&DriverDpCfgBase::_rare, &Rare::offset), Lenient | PresentOnly);
    v(K::str_pollRate, grouped(&DriverDpCfgBase::_rare, &Rare::pollRate), Lenient | PresentOnly);
    v(K::str_event, grouped(&DriverDpCfgBase::_rare, &Rare::event), Lenient | PresentOnly, texts(toEvent, toString));
    v(K::str_readOnly, grouped(&DriverDpCfgBase::_rare, &Rare::readOnly), Lenient | PresentOnly);
    v(K::str_useAuthentication, grouped(&DriverDpCfgBase::_rare, &Rare::useAuthentication), Lenient | PresentOnly);
    v(K::str_dynamicType, &DriverDpCfgBase::_dynamicType, Lenient, texts(toDynamicType, toString), DT_STATIC);
}

KEST_SCHEMA_MEMBER_OPS(DriverDpCfgBase)

bool DriverDpCfgBase::hasPropagationHeartbeat() const { return false; }
// These bodies serve a kind without timing: DriverCpCfg overrides none of them, DriverDpCfg all
// sixteen. Code holding only the base class can call them on either kind, and a has function that
// stays false after a set shows that the value was dropped.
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

// The match is exact, so "In" or an empty text gives DIR_INOUT, not the DIR_IN of a new object.
// "in-out" needs no test because it ends up at the last return.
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
    // Indexed by the number minus the first enumerator, so DIR_OUT takes entry 2 - 1 = 1 and the
    // texts must stay in enumeration order. The range test keeps a number cast from elsewhere off
    // the array.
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
