#pragma once

// A LON driver whose network interface carries the configuration-server scanner, with the
// helpers the configuration server's driver tests share.

#include "OXA_driver/LonBusTestSupport.h"
#include "OXA_driver/LonDriverTestSupport.h"

#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/LonDriver.h"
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

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kest {
namespace testing {

class CfgSrvFixture : public LonBusFixture {
protected:
    static constexpr int kNi = 7;
    static constexpr uint8_t kNid[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

    // The network interface with the scanner block "cs" holding these data points.
    lon_ltip_config_server::LonIpScanner* putNi(const std::vector<std::pair<std::string, std::string>>& dps)
    {
        std::string fb = R"({"cs":{"meta":{"type":"/~/type/fb/LON/configServerScanner","handle":0},"dp":{)";
        for (size_t i = 0; i < dps.size(); ++i) {
            if (i > 0) fb += ",";
            fb += "\"" + dps[i].first + R"(":{"cfg":{"type":"/~/type/dpCfg","direction":"inout"},"dat":{"value":)" +
                  dps[i].second + "}}";
        }
        fb += "}}}";
        lon_driver::DriverDevice* ni = putDevice(kNi, R"("interface":"LON1")", fb, "/~/type/dev/LON/NI/local.json");
        return ni ? dynamic_cast<lon_ltip_config_server::LonIpScanner*>(ni->getFbByName("cs")) : nullptr;
    }
    lon_ltip_config_server::CfgSrvDriverChannel* channel()
    {
        return scanner ? scanner->getCfgSrvChannel() : nullptr;
    }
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
    // A bus device with these "address" members and its companion, which has read them.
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
    // A member of the model (host-order address) for the given device document.
    static CLtipDev* addMember(CLtipChannel& model, const char* name, uint32_t address, uint16_t port, uint32_t deviceId)
    {
        auto* dev = new CLtipDev(&model);
        dev->m_strName = name;
        dev->m_u32IpAddress = address;
        dev->m_u16Port = port;
        dev->m_nDeviceId = deviceId;
        model.m_members.Add(dev);
        return dev;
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
