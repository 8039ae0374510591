/*
 * Connects a device to the scanner applications of its network interface. A scanner is looked up
 * by type, on the device itself if it is a local network interface and otherwise through its
 * channel, and the device's id is then added to or removed from that scanner's existing ones. A
 * new device is first offered to the scanners, and the default scanner gets its id if none takes
 * it.
 */
#include "kest/driver/Channel.h"
#include "kest/driver/Device.h"
#include "kest/driver/NetworkInterface.h"
#include "kest/driver/app/ScannerApp.h"
#include "kest/driver/app/ScannerAppImpl.h"

namespace kest {
namespace driver {

namespace {
// Gives -1 when there is no configuration or no meta.
int32_t idOf(const Device& device)
{
    const schema::Device* cfg = device.getCfg();
    return cfg && cfg->getMeta() ? cfg->getMeta()->getId() : -1;
}
} // namespace

app::ScannerApp* Device::getScanner(const std::string& scannerType)
{
    if (isNetworkInterface() && isLocal())
        if (NetworkInterface* own = dynamic_cast<NetworkInterface*>(this)) return own->getScanner(scannerType);
    return _channel ? _channel->getScanner(scannerType) : nullptr;
}

std::string Device::getDefaultScannerType() const
{
    // Without a channel the type is empty, and getScanner then finds no channel either.
    return _channel ? _channel->getDefaultScannerType() : std::string();
}

void Device::addToScannerExisting() { addToScannerExisting(getDefaultScannerType()); }

void Device::addToScannerExisting(const std::string& scannerType)
{
    if (app::ScannerApp* scanner = getScanner(scannerType)) scanner->getImpl()->addToExistingDp(idOf(*this));
}

void Device::removeFromScannerExisting() { removeFromScannerExisting(getDefaultScannerType()); }

void Device::removeFromScannerExisting(const std::string& scannerType)
{
    if (app::ScannerApp* scanner = getScanner(scannerType)) scanner->getImpl()->removeFromExistingDp(idOf(*this));
}

void Device::offerToScanners()
{
    NetworkInterface* networkInterface = _channel ? _channel->getNetworkInterface() : nullptr;
    if (!networkInterface) return;
    // A copy: a scanner's handling may change the table.
    const NetworkInterface::ScannerAppTable scanners = networkInterface->getScannerAppTable();
    for (const auto& entry : scanners)
        if (entry.second && entry.second->getImpl()->getRequestHandler().handleDeviceCreated(this)) return;
    addToScannerExisting();
}

} // namespace driver
} // namespace kest
