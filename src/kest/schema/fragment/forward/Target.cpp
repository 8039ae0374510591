/*
 * Reads, writes and compares the two forms of a forward target: the plain JSON true, and an object
 * with a propagation mode and a connection. Simple is coded by hand because it has no state, while
 * Complex describes its two fields once in members and has its operations built from that list.
 * Its mode passes through toPropagate on reading and toString on writing.
 */
#include "kest/schema/fragment/forward/Target.h"

#include "kest/base/JsonMember.h"

namespace kest {
namespace schema {
namespace fragment {
namespace forward {

using namespace base::member;

Target::~Target() = default;

Target& Target::assign(const base::JsonSchema&) { return *this; }

bool Target::equals(const base::JsonSchema& other) const { return dynamic_cast<const Target*>(&other) != nullptr; }

void Target::toJson(json::Value&) const {}

bool Target::fromJson(const json::Value&, base::JsonParsingStack&) { return true; }

namespace target {

// ---- Simple ----

Simple::~Simple() = default;

Simple& Simple::assign(const base::JsonSchema&) { return *this; }

bool Simple::equals(const base::JsonSchema& other) const { return dynamic_cast<const Simple*>(&other) != nullptr; }

void Simple::toJson(json::Value& target) const { target.setValue(true); }

bool Simple::fromJson(const json::Value& source, base::JsonParsingStack&)
{
    // The kind is tested before the value, so a number 1 or a text "true" is refused.
    return source.isBoolean() && source.asBool();
}

// ---- Complex ----

const std::string Complex::sPropagate{"propagate"};
const std::string Complex::sConnection{"connection"};
const std::string Complex::sTrue{"true"};
const std::string Complex::sFalse{"false"};
const std::string Complex::sDriver{"driver"};

Complex::Complex() : _propagate(P_TRUE) {}

template <class V> void Complex::members(V& v)
{
    v(sPropagate, &Complex::_propagate, Lenient, texts(toPropagate, toString), P_TRUE);
    // Only an object makes a connection; it takes the member as its content.
    v(sConnection, &Complex::_connection, Lenient);
}

KEST_SCHEMA_MEMBER_OPS(Complex)

Complex::E_Propagate Complex::toPropagate(const std::string& text)
{
    // The match is exact: "driver" gives P_DRIVER, but "Driver" falls through to P_TRUE.
    if (text == sFalse) return P_FALSE;
    if (text == sDriver) return P_DRIVER;
    return P_TRUE;
}

const std::string& Complex::toString(E_Propagate propagate)
{
    switch (propagate) {
    case P_FALSE: return sFalse;
    case P_DRIVER: return sDriver;
    // P_TRUE shares this branch with numbers outside the enumeration, so a value of 7 is written
    // as "true".
    default: return sTrue;
    }
}

} // namespace target
} // namespace forward
} // namespace fragment
} // namespace schema
} // namespace kest
