#pragma once

#include "platform/lonstack/values/LtNetworkVariable.h"
#include "platform/lonstack/values/LtProgramId.h"

#include <cstdint>

namespace lonstack {

// A variable as the definition calls it: the one record the node serves, so
// that a change of its length or type reaches the network.
using NdNetworkVariable = LtNetworkVariable;

// What an application declares about itself: its capability settings and
// its network variables. The numbers are kept as given. The variables are the
// node's own records: the stack owns every one of them (see LtNetworkVariable).
class NodeDef {
public:
    static constexpr int CAPABILITY_OVERRIDE_LENGTH = 6;

    NodeDef();
    virtual ~NodeDef() = default;
    NodeDef(const NodeDef&) = delete;
    NodeDef& operator=(const NodeDef&) = delete;

    void setNetworkVariableNamesUnique(bool unique) { _namesUnique = unique; }
    bool getNetworkVariableNamesUnique() const { return _namesUnique; }
    void setExtendedCapabilityFlagOverrides(const byte* flags);
    const byte* getExtendedCapabilityFlagOverrides() const { return _capabilityOverrides; }
    void setDynamicFbCapacity(int capacity) { _dynamicFbCapacity = capacity; }
    int getDynamicFbCapacity() const { return _dynamicFbCapacity; }
    void setMaxNmVer(int version) { _maxNmVersion = version; }
    int getMaxNmVer() const { return _maxNmVersion; }
    void endDefinition() { _defined = true; }
    bool isDefined() const { return _defined; }

    // Adds a dynamic variable at index; nvAdded follows. LT_INVALID_PARAMETER
    // for a negative index or a length outside 0..228, LT_IN_USE when the
    // index holds another variable, LT_NO_RESOURCES beyond the node's
    // capacity, LT_NOT_READY before registration. The same variable again (as
    // the stack restored it) is no error and is not announced twice.
    LtErrorType createNvs(int index, int type, int length, uint32_t flags, const char* name, int maxA, int maxB);
    // Removes the dynamic variable at index (all its elements); nvDeleted
    // follows, after which the stack frees the record. LT_NOT_FOUND without
    // one, LT_INVALID_PARAMETER for a static variable.
    LtErrorType deleteNvs(int index);
    // The variable the node serves at index (an array's, for any element);
    // null for none.
    NdNetworkVariable* getNv(int index) { return findNv(index); }
    const NdNetworkVariable* getNv(int index) const { return findNv(index); }

    // The program id the application registers with.
    virtual LtProgramId& getProgramIdRef() = 0;

protected:
    virtual LtErrorType defineNv(int index, int type, int length, uint32_t flags, const char* name) = 0;
    virtual LtErrorType undefineNv(int index) = 0;
    virtual LtNetworkVariable* findNv(int index) const = 0;

private:
    bool _namesUnique;
    byte _capabilityOverrides[CAPABILITY_OVERRIDE_LENGTH];
    int _dynamicFbCapacity;
    int _maxNmVersion;
    bool _defined;
};

} // namespace lonstack
