#include "nvdefs/ResourceFileSet.h"

#include "nvdefs/EnumType.h"
#include "nvdefs/TypeManager.h"
#include "nvdefs/VarType.h"

#include "kest/base/Logger.h"
#include "kest/util/FileUtils.h"

namespace kest {
namespace nvdefs {

using base::Logger;

ResourceFileSet::ResourceFileSet(const char* folder) : _folder(folder ? folder : "")
{
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[ResourceFileSet::ResourceFileSet] folder: %s\n", _folder.c_str());
}

ResourceFileSet::~ResourceFileSet() = default;

std::string ResourceFileSet::locateFolder(const std::string& baseDir, const std::string& prefix)
{
    std::string folder = util::FileUtils::locateFolder(baseDir, prefix, false);
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[ResourceFileSet::locateFolder] baseDir='%s' prefix='%s' ==> '%s'\n", baseDir.c_str(),
                      prefix.c_str(), folder.c_str());
    return folder.empty() ? prefix : folder;
}

std::unique_ptr<ResourceGroup>& ResourceFileSet::slot(ResourceType kind)
{
    return _groups[kind >= RT_Enum && kind <= RT_FpType ? kind : RT_Invalid];
}

ResourceGroup* ResourceFileSet::createGroup(ResourceType kind, ResourceFileSet* fileSet)
{
    switch (kind) {
    case RT_Enum: return new TResourceGroup<EnumType>(fileSet);
    case RT_NvType: return new TResourceGroup<NvType>(fileSet);
    case RT_CpType: return new TResourceGroup<CpType>(fileSet);
    case RT_FpType: return new ResourceGroupFp(fileSet);
    default: return nullptr;
    }
}

ResourceGroup* ResourceFileSet::findGroup(ResourceType kind) const
{
    if (kind < RT_Enum || kind > RT_FpType) return nullptr;
    return _groups[kind].get();
}

ResourceGroup* ResourceFileSet::getGroup(ResourceType kind, bool showWarnings, TypeManager& typeManager)
{
    if (kind < RT_Enum || kind > RT_FpType) return nullptr;
    std::unique_ptr<ResourceGroup>& group = slot(kind);
    if (group) return group.get();
    group.reset(createGroup(kind, this));
    if (!loadResources(kind, showWarnings, typeManager)) {
        // tried again on the next look-up
        slot(kind).reset();
        return nullptr;
    }
    return slot(kind).get();
}

bool ResourceFileSet::loadResources(ResourceType, bool, TypeManager&)
{
    // Reading resource files comes with the resource builders.
    return false;
}

bool ResourceFileSet::addType(ResourceType kind, BaseType* type)
{
    std::unique_ptr<BaseType> owned(type);
    if (!type || kind < RT_Enum || kind > RT_FpType) return false;
    std::unique_ptr<ResourceGroup>& group = slot(kind);
    if (!group) group.reset(createGroup(kind, this));
    if (!group->accepts(*type)) return false;
    group->internalAddType(owned.release());
    if (kind == RT_FpType) static_cast<ResourceGroupFp*>(group.get())->addKey(static_cast<FpType*>(type));
    return true;
}

} // namespace nvdefs
} // namespace kest
