#pragma once

#include "OXA_driver/DomainId.h"
#include "OXA_driver/IdRange.h"
#include "OXA_driver/LtChannelEntry.h"
#include "OXA_driver/NeuronId.h"
#include "OXA_driver/NeuronIdRecord.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriver.h"
#include "kest/base/Timer.h"
#include "kest/driver/Driver.h"
#include "kest/json/Value.h"
#include "kest/util/DnsUtils.h"
#include "nvdefs/TypeManager.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace lonstack {
class LtAddressConfiguration;
class LtLtLogicalChannel;
}

namespace kest {
namespace base {
class ProgId;
}
namespace driver {
class Channel;
class RestResponseHandler;
}
namespace schema {
class Host;
class Iface;
class Niface;
}
namespace lon_driver {

class BindingList;
class CLWFileTransfer;
class DevDeleteMessage;
class DeviceApplicationDownloadStatusMessage;
class DeviceApplicationStateResultMessage;
class DeviceCommissionResultMessage;
class DeviceCommissionTask;
class DeviceQueryResultMessage;
class DpCfgMessage;
class DpDataMessage;
class DpFailUpdateMessage;
class DriverChannel;
class DriverDevice;
class DriverNetwork;
class ExplicitLonMessage;
class ExplicitLonResponse;
class FTPreceivedMessage;
class LonLowLevelTask;
class ChannelParameter;
class DeviceParameter;
class NetworkParameter;
class NodeParameter;
class NssDbManager;
class NssImportIndex;
class RouterParameter;
class UpdateSubsystemParameter;
class RouterCommissionResultMessage;
class ServicePinMessage;
class SysLogMessage;

// The driver task of LonWorks networks. It holds the LON object tree that the framework
// keeps for it, hands bus reads and writes to the low-level bus task as numbered
// transactions, and takes back, as messages on its own thread, everything the stack, the
// commissioning task and the configuration server report.
class LonDriver : public driver::Driver, public util::DnsUtils::DnsResolver {
public:
    struct PendingTransaction {
        int64_t rid = 0;
        bool isWrite = false;
    };

    static const std::string str_driverType;           // "LON"
    static const std::string str_nssMode;              // "nss"
    static const std::string str_fbScanner;            // "/~/type/fb/LON/scanner"
    static const std::string str_fbConfigServerScanner; // "/~/type/fb/LON/configServerScanner"
    static const std::string str_fbExplicitMessaging;  // "/~/type/fb/LON/explicitMessaging"
    static const std::string str_localNiType;          // "/NI/local.json", the end of the local NI's type
    static const std::string str_nvdefsFolder;         // "res/driver/LON/nvdefs"
    static const std::string str_persistFolder;        // "ltConfig"
    static constexpr long checkLtLinkFirstMs = 60000;
    static constexpr long checkLtLinkPeriodMs = 10000;
    static constexpr long checkInitialObjectsMs = 10000;
    static constexpr long sntpRetryMs = 2000;
    static constexpr uint16_t sntpPort = 123;
    static const std::string str_typeSntpApp; // "/~/type/app/sntp"

    LonDriver();
    ~LonDriver() override;

    // --- driver mode ---
    // Only "nss", exactly, differs from the normal mode.
    void setDriverMode(const std::string& mode) { _driverMode = mode; }
    const std::string& getDriverMode() const { return _driverMode; }
    bool isNssMode() const { return _driverMode == str_nssMode; }

    // --- the task ---
    void init() override;
    void process(base::Message& message) override;
    void onDriverInitialized() override;
    void onTimer(base::Timer& timer) override;
    // The framework applies the value; a LON data point then checks its value type.
    void processBusCallback_valueReceived(driver::BusCallbackMessage_valueReceived& message) override;
    // Posts the service command "driverInited" ("request" or, false, "cancel") to the
    // driver itself, which then handles it like the host's.
    void sendDriverInitiated(bool request);

    // --- factories ---
    driver::AbstractKeyDB* getKeyDB() override;
    driver::BusCommunicationStrategy* createBusCommunicationStrategy() override;
    driver::BusInterface* createBusInterface() override;
    driver::Network* createNetwork(const schema::Network* document) override;
    driver::Channel* createChannel(const schema::Channel* document) override;
    driver::Device* createDevice(const schema::Device* document) override;
    driver::Fb* createFb(driver::Device& device, const std::string& name,
                         const schema::fragment::DeviceFb* fragment) override;
    driver::Dp* createDp(driver::Fb& fb, const std::string& name, const schema::fragment::DeviceDp* fragment) override;
    // None in mode "nss".
    database::Database* createDatabase() override;

    // --- look-ups ---
    // The first LON device with that Neuron ID; null for an id that is not valid.
    DriverDevice* findDeviceByNeuronId(const NeuronId& id) const;
    // The first LON device that is a network interface.
    DriverDevice* getNetworkInterfaceDevice();
    const DriverDevice* getNetworkInterfaceDevice() const;
    // The network of the channel with that handle, else the first network.
    DriverNetwork* findNetwork(int32_t channelHandle);

    // --- device paths and router sides ---
    // Appends to the path the network interface (with start) and, for each router pair
    // between the target channel and the device, its near and far side, the pair nearest
    // to the device first. True when the device was reached.
    bool getDevicePath(driver::Channel* target, DriverDevice& device, std::vector<int64_t>& path, bool start);
    // Every router between the network interface and the device is ready; true when there is
    // no path, false without a network interface.
    bool isDevicePathCommissioned(DriverDevice& device);
    // From the device's channel outwards: routers there are near sides, their partners far
    // sides, and so on; each channel is entered once.
    void validateRouterSide(DriverDevice& device, bool start);

    // --- bindings ---
    // Whether any device's alias table, or any output data point, still uses the selector.
    bool findSelectorInAliasTable(int32_t selector);
    bool findSelectorInNvConfig(int32_t selector);
    // The resource ids of the devices the address-table entry of the source reaches.
    std::vector<int64_t> findTargetDevices(const lonstack::LtAddressConfiguration& entry, DriverDevice& source);
    void reCalculateAllBindings();
    // The list is emptied, then filled from every LON device's tables.
    BindingList& getAllBindings(BindingList& list);
    void findBindingTargets(DriverDevice& device, BindingList& list);

    // --- domain and management service ---
    void setDomain(const DomainId& domain);
    void SetManagementService(bool on);
    void setNetworkManagementMode(int32_t mode) { _networkManagementMode = mode; }
    int32_t getNetworkManagementMode() const { return _networkManagementMode; }
    const DomainId& getDomain() const { return _domain; }
    bool isDomainSet() const { return _domainSet; }
    bool getManagementService() const { return _managementService; }
    bool isManagementServiceSet() const { return _managementServiceSet; }
    // Domain entry 0 and "networkManagementService" of the first network.
    void applyNetworkSettings();
    void applyManagementService();
    // The driver's domain into every device that takes part (and into the network
    // interface's own stack).
    void updateDevicesDomain();
    // Without force, routers in "Learning" keep it.
    void changeAllRouterModes(int32_t mode, bool force);
    // The channels take the lowest free handles again, in key order.
    void resetChannelSubnets();
    void resetDeviceSubnetNodes();
    void cancelAllPendingCommands();
    void restartLocalRouters();

    // --- configuration-server devices ---
    void restartDevicesUsingConfigServer(bool start);
    void restartConfigServerDevices(bool start);
    // The configuration server's port and the host's address to the local devices on the
    // IP-852 channel.
    void updateLocalDevicesConfigServer();

    // --- time servers ---
    // The servers of the SNTP application document, host order (0 for none); false without
    // that document. retry: try again later.
    bool getSntpSettings(uint32_t& primary, uint32_t& secondary, bool& retry);
    const schema::Host* findLocalHost() const;
    void checkSntpServerStatusForAllDevices();
    // Arms the driver's SNTP check for sntpRetryMs; the driver is its only listener.
    void requestSntpServerCheck();

    // --- interfaces, initial objects and the NSS import ---
    static const std::string str_niProgramId;        // "80:00:01:01:02:81:04:01"
    static const std::string str_nearIp70ProgramId;  // "80:00:01:01:01:01:85:01"
    static const std::string str_nearIp852ProgramId; // "80:00:01:01:01:01:9A:01"
    static const std::string str_farProgramId;       // "80:00:01:01:01:01:04:01"
    void selfTestInterfaces();
    // The network "LON", the IP channel with the local network interface, and for each LON
    // interface of the host its channel and a router pair to the IP channel: what is missing.
    void checkInitialObjects();
    void checkInitialObjectsForIface(const schema::Iface& iface);
    // Each gives the id of the object added, empty when none was.
    std::string createDriverNetwork();
    std::string createDriverChannel(const std::string& subType, int32_t handle, const std::string& ifaceLink,
                                    const std::string& nifaceLink, const std::string& networkLink);
    // A device of this driver's host, not added yet; null without a local host.
    DriverDevice* createDriverDevice(const std::string& label, const std::string& typeSuffix, DriverChannel* channel,
                                     const base::ProgId& programId);
    // With an IP port of 0 or more, the port and "disabled" "false".
    DriverDevice* createDriverDevice(const std::string& label, const std::string& typeSuffix, DriverChannel* channel,
                                     const base::ProgId& programId, int32_t ipPort);
    // Adds the device (taking it over) and asks it to commission while the management service
    // is on; its id, empty (the device deleted) when it was not added.
    std::string addNewDevice(DriverDevice* device);
    // The first device with an interface whose type ends with the suffix and, unless the link
    // is empty, whose channel's "iface" (else "niface") link is the link.
    DriverDevice* findDeviceByType(const std::string& typeSuffix, const std::string& link) const;
    // The handles of the interface channels that hold a far router side.
    void reserveRouterChannelIndexes(IdRange& range) const;
    // Tests only: the IP channel becomes "IP-852" with its routers "RouterLtIp".
    void setIp70Mode(bool on) { _ip70Mode = on; }
    // "./config/" + hardwareName + ".router.json", below the working folder.
    std::string getRouterDefaultsPath() const;
    // The interface's member of the router defaults file: "name" and "port" (and "index",
    // not used). True, outputs unchanged, when the file cannot be read; false when it is not
    // an object or the interface has no "uniqueId".
    bool getRouterDefaultsForIface(const schema::Iface& iface, std::string& name, int32_t& port, int32_t& index);
    // One text of the interface's member ("routerMode", "domainId"); the same results.
    bool getRouterDefaultForIface(const schema::Iface& iface, const std::string& key, std::string& text);
    // The same on a file already read.
    static bool routerDefaultsOf(const json::Value& file, const schema::Iface& iface, std::string& name,
                                 int32_t& port, int32_t& index);
    static bool routerDefaultOf(const json::Value& file, const schema::Iface& iface, const std::string& key,
                                std::string& text);
    // --- NSS import (mode "nss") ---
    // Every NSS network by name; with a name, that network whole. Empty, or why the import
    // did not run whole (the reader did not start, a network failed part way).
    std::string importNssDatabase();
    std::string importNssDatabase(const std::string& networkName);
    // Only in mode "nss": what the NSS database reader has. Empty, or why the listing failed.
    std::string getSubsystems(const std::string& networkName, json::Value::Array& list);
    void getResourceFiles(json::Value::Array& list);
    // The import's callbacks, run inside importNssDatabase: the id of the document found or
    // made for the record.
    int networkUpdate(const NetworkParameter& r);
    int channelUpdate(const ChannelParameter& r);
    int deviceUpdate(const DeviceParameter& r);
    int routerUpdate(const RouterParameter& r);
    bool updateSubsystem(const UpdateSubsystemParameter& r);
    // ... as the reader calls them, with a LonDriver as context; 0 without one.
    static int networkUpdateCallback(void* context, NetworkParameter* r);
    static int channelUpdateCallback(void* context, ChannelParameter* r);
    static int deviceUpdateCallback(void* context, DeviceParameter* r);
    static int routerUpdateCallback(void* context, RouterParameter* r);
    static int updateSubsystemCallback(void* context, UpdateSubsystemParameter* r);
    // The reader the imports use in place of the process's one.
    void setNssDbManager(NssDbManager* reader) { _nssDbManager = reader; }

    // --- channels and networks by their properties ---
    // The first LON channel whose sub type's media is `media` (with onlyWithoutHandle, one
    // without a handle above 0).
    DriverChannel* findChannel(const std::string& media, const std::string& transceiver, bool onlyWithoutHandle);
    // The first LON channel whose "iface" link names the interface document.
    DriverChannel* findChannel(const schema::Iface& iface);
    // The first IP channel (IP-70 in ip70Mode, else IP-852), or with false the first other.
    DriverChannel* findChannel(bool ip);
    // Null for a negative handle.
    DriverChannel* findChannelHandle(int32_t handle);
    DriverChannel* findIP852Channel();
    // Another LON device with the device's (valid) Neuron ID.
    DriverDevice* findDeviceWithSameNeuronId(const DriverDevice& device) const;

    // --- LonStack channels of the host's interfaces, shared by reference count ---
    lonstack::LtLtLogicalChannel* openLtChannel(const std::string& name, bool smip, bool ip70);
    // True when that release deleted the channel.
    bool closeLtChannel(lonstack::LtLtLogicalChannel* channel);
    // Whatever its count.
    bool deleteLtChannel(const std::string& name);
    // Stops the devices on the interface so that they open it again in 10 s; true when the
    // table no longer holds the interface.
    bool reopenLtChannel(std::string name);
    bool isLtChannelInUse(const lonstack::LtLtLogicalChannel* channel) const;
    static constexpr int32_t reopenDelayMs = 10000;
    // "getLtChannelInfo" and "getBindings"; the others go to the configuration server.
    void onServiceCommand(driver::Command& command) override;

    // --- the host's own documents ---
    schema::Host* getCachedHost(const std::string& uri) const;
    schema::Iface* getCachedIface(const std::string& uri) const;
    schema::Niface* getCachedNiface(const std::string& uri) const;
    schema::Host* findCachedHost() const;
    schema::Iface* findCachedIfaceByHardwarePath(const std::string& hardwarePath) const;
    void onUnrelatedObjectUpdate(const base::Uri& uri, const base::JsonSchema& object) override;
    void onUnrelatedObjectDelete(const base::Uri& uri) override;
    void onRelatedObjectUpdate(const std::string& linkPath, const std::string& linkType,
                               const base::JsonSchema& document) override;
    void onRelatedObjectDelete(const std::string& linkPath, const std::string& linkType) override;
    // GET "/~/<id>/meta/iface" and "/~/<id>/meta/hardwarePath" from the host.
    void requestIfaceFromNiFace(int32_t nifaceId);
    void requestNetworkInterfaceName(int32_t ifaceId);
    // A host's object reference: "/~/" and decimal digits only, within int range. With
    // `where`, any other text is logged (masked) under that name.
    static bool parseObjectReference(const std::string& text, int32_t& id, const char* where = nullptr);
    void setNiHardwarePath(const std::string& path) { _niHardwarePath = path; }
    static constexpr long checkInitialObjectsAfterHostMs = 1000;

    // --- address allocation: Neuron IDs, subnets, nodes and IP ports ---
    // The Neuron ID for a device the driver runs itself, always valid, entered in the
    // table: the outside allocator's, else a free record's (the same type and port first),
    // else the next one from the fixed base FE 12 34 56 78 00.
    NeuronId getFreeNeuronId(int32_t deviceNumber, std::string& ifacePort, const std::string& type);
    // Only the outside allocator's answer; all zero when it gives none.
    NeuronId getNeuronIdIndex(int32_t deviceNumber, const std::string& type);
    // The first free record of the type (any type when empty) whose port is the same or,
    // unless usePort, at most two characters; all zero when none.
    NeuronId findFreeNeuronId(int32_t deviceNumber, std::string& ifacePort, const std::string& type, bool usePort);
    void addNeuronIdToTable(NeuronId nid, int32_t deviceNumber, std::string& ifacePort, const std::string& type);
    // Claims the record of the id for the device when its type fits and it is free or
    // already the device's.
    bool checkNeuronId(NeuronId nid, int32_t deviceNumber, std::string& ifacePort, const std::string& type);
    void replaceIfacePortInTable(const std::string& oldPort, const std::string& newPort);
    // Hands the number back to the outside allocator.
    void freeNeuronId(int32_t deviceNumber);
    bool isDoubleNeuronId(const DriverDevice& device) const;
    // A subnet no router uses (false when the given one stays).
    bool getFreeSubnet(int32_t& subnet) const;
    // A subnet/node pair no device uses, from the given subnet (else 200) downwards.
    bool getFreeSubnetNode(int32_t& subnet, int32_t& node) const;
    bool isDoubleSubnetNode(const DriverDevice& device) const;
    // The highest port from 1628 down to 1500 that no device with an interface uses; -1.
    int32_t getFreeIpPort() const;
    // A port from 1500 to 1700 that no other device with an interface uses.
    bool isFreeIpPort(int32_t port, const DriverDevice& device) const;

    // --- discovery (LonDriverDiscovery.cpp) ---
    // Fills the device for one a scan or a service pin found, from what it answers; through a
    // router's near side (the via Neuron ID) for its far side. A read that fails leaves its
    // values unset.
    void createDevice(const NeuronId& neuronId, const base::ProgId& programId, DriverDevice& device,
                      const NeuronId& viaNeuronId);
    // From the device's communication parameters; -1 when they cannot be read or match none.
    int32_t queryTransceiverId(const NeuronId& neuronId, bool farSide);
    // The far side of the router with that near side, into the device; false when its
    // Neuron ID or program id cannot be read.
    bool readRouterFarSide(const NeuronId& nearNeuronId, const std::string& nearLink, DriverDevice& device);
    // Proposes the far side of a found router without partner through the network
    // interface's scanner, the two sides linked to each other.
    void addRouterFarSide(DriverDevice& near);
    // Without the management service, every enabled device but the network interfaces is to
    // fetch its program id.
    void requestFetchProgramId();

    // --- members other parts work with ---
    int32_t getTransactionCounter() const { return _transactionCounter; }
    // Ids of requests to devices run from 101 to 1000000, then from 101 again.
    int32_t nextTransactionId();
    void setTransactionCounter(int32_t counter) { _transactionCounter = counter; }
    std::map<int32_t, PendingTransaction>& getPendingTransactions() { return _pendingTransactions; }
    LonLowLevelTask* getLowLevelTask() const { return _lowLevelTask.get(); }
    DeviceCommissionTask* getCommissionTask() const { return _commissionTask.get(); }
    CLWFileTransfer* getFileTransfer() const { return _fileTransfer.get(); }
    nvdefs::TypeManager& getTypeManager() { return _typeManager; }
    lon_ltip_config_server::CfgSrvDriver& getCfgSrvDriver() { return _cfgSrvDriver; }
    base::Timer& getCheckLtLinkTimer() { return _checkLtLinkTimer; }
    base::Timer& getCheckInitialObjectsTimer() { return _checkInitialObjectsTimer; }
    base::Timer& getCheckSntpServerStatusForAllDevicesTimer() { return _checkSntpServerStatusForAllDevicesTimer; }
    IdRange& getDeviceNumberRange() { return _deviceNumberRange; }
    IdRange& getSelectorRange() { return _selectorRange; }
    IdRange& getChannelHandleRange() { return _channelHandleRange; }
    IdRange& getNetworkHandleRange() { return _networkHandleRange; }
    IdRange& getTempDeviceIdRange() { return _tempDeviceIdRange; }
    driver::RestResponseHandler* getIfaceFromNiFaceHandler() const { return _getIfaceFromNiFaceHandler.get(); }
    driver::RestResponseHandler* getNetworkNameInterfaceHandler() const
    {
        return _getNetworkNameInterfaceHandler.get();
    }
    const std::string& getHardwareName() const { return _hardwareName; }
    bool isIp70Mode() const { return _ip70Mode; }
    std::map<std::string, LtChannelEntry>& getLtChannels() { return _ltChannels; }
    std::map<NeuronId, NeuronIdRecord>& getNeuronIdTable() { return _neuronIdTable; }
    bool isDriverInitialised() const { return _driverInitialised; }
    NssDbManager* getNssDbManager() const { return _nssDbManager; }
    const std::string& getNiHardwarePath() const { return _niHardwarePath; }

private:
    // The stack's process-wide settings, made once the runner's folders are known.
    void startLonStack();
    // Into the driver's own queue, to be logged (and reported) on its thread.
    void postSysLog(int32_t level, const std::string& source, const std::string& text);

    void processDpDataMessage(DpDataMessage& message);
    void processDpCfgMessage(DpCfgMessage& message);
    void createInternalDp(DpCfgMessage& message, DriverDevice& device);
    void processDevDeleteMessage(DevDeleteMessage& message);
    void processSysLogMessage(SysLogMessage& message);
    void processServicePinMessage(ServicePinMessage& message);
    void processCommissionResultMessage(DeviceCommissionResultMessage& message);
    void processRouterCommissionResultMessage(RouterCommissionResultMessage& message);
    void processDeviceQueryResultMessage(DeviceQueryResultMessage& message);
    void processFTPReceivedMessage(FTPreceivedMessage& message);
    void processDeviceApplicationDownloadStatus(DeviceApplicationDownloadStatusMessage& message);
    void processDeviceApplicationStateMessage(DeviceApplicationStateResultMessage& message);
    void processExplicitLonMessage(ExplicitLonMessage& message);
    void processExplicitLonResponse(ExplicitLonResponse& message);
    void processDpFailUpdateMessage(DpFailUpdateMessage& message);

    // Opens the interface to learn its transceiver; error is cleared when it opened.
    void probeInterface(const std::string& hardwarePath, bool netWithLon, bool smip, const schema::Iface& iface,
                        std::string& media, std::string& subType, bool& error);
    // The first related object that is the SNTP application document; null without.
    const json::Value* findSntpApplication() const;

    int32_t _transactionCounter = 100;
    std::map<int32_t, PendingTransaction> _pendingTransactions;
    std::unique_ptr<LonLowLevelTask> _lowLevelTask;
    std::unique_ptr<DeviceCommissionTask> _commissionTask;
    base::Timer _checkLtLinkTimer;
    base::Timer _checkInitialObjectsTimer;
    base::Timer _checkSntpServerStatusForAllDevicesTimer;
    IdRange _deviceNumberRange{1};
    // Ends at the last bound selector, so a used-up range gives the fallback -1, never an
    // unbound selector.
    IdRange _selectorRange{100, 0x2FFF};
    IdRange _channelHandleRange{1};
    IdRange _networkHandleRange{-2147483647 - 1};
    IdRange _tempDeviceIdRange{2};
    nvdefs::TypeManager _typeManager{nullptr};
    std::unique_ptr<driver::RestResponseHandler> _getIfaceFromNiFaceHandler;
    std::unique_ptr<driver::RestResponseHandler> _getNetworkNameInterfaceHandler;
    DomainId _domain;
    bool _domainSet = false;
    bool _managementService = false;
    bool _managementServiceSet = false;
    int32_t _networkManagementMode = 1;
    std::string _hardwareName;
    std::unique_ptr<CLWFileTransfer> _fileTransfer;
    bool _ip70Mode = true;
    std::map<std::string, LtChannelEntry> _ltChannels;
    std::map<NeuronId, NeuronIdRecord> _neuronIdTable;
    lon_ltip_config_server::CfgSrvDriver _cfgSrvDriver;
    bool _driverInitialised = false;
    NssDbManager* _nssDbManager = nullptr;
    // The documents of the network being imported, by handle; only while an import runs.
    std::shared_ptr<NssImportIndex> _nssImport;
    NssImportIndex& nssImport();
    // A device document of the import with what device and router records set alike.
    DriverDevice* newNssDevice(const std::string& type, int32_t handle, const NodeParameter& r, const char* operation);
    std::string _driverMode;
    std::string _niHardwarePath;
    // The self-test resumes at the interface it stopped at, or the next one after it.
    std::string _selfTestCursor;
    bool _selfTestCursorSet = false;
    // Channels a search has entered (resource ids), kept across its recursion.
    std::set<int64_t> _devicePathVisited;
    std::set<int64_t> _routerSideVisited;
};

} // namespace lon_driver
} // namespace kest
