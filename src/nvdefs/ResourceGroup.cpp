/*
 * Stores types in a map by id that owns them, and enters them in plain-pointer maps by index and,
 * for profiles, by key. internalAddType fills the first two; addKey is a separate call, without
 * which getTypeByKey does not find a profile. When an id comes again, the virtual forget clears
 * the old type from the pointer maps before it moves to _replaced.
 */
#include "nvdefs/ResourceGroup.h"

#include "kest/base/Logger.h"

namespace kest {
namespace nvdefs {

using base::Logger;

ResourceGroup::~ResourceGroup() = default;

const BaseType* ResourceGroup::getTypeById(const std::string& id) const
{
    auto it = _byId.find(id);
    return it == _byId.end() ? nullptr : it->second.get();
}

const BaseType* ResourceGroup::getTypeByIndex(int32_t index) const
{
    auto it = _byIndex.find(index);
    return it == _byIndex.end() ? nullptr : it->second;
}

BaseType* ResourceGroup::findType(const std::string& id)
{
    auto it = _byId.find(id);
    return it == _byId.end() ? nullptr : it->second.get();
}

void ResourceGroup::forget(const BaseType* type)
{
    // Compares pointers, not indexes: if A lost index 5 to B, replacing A by id later must leave
    // B's entry alone.
    for (auto it = _byIndex.begin(); it != _byIndex.end();) {
        if (it->second == type) it = _byIndex.erase(it);
        else ++it;
    }
}

bool ResourceGroup::internalAddType(BaseType* type)
{
    // Owned from the start, so that the early return below deletes the type.
    std::unique_ptr<BaseType> owned(type);
    if (!type || type->getId().empty()) return false;
    const bool byIndex = !type->hasFlag(BaseType::F_FormatVariant);
    if (byIndex) {
        // A type that loses its index here stays owned and is still found by id.
        auto slot = _byIndex.find(type->_index);
        if (slot != _byIndex.end() && Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("[ResourceGroup::internalAddType] replacing type index %ld (%s->%s)\n",
                          static_cast<long>(type->_index), slot->second->getId().c_str(), type->getId().c_str());
    }
    // No map may point to the type this one replaces.
    std::unique_ptr<BaseType>& slot = _byId[type->getId()];
    if (slot) {
        forget(slot.get());
        _replaced.push_back(std::move(slot));
    }
    if (byIndex) _byIndex[type->_index] = type;
    slot = std::move(owned);
    return true;
}

ResourceGroupFp::~ResourceGroupFp() = default;

void ResourceGroupFp::addKey(FpType* type)
{
    if (type) _byKey[type->getKey()] = type;
}

const FpType* ResourceGroupFp::getTypeByKey(int32_t key) const
{
    auto it = _byKey.find(key);
    return it == _byKey.end() ? nullptr : it->second;
}

void ResourceGroupFp::forget(const BaseType* type)
{
    ResourceGroup::forget(type);
    for (auto it = _byKey.begin(); it != _byKey.end();) {
        if (it->second == type) it = _byKey.erase(it);
        else ++it;
    }
}

} // namespace nvdefs
} // namespace kest
