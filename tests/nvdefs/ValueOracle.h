#pragma once

// What the value-conversion fuzz tests know of a type without converting it; shared by the
// seeded test and the libFuzzer entry.

#include "nvdefs/MemAggregate.h"
#include "nvdefs/Member.h"
#include "nvdefs/TypeManager.h"
#include "nvdefs/VarType.h"

#include "nvdefs/ResourceFileSet.h"
#include "nvdefs/ResourceGroup.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kest {
namespace testing {

// Every NV and CP type of the resource folders of the prefixes, format variants included.
inline std::vector<nvdefs::TypeId> varTypesOf(nvdefs::TypeManager& manager, const std::vector<std::string>& prefixes)
{
    std::vector<nvdefs::TypeId> ids;
    for (const std::string& prefix : prefixes) {
        nvdefs::ResourceFileSet* set = manager.getResourceFileSet(prefix);
        for (nvdefs::ResourceType kind : {nvdefs::RT_NvType, nvdefs::RT_CpType}) {
            const nvdefs::ResourceGroup* group = set->getGroup(kind, false, manager);
            if (!group) continue;
            for (const auto& entry : group->getTypes()) ids.emplace_back(kind, prefix, entry.first);
        }
    }
    return ids;
}

// The bytes every raw value of the type has: its declared size, else its members' size.
inline uint32_t valueSize(nvdefs::TypeManager& manager, const nvdefs::VarType& type)
{
    return type._size ? type._size : (type.getRoot()->getBitCount(manager) + 7) / 8;
}

// With several union members, a member the bytes of another one make out of range is left
// out without failing: such values need not convert to themselves.
inline bool hasUnion(nvdefs::TypeManager& manager, const nvdefs::VarType& type)
{
    bool found = false;
    type.getRoot()->traverse(
        manager, base::BigEndian,
        [&found](nvdefs::Member::Context&, const nvdefs::Member& m) {
            found = found || (m.getKind() == nvdefs::Member::Aggregate &&
                              static_cast<const nvdefs::MemAggregate&>(m).isUnion());
            return true;
        },
        [](nvdefs::Member::Context&, const nvdefs::Member&) { return true; });
    return found;
}

} // namespace testing
} // namespace kest
