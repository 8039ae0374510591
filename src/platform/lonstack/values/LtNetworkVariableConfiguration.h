#pragma once

#include "platform/lonstack/values/LtTypes.h"

namespace lonstack {

// One entry of a node's network-variable configuration table: a network
// variable's own entry, or an alias that stands for one.
class LtNetworkVariableConfigurationBase {
public:
    static constexpr int NV_KIND = 1;
    static constexpr int ALIAS_KIND = 2;
    static constexpr int NONE = 0xFFFF;           // no address entry, no primary
    static constexpr int MAX_SELECTOR = 0x3FFF;
    static constexpr int MAX_BOUND_SELECTOR = 0x2FFF; // above: unbound [P commissioning]
    static constexpr int FORM1_NV_SIZE = 3;
    static constexpr int FORM2_NV_SIZE = 6;
    static constexpr int FORM2_ALIAS_SIZE = 10;

    LtNetworkVariableConfigurationBase();
    // kind ALIAS_KIND gives an unused alias; NV_KIND an entry in use.
    LtNetworkVariableConfigurationBase(int index, int kind, int unused);
    virtual ~LtNetworkVariableConfigurationBase() = default;
    LtNetworkVariableConfigurationBase(const LtNetworkVariableConfigurationBase&) = default;
    LtNetworkVariableConfigurationBase& operator=(const LtNetworkVariableConfigurationBase&) = default;

    // init(NV_KIND): an entry in use for a network variable.
    void init(int kind);
    // init(primary, second, ALIAS_KIND): an alias of the network variable primary.
    void init(int primary, int second, int kind);
    // The unbound selector of this entry: 0x3FFF minus its index.
    void initSelector();

    int getIndex() const { return _index; }
    void setIndex(int index) { _index = index; }
    int getNvIndex() const { return _nvIndex; }
    void setNvIndex(int index) { _nvIndex = index; }
    // The network variable an alias stands for (NONE when unused).
    int getPrimary() const { return _nvIndex; }
    void setPrimary(int index) { _nvIndex = index; }
    int getSecondIndex() const { return _secondIndex; }
    int getSelector() const { return _selector; }
    void setSelector(int selector) { _selector = selector & MAX_SELECTOR; }
    bool isBound() const { return _selector <= MAX_BOUND_SELECTOR; }
    bool getOutput() const { return _output; }
    void setOutput(bool output) { _output = output; }
    bool getPriority() const { return _priority; }
    void setPriority(bool priority) { _priority = priority; }
    bool getTurnaround() const { return _turnaround; }
    void setTurnaround(bool turnaround) { _turnaround = turnaround; }
    // 0 acknowledged, 1 repeated, 2 unacknowledged.
    int getServiceType() const { return _service; }
    void setServiceType(int service) { _service = service; }
    bool getAuthenticated() const { return _authenticated; }
    void setAuthenticated(bool authenticated) { _authenticated = authenticated; }
    // NONE when the entry uses no address-table entry.
    int getAddressTableIndex() const { return _addressIndex; }
    void setAddressTableIndex(int index) { _addressIndex = index; }
    // 1 for an alias, 0 for a network variable's own entry.
    int getAlias() const { return _alias; }
    void setAlias(int alias) { _alias = alias; }
    bool isAlias() const { return _alias != 0; }
    bool inUse() const { return _inUse; }
    void setInUse(bool inUse) { _inUse = inUse; }

    // layout 1 (the NV table). form 1: 3 bytes, an alias adds its primary (1
    // byte, or 0xFF and 2 bytes). form 2: the 10-byte alias entry, or its first
    // 6 bytes for a network variable. -1 when a field does not fit.
    int toLonTalk(byte* out, int capacity, int layout = 1, int form = 1, int reserved = 0) const;
    // Form 1 of layout 1: more than 3 bytes read as an alias. False leaves the
    // record unchanged; the index is kept.
    bool fromLonTalk(const byte* data, int length, int layout = 1, int reserved = 0);
    // Form 2: 10 bytes read as an alias, 6 as a network variable.
    bool fromLonTalkForm2(const byte* data, int length);

    bool operator==(const LtNetworkVariableConfigurationBase& other) const;

private:
    int _index;
    int _nvIndex;
    int _secondIndex;
    int _selector;
    bool _output;
    bool _priority;
    bool _turnaround;
    int _service;
    bool _authenticated;
    int _addressIndex;
    int _alias;
    bool _inUse;
};

// The entry of one network variable or alias as the binding tables store it.
class LtNetworkVariableConfiguration : public LtNetworkVariableConfigurationBase {
public:
    using LtNetworkVariableConfigurationBase::LtNetworkVariableConfigurationBase;
    LtNetworkVariableConfiguration() = default;
    LtNetworkVariableConfiguration(const LtNetworkVariableConfigurationBase& base)
        : LtNetworkVariableConfigurationBase(base)
    {
    }
};

} // namespace lonstack
