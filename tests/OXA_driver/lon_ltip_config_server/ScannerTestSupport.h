#pragma once

// A LON driver whose network interface carries the configuration-server scanner block "cs",
// the server's host on 127.0.0.10.

#include "OXA_driver/LonBusTestSupport.h"
#include "OXA_driver/LonDriverTestSupport.h"

#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"
#include "OXA_driver/lon_ltip_config_server/CLtipDev.h"
#include "OXA_driver/lon_ltip_config_server/LonIpScanner.h"
#include "platform/lonstack/platform/LtPlatform.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace kest {
namespace testing {

constexpr int kScannerNi = 7;

// A UDP port free on 127.0.0.10 just now; 0 when none was found.
inline uint16_t freeUdpPort()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F00000Au);
    socklen_t length = sizeof a;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// The block "cs" with data points holding the given JSON values.
inline std::string scannerFb(const std::vector<std::pair<std::string, std::string>>& dps)
{
    std::string text = R"({"cs":{"meta":{"type":"/~/type/fb/LON/configServerScanner","handle":0},"dp":{)";
    for (size_t i = 0; i < dps.size(); ++i) {
        if (i > 0) text += ",";
        text += "\"" + dps[i].first + R"(":{"cfg":{"type":"/~/type/dpCfg","direction":"inout"},"dat":{"value":)" +
                dps[i].second + "}}";
    }
    return text + "}}}";
}

// A member of the glue's model, enabled unless said otherwise.
inline CLtipDev* addMember(CLtipChannel& model, uint32_t id, uint32_t address, bool disabled = false)
{
    model.Lock();
    auto* d = new CLtipDev(&model);
    d->m_strName.Format("M%u", id);
    d->m_u32IpAddress = address;
    d->m_u16Port = 1628;
    d->m_nDeviceId = id;
    d->m_bDisabled = disabled ? 1 : 0;
    model.m_members.Add(d);
    model.Unlock();
    return d;
}

class ScannerFixture : public LonBusFixture {
protected:
    // The server's channel binds the local address when the host's is not known: loopback.
    void SetUp() override
    {
        lonstack::LtPlatform::setLocalAddress(0x7F00000A);
        LonBusFixture::SetUp();
    }
    void TearDown() override
    {
        LonBusFixture::TearDown();
        lonstack::LtPlatform::setLocalAddress(0);
    }

    // The network interface with the block; the rest of the data points are absent.
    lon_ltip_config_server::LonIpScanner* putNi(const std::vector<std::pair<std::string, std::string>>& dps)
    {
        lon_driver::DriverDevice* device =
            putDevice(kScannerNi, R"("interface":"LON1")", scannerFb(dps), "/~/type/dev/LON/NI/local.json");
        if (!device) return nullptr;
        return dynamic_cast<lon_ltip_config_server::LonIpScanner*>(device->getFbByName("cs"));
    }
    lon_driver::DriverDevice* device(int id) { return dynamic_cast<lon_driver::DriverDevice*>(driver->getDevice(id)); }
    std::string dpValue(const std::string& name)
    {
        const json::Value* value = scanner->getDpValueObj(name);
        return value ? value->stringify(0) : "none";
    }

    lon_ltip_config_server::LonIpScanner* scanner = nullptr;
};

} // namespace testing
} // namespace kest
