#pragma once

#include "kest/base/KestApi.h"
#include "kest/base/Message.h"

#include <cstddef>
#include <cstdint>
#include <map>

namespace kest {
namespace base {
class MessageRouter;
}
namespace rest {
class RestRequest;
}
namespace driver {

// Receives the answer to one request the driver sent to the host. A handler that goes
// away while a request of it is pending must cancel itself (RestClient::cancel).
class KEST_API RestResponseHandler {
public:
    virtual ~RestResponseHandler();
    // The answer stays owned by the driver's loop: copy what is needed.
    virtual void handleMsg(rest::RestRequest& answer);
};

// A request on its way out with the handler that waits for its answer.
class KEST_API OutboundRestMsg : public base::Message {
public:
    // Takes ownership of the request; the handler is not owned (may be null).
    OutboundRestMsg(rest::RestRequest* request, RestResponseHandler* handler);
    ~OutboundRestMsg() override;
    OutboundRestMsg(const OutboundRestMsg&) = delete;
    OutboundRestMsg& operator=(const OutboundRestMsg&) = delete;

    rest::RestRequest* getRequest() const { return _request; }
    rest::RestRequest* releaseRequest();
    RestResponseHandler* getHandler() const { return _handler; }
    void setHandler(RestResponseHandler* handler) { _handler = handler; }
    int64_t getSentMs() const { return _sentMs; }
    void setSentMs(int64_t ms) { _sentMs = ms; }

private:
    rest::RestRequest* _request;
    RestResponseHandler* _handler;
    int64_t _sentMs = 0;
};

// The driver's requests that wait for an answer, by message id. Entries that are
// never answered are dropped, with a warning, once they are older than the maximum
// age or when there are more than the maximum count. Requests whose answer a handler
// awaits and requests whose answer nobody reads (the system log's) are two kinds, each
// bounded and aged on its own: a burst of the one never pushes out the other.
class KEST_API PendingRestRequestHandler {
public:
    enum Kind { Awaited = 0, Unawaited = 1 };

    static constexpr int64_t defaultMaxAgeMs = 10 * 60 * 1000;
    static constexpr size_t defaultMaxPending = 10000;

    explicit PendingRestRequestHandler(base::MessageRouter* router);
    ~PendingRestRequestHandler();
    PendingRestRequestHandler(const PendingRestRequestHandler&) = delete;
    PendingRestRequestHandler& operator=(const PendingRestRequestHandler&) = delete;

    // Registers and sends; takes ownership of the message. False when it was not sent
    // (nothing is pending then).
    bool processRequest(OutboundRestMsg* message);
    // True when the message answers a pending request; its handler (if any) has it.
    bool processResponse(rest::RestRequest& answer);
    // The handler will not be called: its pending requests are answered to nobody.
    void cancel(const RestResponseHandler* handler);
    // Drops the entries of each kind sent before now minus its maximum age; returns how many.
    size_t ageOut(int64_t nowMs);

    // For both kinds, or for one.
    void setMaxAgeMs(int64_t ms) { _maxAgeMs[Awaited] = _maxAgeMs[Unawaited] = ms; }
    void setMaxAgeMs(Kind kind, int64_t ms) { _maxAgeMs[kind] = ms; }
    void setMaxPending(size_t count) { _maxPending[Awaited] = _maxPending[Unawaited] = count; }
    void setMaxPending(Kind kind, size_t count) { _maxPending[kind] = count; }
    size_t size() const { return _pending[Awaited].size() + _pending[Unawaited].size(); }
    size_t size(Kind kind) const { return _pending[kind].size(); }
    bool isPending(int64_t msgId) const
    {
        return _pending[Awaited].count(msgId) != 0 || _pending[Unawaited].count(msgId) != 0;
    }
    void setRouter(base::MessageRouter* router) { _router = router; }

private:
    typedef std::map<int64_t, OutboundRestMsg*> Entries;

    void dropOldest(Kind kind, size_t count, const char* why);

    base::MessageRouter* _router;
    Entries _pending[2];
    int64_t _maxAgeMs[2] = {defaultMaxAgeMs, defaultMaxAgeMs};
    size_t _maxPending[2] = {defaultMaxPending, defaultMaxPending};
};

// Sends requests of the driver to the host and hands each answer to its handler.
class KEST_API RestClient {
public:
    explicit RestClient(PendingRestRequestHandler& pending) : _pending(pending) {}

    // The request's message id (a new one when it has none), or -1 when it was not
    // sent. Takes ownership of the request in every case.
    int64_t send(rest::RestRequest* request, RestResponseHandler* handler);
    // No answer reaches the handler from now on; its owner calls this before it goes.
    void cancel(const RestResponseHandler* handler) { _pending.cancel(handler); }

    PendingRestRequestHandler& getPendingRequests() { return _pending; }

private:
    PendingRestRequestHandler& _pending;
};

} // namespace driver
} // namespace kest
