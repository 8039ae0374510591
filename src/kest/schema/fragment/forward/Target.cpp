#include "kest/schema/fragment/forward/Target.h"

#include "kest/base/JsonMember.h"

namespace kest {
namespace schema {
namespace fragment {
namespace forward {

Target::~Target() = default;

Target* Target::clone() const { return new Target(*this); }

Target& Target::assign(const base::JsonSchema&) { return *this; }

bool Target::equals(const base::JsonSchema& other) const { return dynamic_cast<const Target*>(&other) != nullptr; }

void Target::toJson(json::Value&) const {}

bool Target::fromJson(const json::Value&, base::JsonParsingStack&) { return true; }

namespace target {

// ---- Simple ----

Simple::~Simple() = default;

Simple* Simple::clone() const { return new Simple(*this); }

Simple& Simple::assign(const base::JsonSchema&) { return *this; }

bool Simple::equals(const base::JsonSchema& other) const { return dynamic_cast<const Simple*>(&other) != nullptr; }

void Simple::toJson(json::Value& target) const { target.setValue(true); }

bool Simple::fromJson(const json::Value& source, base::JsonParsingStack&)
{
    return source.isBoolean() && source.asBool();
}

// ---- Complex ----

const std::string Complex::sPropagate{"propagate"};
const std::string Complex::sConnection{"connection"};
const std::string Complex::sTrue{"true"};
const std::string Complex::sFalse{"false"};
const std::string Complex::sDriver{"driver"};

Complex::Complex() : _propagate(P_TRUE) {}

Complex& Complex::assign(const base::JsonSchema& other)
{
    const Complex* o = dynamic_cast<const Complex*>(&other);
    if (!o || o == this) return *this;
    _propagate = o->_propagate;
    _connection = o->_connection;
    return *this;
}

bool Complex::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const Complex* o = dynamic_cast<const Complex*>(&other);
    return o && _propagate == o->_propagate && _connection == o->_connection;
}

void Complex::toJson(json::Value& target) const
{
    base::JsonWriter w(target);
    w.put(sPropagate, _propagate, toString);
    w.put(sConnection, _connection);
}

bool Complex::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    base::JsonReader r(source, stack);
    r.lenient(sPropagate, _propagate, toPropagate, P_TRUE);
    // Only an object makes a connection; it takes the member as its content.
    r.lenient(sConnection, _connection);
    return true;
}

Complex::E_Propagate Complex::toPropagate(const std::string& text)
{
    if (text == sFalse) return P_FALSE;
    if (text == sDriver) return P_DRIVER;
    return P_TRUE;
}

const std::string& Complex::toString(E_Propagate propagate)
{
    switch (propagate) {
    case P_FALSE: return sFalse;
    case P_DRIVER: return sDriver;
    default: return sTrue;
    }
}

} // namespace target
} // namespace forward
} // namespace fragment
} // namespace schema
} // namespace kest
