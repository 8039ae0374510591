#include "kest/schema/Object.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {

using K = SchemaKeys;
using namespace base::member;

const char* const Object::sIllegalConstructor = "[Object] illegal constructor call, schema::Object without meta";
const char* const Object::sFromJsonWithoutMeta = "[Object::fromJson] Object without meta";
const char* const Object::sToJsonWithoutMeta = "[Object::toJson] Object without meta";

// ---- Object::Meta ----

Object::Meta::Meta() : _id(-1) {}

template <class V> void Object::Meta::members(V& v)
{
    v(K::str_id, &Meta::_id, StrictKeep);
    v(K::str_type, &Meta::_type, StrictKeep);
    v(K::str_description, &Meta::_description, Strict);
    v(K::str_label, &Meta::_label, Strict);
    v(K::str_eid, &Meta::_eid, Strict);
    v(K::str_tag, &Meta::_tag, ConvertingKeep);
    v(K::str_status, &Meta::_status, ConvertingKeep);
    v(K::str_hidden, &Meta::_hidden, Strict);
    v(K::str_link, &Meta::_link, ConvertingKeep);
    v(K::str_template, &Meta::_template, Strict);
    v(K::str_lastUpdate, &Meta::_lastUpdate, Lenient);
}

KEST_SCHEMA_MEMBER_OPS(Object::Meta)

// ---- Object ----

Object::Object() : _meta(new Meta()) {}

Object::Object(Meta* meta) : _meta(meta)
{
    if (!meta) throw sIllegalConstructor;
}

Object::~Object() = default;

template <class V> void Object::members(V& v)
{
    // The meta assigns and reads in place, so a document meta takes over only
    // what the two classes share; a meta-less other keeps ours.
    v(K::str_meta, &Object::_meta, ConvertingKeep | InPlace | CopyIfPresent);
    // A given map is read into the one held, so references to it stay valid;
    // absent or null removes it, an extension-less other keeps ours.
    v(K::str_extension, &Object::_extension, Converting | InPlace | CopyIfPresent);
}

Object& Object::assign(const base::JsonSchema& other) { return base::assignMembers(*this, other); }

bool Object::equals(const base::JsonSchema& other) const { return base::equalMembers(*this, other); }

void Object::toJson(json::Value& target) const
{
    if (!_meta) {
        target[K::str_meta];
        throw sToJsonWithoutMeta;
    }
    base::writeMembers(*this, target);
}

bool Object::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    if (!_meta) throw sFromJsonWithoutMeta;
    return base::readMembers(*this, source, stack);
}

KEST_SCHEMA_MEMBER_LIST(Object)

Object::Meta* Object::getMeta() { return _meta.get(); }

const Object::Meta* Object::getMeta() const { return _meta.get(); }

} // namespace schema
} // namespace kest
