#include "kest/schema/Manifest.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {

using K = SchemaKeys;

const std::string Manifest::str_manifest{"manifest"};
const std::string Manifest::ManifestData::str_modelnumber{"modelnumber"};
const std::string Manifest::ManifestData::str_revision{"revision"};

// ---- ManifestData ----

Manifest::ManifestData::ManifestData() = default;

Manifest::ManifestData& Manifest::ManifestData::assign(const base::JsonSchema& other)
{
    const ManifestData* o = dynamic_cast<const ManifestData*>(&other);
    if (!o || o == this) return *this;
    _modelnumber = o->_modelnumber;
    _revision = o->_revision;
    _serial = o->_serial;
    _hwaddr = o->_hwaddr;
    _uniqueId = o->_uniqueId;
    return *this;
}

bool Manifest::ManifestData::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const ManifestData* o = dynamic_cast<const ManifestData*>(&other);
    return o && _modelnumber == o->_modelnumber && _revision == o->_revision && _serial == o->_serial &&
           _hwaddr == o->_hwaddr && _uniqueId.equals(o->_uniqueId);
}

void Manifest::ManifestData::toJson(json::Value& target) const
{
    base::JsonWriter w(target);
    w.put(str_modelnumber, _modelnumber);
    w.put(str_revision, _revision);
    w.put(K::str_serial, _serial);
    w.put(K::str_hwaddr, _hwaddr);
    if (!_uniqueId.empty()) w.put(K::str_uniqueId, _uniqueId);
}

bool Manifest::ManifestData::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    base::JsonReader r(source, stack);
    return r.convertKeep(str_modelnumber, _modelnumber)
        && r.convertKeep(str_revision, _revision)
        && r.convertKeep(K::str_serial, _serial)
        && r.convertKeep(K::str_hwaddr, _hwaddr)
        && r.convertKeep(K::str_uniqueId, _uniqueId);
}

// ---- Manifest ----

Manifest::Manifest() = default;

Manifest& Manifest::assign(const base::JsonSchema& other)
{
    const Manifest* o = dynamic_cast<const Manifest*>(&other);
    if (!o || o == this) return *this;
    if (o->_data) _data = o->_data;
    return *this;
}

bool Manifest::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const Manifest* o = dynamic_cast<const Manifest*>(&other);
    return o && _data == o->_data;
}

void Manifest::toJson(json::Value& target) const
{
    base::JsonWriter w(target);
    json::Value& member = w.member(str_manifest);
    if (_data) _data->toJson(member);
}

bool Manifest::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    if (_data) return true;
    base::JsonReader r(source, stack);
    return r.convertKeep(str_manifest, _data);
}

} // namespace schema
} // namespace kest
