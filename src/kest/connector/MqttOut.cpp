/*
 * Publishes one message per call and holds the calling thread until it is taken or given up. The
 * sender decides the outcome: zero ends the loop, and any other code goes to its canRetry().
 * Between attempts the thread rests on the stop signal, which another thread can raise.
 */
#include "kest/connector/MqttOut.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/connector/MqttSender.h"
#include "kest/rest/RestRequest.h"

namespace kest {
namespace connector {

using base::Logger;

constexpr long MqttOut::maxRetries;

MqttOut::~MqttOut() { MqttOut::stop(); }

void MqttOut::stop()
{
    // Raised first, so a retry pause is already ending when the base stop begins.
    _stop.request();
    OutBase::stop();
}

void MqttOut::processRest(rest::RestRequest& request)
{
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[MqttOut::processRest] write [%s]\n", request.toLogExcerpt().c_str());
    if (!_sender) return;
    long error = 0;
    // Attempt 0 is the first try, so 30 retries allow 31 sends.
    for (long attempt = 0; attempt <= maxRetries; ++attempt) {
        if (attempt > 0 && Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("[OUT] MQTT send failed (%ld) - retrying (%ld/%ld)\n", error, attempt, maxRetries);
        error = _sender->send(&request);
        if (error == 0) return;
        if (!_sender->canRetry(static_cast<int>(error))) {
            Logger::warning("[OUT] MQTT message cannot be published (%ld) - message lost: %s\n", error,
                            base::LogText::excerpt(request.toLogString()).c_str());
            return;
        }
        // The last attempt has no pause after it.
        if (attempt < maxRetries && _stop.waitFor(_retryDelay)) break;
    }
    Logger::warning("[OUT] failed to send MQTT message after %ld retries - message lost: %s\n", maxRetries,
                    request.toLogExcerpt().c_str());
}

} // namespace connector
} // namespace kest
