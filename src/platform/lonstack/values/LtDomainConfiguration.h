#pragma once

#include "platform/lonstack/values/LtDomain.h"

namespace lonstack {

// One entry of a node's domain table.
class LtDomainConfiguration {
public:
    static constexpr int KEY_LENGTH = 12;
    // Bytes of the key that the classic entry carries.
    static constexpr int WIRE_KEY_LENGTH = 6;
    // Classic (style 0) entry size.
    static constexpr int STYLE0_SIZE = 15;

    LtDomainConfiguration();
    explicit LtDomainConfiguration(int index);
    // key: null or KEY_LENGTH bytes. flag is kept as given.
    LtDomainConfiguration(int index, const LtDomain* domain, const byte* key, int subnet, int node, int flag);

    int getIndex() const { return _index; }
    void setIndex(int index) { _index = index; }
    const LtDomain& getDomain() const { return _domain; }
    void setDomain(const LtDomain& domain) { _domain = domain; }
    int getSubnet() const { return _subnet; }
    void setSubnet(int subnet) { _subnet = subnet & 0xFF; }
    int getNode() const { return _node; }
    void setNode(int node) { _node = node & 0x7F; updateNodeByte(); }
    bool isCloneDomain() const { return _clone; }
    void setCloneDomain(bool clone) { _clone = clone; updateNodeByte(); }
    void getKey(byte* out) const;
    void setKey(const byte* key);
    int getFlag() const { return _flag; }
    // The node byte as last read or as it would be written.
    byte getNodeByte() const { return _nodeByte; }
    // Set by a read that found no usable entry (one not in use), never taken
    // from a node number: node 127 is a node like any other.
    bool isUnassigned() const { return _unassigned; }
    void setUnassigned(bool unassigned) { _unassigned = unassigned; }

    // Domain, subnet, node and clone flag equal, and the key unless ignoreKey.
    bool equals(const LtDomainConfiguration& other, bool ignoreKey) const;

    // style 0 only: the classic 15-byte entry. -1 when it does not fit or the
    // style is unknown.
    int toLonTalk(byte* out, int capacity, int style = 0) const;
    // Needs at least 15 bytes; false leaves the record unchanged. An entry
    // not in use reads as unassigned.
    bool fromLonTalk(const byte* data, int length, int style = 0);

private:
    void updateNodeByte();

    int _index;
    LtDomain _domain;
    byte _key[KEY_LENGTH];
    int _subnet;
    int _node;
    bool _clone;
    int _flag;
    byte _nodeByte;
    bool _unassigned = false;
};

} // namespace lonstack
