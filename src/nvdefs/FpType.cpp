/*
 * Keeps the members of a functional profile in two lists, one for NVs and one for CPs, and finds
 * members in them. getColl picks the list for add and for the three lookups, which return a
 * borrowed pointer or null. The lists hold shared pointers, so a lookup result stays valid only
 * while some profile still lists that member.
 */
#include "nvdefs/FpType.h"

#include "kest/base/Logger.h"

namespace kest {
namespace nvdefs {

using base::Logger;

DpRef::DpRef(FpType* fp, DpType dpType, uint32_t index)
    : _fp(fp), _index(index), _dpType(dpType), _direction(dpType == DT_Cp ? D_Input : D_Output)
{
}

FpType::FpType() : BaseType(RT_FpType), _key(0) {}

FpType::FpType(const FpType& other) = default;

// The base class part is copied, so the source keeps its type data, base and key and loses only
// its members.
FpType::FpType(FpType&& other) noexcept
    : BaseType(other), _base(other._base), _key(other._key), _nvColl(std::move(other._nvColl)),
      _cpColl(std::move(other._cpColl))
{
    other._nvColl.clear();
    other._cpColl.clear();
}

FpType& FpType::operator=(const FpType& other) = default;

FpType& FpType::operator=(FpType&& other) noexcept
{
    if (this == &other) return *this;
    BaseType::operator=(other);
    _base = other._base;
    _key = other._key;
    _nvColl = std::move(other._nvColl);
    _cpColl = std::move(other._cpColl);
    other._nvColl.clear();
    other._cpColl.clear();
    return *this;
}

FpType::~FpType() = default;

FpType::DpRefList& FpType::getColl(int32_t dpType)
{
    // The const reference selects the const overload; without it this function would call itself
    // forever.
    const FpType& self = *this;
    return const_cast<DpRefList&>(self.getColl(dpType));
}

const FpType::DpRefList& FpType::getColl(int32_t dpType) const
{
    if (dpType == DpRef::DT_Cp) return _cpColl;
    if (dpType != DpRef::DT_Nv && Logger::_logLevel >= Logger::ERROR)
        Logger::error("[FpType::getColl] invalid type (%ld), using nvColl\n", static_cast<long>(dpType));
    return _nvColl;
}

void FpType::add(DpRef* dpRef)
{
    if (!dpRef) {
        if (Logger::_logLevel >= Logger::ERROR) Logger::error("[FpType::add] null pointer\n");
        return;
    }
    DpRefList& list = getColl(dpRef->_dpType);
    list.emplace_back(dpRef);
    // The size is read after the insert, so the first member gets 1. A nonzero index is kept even
    // if it differs from the position.
    if (dpRef->_index == 0) dpRef->_index = static_cast<uint32_t>(list.size());
}

bool FpType::hasBase() const
{
    return _base.getType() == RT_FpType && !_base.getId().empty();
}

const DpRef* FpType::getDpRefByIndex(int32_t dpType, uint32_t index) const
{
    const DpRefList& list = getColl(dpType);
    // Tries the position first: index 3 is expected at list[2]. Indexes set by the caller can
    // break that match, hence the linear search below.
    if (index >= 1 && index <= list.size()) {
        const DpRef* atPosition = list[index - 1].get();
        if (atPosition && atPosition->_index == index) return atPosition;
    }
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[FpType::getDpRefByIndex] not found - using linear search\n");
    for (const auto& dpRef : list)
        if (dpRef && dpRef->_index == index) return dpRef.get();
    return nullptr;
}

const DpRef* FpType::getDpRefByMember(int32_t dpType, int32_t member) const
{
    for (const auto& dpRef : getColl(dpType))
        if (dpRef && dpRef->_member == member) return dpRef.get();
    return nullptr;
}

const DpRef* FpType::getDpRefByTypeId(int32_t dpType, const TypeId& typeId, const std::string& appliesTo) const
{
    for (const auto& dpRef : getColl(dpType)) {
        if (!dpRef || !(dpRef->_typeId == typeId)) continue;
        if (appliesTo.empty() ? dpRef->_appliesTo.find(getId()) != std::string::npos : dpRef->_appliesTo == appliesTo)
            return dpRef.get();
    }
    return nullptr;
}

} // namespace nvdefs
} // namespace kest
