#pragma once

#include "platform/lonstack/values/LtMsgIn.h"

namespace lonstack {

class LtNetworkVariable;

// What a node tells its application. The calls come on the application
// thread (or, in direct-callback mode, on the node's engine strand), never
// from inside a stack call. Per message tag: zero or more respArrives, then
// exactly one msgCompletes. Received messages and responses are the
// application's to release through the stack.
class LtApplication {
public:
    virtual ~LtApplication() = default;

    virtual void reset() {}
    virtual void offline() {}
    virtual void online() {}
    virtual void msgArrives(LtMsgIn* /*message*/) {}
    virtual void msgCompletes(LtMsgTag* /*tag*/, bool /*success*/) {}
    virtual void respArrives(LtMsgTag* /*tag*/, LtRespIn* /*response*/) {}
    virtual void nvUpdateOccurs(LtNetworkVariable* /*nv*/, int /*arrayIndex*/, LtIncomingAddress* /*address*/) {}
    virtual void nvUpdateCompletes(LtNetworkVariable* /*nv*/, int /*arrayIndex*/, bool /*success*/) {}
    virtual void nvAdded(LtNetworkVariable* /*nv*/) {}
    // kind 0, 1 or 2.
    virtual void nvChanged(LtNetworkVariable* /*nv*/, int /*kind*/) {}
    virtual void nvDeleted(LtNetworkVariable* /*nv*/) {}
    // Memory of a registered window; false fails the request.
    virtual bool readMemory(int /*address*/, byte* /*data*/, int /*length*/) { return false; }
    virtual bool writeMemory(int /*address*/, const byte* /*data*/, int /*length*/) { return false; }
    virtual void persistenceLost() {}
};

} // namespace lonstack
