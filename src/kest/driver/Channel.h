#pragma once

#include "kest/base/KestApi.h"
#include "kest/driver/ScanAPI.h"
#include "kest/driver/TDocument.h"
#include "kest/schema/Channel.h"

#include <cstdint>
#include <string>

namespace kest {
namespace rest {
class RestRequest;
}
namespace schema {
class Iface;
}
namespace driver {

class NetworkInterface;
namespace app {
class ScannerApp;
}

// The driver's live object for one channel document, addressed as "/~/<id>"; a
// plug-in derives its channels from it. Beside its document it carries what the
// devices on it need of the medium: the network interface, the interface document
// and its hardware path, the default scanner type and the timing settings of its
// meta ("offlineDelay", "minOfflineTime", "maxAge").
class KEST_API Channel : public TDocument<schema::Channel>, public ScanAPI {
public:
    static const std::string str_iface; // "iface", the meta link of the interface document
    static const std::string str_RS485; // "RS-485"

    Channel();
    ~Channel() override;

    virtual void processRestGet(rest::RestRequest& request);
    // A whole meta must name a channel, else 400 and "Object has already different type".
    virtual void processRestPutFragment(rest::RestRequest& request);
    virtual void processRestDeleteFragment(rest::RestRequest& request);
    virtual NetworkInterface* getNetworkInterface() { return _networkInterface; }
    virtual const NetworkInterface* getNetworkInterface() const { return _networkInterface; }

    void keysUpdated() override;
    void afterCreate() override;
    void afterUpdate() override;
    // Unbinds the devices of the driver that sit on this channel.
    void beforeDelete() override;

    // Once the driver is initialised.
    void handleDriverInited();

    // The cached interface document the meta link "iface" names; null without.
    const schema::Iface* getIface() const;
    const schema::Iface* getIface(const std::string& unused) const;
    // Empty without interface document or path, and while the interface is "offline".
    std::string getIfaceHardwarePath() const;
    std::string getIfaceHardwarePath(const std::string& unused) const;
    static bool isRS485(const schema::Iface& iface);

    // The timing settings of the meta; false when absent (the first two also when not
    // above 0). The documents give seconds.
    bool getOfflineDelay(double& seconds) const;
    bool getMinOfflineTime(int32_t& seconds) const;
    // The default maximum age of a data point's value, "maxAge" seconds as milliseconds.
    bool getMaxAge_ms(int32_t& ms) const;

    const std::string& getDefaultScannerType() const { return _defaultScannerType; }
    void setDefaultScannerType(const std::string& type) { _defaultScannerType = type; }
    // Not owned.
    void setNetworkInterface(NetworkInterface* networkInterface) { _networkInterface = networkInterface; }

    // --- scanning: each report goes on to the network interface ---
    // A scanner of this channel starts or stops scanning; the plug-in's bus scan.
    virtual void onScanDevicesStart(app::ScannerApp& scanner);
    virtual void onScanDevicesStop(app::ScannerApp& scanner);
    // The network interface's scanner of that type; null without interface.
    app::ScannerApp* getScanner(const std::string& scannerType);
    bool isScanning(const std::string& scannerType) override;
    void deviceDetected(const std::string& identifier, schema::Device* device, const std::string& scannerType) override;
    void setScanProgress(int percent, const json::Value* details, const std::string& scannerType) override;
    void scanComplete(const std::string& scannerType) override;
    void scanError(const std::string& error, const std::string& scannerType) override;

private:
    NetworkInterface* _networkInterface = nullptr;
    std::string _defaultScannerType;
};

} // namespace driver
} // namespace kest
