/*
 * Matches the host's answers to the requests they belong to, by message id. RestClient::send gives
 * the request an id if needed and wraps it with its handler. processRequest then ages out old
 * entries, makes room, passes the request to the router and files the wrapper, which by then holds
 * only the handler and the send time. processResponse takes the wrapper out again and calls the
 * handler. No timer runs here: stale entries leave when ageOut is called, which processRequest
 * does itself.
 */
#include "kest/driver/RestClient.h"

#include "kest/base/Logger.h"
#include "kest/base/MessageRouter.h"
#include "kest/rest/RestRequest.h"
#include "kest/util/DateTimeUtils.h"

#include <memory>

namespace kest {
namespace driver {

using base::Logger;

RestResponseHandler::~RestResponseHandler() = default;
void RestResponseHandler::handleMsg(rest::RestRequest&) {}

// ---------------------------------------------------------------- OutboundRestMsg

OutboundRestMsg::OutboundRestMsg(rest::RestRequest* request, RestResponseHandler* handler)
    : _request(request), _handler(handler)
{
}

OutboundRestMsg::~OutboundRestMsg() { delete _request; }

// Afterwards getRequest() returns null and the destructor deletes null, which does nothing, so the
// request has exactly one owner.
rest::RestRequest* OutboundRestMsg::releaseRequest()
{
    rest::RestRequest* request = _request;
    _request = nullptr;
    return request;
}

// ---------------------------------------------------------------- PendingRestRequestHandler

PendingRestRequestHandler::PendingRestRequestHandler(base::MessageRouter* router) : _router(router) {}

PendingRestRequestHandler::~PendingRestRequestHandler()
{
    // Handlers of requests still pending are not told; only the wrappers are freed.
    for (Entries& entries : _pending)
        for (auto& entry : entries) delete entry.second;
}

namespace {

const char* kindText(PendingRestRequestHandler::Kind kind)
{
    return kind == PendingRestRequestHandler::Awaited ? "awaited" : "unawaited";
}

} // namespace

bool PendingRestRequestHandler::processRequest(OutboundRestMsg* message)
{
    // Owned from the start, so each early return frees the message together with the request it
    // still holds.
    std::unique_ptr<OutboundRestMsg> owned(message);
    if (!owned || !owned->getRequest()) return false;
    const int64_t id = owned->getRequest()->getMsgId();
    // Both kinds are searched, which keeps an id unique across the two tables. A second entry
    // under the same id would overwrite the first pointer, leaking it and losing its handler.
    if (isPending(id)) {
        Logger::error("[PendingRestRequestHandler::processRequest] request %lld is already pending\n",
                      static_cast<long long>(id));
        return false;
    }
    // The kind is settled here for good: a later cancel clears the handler but leaves the entry
    // among the awaited ones.
    const Kind kind = owned->getHandler() ? Awaited : Unawaited;
    const int64_t now = util::DateTimeUtils::nowMs();
    ageOut(now);
    Entries& entries = _pending[kind];
    // Leaves room for exactly one more. With a maximum of 100 and 150 entries, 150 - 100 + 1 = 51
    // go, 99 stay and the new one makes 100.
    if (entries.size() >= _maxPending[kind])
        dropOldest(kind, entries.size() - _maxPending[kind] + 1, "too many requests pending");
    if (Logger::debugOn())
        Logger::debug("[PendingRestRequestHandler::processRequest] %lld\n", static_cast<long long>(id));
    // The wrapper must let go before the send, or its destructor would delete a request that the
    // router has taken.
    rest::RestRequest* request = owned->releaseRequest();
    // A router that does not take the request leaves it with us.
    if (!_router || !_router->send(request)) {
        delete request;
        return false;
    }
    owned->setSentMs(now);
    entries[id] = owned.release();
    return true;
}

bool PendingRestRequestHandler::processResponse(rest::RestRequest& answer)
{
    for (Entries& entries : _pending) {
        // An id in neither table gives false, as for a second answer or one that comes after its
        // entry was dropped.
        auto it = entries.find(answer.getMsgId());
        if (it == entries.end()) continue;
        if (Logger::debugOn())
            Logger::debug("[PendingRestRequestHandler::processResponse] %lld\n", static_cast<long long>(it->first));
        // Out of the table before the handler runs: it may send further requests.
        std::unique_ptr<OutboundRestMsg> pending(it->second);
        entries.erase(it);
        // Unawaited and cancelled requests have no handler; their answer still counts as
        // processed.
        if (pending && pending->getHandler()) pending->getHandler()->handleMsg(answer);
        return true;
    }
    return false;
}

void PendingRestRequestHandler::cancel(const RestResponseHandler* handler)
{
    if (!handler) return;
    // Only awaited entries can hold a handler. The loop goes through them all because one handler
    // may wait for several answers, and the entries stay so that those answers are still
    // recognised.
    for (auto& entry : _pending[Awaited])
        if (entry.second && entry.second->getHandler() == handler) entry.second->setHandler(nullptr);
}

size_t PendingRestRequestHandler::ageOut(int64_t nowMs)
{
    size_t total = 0;
    for (const Kind kind : {Awaited, Unawaited}) {
        Entries& entries = _pending[kind];
        size_t dropped = 0;
        int64_t oldest = -1;
        for (auto it = entries.begin(); it != entries.end();) {
            // An entry of exactly the maximum age stays: with 600000 ms, one sent at 1000000
            // survives at 1600000 and goes at 1600001.
            if (nowMs - it->second->getSentMs() <= _maxAgeMs[kind]) {
                ++it;
                continue;
            }
            // The map is ordered by id, so the first entry dropped has the smallest id of those
            // dropped.
            if (oldest < 0) oldest = it->first;
            delete it->second;
            it = entries.erase(it);
            ++dropped;
        }
        if (dropped)
            Logger::warning("[PendingRestRequestHandler::ageOut] %lu %s request(s) without answer dropped, first id "
                            "%lld\n",
                            static_cast<unsigned long>(dropped), kindText(kind), static_cast<long long>(oldest));
        total += dropped;
    }
    return total;
}

void PendingRestRequestHandler::dropOldest(Kind kind, size_t count, const char* why)
{
    Entries& entries = _pending[kind];
    // Read before the loop, which erases this entry.
    const int64_t first = entries.empty() ? -1 : entries.begin()->first;
    size_t dropped = 0;
    // Ids grow with time, so the smallest are the oldest.
    while (dropped < count && !entries.empty()) {
        delete entries.begin()->second;
        entries.erase(entries.begin());
        ++dropped;
    }
    Logger::warning("[PendingRestRequestHandler] %s: %lu %s request(s) without answer dropped, first id %lld\n", why,
                    static_cast<unsigned long>(dropped), kindText(kind), static_cast<long long>(first));
}

// ---------------------------------------------------------------- RestClient

int64_t RestClient::send(rest::RestRequest* request, RestResponseHandler* handler)
{
    if (!request) return -1;
    // A negative id means that none has been assigned.
    if (request->getMsgId() < 0) request->generateMsgId();
    // Copied now, because the request may be deleted or belong to the router once processRequest
    // returns.
    const int64_t id = request->getMsgId();
    return _pending.processRequest(new OutboundRestMsg(request, handler)) ? id : -1;
}

} // namespace driver
} // namespace kest
