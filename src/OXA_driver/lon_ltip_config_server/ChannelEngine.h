#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class CLtipChannel;
class CLtipDev;

// What the channel and member model asks of the protocol engine that runs the channel: the
// channel's listener, and each member's request transaction. Without makers of its own (tests
// install some) a channel gets a CChannelListener and a member a CDevTrans.

// The listener of a channel, as the model sees it.
class IChannelListener {
public:
    virtual ~IChannelListener() = default;
    // 1, 10, 30, 100 or 1000 by the fill of the socket's receive queue.
    virtual int GetLoadFactor() = 0;
    // At least one member has an open request transaction.
    virtual void SetTransactionsPending() = 0;
    // Ends what runs for the channel; a listener is stopped before it is replaced or deleted,
    // since what runs reads the channel's listener too.
    virtual void Stop() {}
};

// A member's request transaction, as the model sees it.
class IDevTrans {
public:
    virtual ~IDevTrans() = default;
    // A request is in flight: the transaction operations act only then.
    virtual bool HasRequest() const = 0;
    virtual bool Start(int type, int value) = 0;
    virtual bool Restart(int type) = 0;
    // Sends the packet and keeps resending it on the schedule until its answer comes.
    virtual bool StartRequest(const uint8_t* data, int length, int extra, int type, int value) = 0;
    virtual void SetAuthenticationMode(int mode) = 0;
    virtual void Stop() = 0;
};

struct ChannelEngine {
    using ListenerMaker = std::function<std::unique_ptr<IChannelListener>(CLtipChannel&)>;
    using TransactionMaker = std::function<std::unique_ptr<IDevTrans>(CLtipDev&)>;

    // Install before any channel or member is created; an empty maker gives the engine's again.
    static void SetListenerMaker(ListenerMaker maker);
    static void SetTransactionMaker(TransactionMaker maker);

    static std::unique_ptr<IChannelListener> MakeListener(CLtipChannel& channel);
    // Never null: a maker that makes none gives a transaction that holds no request.
    static std::unique_ptr<IDevTrans> MakeTransaction(CLtipDev& member);
};
