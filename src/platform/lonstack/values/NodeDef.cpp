/*
 * Checks the arguments for adding and removing network variables, then hands the work to defineNv
 * and undefineNv, which a derived class implements. It also stores the capability override bytes.
 */
#include "platform/lonstack/values/NodeDef.h"

#include <cstring>

namespace lonstack {

NodeDef::NodeDef() : _namesUnique(false), _capabilityOverrides{}, _dynamicFbCapacity(0), _maxNmVersion(0), _defined(false)
{
}

void NodeDef::setExtendedCapabilityFlagOverrides(const byte* flags)
{
    // Null clears all six bytes.
    if (flags == nullptr)
        std::memset(_capabilityOverrides, 0, CAPABILITY_OVERRIDE_LENGTH);
    else
        std::memcpy(_capabilityOverrides, flags, CAPABILITY_OVERRIDE_LENGTH);
}

LtErrorType NodeDef::createNvs(int index, int type, int length, uint32_t flags, const char* name, int, int)
{
    // Length 228 passes and 229 is refused before defineNv is called. A null name is passed on as
    // an empty one.
    if (index < 0 || length < 0 || length > LT_MAX_APDU_DATA) return LT_INVALID_PARAMETER;
    return defineNv(index, type, length, flags, name != nullptr ? name : "");
}

LtErrorType NodeDef::deleteNvs(int index)
{
    if (index < 0) return LT_INVALID_PARAMETER;
    return undefineNv(index);
}

} // namespace lonstack
