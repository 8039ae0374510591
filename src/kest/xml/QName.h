#pragma once

#include "kest/base/KestApi.h"

#include <cstdint>
#include <map>
#include <string>

namespace kest {
namespace xml {

// A namespace-resolved XML name. namespaceId numbers the namespace URI within one
// document (1, 2, ... in order of first declaration); 0 is an attribute without prefix,
// -1 a prefix (or default namespace) that is not bound.
class KEST_API QName {
public:
    QName() : namespaceId(0) {}
    QName(int32_t id, const std::string& local) : namespaceId(id), localName(local) {}
    QName(int32_t id, std::string&& local) : namespaceId(id), localName(std::move(local)) {}

    // Namespace number first (signed), then the local name bytewise (unsigned bytes).
    bool operator<(const QName& other) const
    {
        if (namespaceId != other.namespaceId) return namespaceId < other.namespaceId;
        return localName.compare(other.localName) < 0;
    }
    bool operator==(const QName& other) const
    {
        return namespaceId == other.namespaceId && localName == other.localName;
    }
    bool operator!=(const QName& other) const { return !(*this == other); }

    int32_t namespaceId;
    std::string localName;
};

// Attributes of one element, namespace declarations excluded.
typedef std::map<QName, std::string> AttributeMap;

} // namespace xml
} // namespace kest
