#include "kest/schema/About.h"

#include "kest/base/JsonMember.h"

namespace kest {
namespace schema {

const std::string About::str_version{"version"};
const std::string About::str_oxaVersion{"oxaVersion"};
const std::string About::str_productName{"productName"};

About::About() : _oxaVersion(0) {}

About& About::assign(const base::JsonSchema& other)
{
    const About* o = dynamic_cast<const About*>(&other);
    if (!o || o == this) return *this;
    _version = o->_version;
    _oxaVersion = o->_oxaVersion;
    _productName = o->_productName;
    return *this;
}

bool About::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const About* o = dynamic_cast<const About*>(&other);
    return o && _version == o->_version && _oxaVersion == o->_oxaVersion && _productName == o->_productName;
}

void About::toJson(json::Value& target) const
{
    base::JsonWriter w(target);
    w.put(str_version, _version);
    w.put(str_oxaVersion, _oxaVersion);
    w.put(str_productName, _productName);
}

bool About::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    base::JsonReader r(source, stack);
    r.convertKeep(str_version, _version);
    r.convert(str_oxaVersion, _oxaVersion, -1);
    r.convertKeep(str_productName, _productName);
    return true;
}

} // namespace schema
} // namespace kest
