#pragma once

#include "platform/lonstack/values/LtProgramId.h"

#include <cstdint>
#include <map>
#include <string>

namespace lonstack {

// The definition record of one network variable of an application.
class NdNetworkVariable {
public:
    // Flag bit of a variable whose length may change. [P lon-dp]
    static constexpr uint32_t CHANGEABLE_LENGTH = 0x200000;

    NdNetworkVariable() = default;
    NdNetworkVariable(int index, int type, int length, uint32_t flags, const std::string& name, int maxA, int maxB)
        : _index(index), _type(type), _length(length), _flags(flags), _name(name), _maxA(maxA), _maxB(maxB)
    {
    }

    int getIndex() const { return _index; }
    int getStandardTypeIndex() const { return _type; }
    void setStandardTypeIndex(int type) { _type = type; }
    int getLength() const { return _length; }
    void setLength(int length) { _length = length; }
    uint32_t getFlags() const { return _flags; }
    const std::string& getName() const { return _name; }
    bool isChangeableLength() const { return (_flags & CHANGEABLE_LENGTH) != 0; }

private:
    int _index = 0;
    int _type = 0;
    int _length = 0;
    uint32_t _flags = 0;
    std::string _name;
    int _maxA = 0;
    int _maxB = 0;
};

// What an application declares about itself: its program id, capability
// settings and network variables. The numbers are kept as given.
class NodeDef {
public:
    static constexpr int CAPABILITY_OVERRIDE_LENGTH = 6;

    NodeDef();
    virtual ~NodeDef() = default;
    NodeDef(const NodeDef&) = default;
    NodeDef& operator=(const NodeDef&) = default;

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

    // Adds a variable at index. LT_INVALID_PARAMETER for a negative index or a
    // length outside 0..228, LT_IN_USE when the index holds another variable;
    // the same variable again (as the stack restored it) is no error and is
    // not announced twice.
    LtErrorType createNvs(int index, int type, int length, uint32_t flags, const char* name, int maxA, int maxB);
    // The stack records a variable the application registered itself; no
    // announcement follows. False when the index is taken.
    bool recordNv(int index, int type, int length, uint32_t flags, const std::string& name);
    // Null for an index without a variable.
    NdNetworkVariable* getNv(int index);
    const NdNetworkVariable* getNv(int index) const;
    int getNvCount() const { return static_cast<int>(_nvs.size()); }

    LtProgramId& getProgramIdRef() { return _programId; }
    const LtProgramId& getProgramIdRef() const { return _programId; }

protected:
    // Called after a variable was added; the stack announces it from here.
    virtual void onNvCreated(int /*index*/) {}

private:
    bool _namesUnique;
    byte _capabilityOverrides[CAPABILITY_OVERRIDE_LENGTH];
    int _dynamicFbCapacity;
    int _maxNmVersion;
    bool _defined;
    std::map<int, NdNetworkVariable> _nvs;
    LtProgramId _programId;
};

} // namespace lonstack
