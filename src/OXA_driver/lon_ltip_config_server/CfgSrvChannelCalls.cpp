#include "OXA_driver/lon_ltip_config_server/CfgSrvChannelCalls.h"

#include "OXA_driver/DriverChannel.h"
#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/DriverUtil.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"
#include "OXA_driver/lon_ltip_config_server/CLtipDev.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverChannel.h"
#include "OXA_driver/lon_ltip_config_server/DebugLog.h"
#include "OXA_driver/lon_ltip_config_server/LonIpScanner.h"
#include "OXA_driver/lon_ltip_config_server/UpdateMsg.h"
#include "kest/base/JsonSchema.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/json/Value.h"
#include "kest/schema/Device.h"
#include "kest/util/BinaryUtils.h"

#include <arpa/inet.h>

#include <memory>

namespace kest {
namespace lon_ltip_config_server {
namespace channelcalls {

using base::Logger;
using lon_driver::DriverUtil;

namespace {

lon_driver::LonDriver* driverOf(CfgSrvDriverChannel& channel)
{
    LonIpScanner* scanner = channel.getLonIpScanner();
    auto* device = scanner ? dynamic_cast<lon_driver::DriverDevice*>(scanner->getDevice()) : nullptr;
    return device ? device->getLonDriver() : nullptr;
}

} // namespace

void createNewRouter(CfgSrvDriverChannel& channel, const UpdateMsg& message)
{
    lon_driver::LonDriver* driver = driverOf(channel);
    LonIpScanner* scanner = channel.getLonIpScanner();
    if (!driver) {
        Logger::error("LON base driver missing\n");
        return;
    }
    if (!scanner) {
        Logger::error("Invalid LON IP scanner\n");
        return;
    }
    json::Value document(json::JT_Object);
    json::Value& meta = document["meta"];
    meta = json::Value(json::JT_Object);
    meta["type"] = "/~/type/dev/configServer";
    meta["label"] = message.m_strName;
    if (message.m_nDeviceId > 0) meta["id"] = message.m_nDeviceId;
    if (lon_driver::DriverChannel* ip = driver->findChannel(true)) {
        meta["link"] = json::Value(json::JT_Object);
        meta["link"]["channel"] = "/~/" + std::to_string(ip->getId());
    }
    std::string uniqueId;
    util::BinaryUtils::bufferToString(uniqueId, message.m_uniqueId.getData(),
                                      static_cast<uint32_t>(message.m_uniqueId.getLength()), " ");
    meta["uniqueId"] = uniqueId;
    CS_TRACE(0, "New UniqueId: %s", uniqueId.c_str());
    const std::string address = DriverUtil::toDottedAddress(message.m_u32IpAddress);
    const std::string identifier = (address + ":" + std::to_string(message.m_u16Port)).substr(0, 127);
    json::Value& keys = meta["address"];
    keys = json::Value(json::JT_Object);
    keys["ipPort"] = static_cast<int32_t>(message.m_u16Port);
    keys["ipAddress"] = address;
    keys["hostName"] = address;
    if (message.m_u32CsAddress != 0) {
        keys["configServerIP"] = DriverUtil::toDottedAddress(message.m_u32CsAddress);
        keys["configServerHostName"] = DriverUtil::toDottedAddress(message.m_u32CsAddress);
    }
    if (message.m_u32CsPort != 0) keys["configServerPort"] = std::to_string(message.m_u32CsPort);
    json::Value& status = meta["status"];
    status = json::Value(json::JT_Object);
    if (!scanner->isScanning(std::string()) && !scanner->getIsAutoMemberMode()) {
        keys["disabled"] = "true";
        status["disable"] = true;
    } else {
        const CLtipChannel* model = channel.getModel();
        const bool ours = (model && model->m_u32IpAddress == message.m_u32CsAddress &&
                           model->m_u16Port == message.m_u32CsPort) ||
                          (message.m_u32CsAddress == 0 && message.m_u32CsPort == 0);
        keys["disabled"] = ours ? "false" : "true";
        if (ours) {
            status["unregistered"] = true;
        } else {
            status["maintenance"] = true;
            status["cfgSrvMaintenance"] = true;
        }
    }
    auto device = std::make_unique<schema::Device>();
    base::JsonParsingStack stack;
    if (!device->fromJson(document, stack)) return;
    CS_TRACE(0, "Create new router %s", identifier.c_str());
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("Create new router %s\n", identifier.c_str());
    scanner->deviceDetected(identifier, device.release(), std::string());
}

void disableDoubleIpAddress(CfgSrvDriverChannel&) {}

CLtipDev* getDeviceById(CfgSrvDriverChannel& channel, int id)
{
    CLtipChannel* model = channel.getModel();
    if (!model) return nullptr;
    CLtipDev* found = nullptr;
    model->Lock();
    for (int i = 0; CLtipDev* member = model->m_members.GetAt(i); ++i)
        if (static_cast<int>(member->m_nDeviceId) == id) found = member;
    model->Unlock();
    return found;
}

bool getDeviceStatus(CfgSrvDriverChannel& channel, int id, Status& status)
{
    CLtipDev* member = getDeviceById(channel, id);
    if (!member) return false;
    status = member->m_status;
    return true;
}

void markDeviceDisabled(CfgSrvDriverChannel& channel, int id)
{
    if (CLtipDev* member = getDeviceById(channel, id)) member->m_bDisabled = 1;
}

void addJob(CfgSrvDriverChannel&, Job, int) {}

void doDeleteDevice(CfgSrvDriverChannel&, int) {}

void checkDeviceConfig(CfgSrvDriverChannel&, int) {}

bool updateConfiguration(CfgSrvDriverChannel& channel)
{
    CLtipChannel* model = channel.getModel();
    // 0 is the local address, which the channel looks up itself.
    if (!model || channel.getHostAddress() == 0) return false;
    const uint32_t address = ntohl(channel.getHostAddress());
    const bool changed = model->m_u32IpAddress != address;
    model->m_u32IpAddress = address;
    return changed;
}

void newIpDevice(CfgSrvDriverChannel&, const std::string&, bool) {}

void saveConfig(CfgSrvDriverChannel&) {}

CLtipChannel* getSavedModel(CfgSrvDriverChannel&) { return nullptr; }

bool replaceModel(CfgSrvDriverChannel&, std::unique_ptr<CLtipChannel>) { return false; }

void scanNetwork(CfgSrvDriverChannel&, const std::string&, const std::string&, uint32_t, uint32_t) {}

void cancelScanNetwork(CfgSrvDriverChannel& channel) { channel.cancelScan(std::string()); }

void startTestRouters(CfgSrvDriverChannel&) {}

bool checkConfigServerMode(CfgSrvDriverChannel&) { return false; }

void updateCSDeviceTable(CfgSrvDriverChannel&, CfgSrvDriverDevice&) {}

void deleteDeviceFromBlackHole(CfgSrvDriverChannel&, CfgSrvDriverDevice&) {}

void deleteDoubleDevices(CfgSrvDriverChannel&, CfgSrvDriverDevice&) {}

void setCmdForDev(CfgSrvDriverChannel&, int, int) {}

} // namespace channelcalls
} // namespace lon_ltip_config_server
} // namespace kest
