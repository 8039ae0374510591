#pragma once

#include "platform/lonstack/values/LtApdu.h"
#include "platform/lonstack/values/LtIncomingAddress.h"
#include "platform/lonstack/values/LtOutgoingAddress.h"

namespace lonstack {

// What the stack needs to send the response of a received request back the
// way the request came. Opaque to applications.
struct LtRequestRef {
    bool valid = false;
    bool fromSelf = false;   // a turnaround request of the node itself
    int tid = 0;
    int member = 0;          // the node's member number of a group request
    uint64_t record = 0;     // the receive record that caches the response
};

// An outgoing message. It belongs to the stack once sent.
class LtMsgOut : public LtApdu {
public:
    LtMsgOut() : _tag(nullptr), _authenticated(false), _service(LT_ACKD), _priority(false) {}

    LtMsgTag* getTag() const { return _tag; }
    void setTag(LtMsgTag* tag) { _tag = tag; }
    // False: an unacknowledged message (UNACKD, UNACKD_RPT) ends without
    // msgCompletes, and its tag stays the sender's. Spares the application
    // thread a wake per message; a failure is counted as a transmit error.
    // Acknowledged messages and requests complete either way.
    bool getCompletionWanted() const { return _completionWanted; }
    void setCompletionWanted(bool on) { _completionWanted = on; }
    bool getAuthenticated() const { return _authenticated; }
    void setAuthenticated(bool on) { _authenticated = on; }
    // An LtServiceType value.
    int getServiceType() const { return _service; }
    void setServiceType(int service) { _service = service; }
    bool getPriority() const { return _priority; }
    void setPriority(bool on) { _priority = on; }
    LtOutgoingAddress& getAddress() { return _address; }
    const LtOutgoingAddress& getAddress() const { return _address; }
    // Which of the stack's message pools it was allocated from: 0 normal,
    // 1 priority, -1 none. Set by the stack.
    int getAllocationPool() const { return _pool; }
    void setAllocationPool(int pool) { _pool = pool; }

private:
    LtMsgTag* _tag;
    bool _authenticated;
    int _service;
    bool _priority;
    LtOutgoingAddress _address;
    int _pool = -1;
    bool _completionWanted = true;
};

// A received message: a deep copy, usable after it was released.
class LtMsgIn : public LtApdu {
public:
    LtMsgIn() : _service(LT_ACKD), _authenticated(false), _priority(false) {}

    int getServiceType() const { return _service; }
    void setServiceType(int service) { _service = service; }
    bool isAuthenticated() const { return _authenticated; }
    void setAuthenticated(bool on) { _authenticated = on; }
    bool getPriority() const { return _priority; }
    void setPriority(bool on) { _priority = on; }
    const LtIncomingAddress& getAddress() const { return _address; }
    LtIncomingAddress& getAddress() { return _address; }
    const LtRequestRef& getRequestRef() const { return _request; }
    void setRequestRef(const LtRequestRef& request) { _request = request; }

private:
    int _service;
    bool _authenticated;
    bool _priority;
    LtIncomingAddress _address;
    LtRequestRef _request;
};

// A received response; the address names the responder.
class LtRespIn : public LtApdu {
public:
    const LtIncomingAddress& getAddress() const { return _address; }
    LtIncomingAddress& getAddress() { return _address; }

private:
    LtIncomingAddress _address;
};

// A response to a received request; the address is the request's.
class LtRespOut : public LtApdu {
public:
    LtRespOut() = default;
    explicit LtRespOut(const LtMsgIn& request)
        : _request(request.getAddress()), _priority(request.getPriority()), _ref(request.getRequestRef())
    {
    }

    const LtIncomingAddress& getRequestAddress() const { return _request; }
    bool getPriority() const { return _priority; }
    const LtRequestRef& getRequestRef() const { return _ref; }

private:
    LtIncomingAddress _request;
    bool _priority = false;
    LtRequestRef _ref;
};

} // namespace lonstack
