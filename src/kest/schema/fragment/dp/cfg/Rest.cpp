#include "kest/schema/fragment/dp/cfg/Rest.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

#include <map>

namespace kest {
namespace schema {
namespace fragment {
namespace dp {
namespace cfg {

namespace {
const std::string methodTexts[] = {"POST", "PUT", "GET", "DELETE", "HEAD"};
} // namespace

const std::string Rest::str_methods{"methods"};
const std::string Rest::str_acceptStream{"acceptStream"};

Rest::Rest() = default;

Rest& Rest::assign(const base::JsonSchema& other)
{
    const Rest* o = dynamic_cast<const Rest*>(&other);
    if (!o || o == this) return *this;
    _methods = o->_methods;
    _acceptStream = o->_acceptStream;
    return *this;
}

bool Rest::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const Rest* o = dynamic_cast<const Rest*>(&other);
    return o && _methods == o->_methods && _acceptStream == o->_acceptStream;
}

void Rest::toJson(json::Value& target) const
{
    base::JsonWriter w(target);
    json::Value& methods = w.member(str_methods);
    methods.switchType(json::JT_Object);
    for (size_t i = 0; i < _methods.size(); ++i)
        if (_methods.test(i)) methods[methodTexts[i]].setValue(true);
    w.put(str_acceptStream, _acceptStream);
}

bool Rest::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    {
        base::JsonMemberGuard guard(source, stack);
        const json::Value& methods = guard.get(str_methods);
        _methods.reset();
        if (methods.isObject()) {
            for (const auto& entry : methods.getPropertyMap()) {
                const Method method = toMethod(entry.first);
                if (method != M_UNKNOWN && entry.second.isBoolean())
                    _methods.set(static_cast<size_t>(method), entry.second.asBool());
            }
        }
    }
    base::JsonReader r(source, stack);
    r.lenient(str_acceptStream, _acceptStream);
    return true;
}

Rest::Method Rest::toMethod(const std::string& text)
{
    static const std::map<std::string, Method> table{
        {methodTexts[0], M_POST}, {methodTexts[1], M_PUT},   {methodTexts[2], M_GET},
        {methodTexts[3], M_DELETE}, {methodTexts[4], M_HEAD},
    };
    const auto it = table.find(text);
    return it == table.end() ? M_UNKNOWN : it->second;
}

const std::string& Rest::toString(Method method)
{
    return method >= M_POST && method <= M_HEAD ? methodTexts[method] : SchemaKeys::emptyText();
}

} // namespace cfg
} // namespace dp
} // namespace fragment
} // namespace schema
} // namespace kest
