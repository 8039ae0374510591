#pragma once

#include "kest/driver/app/ScannerApp.h"
#include "kest/driver/app/ScannerRequestHandler.h"
#include "kest/json/Value.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kest {
namespace schema {
class Device;
}
namespace driver {

class Channel;
class Device;
class NetworkInterface;

namespace app {

// The engine of a scanner function block: runs scans, judges every detected device,
// creates the devices the host enables and keeps the scanner's data points.
class ScannerAppImpl {
public:
    enum AutoMember { AM_False, AM_True, AM_Extended };
    enum Automode { AMO_Conservative, AMO_Recheck };

    typedef std::vector<std::pair<std::string, std::unique_ptr<schema::Device>>> DeviceList;

    explicit ScannerAppImpl(ScannerApp& app);
    ~ScannerAppImpl();
    ScannerAppImpl(const ScannerAppImpl&) = delete;
    ScannerAppImpl& operator=(const ScannerAppImpl&) = delete;

    // --- modes ---
    void determineAutoMember();
    void onDpUpdate_autoMember(const std::string& text);
    void determineAutomode();
    AutoMember getAutoMember() const { return _autoMember; }
    Automode getAutomode() const { return _automode; }

    // --- scan control ---
    void onDpUpdate_scan(bool scan);
    void start();
    void stop();
    void setScanProgress(int percent, const json::Value* details);
    void scanComplete();
    void scanError(const std::string& error);
    void internalScanComplete();
    void internalScanError(const std::string& text);

    // --- detection (each takes the document) ---
    void internalDeviceDetected(const std::string& identifier, schema::Device* device);
    void typeReceived(const std::string& identifier, schema::Device* device);
    void triggerCreateDevice(const std::string& identifier, schema::Device* device);
    void blacklistDevice(const std::string& identifier, schema::Device* device, bool autoBlacklisted);
    void addToBlacklist(const std::string& identifier, schema::Device* device);
    void removeFromBlacklist(const std::string& identifier);
    bool isBlacklisted(const std::string& identifier, bool& autoBlacklisted) const;
    json::Value makeScanEntry(const schema::Device& device) const;

    // --- scan log and counts ---
    void updateScanLog(const std::string& identifier, const schema::Device* device);
    void updateScanLog_existing(const schema::Device& device);
    void increaseCount(bool both);
    void resetCounts();
    uint32_t getPopulation() const { return _population; }
    uint32_t getCount() const { return _count; }

    // --- "existing" ---
    void initExistingDp();
    void addToExistingDp(int64_t id);
    void removeFromExistingDp(int64_t id);
    void cleanupNonexistingDeviceId();

    // --- host edits of "found" and "blacklist" ---
    void onDpUpdate_found(const json::Value& value);
    void onDpUpdate_blacklist(const json::Value& value);
    void getEnabledDevices(DeviceList& out, const json::Value& value) const;
    void createDeviceFromFound(const std::string& identifier, const schema::Device& device);
    void createDeviceFromBlacklist(const std::string& identifier, const schema::Device& device);
    // Takes the document.
    void createListedDevice(schema::Device* device);

    // --- the interface's scanner table ---
    void attachToInterface();
    void detachFromInterface();
    // The interface goes away before the scanner.
    void interfaceGone(const NetworkInterface& networkInterface);
    NetworkInterface* getNetworkInterface() const { return _networkInterface; }

    ScannerRequestHandler& getRequestHandler() { return _requestHandler; }
    std::set<std::string>& getSeen() { return _seen; }
    bool getDriverTypeAllowed() const { return _driverTypeAllowed; }
    void setDriverTypeAllowed(bool allowed) { _driverTypeAllowed = allowed; }
    bool getEmptyChannelAllowed() const { return _emptyChannelAllowed; }
    void setEmptyChannelAllowed(bool allowed) { _emptyChannelAllowed = allowed; }

    // "/~/type/dev/" and the driver's type word; empty without driver.
    std::string getGenericDeviceType() const;

private:
    Channel* getScanChannel() const;
    // Writes the value under the data-point name (when different, unless always).
    void write(const std::string& name, json::Value value, bool always = false);
    void writeBool(const std::string& name, bool value) { write(name, json::Value(value)); }
    // A copy of the object under the data-point name with the member set (or removed
    // when none is given); written when that changed it.
    void setMember(const std::string& name, const std::string& member, const json::Value* value);
    // "existing" as an object with both lists, copied; false when it is none.
    bool readExisting(json::Value& copy) const;
    // Takes out every id whose device the driver no longer has; true when any went.
    bool pruneMissing(json::Value& existing) const;
    // Makes the device and hands it over (or deletes it); with the request handler
    // the host's confirmation is awaited.
    Device* makeDevice(schema::Device* document);

    ScannerApp* _app;
    NetworkInterface* _networkInterface = nullptr;
    AutoMember _autoMember = AM_False;
    Automode _automode = AMO_Conservative;
    uint32_t _population = 0;
    uint32_t _count = 0;
    ScannerRequestHandler _requestHandler;
    std::set<std::string> _seen;
    bool _driverTypeAllowed = false;
    bool _emptyChannelAllowed = false;
    bool _cleaning = false;
};

} // namespace app
} // namespace driver
} // namespace kest
