#pragma once

#include "platform/lonstack/values/LtNetworkVariableConfiguration.h"

#include <cstdint>
#include <map>
#include <string>

namespace kest {
namespace json {
class Value;
}
namespace lon_driver {

// A LON device's network-variable configuration table, network variables and aliases, as
// copies of the stack's records by table index.
class NvConfigTable {
public:
    typedef std::map<int32_t, lonstack::LtNetworkVariableConfiguration> Entries;

    // Null when the index has no entry.
    const lonstack::LtNetworkVariableConfiguration* getEntry(int32_t index) const;
    // False, storing nothing, for an index not below aliasCount + nvCount.
    bool addEntry(int32_t index, const lonstack::LtNetworkVariableConfiguration& entry);

    // "acknowledged", "unacknowledged repeated", "unacknowledged"; empty for any other.
    static const std::string& serviceTypeName(int32_t type);
    // {"NvCount": n, "AliasCount": m, "<index>": {...}} for the service commands.
    void toJson(json::Value& out) const;

    int32_t getAliasCount() const { return _aliasCount; }
    int32_t getNvCount() const { return _nvCount; }
    void setCounts(int32_t nvCount, int32_t aliasCount)
    {
        _nvCount = nvCount;
        _aliasCount = aliasCount;
    }
    const Entries& getEntries() const { return _entries; }

private:
    int32_t _aliasCount = 0;
    int32_t _nvCount = 0;
    Entries _entries;
};

} // namespace lon_driver
} // namespace kest
