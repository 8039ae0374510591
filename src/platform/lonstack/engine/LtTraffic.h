#pragma once

#include "platform/lonstack/values/LtTypes.h"

#include <functional>

namespace lonstack {

// What a fault hook makes of a message before the node takes it: the
// simulator's faults, applied by the production engine. [D]
struct LtFault {
    enum Kind : int {
        NONE,
        SILENCE,   // taken, but neither handled nor answered: repeats are duplicates
        DELAY,     // handled; the acknowledgement or response leaves value ms later
        FAIL_CODE, // not handled; a request gets the failure code
        LENGTH,    // handled; the response data cut or padded with zeros to value bytes
        DROP,      // lost before the node saw it
        ACK_ONLY,  // handled; a request gets an acknowledgement instead of its response
    };
    Kind kind = NONE;
    int value = 0;
};
// Asked on the node's strand for every arriving message (code byte first).
using LtFaultHook = std::function<LtFault(const byte* apdu, int length)>;

// What a node's traffic observer sees: the hook behind call logs.
struct LtTrafficEvent {
    enum Kind : int {
        RECEIVED,     // a message taken and handled (once per transaction)
        DUPLICATE,    // a repeated message answered from the cache or dropped
        TRANSMITTED,  // a frame the node sent
        DOMAIN_UPDATED,
        WINK,
        RESET,
        FORWARDED,    // a router half passed a frame to its partner
        HELD,         // a router half kept a frame on its side
        DROPPED,      // a message the fault hook took off the wire
        STATE,        // the node state changed; code holds the new state byte
    };
    // What a transmitted frame carries.
    enum Pdu : int { MESSAGE, ACK, RESPONSE, CHALLENGE, AUTH_REPLY, REMINDER };
    Kind kind = RECEIVED;
    int service = 0;   // LtServiceType of a message; -1 for an acknowledgement or response
    Pdu pdu = MESSAGE;
    int code = -1;     // APDU code, -1 without one
    int tid = 0;
    bool priority = false;
    int sourceSubnet = 0;
    int sourceNode = 0;
    // How it was addressed: an LtAddressType (-1 unknown), the destination
    // subnet, and the node, or the group of a group address.
    int destinationType = -1;
    int destinationSubnet = 0;
    int destinationNode = 0;
    const byte* destinationId = nullptr; // the Neuron ID of a Neuron-ID address
    LtFault::Kind fault = LtFault::NONE; // applied to a message taken or dropped
    const byte* apdu = nullptr; // code byte and data; valid during the call only
    int apduLength = 0;
};
using LtTrafficObserver = std::function<void(const LtTrafficEvent&)>;

} // namespace lonstack
