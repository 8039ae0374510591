#include "kest/connector/Out.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/MessageQueue.h"
#include "kest/connector/Socket.h"
#include "kest/rest/RestRequest.h"

#include <string>

namespace kest {
namespace connector {

using base::Logger;

namespace {

// How long one wait for a slow host lasts before the queue is looked at again.
const int32_t sSendPauseMs = 50;

} // namespace

Out::~Out() { stop(); }

void Out::processRest(rest::RestRequest& request)
{
    std::string text = request.toString();
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[Out::processRest] write [%s]\n", base::LogText::excerpt(text).c_str());
    if (!_socket) return;
    text.push_back('\0');
    const Socket::QueueResult result = _socket->queue(text);
    if (result == Socket::Dropped) _dropped = 0;
    if (result != Socket::Queued) {
        // The host that was disconnected for not reading has had its one warning.
        if (_dropped >= 0) {
            ++_dropped;
            return;
        }
        text.pop_back();
        Logger::warning("[Out::processRest] cannot write to the host - message lost: %s\n",
                        base::LogText::excerpt(text).c_str());
        return;
    }
    if (_dropped > 0)
        Logger::warning("[Out::processRest] %lld messages lost with the host that did not read\n",
                        static_cast<long long>(_dropped));
    _dropped = -1;
    // A host that reads slowly: what it has not taken goes out while nothing else is to
    // be sent; the next message joins it, up to the connection's bound.
    base::MessageQueue* queue = getMessageQueue();
    while (queue && queue->getSize() == 0 && !_socket->sendQueued(sSendPauseMs)) {
    }
}

} // namespace connector
} // namespace kest
