#pragma once

#include "OXA_driver/lon_ltip_config_server/ConfigServerMessage.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kest {
namespace driver {
class Driver;
}
namespace lon_ltip_config_server {

// One address the IP scan found, for the driver task; "Address" "Done" ends the scan.
class IpScanEvent : public ConfigServerMessage {
public:
    explicit IpScanEvent(uint32_t type = 0) : m_u32Type(type) {}
    IpScanEvent(const IpScanEvent&) = default;
    IpScanEvent& operator=(const IpScanEvent&) = default;
    ~IpScanEvent() override = default;

    uint32_t m_u32Id = 0;
    uint32_t m_u32Type = 0;
    uint32_t m_u32Reserved = 0;
    std::map<std::string, std::string> m_values;
};

// Scans an IPv4 address range for hosts with the external command "./script/arpScan.sh" and
// posts one event per host found to the driver task. The command is not run here: a scan
// finds only the server's own address and completes at once.
class IpV4NetworkScanner {
public:
    static const char* const scanCommand; // "./script/arpScan.sh"

    IpV4NetworkScanner() = default;
    virtual ~IpV4NetworkScanner() = default;
    IpV4NetworkScanner(const IpV4NetworkScanner&) = delete;
    IpV4NetworkScanner& operator=(const IpV4NetworkScanner&) = delete;

    // first, last: host order, both included; iface may be empty.
    void start(uint32_t first, uint32_t last, const std::string& iface);
    // One output line of the command; with error it is reported to the system log. 0.
    int parseLine(IpScanEvent* event, const std::string& line, bool error);

    // The command runner's side.
    virtual IpScanEvent* createEvent() { return new IpScanEvent(0); }
    // Called once the command has ended.
    virtual void postEvent(IpScanEvent& event) = 0;
    // Starts nothing: no output lines follow, and the completion is reported at once.
    virtual void run(const std::string& command, const std::vector<std::string>& arguments, int first, int second);
    virtual void stop() { m_bRunning = 0; }
    bool isRunning() const { return m_bRunning != 0; }

    uint32_t m_u32EventId = 0;
    driver::Driver* m_pDriver = nullptr;
    // Host order; 0: not set.
    uint32_t m_u32OwnAddress = 0;

protected:
    // Hands an event to the driver task; false (and deleted) without a driver.
    virtual bool post(std::unique_ptr<IpScanEvent> event);

private:
    uint8_t m_bRunning = 1;
};

} // namespace lon_ltip_config_server
} // namespace kest
