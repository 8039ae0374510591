#pragma once

#include "platform/lonstack/values/LtTypes.h"

namespace lonstack {

// Address-table entry types as the stack reports them. [P nv-tables]
enum LtAddressType : int {
    LT_ADDRESS_UNBOUND = 0,
    LT_ADDRESS_SUBNET_NODE = 1,
    LT_ADDRESS_UNIQUE_ID = 2,
    LT_ADDRESS_BROADCAST = 3,
    LT_ADDRESS_BROADCAST_GROUP = 35,
    LT_ADDRESS_GROUP = 128,
    LT_ADDRESS_GROUP_ACK = 129,
    LT_ADDRESS_TURNAROUND = 130,
    LT_ADDRESS_LOCAL = 255,
};

// One address-table entry. Timers are kept in milliseconds and coded to their
// 4-bit form only on the wire.
class LtAddressConfiguration {
public:
    // The classic 5-byte entry and the 10-byte entry of the expanded commands.
    static constexpr int FORM1_SIZE = 5;
    static constexpr int FORM2_SIZE = 10;

    LtAddressConfiguration();
    explicit LtAddressConfiguration(int index);

    int getIndex() const { return _index; }
    void setIndex(int index) { _index = index; }
    int getAddressType() const { return _type; }
    void setAddressType(int type) { _type = type; }
    int getDomainIndex() const { return _domainIndex; }
    void setDomainIndex(int index) { _domainIndex = index; }
    int getNode() const { return _node; }
    void setNode(int node) { _node = node; }
    int getSubnet() const { return _subnet; }
    void setSubnet(int subnet) { _subnet = subnet; }
    int getGroup() const { return _group; }
    void setGroup(int group) { _group = group; }
    int getMember() const { return _member; }
    void setMember(int member) { _member = member; }
    int getGroupSize() const { return _size; }
    void setGroupSize(int size) { _size = size; }
    int getRetry() const { return _retry; }
    void setRetry(int retry) { _retry = retry; }
    int getRptTimer() const { return _rptTimer; }
    void setRptTimer(int ms) { _rptTimer = ms; }
    int getRcvTimer() const { return _rcvTimer; }
    void setRcvTimer(int ms) { _rcvTimer = ms; }
    int getTxTimer() const { return _txTimer; }
    void setTxTimer(int ms) { _txTimer = ms; }
    int getMaxResponses() const { return _maxResponses; }
    void setMaxResponses(int count) { _maxResponses = count; }
    int getBacklog() const { return _backlog; }
    void setBacklog(int backlog) { _backlog = backlog; }
    // Byte 8 of the 10-byte entry: primary proxy high nibble, alternate low.
    int getProxies() const { return _proxies; }
    void setProxies(int proxies) { _proxies = proxies; }

    // form 1 or 2. -1 when the type has no such form, a field does not fit
    // its bits, or the buffer is too small.
    int toLonTalk(byte* out, int capacity, int form = 1) const;
    // False leaves the record unchanged. The index is kept.
    bool fromLonTalk(const byte* data, int length, int form = 1);

    bool operator==(const LtAddressConfiguration& other) const;

private:
    int _index;
    int _type;
    int _domainIndex;
    int _node;
    int _subnet;
    int _group;
    int _member;
    int _size;
    int _retry;
    int _rptTimer;
    int _rcvTimer;
    int _txTimer;
    int _maxResponses;
    int _backlog;
    int _proxies;
};

} // namespace lonstack
