#pragma once

// A LON driver whose network interface carries the configuration-server scanner block "cs",
// the server's host on 127.0.0.10, with the helpers the configuration server's driver tests
// share.

#include "OXA_driver/LonBusTestSupport.h"
#include "OXA_driver/LonDriverTestSupport.h"

#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/lon_ltip_config_server/CChannelListener.h"
#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"
#include "OXA_driver/lon_ltip_config_server/CLtipDev.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriver.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverChannel.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverDevice.h"
#include "OXA_driver/lon_ltip_config_server/LonIpScanner.h"
#include "OXA_driver/lon_ltip_config_server/NtpIpAddrsEx.h"
#include "OXA_driver/lon_ltip_config_server/UpdateMsg.h"
#include "kest/LogCapture.h"
#include "kest/schema/Device.h"
#include "kest/util/SchemaUtil.h"
#include "platform/lonstack/platform/LtPlatform.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kest {
namespace testing {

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

// An enabled member of a model (host-order address) for the given device document, added
// under the model's lock as the listen thread may be reading it; named "M<id>" unless named.
inline CLtipDev* addMember(CLtipChannel& model, uint32_t id, uint32_t address, uint16_t port = 1628,
                           const char* name = nullptr)
{
    model.Lock();
    auto* d = new CLtipDev(&model);
    if (name)
        d->m_strName = name;
    else
        d->m_strName.Format("M%u", id);
    d->m_u32IpAddress = address;
    d->m_u16Port = port;
    d->m_nDeviceId = id;
    model.m_members.Add(d);
    model.Unlock();
    return d;
}

class CfgSrvFixture : public LonBusFixture {
protected:
    static constexpr int kNi = 7;
    static constexpr uint8_t kNid[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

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
        lon_driver::DriverDevice* ni =
            putDevice(kNi, R"("interface":"LON1")", scannerFb(dps), "/~/type/dev/LON/NI/local.json");
        return ni ? dynamic_cast<lon_ltip_config_server::LonIpScanner*>(ni->getFbByName("cs")) : nullptr;
    }
    lon_ltip_config_server::CfgSrvDriverChannel* channel()
    {
        return scanner ? scanner->getCfgSrvChannel() : nullptr;
    }
    CChannelListener* listener() { return dynamic_cast<CChannelListener*>(channel()->getModel()->m_pListener.get()); }
    // The listen thread reads the model's fields under its lock: tests change them so too.
    template <class F>
    void changeModel(F change)
    {
        CLtipChannel* model = channel()->getModel();
        model->Lock();
        change(*model);
        model->Unlock();
    }
    lon_driver::DriverDevice* device(int id) { return dynamic_cast<lon_driver::DriverDevice*>(driver->getDevice(id)); }
    // A bus device with these "address" members and a companion of the test's own, which has
    // read them: it stands in where the document alone would make none.
    lon_ltip_config_server::CfgSrvDriverDevice* member(int id, const std::string& address,
                                                       const std::string& moreMeta = std::string())
    {
        std::string meta = "\"address\":{" + address + "}";
        if (!moreMeta.empty()) meta += "," + moreMeta;
        lon_driver::DriverDevice* d = putDevice(id, meta, "");
        if (!d) return nullptr;
        d->setCfgSrvDevice(std::make_unique<lon_ltip_config_server::CfgSrvDriverDevice>(*d));
        d->getCfgSrvDevice()->update();
        return d->getCfgSrvDevice();
    }
    void setDp(const std::string& name, const std::string& value)
    {
        host("PUT", datUrl(kNi, name, "cs") + "/value", value);
        drain();
    }
    void setExisting(const std::string& text) { setDp("existing", text); }
    std::string dpValue(const std::string& name)
    {
        const json::Value* value = scanner->getDpValueObj(name);
        return value ? value->stringify(0) : "none";
    }

    static lon_ltip_config_server::UpdateMsg kind(uint32_t kind, int deviceId, uint32_t address, uint16_t port,
                                                  uint32_t csAddress = 0, uint32_t csPort = 0)
    {
        lon_ltip_config_server::UpdateMsg message;
        message.m_nKind = kind;
        message.m_nDeviceId = deviceId;
        message.m_u32IpAddress = address;
        message.m_u16Port = port;
        message.m_u32CsAddress = csAddress;
        message.m_u32CsPort = csPort;
        return message;
    }
    // Kind 8: the member reports the server it uses.
    static lon_ltip_config_server::UpdateMsg csUpdate(int deviceId, uint32_t csAddress, uint32_t csPort)
    {
        return kind(lon_ltip_config_server::UpdateMsg::eUpdateRouterCS, deviceId, 0, 0, csAddress, csPort);
    }
    void apply(const lon_ltip_config_server::UpdateMsg& message)
    {
        driver->getCfgSrvDriver().processUpdateMessage(message);
    }
    std::string uniqueIdOf(int id)
    {
        const auto* meta = dynamic_cast<const schema::Device::Meta*>(device(id)->getMeta());
        return meta ? meta->getUniqueId() : std::string();
    }
    // The line the scanner sent with a configuration-server document; empty when none.
    std::string detectedDocument()
    {
        for (const std::string& line : router.lines())
            if (line.find("/~/type/dev/configServer") != std::string::npos) return line;
        return std::string();
    }
    // The INFO lines of a capture, without time and level.
    static std::vector<std::string> infoLines(const std::string& text)
    {
        std::vector<std::string> lines;
        std::istringstream in(text);
        std::string line;
        const std::string level = "INFO  - ";
        while (std::getline(in, line)) {
            const size_t at = line.find(level);
            if (at != std::string::npos) lines.push_back(line.substr(at + level.size()));
        }
        return lines;
    }

    lon_ltip_config_server::LonIpScanner* scanner = nullptr;
};

} // namespace testing
} // namespace kest
