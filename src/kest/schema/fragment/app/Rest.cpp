#include "kest/schema/fragment/app/Rest.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {
namespace fragment {
namespace app {

using K = SchemaKeys;

Rest::Rest() = default;

Rest& Rest::assign(const base::JsonSchema& other)
{
    const Rest* o = dynamic_cast<const Rest*>(&other);
    if (!o || o == this) return *this;
    _dat.assign(o->_dat);
    _cfg.assign(o->_cfg);
    return *this;
}

bool Rest::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const Rest* o = dynamic_cast<const Rest*>(&other);
    return o && _dat.equals(o->_dat) && _cfg.equals(o->_cfg);
}

void Rest::toJson(json::Value& target) const
{
    base::JsonWriter w(target);
    w.put(K::str_dat, _dat);
    w.put(K::str_cfg, _cfg);
}

bool Rest::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    base::JsonReader r(source, stack);
    return r.convert(K::str_dat, _dat) // absent or null: a default value part
        && r.convert(K::str_cfg, _cfg);
}

} // namespace app
} // namespace fragment
} // namespace schema
} // namespace kest
