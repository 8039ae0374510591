/*
 * Describes a destination by a type and the fields that type uses. Each full setter first resets
 * the record through setCommon, so nothing from an earlier address lingers. Only setResponseLimit
 * edits the record in place, so it has to come after the setter that supplies domain, subnet and
 * timers. Values are stored without range checks.
 */
#include "platform/lonstack/values/LtOutgoingAddress.h"

namespace lonstack {

LtOutgoingAddress::LtOutgoingAddress()
    : _type(LT_ADDRESS_UNBOUND), _domainIndex(0), _subnet(0), _node(0), _group(0), _size(0), _backlog(0),
      _responseLimit(0), _txTimer(0), _retries(0)
{
}

// The reset wipes every field, so callers store their own fields after this call.
void LtOutgoingAddress::setCommon(int type, int domainIndex, int txTimerMs, int retries)
{
    *this = LtOutgoingAddress();
    _type = type;
    _domainIndex = domainIndex;
    _txTimer = txTimerMs;
    _retries = retries;
}

void LtOutgoingAddress::setUniqueId(int domainIndex, int subnet, const LtUniqueId& id, int txTimerMs, int retries)
{
    setCommon(LT_ADDRESS_UNIQUE_ID, domainIndex, txTimerMs, retries);
    _subnet = subnet;
    _uniqueId = id;
}

void LtOutgoingAddress::setSubnetNode(int domainIndex, int subnet, int node, int txTimerMs, int retries)
{
    setCommon(LT_ADDRESS_SUBNET_NODE, domainIndex, txTimerMs, retries);
    _subnet = subnet;
    _node = node;
}

void LtOutgoingAddress::setBroadcast(int domainIndex, int subnet, int limit, int txTimerMs, int retries)
{
    setCommon(LT_ADDRESS_BROADCAST, domainIndex, txTimerMs, retries);
    _subnet = subnet;
    _backlog = limit;
}

void LtOutgoingAddress::setGroup(int domainIndex, int group, int size, int txTimerMs, int retries)
{
    setCommon(LT_ADDRESS_GROUP, domainIndex, txTimerMs, retries);
    _group = group;
    _size = size;
}

void LtOutgoingAddress::setTurnaround() { setCommon(LT_ADDRESS_TURNAROUND, 0, 0, 0); }

void LtOutgoingAddress::setLocal() { setCommon(LT_ADDRESS_LOCAL, 0, 0, 0); }

// Replaces the type but keeps the rest, including the backlog; a later full setter clears the
// limit again.
void LtOutgoingAddress::setResponseLimit(int count)
{
    _type = LT_ADDRESS_BROADCAST_GROUP;
    _responseLimit = count;
}

} // namespace lonstack
