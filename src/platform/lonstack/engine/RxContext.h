#pragma once

#include "platform/lonstack/engine/LtTraffic.h"

#include <cstddef>
#include <cstdint>

namespace lonstack {

// Whose transactions one receive record follows: the sender in its domain,
// at one priority. [S]
struct RxKey {
    byte domain[6];
    int domainLength;
    int subnet;
    int node;
    bool priority;
    bool operator==(const RxKey& o) const;
};
struct RxKeyHash {
    size_t operator()(const RxKey& k) const;
};

// The receive timer of messages not sent to a group, unless set. [D]
constexpr int kDefaultReceiveTimerMs = 768;

// Where a received message came from and how to answer it.
struct RxContext {
    int service = 0;          // LtServiceType
    bool priority = false;
    bool authenticated = false;
    int domainIndex = 0;      // LtIncomingAddress::FLEX_DOMAIN for the flex domain
    byte domain[6] = {};
    int domainLength = 0;
    int sourceSubnet = 0;
    int sourceNode = 0;
    int destinationType = 0;  // LtAddressType of how it was addressed
    int destinationSubnet = 0;
    int group = -1;           // >= 0 when it came to one of our groups
    int member = 0;
    int tid = 0;
    bool fromSelf = false;
    int receiveTimerMs = kDefaultReceiveTimerMs;
    int destinationNode = 0;
    LtFault fault;            // what the fault hook made of the message
    RxKey key{};
    uint64_t record = 0;      // the receive record of the transaction, 0 for none

    // The key of the sender as the context holds it.
    RxKey senderKey() const;
};

} // namespace lonstack
