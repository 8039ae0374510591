#include "kest/schema/fragment/Connection.h"

#include "kest/base/JsonMember.h"

namespace kest {
namespace schema {
namespace fragment {

const std::string Connection::sType{"type"};
const std::string Connection::sError{"error"};
const std::string Connection::sType_default{"/~/type/connection"};

Connection::Connection() { _content[sType].setValue(sType_default); }
Connection::Connection(const Connection& other) : base::JsonSchema(other), _content(other._content) {}
Connection::~Connection() = default;

Connection* Connection::clone() const { return new Connection(*this); }

Connection& Connection::assign(const base::JsonSchema& other)
{
    const Connection* o = dynamic_cast<const Connection*>(&other);
    if (o && o != this) _content = o->_content;
    return *this;
}

bool Connection::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const Connection* o = dynamic_cast<const Connection*>(&other);
    return o && _content == o->_content;
}

void Connection::toJson(json::Value& target) const
{
    static const std::string empty;
    base::JsonWriter w(target);
    w.member(sType).setValue(getType());
    const json::Value* error = _content.findProperty(sError);
    if (error) w.member(sError).setValue(error->isString() ? error->asString() : empty);
    if (!_content.isObject()) return;
    for (const auto& entry : _content.getPropertyMap()) {
        if (entry.first == sType || entry.first == sError) continue;
        w.member(entry.first) = entry.second;
    }
}

bool Connection::fromJson(const json::Value& source, base::JsonParsingStack&)
{
    _content = source;
    return true;
}

const std::string& Connection::getType() const
{
    static const std::string empty;
    const json::Value* type = _content.findProperty(sType);
    return type && type->isString() ? type->asString() : empty;
}

void Connection::setType(const std::string& type) { _content[sType].setValue(type); }

const std::string* Connection::getError() const
{
    const json::Value* error = _content.findProperty(sError);
    return error && error->isString() ? &error->asString() : nullptr;
}

void Connection::setError(const std::string& error) { _content[sError].setValue(error); }

void Connection::clearError() { _content.removeProperty(sError); }

} // namespace fragment
} // namespace schema
} // namespace kest
