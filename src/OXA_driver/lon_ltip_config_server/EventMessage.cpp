/*
 * Looks up the texts an event carries and sends heap copies of events through a message router. A
 * missing key reads as empty text, just like a key stored with an empty value.
 */
#include "OXA_driver/lon_ltip_config_server/EventMessage.h"

namespace kest {
namespace lon_ltip_config_server {

const std::string Event::key_address = "Address";
const std::string Event::key_progress = "Progress";

std::string Event::value(const std::string& key) const
{
    auto found = m_values.find(key);
    return found == m_values.end() ? std::string() : found->second;
}

bool EventMessage::Post(base::MessageRouter* sink, const Event& event)
{
    if (sink == nullptr) return false;
    auto* message = new EventMessage(event);
    if (sink->send(message)) return true;
    delete message;
    return false;
}

} // namespace lon_ltip_config_server
} // namespace kest
