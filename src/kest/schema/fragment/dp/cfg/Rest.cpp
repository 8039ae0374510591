/*
 * Maps a configuration's HTTP methods and its acceptStream member to and from JSON. The methods
 * are an object of flags in JSON but a set of bits in memory, and MethodFlags converts between the
 * two with the help of toMethod() and methodTexts.
 */
#include "kest/schema/fragment/dp/cfg/Rest.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

#include <map>

namespace kest {
namespace schema {
namespace fragment {
namespace dp {
namespace cfg {

using namespace base::member;

namespace {
// The order must follow the Method numbers, since a method is used directly as the index here and
// as the bit in _methods.
const std::string methodTexts[] = {"POST", "PUT", "GET", "DELETE", "HEAD"};
} // namespace

const std::string Rest::str_methods{"methods"};
const std::string Rest::str_acceptStream{"acceptStream"};

Rest::Rest() = default;

namespace {

// An object of method texts to flags; unknown methods and flags of another
// kind are skipped. Written as the methods that are on.
struct MethodFlags {
    template <class M> static bool read(M& m)
    {
        // Reset first, so methods from an earlier read do not stay on. From {"GET": true, "PUT":
        // false, "POST": 1, "PATCH": true} only GET ends up on.
        m.field.reset();
        if (!m.found.isObject()) return true;
        for (const auto& entry : m.found.getPropertyMap()) {
            const Rest::Method method = Rest::toMethod(entry.first);
            if (method != Rest::M_UNKNOWN && entry.second.isBoolean())
                m.field.set(static_cast<size_t>(method), entry.second.asBool());
        }
        return true;
    }
    template <class M> static void write(M& m)
    {
        json::Value& methods = m.member();
        methods.switchType(json::JT_Object);
        // A method read as false is not written back, so the example in read() returns as {"GET":
        // true}.
        for (size_t i = 0; i < m.field.size(); ++i)
            if (m.field.test(i)) methods[methodTexts[i]].setValue(true);
    }
};

} // namespace

template <class V> void Rest::members(V& v)
{
    v(str_methods, &Rest::_methods, Lenient, hook<MethodFlags>);
    v(str_acceptStream, &Rest::_acceptStream, Lenient);
}

KEST_SCHEMA_MEMBER_OPS(Rest)

Rest::Method Rest::toMethod(const std::string& text)
{
    static const std::map<std::string, Method> table{
        {methodTexts[0], M_POST}, {methodTexts[1], M_PUT},   {methodTexts[2], M_GET},
        {methodTexts[3], M_DELETE}, {methodTexts[4], M_HEAD},
    };
    // The lookup is case-sensitive: "get" gives M_UNKNOWN.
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
