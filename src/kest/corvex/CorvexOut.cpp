#include "kest/corvex/CorvexOut.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/rest/RestRequest.h"
#include "kest/util/UriUtils.h"

namespace kest {
namespace corvex {

using base::Logger;

const std::string CorvexOut::sResponseTopic = "oxa/0/lon/0/response";

CorvexOut::~CorvexOut() { stop(); }

void CorvexOut::processRest(rest::RestRequest& request)
{
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[CorvexOut::processRest] write [%s]\n", request.toLogExcerpt().c_str());
    if (request.getMethod() == rest::DELETE) request.setMethod(rest::PUT);
    // An error goes to the event topic, which the sender picks for a message without topic.
    if (request.getHttpStatus() != 500) {
        std::string topic = sResponseTopic;
        base::Uri rest;
        if (util::UriUtils::getSubPath(request.getUri(), 1, rest)) {
            rest.setAbsolute(true);
            topic += rest.toString();
        }
        request.setTopic(topic);
    }
    connector::MqttOut::processRest(request);
}

} // namespace corvex
} // namespace kest
