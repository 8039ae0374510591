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
    for (auto& entry : _pending) delete entry.second;
}

bool PendingRestRequestHandler::processRequest(OutboundRestMsg* message)
{
    std::unique_ptr<OutboundRestMsg> owned(message);
    if (!owned || !owned->getRequest()) return false;
    const int64_t id = owned->getRequest()->getMsgId();
    if (_pending.count(id)) {
        Logger::error("[PendingRestRequestHandler::processRequest] request %lld is already pending\n",
                      static_cast<long long>(id));
        return false;
    }
    const int64_t now = util::DateTimeUtils::nowMs();
    ageOut(now);
    if (_pending.size() >= _maxPending) dropOldest(_pending.size() - _maxPending + 1, "too many requests pending");
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[PendingRestRequestHandler::processRequest] %lld\n", static_cast<long long>(id));
    rest::RestRequest* request = owned->releaseRequest();
    // A router that does not take the request leaves it with us.
    if (!_router || !_router->send(request)) {
        delete request;
        return false;
    }
    owned->setSentMs(now);
    _pending[id] = owned.release();
    return true;
}

bool PendingRestRequestHandler::processResponse(rest::RestRequest& answer)
{
    auto it = _pending.find(answer.getMsgId());
    if (it == _pending.end()) return false;
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[PendingRestRequestHandler::processResponse] %lld\n", static_cast<long long>(it->first));
    // Out of the table before the handler runs: it may send further requests.
    std::unique_ptr<OutboundRestMsg> pending(it->second);
    _pending.erase(it);
    if (pending && pending->getHandler()) pending->getHandler()->handleMsg(answer);
    return true;
}

void PendingRestRequestHandler::cancel(const RestResponseHandler* handler)
{
    if (!handler) return;
    for (auto& entry : _pending)
        if (entry.second && entry.second->getHandler() == handler) entry.second->setHandler(nullptr);
}

size_t PendingRestRequestHandler::ageOut(int64_t nowMs)
{
    size_t dropped = 0;
    int64_t oldest = -1;
    for (auto it = _pending.begin(); it != _pending.end();) {
        if (nowMs - it->second->getSentMs() <= _maxAgeMs) {
            ++it;
            continue;
        }
        if (oldest < 0) oldest = it->first;
        delete it->second;
        it = _pending.erase(it);
        ++dropped;
    }
    if (dropped)
        Logger::warning("[PendingRestRequestHandler::ageOut] %lu request(s) without answer dropped, first id %lld\n",
                        static_cast<unsigned long>(dropped), static_cast<long long>(oldest));
    return dropped;
}

void PendingRestRequestHandler::dropOldest(size_t count, const char* why)
{
    const int64_t first = _pending.empty() ? -1 : _pending.begin()->first;
    size_t dropped = 0;
    // Ids grow with time, so the smallest are the oldest.
    while (dropped < count && !_pending.empty()) {
        delete _pending.begin()->second;
        _pending.erase(_pending.begin());
        ++dropped;
    }
    Logger::warning("[PendingRestRequestHandler] %s: %lu request(s) without answer dropped, first id %lld\n", why,
                    static_cast<unsigned long>(dropped), static_cast<long long>(first));
}

// ---------------------------------------------------------------- RestClient

int64_t RestClient::send(rest::RestRequest* request, RestResponseHandler* handler)
{
    if (!request) return -1;
    if (request->getMsgId() < 0) request->generateMsgId();
    const int64_t id = request->getMsgId();
    return _pending.processRequest(new OutboundRestMsg(request, handler)) ? id : -1;
}

} // namespace driver
} // namespace kest
