/*
 * Turns an address range into arguments for the scan command, and the command's output lines into
 * events for the driver task. An own address inside the range is posted first, marked "ignore",
 * before the command is run. Both kinds of event carry m_u32EventId and go out through post, so
 * the id and the driver have to be set before start.
 */
#include "OXA_driver/lon_ltip_config_server/IpV4NetworkScanner.h"

#include "OXA_driver/lon_ltip_config_server/DebugLog.h"
#include "OXA_driver/lon_ltip_config_server/DriverTaskSink.h"
#include "kest/base/LogText.h"
#include "kest/driver/Driver.h"
#include "kest/driver/SysLogger.h"

#include <arpa/inet.h>

#include <cstdio>

namespace kest {
namespace lon_ltip_config_server {

const char* const IpV4NetworkScanner::scanCommand = "./script/arpScan.sh";

namespace {

std::string dotted(uint32_t hostOrder)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (hostOrder >> 24) & 0xFFu, (hostOrder >> 16) & 0xFFu,
                  (hostOrder >> 8) & 0xFFu, hostOrder & 0xFFu);
    return text;
}

} // namespace

void IpV4NetworkScanner::start(uint32_t first, uint32_t last, const std::string& iface)
{
    CS_TRACE(0, "Enter (%08x, %08x)\n", first, last);
    if (m_u32OwnAddress != 0 && m_u32OwnAddress >= first && m_u32OwnAddress <= last && m_pDriver != nullptr) {
        Event own(0);
        own.m_u32Id = m_u32EventId;
        own.setValue(Event::key_address, dotted(m_u32OwnAddress));
        own.setValue(Event::key_progress, "ignore");
        post(own);
    }
    CS_TRACE(0, "%08x, %08x\n", htonl(first), htonl(last));
    const std::string range = dotted(first) + "-" + dotted(last);
    CS_TRACE(0, "Argument: %s\n", range.c_str());
    std::vector<std::string> arguments{"--ignoredups"};
    // "--interface=" has 12 characters, so the whole argument is at most 79 long.
    if (!iface.empty()) arguments.push_back("--interface=" + iface.substr(0, 79 - 12));
    arguments.push_back(range);
    run(scanCommand, arguments, 0, 1);
}

int IpV4NetworkScanner::parseLine(Event* event, const std::string& line, bool error)
{
    CS_TRACE(0, "Line: '%s'\n", base::LogText::excerpt(line).c_str());
    if (error) {
        if (m_pDriver != nullptr)
            m_pDriver->getSysLogger().log("channel", driver::SysLogger::fatal,
                                          std::string("'") + scanCommand + "' failed with error: " + line + "\n",
                                          driver::SysLogger::ARM_Allow);
        return 0;
    }
    if (line.find("packets") != std::string::npos) return 0;
    in_addr parsed{};
    // inet_pton takes nothing but a complete dotted address, so a line with further text is passed
    // over.
    if (inet_pton(AF_INET, line.c_str(), &parsed) != 1) return 0;
    const uint32_t address = ntohl(parsed.s_addr);
    if (address == 0 || address == 0xFFFFFFFFu) return 0;
    const std::string text = dotted(address);
    CS_TRACE(0, "Found IP address: %s\n", text.c_str());
    if (event != nullptr && m_pDriver != nullptr) {
        event->m_u32Id = m_u32EventId;
        event->setValue(Event::key_address, text);
        post(*event);
    }
    return 0;
}

bool IpV4NetworkScanner::post(const Event& event)
{
    // To the driver task itself, in order with the scan's other events.
    DriverTaskSink sink(m_pDriver);
    return EventMessage::Post(&sink, event);
}

} // namespace lon_ltip_config_server
} // namespace kest
