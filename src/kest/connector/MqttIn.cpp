/*
 * Passes received MQTT requests to the task's router; a null request, no router or a refusal all
 * give false.
 */
#include "kest/connector/MqttIn.h"

#include "kest/base/MessageRouter.h"
#include "kest/rest/RestRequest.h"

namespace kest {
namespace connector {

MqttIn::~MqttIn() { stop(); }

void MqttIn::process(base::Message&) {}

bool MqttIn::send(rest::RestRequest* request)
{
    if (!request) return false;
    base::MessageRouter* router = getMessageRouter();
    return router && router->send(request);
}

} // namespace connector
} // namespace kest
