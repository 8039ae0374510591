#pragma once

#include "platform/lonstack/values/LtAddressConfiguration.h"
#include "platform/lonstack/values/LtUniqueId.h"

namespace lonstack {

// Where an outgoing message goes. Timers are in milliseconds; the stack codes
// them only where a code goes on the wire.
class LtOutgoingAddress {
public:
    LtOutgoingAddress();

    void setUniqueId(int domainIndex, int subnet, const LtUniqueId& id, int txTimerMs, int retries);
    void setSubnetNode(int domainIndex, int subnet, int node, int txTimerMs, int retries);
    // limit: the backlog, or the response limit of form 35.
    void setBroadcast(int domainIndex, int subnet, int limit, int txTimerMs, int retries);
    void setGroup(int domainIndex, int group, int size, int txTimerMs, int retries);
    void setTurnaround();
    void setLocal();
    // Broadcast that completes after count responses.
    void setResponseLimit(int count);

    // An LtAddressType value.
    int getAddressType() const { return _type; }
    int getDomainIndex() const { return _domainIndex; }
    int getSubnet() const { return _subnet; }
    int getNode() const { return _node; }
    const LtUniqueId& getUniqueId() const { return _uniqueId; }
    int getGroup() const { return _group; }
    int getGroupSize() const { return _size; }
    int getBacklog() const { return _backlog; }
    int getResponseLimit() const { return _responseLimit; }
    int getTxTimer() const { return _txTimer; }
    int getRetries() const { return _retries; }

private:
    void setCommon(int type, int domainIndex, int txTimerMs, int retries);

    int _type;
    int _domainIndex;
    int _subnet;
    int _node;
    LtUniqueId _uniqueId;
    int _group;
    int _size;
    int _backlog;
    int _responseLimit;
    int _txTimer;
    int _retries;
};

} // namespace lonstack
