#include "OXA_driver/DriverDevice.h"

#include "OXA_driver/LonDriver.h"
#include "kest/base/Logger.h"
#include "kest/base/ProgId.h"
#include "kest/base/Uri.h"
#include "kest/schema/Device.h"
#include "kest/util/SchemaUtil.h"

namespace kest {
namespace lon_driver {

using base::Logger;
using util::SchemaUtil;

const std::string DriverDevice::str_router = "router";
const std::string DriverDevice::str_niface = "niface";
const std::string DriverDevice::statusUnconfigured = "unconfigured";
const std::string DriverDevice::statusApplicationless = "applicationless";
const std::string DriverDevice::statusConfigured = "configured";
const std::string DriverDevice::statusHardOffline = "hardOffline";
const std::string DriverDevice::statusSoftOffline = "softOffline";
const std::string DriverDevice::cmdCommission = "commission";
const std::string DriverDevice::cmdApplicationState = "applicationState";
const std::string DriverDevice::cmdApplicationDownload = "applicationDownload";
const std::string DriverDevice::cmdQueryStatus = "queryStatus";

DriverDevice::DriverDevice()
    : driver::Device(), DriverDeviceProperties(static_cast<driver::Device&>(*this)), DriverDeviceBinding()
{
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("DriverDevice::DriverDevice %p, Device: %s\n", static_cast<void*>(this), getLogName().c_str());
}

DriverDevice::~DriverDevice() = default;

LonDriver* DriverDevice::getLonDriver() const { return dynamic_cast<LonDriver*>(getDriver()); }

bool DriverDevice::hasInterface() const
{
    const schema::Device* cfg = getCfg();
    const schema::Device::Meta* meta = cfg ? cfg->getMeta() : nullptr;
    if (!meta) return false;
    if (meta->getInterface() && !meta->getInterface()->empty()) return true;
    std::string url;
    return isLocal() || getLink(str_niface, url);
}

bool DriverDevice::isRouter() const
{
    const base::ProgId id = getProgId();
    return id.isValid() && id.getData()[3] == 0x01 && id.getData()[4] == 0x01;
}

DriverDevice* DriverDevice::getRouterFar() const
{
    std::string url;
    driver::Driver* owner = getDriver();
    if (!owner || !getLink(str_router, url)) return nullptr;
    return dynamic_cast<DriverDevice*>(owner->getDevice(base::Uri(url)));
}

std::string DriverDevice::getLabel() const
{
    const schema::Device* cfg = getCfg();
    const std::string* label = cfg && cfg->getMeta() ? cfg->getMeta()->getLabel() : nullptr;
    return label ? *label : std::string();
}

std::string DriverDevice::getLogName() const
{
    const std::string label = getLabel();
    return label.empty() ? label : label + " type: " + getDeviceType();
}

bool DriverDevice::hasStatus(const std::string& name) const
{
    const schema::Object::Meta* meta = getMeta();
    return meta && SchemaUtil::isStatus(meta->getStatus(), name, true);
}

void DriverDevice::setStatus(int32_t state, bool goOnline)
{
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("DriverDevice::set Status %d for Device: %s\n", state, getLogName().c_str());
    if (getMeta()) {
        const std::string* on = nullptr;
        switch (state) {
        case 2:
        case 10: on = &statusUnconfigured; break;
        case 3: on = &statusApplicationless; break;
        case 4: on = &statusConfigured; break;
        case 6:
        case 14: on = &statusHardOffline; break;
        case 12: on = &statusSoftOffline; break;
        default: break;
        }
        for (const std::string* name : {&statusApplicationless, &statusSoftOffline, &statusHardOffline,
                                        &statusUnconfigured, &statusConfigured}) {
            const bool value = name == on;
            if (hasStatus(*name) == value) continue;
            if (schema::Object::Meta* meta = getMetaChangeable()) SchemaUtil::setStatus(meta->getStatus(), *name, value);
        }
    }
    if (goOnline) setOnline(true);
}

void DriverDevice::checkExternalRouterType()
{
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("DriverDevice::checkExternalRouterType for Device: %s\n", getLogName().c_str());
}

FileTransferContext* DriverDevice::findFileTransfer(int32_t fileIndex, bool create)
{
    if (fileIndex < 0) return nullptr;
    for (FileTransferContext& context : _fileTransfers)
        if (context.fileIndex == fileIndex) return &context;
    if (!create) return nullptr;
    _fileTransfers.emplace_back();
    _fileTransfers.back().fileIndex = fileIndex;
    return &_fileTransfers.back();
}

void DriverDevice::onServiceCommand(driver::Command& command) { driver::Device::onServiceCommand(command); }

} // namespace lon_driver
} // namespace kest
