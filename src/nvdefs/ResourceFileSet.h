#pragma once

#include "nvdefs/ResourceGroup.h"
#include "nvdefs/TypeId.h"

#include <map>
#include <memory>
#include <string>

namespace kest {
namespace nvdefs {

class TypeManager;
class VarType;

// The resource files of one program-id prefix: one folder holding enums.xml, nvs.xml,
// cps.xml and fps.xml, each loaded on the first look-up of its kind.
//
// A set is shared by the copies of its type manager, so it keeps no pointer to one:
// the manager asking is passed to each operation that reads its settings.
class NVDEFS_API ResourceFileSet {
public:
    explicit ResourceFileSet(const char* folder);
    ResourceFileSet(const ResourceFileSet&) = delete;
    ResourceFileSet& operator=(const ResourceFileSet&) = delete;
    ~ResourceFileSet();

    // The folder of the prefix below the base directory (any depth, any letter case);
    // the prefix itself when there is none.
    static std::string locateFolder(const std::string& baseDir, const std::string& prefix);

    const std::string& getFolder() const { return _folder; }
    // The group of a kind (1 to 4), its file loaded when the set has none yet.
    ResourceGroup* getGroup(ResourceType kind, bool showWarnings, TypeManager& typeManager);
    // The group when the set holds one, without loading.
    ResourceGroup* findGroup(ResourceType kind) const;
    // Reads the kind's file into the set.
    bool loadResources(ResourceType kind, bool showWarnings, TypeManager& typeManager);
    // Takes the type over; false (and the type deleted) for a wrong kind or class.
    bool addType(ResourceType kind, BaseType* type);

private:
    std::unique_ptr<ResourceGroup>& slot(ResourceType kind);
    static ResourceGroup* createGroup(ResourceType kind, ResourceFileSet* fileSet);

    std::string _folder;
    std::unique_ptr<ResourceGroup> _groups[5];
};

} // namespace nvdefs
} // namespace kest
