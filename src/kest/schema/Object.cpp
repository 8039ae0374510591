#include "kest/schema/Object.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {

using K = SchemaKeys;

const char* const Object::sIllegalConstructor = "[Object] illegal constructor call, schema::Object without meta";
const char* const Object::sFromJsonWithoutMeta = "[Object::fromJson] Object without meta";
const char* const Object::sToJsonWithoutMeta = "[Object::toJson] Object without meta";

// ---- Object::Meta ----

Object::Meta::Meta() : _id(-1) {}

Object::Meta& Object::Meta::assign(const base::JsonSchema& other)
{
    const Meta* o = dynamic_cast<const Meta*>(&other);
    if (!o || o == this) return *this;
    _id = o->_id;
    _type = o->_type;
    _description = o->_description;
    _label = o->_label;
    _eid = o->_eid;
    _tag.assign(o->_tag);
    _status.assign(o->_status);
    _hidden = o->_hidden;
    _link.assign(o->_link);
    _template = o->_template;
    _lastUpdate = o->_lastUpdate;
    return *this;
}

bool Object::Meta::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const Meta* o = dynamic_cast<const Meta*>(&other);
    return o && _id == o->_id && _type == o->_type && _description == o->_description && _label == o->_label &&
           _eid == o->_eid && _tag.equals(o->_tag) && _status.equals(o->_status) && _hidden == o->_hidden &&
           _link.equals(o->_link) && _template == o->_template && _lastUpdate == o->_lastUpdate;
}

void Object::Meta::toJson(json::Value& target) const
{
    base::JsonWriter w(target);
    w.put(K::str_id, _id);
    w.put(K::str_type, _type);
    w.put(K::str_description, _description);
    w.put(K::str_label, _label);
    w.put(K::str_eid, _eid);
    w.put(K::str_tag, _tag);
    w.put(K::str_status, _status);
    w.put(K::str_hidden, _hidden);
    w.put(K::str_link, _link);
    w.put(K::str_template, _template);
    w.put(K::str_lastUpdate, _lastUpdate);
}

bool Object::Meta::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    base::JsonReader r(source, stack);
    return r.strictKeep(K::str_id, _id)
        && r.strictKeep(K::str_type, _type)
        && r.strict(K::str_description, _description)
        && r.strict(K::str_label, _label)
        && r.strict(K::str_eid, _eid)
        && r.convertKeep(K::str_tag, _tag)
        && r.convertKeep(K::str_status, _status)
        && r.strict(K::str_hidden, _hidden)
        && r.convertKeep(K::str_link, _link)
        && r.strict(K::str_template, _template)
        && r.lenient(K::str_lastUpdate, _lastUpdate);
}

// ---- Object ----

Object::Object() : _meta(new Meta()) {}

Object::Object(Meta* meta) : _meta(meta)
{
    if (!meta) throw sIllegalConstructor;
}

Object::~Object() = default;

Object& Object::assign(const base::JsonSchema& other)
{
    const Object* o = dynamic_cast<const Object*>(&other);
    if (!o || o == this) return *this;
    // The meta assigns in place, so a document meta takes over only what the two classes share.
    if (o->_meta) {
        if (_meta)
            _meta->assign(*o->_meta);
        else
            _meta.reset(o->_meta->clone());
    }
    if (o->_extension) _extension.set(*o->_extension);
    return *this;
}

bool Object::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const Object* o = dynamic_cast<const Object*>(&other);
    return o && _meta == o->_meta && _extension == o->_extension;
}

void Object::toJson(json::Value& target) const
{
    base::JsonWriter w(target);
    if (!_meta) {
        w.member(K::str_meta);
        throw sToJsonWithoutMeta;
    }
    w.put(K::str_meta, *_meta);
    w.put(K::str_extension, _extension);
}

bool Object::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    if (!_meta) throw sFromJsonWithoutMeta;
    base::JsonReader r(source, stack);
    if (!r.convertKeep(K::str_meta, *_meta)) return false; // the meta's own fromJson, in place
    // A given map is read into the one held, so references to it stay valid.
    base::JsonMemberGuard g(source, stack);
    const json::Value& m = g.get(K::str_extension);
    if (m.isNull()) {
        _extension.clear(); // absent or null: removed
        return true;
    }
    return _extension.ensure().fromJson(m, stack);
}

Object::Meta* Object::getMeta() { return _meta.get(); }

const Object::Meta* Object::getMeta() const { return _meta.get(); }

} // namespace schema
} // namespace kest
