#include "kest/schema/Manifest.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {

using K = SchemaKeys;
using namespace base::member;

const std::string Manifest::str_manifest{"manifest"};
const std::string Manifest::ManifestData::str_modelnumber{"modelnumber"};
const std::string Manifest::ManifestData::str_revision{"revision"};

// ---- ManifestData ----

Manifest::ManifestData::ManifestData() = default;

template <class V> void Manifest::ManifestData::members(V& v)
{
    v(str_modelnumber, &ManifestData::_modelnumber, ConvertingKeep);
    v(str_revision, &ManifestData::_revision, ConvertingKeep);
    v(K::str_serial, &ManifestData::_serial, ConvertingKeep);
    v(K::str_hwaddr, &ManifestData::_hwaddr, ConvertingKeep);
    v(K::str_uniqueId, &ManifestData::_uniqueId, ConvertingKeep | OmitEmpty);
}

KEST_SCHEMA_MEMBER_OPS(Manifest::ManifestData)

// ---- Manifest ----

Manifest::Manifest() = default;

template <class V> void Manifest::members(V& v)
{
    // The first data win: a manifest holding data does not read others, and
    // takes the other's on assign only when it has some.
    v(str_manifest, &Manifest::_data, ConvertingKeep | ReadOnce | CopyIfPresent, hook<base::IntoMember<false>>);
}

KEST_SCHEMA_MEMBER_OPS(Manifest)

} // namespace schema
} // namespace kest
