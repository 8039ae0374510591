/*
 * Keeps the whole connection as one JSON value and looks up type and error in it on each call, so
 * there are no separate fields to fall out of step. Reading replaces that value whole, while
 * writing goes through a hook that orders and normalises the two known members.
 */
#include "kest/schema/fragment/Connection.h"

#include "kest/base/JsonMember.h"

namespace kest {
namespace schema {
namespace fragment {

using namespace base::member;

const std::string Connection::sType{"type"};
const std::string Connection::sError{"error"};
const std::string Connection::sType_default{"/~/type/connection"};

// The default type lasts only until a read: after reading {"error":"x"} the content has no type
// and getType gives the empty text.
Connection::Connection() { _content[sType].setValue(sType_default); }
Connection::~Connection() = default;

namespace {

// "type" and "error" first, in that order, then the rest of the content.
struct TypeAndErrorFirst {
    template <class M> static void write(M& m)
    {
        static const std::string empty;
        json::Value& target = m.member();
        if (target.isNull()) target.switchType(json::JT_Object);
        target[Connection::sType].setValue(m.self.getType());
        const json::Value* error = m.field.findProperty(Connection::sError);
        // A present error of another kind keeps its key but loses its value: 5 is written as "".
        if (error) target[Connection::sError].setValue(error->isString() ? error->asString() : empty);
        if (!m.field.isObject()) return;
        for (const auto& entry : m.field.getPropertyMap()) {
            // Copying these two again would overwrite the normalised texts with the raw values.
            if (entry.first == Connection::sType || entry.first == Connection::sError) continue;
            target[entry.first] = entry.second;
        }
    }
};

} // namespace

template <class V> void Connection::members(V& v)
{
    // The content is the whole value, whatever its kind.
    v(wholeValue, &Connection::_content, Always, hook<TypeAndErrorFirst>);
}

KEST_SCHEMA_MEMBER_OPS(Connection)

const std::string& Connection::getType() const
{
    // Static, because the returned reference must outlive the call.
    static const std::string empty;
    const json::Value* type = _content.findProperty(sType);
    return type && type->isString() ? type->asString() : empty;
}

void Connection::setType(const std::string& type) { _content[sType].setValue(type); }

const std::string* Connection::getError() const
{
    const json::Value* error = _content.findProperty(sError);
    // The pointer leads into the content, so do not hold it across setError, clearError or a new
    // read.
    return error && error->isString() ? &error->asString() : nullptr;
}

void Connection::setError(const std::string& error) { _content[sError].setValue(error); }

void Connection::clearError() { _content.removeProperty(sError); }

} // namespace fragment
} // namespace schema
} // namespace kest
