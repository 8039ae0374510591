#include "nvdefs/TypeManager.h"

#include "nvdefs/ResourceFileSet.h"
#include "nvdefs/VarType.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"

namespace kest {
namespace nvdefs {

using base::Logger;

const std::string TypeManager::restTypePrefix = "/~/type/";
const std::string TypeManager::restTypeGenericDp = "/~/type/schema/fragment/dp";

TypeManager::TypeManager(const char* driverType) : _driverType(driverType ? driverType : "") {}

TypeManager::TypeManager(const TypeManager& other) = default;

TypeManager& TypeManager::operator=(const TypeManager& other) = default;

TypeManager::~TypeManager() = default;

ResourceFileSet* TypeManager::getResourceFileSet(const std::string& prefix)
{
    std::shared_ptr<ResourceFileSet>& set = _fileSets[prefix];
    if (!set) set = std::make_shared<ResourceFileSet>(ResourceFileSet::locateFolder(_baseDir, prefix).c_str());
    return set.get();
}

const BaseType* TypeManager::getType(const TypeId& typeId)
{
    if (!typeId) return nullptr;
    ResourceFileSet* set = getResourceFileSet(typeId.getPrefix());
    ResourceGroup* group = set->getGroup(typeId.getType(), _showWarnings, *this);
    if (!group) {
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("[TypeManager::getType] no resource-group '%s' in file-set '%s'\n",
                          resourceTypeName(typeId.getType()), set->getFolder().c_str());
        return nullptr;
    }
    return group->getTypeById(typeId.getId());
}

const BaseType* TypeManager::getType(const std::string& text)
{
    TypeId typeId = toTypeId(text);
    return typeId ? getType(typeId) : nullptr;
}

const VarType* TypeManager::getVarType(const TypeId& typeId)
{
    return dynamic_cast<const VarType*>(getType(typeId));
}

const VarType* TypeManager::getVarType(const std::string& text)
{
    return dynamic_cast<const VarType*>(getType(text));
}

TypeId TypeManager::toTypeId(const std::string& text) const
{
    std::string typeText;
    if (text.compare(0, restTypePrefix.size(), restTypePrefix) == 0) {
        // <kind>/<driver>/<type>: the kind word is not checked
        const size_t first = text.find('/', restTypePrefix.size());
        const size_t second = first == std::string::npos ? first : text.find('/', first + 1);
        if (second != std::string::npos && second > first + 1) {
            if (text.compare(first + 1, second - first - 1, _driverType) != 0) {
                if (Logger::_logLevel >= Logger::TRACE)
                    Logger::trace("[TypeManager::toTypeId] probably wrong driver in type '%s'\n",
                                  base::LogText::excerpt(text).c_str());
            }
            typeText = text.substr(second + 1);
        }
    } else {
        typeText = text;
    }
    TypeId typeId;
    if (typeText.empty()) {
        if (Logger::_logLevel >= Logger::WARN)
            Logger::warning("[TypeManager::toTypeId] wrong typeId '%s'\n", base::LogText::excerpt(text).c_str());
        return typeId;
    }
    typeId.fromString(typeText);
    return typeId;
}

} // namespace nvdefs
} // namespace kest
