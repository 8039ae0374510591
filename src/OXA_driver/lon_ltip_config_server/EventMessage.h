#pragma once

#include "OXA_driver/lon_ltip_config_server/ConfigServerMessage.h"
#include "kest/base/MessageRouter.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace kest {
namespace lon_ltip_config_server {

// What an external command reported: a found address ("Address"), or the command's end
// ("Address" "Done").
class Event {
public:
    static const std::string key_address;  // "Address"
    static const std::string key_progress; // "Progress"

    explicit Event(uint32_t type = 0) : m_u32Type(type) {}
    virtual ~Event() = default;
    Event(const Event&) = default;
    Event& operator=(const Event&) = default;

    // Empty when the event has no such value.
    std::string value(const std::string& key) const;
    void setValue(const std::string& key, const std::string& text) { m_values[key] = text; }

    uint32_t m_u32Id = 0;
    uint32_t m_u32Type;
    uint32_t m_u32Reserved = 0;
    std::map<std::string, std::string> m_values;
};

// An event on its way to the driver task, which treats it as a newly found IP device.
class EventMessage : public ConfigServerMessage, public Event {
public:
    explicit EventMessage(uint32_t type = 0) : Event(type) {}
    explicit EventMessage(const Event& event) : Event(event) {}
    ~EventMessage() override = default;

    // Hands a copy of the event to the sink, which owns it from then on; false without a
    // sink or when the sink refused it (the copy is then deleted).
    static bool Post(base::MessageRouter* sink, const Event& event);
};

} // namespace lon_ltip_config_server
} // namespace kest
