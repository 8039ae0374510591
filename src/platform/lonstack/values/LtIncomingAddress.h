#pragma once

#include "platform/lonstack/values/LtDomain.h"
#include "platform/lonstack/values/LtUniqueId.h"

namespace lonstack {

// Where an incoming message or response came from and how it was addressed.
class LtIncomingAddress {
public:
    // Domain index of a message that matched no domain of the node: an
    // unconfigured node takes it in the incoming (flex) domain.
    static constexpr int FLEX_DOMAIN = -1;

    LtIncomingAddress()
        : _domainIndex(0), _sourceSubnet(0), _sourceNode(0), _destinationType(0), _destinationSubnet(0),
          _destinationNode(0), _group(0), _member(0)
    {
    }

    const LtDomain& getDomain() const { return _domain; }
    void setDomain(const LtDomain& domain) { _domain = domain; }
    // The node's domain-table index the message arrived in, or FLEX_DOMAIN.
    int getDomainIndex() const { return _domainIndex; }
    void setDomainIndex(int index) { _domainIndex = index; }
    bool isFlexDomain() const { return _domainIndex == FLEX_DOMAIN; }
    int getSourceSubnet() const { return _sourceSubnet; }
    int getSourceNode() const { return _sourceNode; }
    void setSource(int subnet, int node) { _sourceSubnet = subnet; _sourceNode = node; }
    // An LtAddressType value: subnet/node, unique id, broadcast, group or group
    // acknowledgement.
    int getDestinationType() const { return _destinationType; }
    void setDestinationType(int type) { _destinationType = type; }
    int getDestinationSubnet() const { return _destinationSubnet; }
    int getDestinationNode() const { return _destinationNode; }
    void setDestination(int subnet, int node) { _destinationSubnet = subnet; _destinationNode = node; }
    int getGroup() const { return _group; }
    int getMember() const { return _member; }
    void setGroup(int group, int member) { _group = group; _member = member; }
    const LtUniqueId& getDestinationUniqueId() const { return _destinationId; }
    void setDestinationUniqueId(const LtUniqueId& id) { _destinationId = id; }
    // The two bytes an application reports with an update: source subnet, then
    // source node. [D]
    void getSourceBytes(byte* out) const
    {
        out[0] = static_cast<byte>(_sourceSubnet);
        out[1] = static_cast<byte>(_sourceNode);
    }

private:
    LtDomain _domain;
    int _domainIndex;
    int _sourceSubnet;
    int _sourceNode;
    int _destinationType;
    int _destinationSubnet;
    int _destinationNode;
    int _group;
    int _member;
    LtUniqueId _destinationId;
};

} // namespace lonstack
