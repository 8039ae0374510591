#pragma once

#include "nvdefs/ResourceGroup.h"
#include "nvdefs/TypeId.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kest {
namespace nvdefs {

class Format;
class Member;
class TypeManager;
class VarType;

// The resource files of one program-id prefix: one folder holding enums.xml, nvs.xml,
// cps.xml and fps.xml, each loaded on the first look-up of its kind and linked once.
//
// A set is shared by the copies of its type manager, so it keeps no pointer to one:
// the manager asking is passed to each operation that reads its settings.
class NVDEFS_API ResourceFileSet {
public:
    typedef std::map<std::string, std::string> Dictionary;

    // Below this folder when the manager has no base directory.
    static const std::string defaultDirectory;

    explicit ResourceFileSet(const char* folder);
    ResourceFileSet(const ResourceFileSet&) = delete;
    ResourceFileSet& operator=(const ResourceFileSet&) = delete;
    ~ResourceFileSet();

    // The folder of the prefix below the base directory (any depth, any letter case,
    // byte 5 with its top bits set for scopes 2, 5 and 6); the prefix itself when none.
    static std::string locateFolder(const std::string& baseDir, const std::string& prefix);

    const std::string& getFolder() const { return _folder; }
    // The group of a kind (1 to 4), its own file loaded once first. A file that cannot be
    // opened is remembered and reported once; a broken one is tried again next time.
    ResourceGroup* getGroup(ResourceType kind, bool showWarnings, TypeManager& typeManager);
    // The group when the set holds one, without loading.
    ResourceGroup* findGroup(ResourceType kind) const;
    // Reads the kind's file into the set; a file that fails adds nothing.
    bool loadResources(ResourceType kind, bool showWarnings, TypeManager& typeManager);
    // Takes the type over; false (and the type deleted) for a wrong kind or class.
    bool addType(ResourceType kind, BaseType* type);

private:
    struct KindState {
        bool loaded = false;
        // The path that could not be opened, and whether that was reported.
        std::string missingPath;
        bool warned = false;
    };
    typedef std::vector<std::pair<ResourceType, std::unique_ptr<BaseType>>> Pending;

    static ResourceGroup* createGroup(ResourceType kind, ResourceFileSet* fileSet);
    static bool isOfKind(ResourceType kind, const BaseType& type);
    void registerType(ResourceType kind, BaseType* type);
    void linkVarTypes(ResourceType kind, const std::vector<std::string>& ids, const Dictionary& dictionary,
                      TypeManager& typeManager);
    std::vector<std::string> buildFormats(VarType& type, ResourceGroup& group, const Dictionary& dictionary,
                                          TypeManager& typeManager);
    static void applyFormatFields(Member& root, const Format& format, const Dictionary& dictionary,
                                  TypeManager& typeManager);
    static void findUnionDiscriminators(const VarType& type, Member* member, const std::string& parentPath,
                                        const ResourceGroup& group);

    std::string _folder;
    std::unique_ptr<ResourceGroup> _groups[5];
    KindState _kinds[5];
    // While a file loads: its types, registered only once the whole file has been read.
    Pending* _pending = nullptr;
};

} // namespace nvdefs
} // namespace kest
