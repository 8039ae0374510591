#pragma once

#include "kest/base/JsonMember.h"
#include "kest/json/Value.h"
#include "kest/schema/fragment/DeviceAddress.h"
#include "kest/schema/fragment/deviceaddress/Basic.h"

namespace kest {
namespace schema {
namespace fragment {
namespace deviceaddress {

// A device address whose JSON form is a container that C reads, writes and
// compares itself (Extended: an array of integers, Object: a JSON object).
template <class C> class KEST_API TContainer : public DeviceAddress {
public:
    typedef C Content;

    TContainer() = default;
    KEST_JSON_SCHEMA_COPY(TContainer)
    KEST_SCHEMA_MEMBERS(base::JsonSchema)

    TContainer& assign(const base::JsonSchema& other) override { return base::assignMembers(*this, other); }
    bool equals(const base::JsonSchema& other) const override { return base::equalMembers(*this, other); }
    void toJson(json::Value& target) const override { base::writeMembers(*this, target); }
    // The holder has pushed "address"; JSON null is a fault.
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override
    {
        return base::readMembers(*this, source, stack);
    }

    C& getValue() { return _value; }
    const C& getValue() const { return _value; }

private:
    C _value;
};

template <class C> template <class V> void TContainer<C>::members(V& v)
{
    // The container reads, writes and compares itself.
    v(base::member::wholeValue, &TContainer::_value, base::member::Converting, base::member::hook<NotNull>);
}

template <class C> void TContainer<C>::listMembers(base::MemberList& list) { base::listMembers<TContainer>(list); }

} // namespace deviceaddress
} // namespace fragment
} // namespace schema
} // namespace kest
