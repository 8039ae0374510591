#pragma once

#include "OXA_driver/lon_ltip_config_server/EventMessage.h"
#include "OXA_driver/lon_ltip_config_server/ExternalLauncher.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kest {
namespace driver {
class Driver;
}
namespace lon_ltip_config_server {

// Scans an IPv4 address range for hosts with the external command "./script/arpScan.sh" and
// posts one event per host found to the driver task. The command is not run here: a scan
// finds only the server's own address and completes at once.
class IpV4NetworkScanner : public ExternalLauncher {
public:
    static const char* const scanCommand; // "./script/arpScan.sh"

    IpV4NetworkScanner() = default;
    virtual ~IpV4NetworkScanner() = default;
    IpV4NetworkScanner(const IpV4NetworkScanner&) = delete;
    IpV4NetworkScanner& operator=(const IpV4NetworkScanner&) = delete;

    // first, last: host order, both included; iface may be empty.
    void start(uint32_t first, uint32_t last, const std::string& iface);
    // One output line of the command; with error it is reported to the system log. 0.
    int parseLine(Event* event, const std::string& line, bool error) override;
    std::unique_ptr<Event> createEvent() override { return std::make_unique<Event>(0); }

    uint32_t m_u32EventId = 0;
    driver::Driver* m_pDriver = nullptr;
    // Host order; 0: not set.
    uint32_t m_u32OwnAddress = 0;

protected:
    // Hands a copy of the event to the driver task; false without a driver.
    virtual bool post(const Event& event);
};

} // namespace lon_ltip_config_server
} // namespace kest
