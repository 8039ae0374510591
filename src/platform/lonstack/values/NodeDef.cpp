#include "platform/lonstack/values/NodeDef.h"

#include <cstring>

namespace lonstack {

NodeDef::NodeDef() : _namesUnique(false), _capabilityOverrides{}, _dynamicFbCapacity(0), _maxNmVersion(0), _defined(false)
{
}

void NodeDef::setExtendedCapabilityFlagOverrides(const byte* flags)
{
    if (flags == nullptr)
        std::memset(_capabilityOverrides, 0, CAPABILITY_OVERRIDE_LENGTH);
    else
        std::memcpy(_capabilityOverrides, flags, CAPABILITY_OVERRIDE_LENGTH);
}

LtErrorType NodeDef::createNvs(int index, int type, int length, uint32_t flags, const char* name, int maxA, int maxB)
{
    if (index < 0 || length < 0 || length > LT_MAX_APDU_DATA) return LT_INVALID_PARAMETER;
    const std::string text = name != nullptr ? name : "";
    auto found = _nvs.find(index);
    if (found != _nvs.end()) {
        const NdNetworkVariable& nv = found->second;
        const bool same = nv.getStandardTypeIndex() == type && nv.getLength() == length && nv.getFlags() == flags &&
                          nv.getName() == text;
        return same ? LT_NO_ERROR : LT_IN_USE;
    }
    _nvs.emplace(index, NdNetworkVariable(index, type, length, flags, text, maxA, maxB));
    onNvCreated(index);
    return LT_NO_ERROR;
}

bool NodeDef::recordNv(int index, int type, int length, uint32_t flags, const std::string& name)
{
    if (_nvs.count(index) != 0) return false;
    _nvs.emplace(index, NdNetworkVariable(index, type, length, flags, name, 0, 0));
    return true;
}

NdNetworkVariable* NodeDef::getNv(int index)
{
    auto it = _nvs.find(index);
    return it == _nvs.end() ? nullptr : &it->second;
}

const NdNetworkVariable* NodeDef::getNv(int index) const
{
    auto it = _nvs.find(index);
    return it == _nvs.end() ? nullptr : &it->second;
}

} // namespace lonstack
