/*
 * Pairs the three keys of the about document with their fields in one member list, which also
 * carries the rules for missing values.
 */
#include "kest/schema/About.h"

#include "kest/base/JsonMember.h"

namespace kest {
namespace schema {

using namespace base::member;

const std::string About::str_version{"version"};
const std::string About::str_oxaVersion{"oxaVersion"};
const std::string About::str_productName{"productName"};

// A new object holds 0, while reading a document without the key gives -1.
About::About() : _oxaVersion(0) {}

template <class V> void About::members(V& v)
{
    v(str_version, &About::_version, ConvertingKeep);
    v(str_oxaVersion, &About::_oxaVersion, Converting, -1);
    v(str_productName, &About::_productName, ConvertingKeep);
}

KEST_SCHEMA_MEMBER_OPS(About)

} // namespace schema
} // namespace kest
