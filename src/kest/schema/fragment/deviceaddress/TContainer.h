#pragma once

#include "kest/json/Value.h"
#include "kest/schema/fragment/DeviceAddress.h"
#include "kest/schema/fragment/deviceaddress/Basic.h"

namespace kest {
namespace schema {
namespace fragment {
namespace deviceaddress {

// A device address whose JSON form is a container that C reads, writes and
// compares itself (Extended: an array of integers, Object: a JSON object).
template <class C> class TContainer : public DeviceAddress {
public:
    typedef C Content;

    TContainer() = default;
    KEST_JSON_SCHEMA_COPY(TContainer)

    TContainer& assign(const base::JsonSchema& other) override;
    bool equals(const base::JsonSchema& other) const override;
    void toJson(json::Value& target) const override { _value.toJson(target); }
    // The holder has pushed "address"; JSON null is a fault.
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

    C& getValue() { return _value; }
    const C& getValue() const { return _value; }

private:
    C _value;
};

template <class C> TContainer<C>& TContainer<C>::assign(const base::JsonSchema& other)
{
    const TContainer* o = dynamic_cast<const TContainer*>(&other);
    if (o && o != this) _value = o->_value;
    return *this;
}

template <class C> bool TContainer<C>::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const TContainer* o = dynamic_cast<const TContainer*>(&other);
    return o && _value.equals(o->_value);
}

template <class C> bool TContainer<C>::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    if (source.isNull()) {
        stack.setFault(Basic::str_faultNull);
        return false;
    }
    return _value.fromJson(source, stack);
}

} // namespace deviceaddress
} // namespace fragment
} // namespace schema
} // namespace kest
