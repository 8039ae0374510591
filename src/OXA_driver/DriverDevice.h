#pragma once

#include "OXA_driver/DriverDeviceBinding.h"
#include "OXA_driver/DriverDeviceProperties.h"
#include "OXA_driver/FileTransferContext.h"
#include "kest/base/Timer.h"
#include "kest/driver/Device.h"
#include "kest/schema/fragment/Cmd.h"
#include "platform/lonstack/values/LtTypes.h"
#include "platform/lonstack/values/LtUniqueId.h"

#include <array>
#include <initializer_list>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace lonstack {
class LtDeviceStack;
class LtDomainConfiguration;
class LtIpLogicalChannel;
class LtLogicalChannel;
class LtLtLogicalChannel;
}

namespace kest {
namespace lon_ltip_config_server {
class CfgSrvDriverDevice;
}
namespace schema {
class Host;
class Iface;
class Niface;
}
namespace driver {
class CommandTable;
class Dp;
}
namespace lon_driver {

class DriverChannel;
class DriverDp;
class LonDriver;

// The live document of one LON device: the network interface, remote interfaces, router
// sides, internal devices and field devices on the bus.
class DriverDevice : public driver::Device, public DriverDeviceProperties, public DriverDeviceBinding {
public:
    static const std::string str_router; // "router", the meta link to the other side of a router
    static const std::string str_niface; // "niface"
    static const std::string str_routerTableConfig; // the block of a router's forwarding tables
    // Its data points, in the order of a router commission's maps.
    static const char* const routingTableDps[4];
    // The eight forwarding maps of a router commission: subnets and groups of domains 0 and 1,
    // the near side's four first.
    typedef std::array<std::array<uint8_t, 32>, 8> RoutingMaps;
    // The LON node state as statuses: at most one of them is true.
    static const std::string statusUnconfigured;    // "unconfigured"
    static const std::string statusApplicationless; // "applicationless"
    static const std::string statusConfigured;      // "configured"
    static const std::string statusHardOffline;     // "hardOffline"
    static const std::string statusSoftOffline;     // "softOffline"
    static const std::string cmdCommission;          // "commission"
    static const std::string cmdApplicationState;    // "applicationState"
    static const std::string cmdApplicationDownload; // "applicationDownload"
    static const std::string cmdQueryStatus;         // "queryStatus"
    static const std::string cmdQueryDomain;         // "queryDomain"
    static const std::string cmdFetchProgramId;      // "fetchProgramId"
    static const std::string cmdReset;               // "reset"
    static const std::string cmdNameSetConfigServer; // "setConfigServer" (its handler is cmdSetConfigServer)
    // The two "desired" texts of "commission".
    static const std::string desiredCommission;      // "commission"
    static const std::string desiredDecommission;    // "decommission"
    static const std::string str_desired;            // "desired", the argument of a state command
    static const std::string statusCfgSrvOffline;    // "CfgSrvOffline"
    static const std::string statusSntpNotSynced;    // "sntpServerConfigNotSynced"
    static const std::string str_configServerIP;     // "configServerIP"
    static const std::string str_configServerPort;   // "configServerPort"
    static const std::string str_sntpServerIP[2];    // "sntpServerIP1", "sntpServerIP2"
    static const std::string str_sntpServerPort[2];  // "sntpServerPort1", "sntpServerPort2"
    static const std::string statusIfComplete;       // "ifComplete"
    static const std::string statusPortConflict;     // "portConflict"
    static const std::string statusWrongDomain;      // "wrongDomain"
    static const std::string statusCommandFailed;    // "commandFailed"
    static const std::string statusCfgSrvMaintenance; // "cfgSrvMaintenance"
    static const std::string statusDisabled;         // "disabled"
    static const std::string tagNoChannel;           // "sys/noChannel"
    static const std::string cmdWink;                // "wink"
    static const std::string cmdWaitForServicePin;   // "waitForServicePin"
    static const std::string cmdUpdateCpValues;      // "updateCpValues"
    static const std::string cmdReadCpValues;        // "readCpValues"
    static const std::string cmdReadDpValues;        // "readDpValues"
    static const std::string statusNoTemplate;       // "noTemplate"
    static const std::string virtualFbName;          // "VirtualFb"
    static const std::string virtualFbType;          // "/~/type/fb/LON/0000000000000000-0/VirtualFb"
    static constexpr int32_t virtualFbIndex = -2;
    static constexpr int32_t defaultTxTimer = 512;
    static constexpr int32_t defaultRetries = 3;
    static constexpr long checkInitialObjectsAfterDeleteMs = 100;
    static constexpr int32_t failedStartDelayMs = 5000;
    static constexpr int32_t niStartDelayMs = 1000;
    static constexpr int32_t startDelayMs = 1000;
    static constexpr int32_t templateStartDelayMs = 100;

    // What the members that other parts complete were asked to do, in order.
    struct FileTransferRequest {
        int32_t direction; // 0 read, 1 write
        int32_t fileIndex;
        int32_t offset;
        int32_t length;
    };
    struct RecordedCalls {
        int32_t routerTableChecks = 0;
        int32_t onlineQueries = 0;
        int32_t starts = 0;
        int32_t stops = 0;
        int32_t routerTypeSets = 0;
        // Calls of startCheckConfigServer, also those without an IP-852 channel.
        int32_t configServerChecks = 0;
        // The start routines and settings that later parts complete, as "<what> <device label>".
        std::vector<std::string> startRoutines;
        int32_t rniDefaults = 0;
        int32_t templateLoadsOnCreate = 0;
        int32_t neuronIdChecks = 0;
        int32_t interfaceLoads = 0;
        int32_t lspaSteps = 0;
        int32_t bindingResets = 0;
        // The old subnet and node of each move of the bindings towards the device.
        std::vector<std::pair<int32_t, int32_t>> bindingMoves;
        std::vector<FileTransferRequest> fileTransfers;
    };

    DriverDevice();
    ~DriverDevice() override;

    LonDriver* getLonDriver() const;

    // --- kinds ---
    // The meta type.
    const std::string& getDeviceType() const { return getType(); }
    // Runs inside the driver: an "interface" meta, a local host or a "niface" link.
    bool hasInterface() const;
    bool isNi() const { return hasInterface() && isNetworkInterface(); }
    // By program id: valid, its bytes 3 and 4 both 01.
    bool isRouter() const;
    // The kinds by the whole meta type (DriverUtil's type texts).
    bool isRni() const;
    bool isRouterLt() const;
    bool isRouterLtIp() const;
    bool isRouterIp70() const;
    // One of the three router kinds by type.
    bool isRouterKind() const;
    // True when the address key "routerSide" reads "Far".
    bool getRouterSide() const { return DriverDeviceProperties::getRouterSide() == RS_Far; }
    // The LON device the meta link "router" names; null without.
    DriverDevice* getRouterFar() const;
    // The type ends with "/type/dev/configServer".
    bool isConfigServer() const;
    // Listed in the "existing" devices of its channel's configuration-server scanner.
    bool isInCfgSrvChannel() const;

    // --- look-ups ---
    // Null when the device's channel is no LON channel.
    DriverChannel* getDriverChannel() const;
    // The "iface" link, else the "niface" link, of the device's channel; empty without.
    std::string getChannelName() const;
    // The application that runs the device inside the driver: the router application of a
    // router side, the host node or host device of any other device with an interface.
    lonstack::LtDeviceStack* getInternalApp() const;
    // Takes it over; the device deletes it when it goes.
    void setInternalApp(std::unique_ptr<lonstack::LtDeviceStack> app);
    void setRouterApp(std::unique_ptr<lonstack::LtDeviceStack> app);
    // The first data point (blocks and points in key order) whose "handle" is the index.
    DriverDp* findDpByNvIndex(int32_t nvIndex, std::string* name = nullptr) const;
    // The block whose index is the number after the name's last "_", else the virtual block.
    driver::Fb* findFbForName(const std::string& nvName) const;
    // True when the virtual block was missing and has been added.
    bool addVirtualFb();

    // --- interface ---
    // The interface the device runs on: its channel's, else its own "iface", "niface" or
    // "host" link's. isEthernet: reached over IP; ip70: an IP-70 channel.
    std::string getInterface(bool& isEthernet, bool& ip70) const;
    std::string getInterface() const;
    // An IP interface that carries no LON channel of its own.
    static bool isPlainIp(bool isEthernet, bool ip70) { return isEthernet && !ip70; }
    // The interface the device was started on; empty while stopped.
    const std::string& getStartedInterface() const { return _startedInterface; }
    // The native LonStack channel the device runs on: its applications', else the one it
    // opened itself.
    lonstack::LtLtLogicalChannel* getLtChannel() const;

    // The first block whose configured index is the given one; its key into key.
    driver::Fb* getFbByIndex(int32_t index, std::string* key = nullptr) const;
    LonDriver* getLonScanner() const { return getLonDriver(); }
    // Subnet and node of entry 0 to 0; the bindings other devices hold towards it go.
    void resetSubnetNode();
    // The remote interface's lookup service: nothing of this system holds its resources.
    void stopLSPA();
    bool isPathCommissioned();
    bool isManagementServiceOn() const;
    // The Iface document of the device's interface link in the driver's cache tells; true
    // without one.
    bool isIfaceNetWithLon() const;
    bool isIfaceNotLonUsb() const;
    // The address of the device's "iface", "niface" or "host" link, the first with a cached
    // document; empty without.
    std::string getLinkIpAddress() const;

    // --- transactions ---
    // The channel's values; 512 ms and 3 retries without a LON channel.
    void getTransactionTimerAndRetries(int32_t& timer, int32_t& retries) const;
    // Takes the channel's timer and retry count again (when the channel is a LON one).
    void updateTransactionTimerAndRetries();
    int32_t getTxTimer() const { return _txTimer; }
    int32_t getRetries() const { return _retries; }

    // --- texts for log lines ---
    // The label, " type: " and the device type; empty without a label.
    std::string getLogName() const;
    std::string getLabel() const;

    // --- statuses ---
    // Logged at trace level, then Document::updateStatus.
    void setStatusFlag(const std::string& name, bool value);
    // The status equals the value; an absent status counts as false.
    bool hasStatus(const std::string& name, bool value) const;
    bool hasNoChannelTag() const;
    void setNoChannelTag(bool set);
    bool isDisabled() const;
    // In maintenance while any of the node-state, port, domain or configuration-server
    // statuses says so.
    void updateMaintenanceStatus();
    // "commandFailed" while one of the device's commands is in error.
    void updateCommandFailedStatus();
    // The transceiver names of the device's channel into "hardwareType" and
    // "hardwareSubType"; a router side passes it on to its other side.
    void checkTransceiverType(bool fromOtherSide);

    // --- validation (DriverDeviceValidation.cpp), run on creation and update ---
    void validatePort();
    void validateHandle();
    void validateInterface();
    void validateNeuronID();
    void validateReplacementId();
    void validateProgId();
    void validateSubnet();
    void validateSubnetNode();
    // The bindings other devices hold towards this device: removed, or moved from the old
    // subnet and node to the device's new ones.
    void resetBindingForDestinations()
    {
        ++_recorded.bindingResets;
        DriverDeviceBinding::resetBindingForDestinations();
    }
    void changeBindingDestinations(int32_t oldSubnet, int32_t oldNode)
    {
        _recorded.bindingMoves.emplace_back(oldSubnet, oldNode);
        DriverDeviceBinding::changeBindingDestinations(oldSubnet, oldNode);
    }

    // Enabled, a valid Neuron ID, not being decommissioned, and no "commission",
    // "applicationState" or "reset" under way.
    bool isReadyForDpAccess() const;

    // --- commands ---
    // The named command exists in one of the states.
    bool isCommandInState(const std::string& name,
                          std::initializer_list<schema::fragment::Cmd::E_ProcessingState> states) const;
    // Requested, pending or in error.
    bool isCommandActive(const std::string& name) const;
    // Cancels whichever of "queryDomain", "fetchProgramId", "commission", "applicationState",
    // "applicationDownload" and "reset" the device has.
    void cancelPendingCommands();
    // "commission" and "applicationState" to request, where the device has them.
    void requestCommission();
    // A decommission for the device, posted without a command; nothing while the driver
    // does not manage the network.
    void sendDecommission();
    // "commission" and "applicationState" to request (made when missing), desired
    // "commission" and "online", or "decommission" and "offline".
    void setCommissionRequest(bool commission);
    // The host changed a command: a waiting "waitForServicePin" is looked at at once, every
    // other command on the next tick.
    void onCommand(driver::Command& command) override;
    // One command-retry tick: the queries, then the one long command whose turn it is.
    void onCommandTimer(driver::CmdTableWrapper& commands) override;
    // The handlers; each acts on its command in state request only and otherwise leaves it
    // for a later tick. Named run... where the command's name constant has the plain name.
    void runQueryStatus();
    void runQueryDomain();
    void runFetchProgramId();
    void runReset();
    void cmdUpdateCPs();
    void cmdReadCPs();
    void cmdReadDPs();
    void cmdSetConfigServer();
    void handleServicePin();
    void runCommission();
    void cmdSetApplicationState();
    void runApplicationDownload();
    // The image path below the resource directory that a host's image name names; empty,
    // with the error text, for an empty name or one that leads elsewhere.
    static std::string applicationImagePath(const std::string& resDir, const std::string& name, std::string& error);
    // The argument of the named command; null without command, fragment or argument.
    const std::string* getCommandArg(const std::string& command, const std::string& name) const;
    // The named command done, or in error with the text; made when missing.
    void setCommandDone(const std::string& name);
    void setCommandError(const std::string& name, const std::string& text);
    static const std::string str_applicationimage;  // "applicationimage"
    static const std::string str_configServerHostName; // "configServerHostName"

    // --- domain, router and interface ---
    // Domain entry 0 of the address (install) or an empty domain into the application the
    // device runs on; false without one.
    bool setInternalDomain(bool install);
    // Gives the router application the "routerMode" of the address.
    void setRouterType();
    // The network interface, and a router whose side is not known yet, let the driver decide
    // the router sides from the network interface outwards.
    void validateRouterSide();
    void setIfacePort(const std::string& port) { _ifacePort = port; }
    const std::string& getIfacePort() const { return _ifacePort; }

    // --- configuration server (addresses in host order, 0 for none) ---
    static const std::string statusCfgSrvProgress;     // "CfgSrvProgress"
    static const std::string statusCfgSrvUnconfigured; // "CfgSrvUnconfigured"
    static const std::string str_cfgServerPollIntervall; // "cfgServerPollIntervall", seconds
    static constexpr int32_t cfgSrvCheckStartMs = 1000;
    static constexpr int32_t cfgSrvCheckPollMs = 10000;
    static constexpr int32_t cfgSrvCheckPolls = 6;
    // Arms the check of the device's IP-852 channel against the server its address names;
    // "CfgSrvUnconfigured" without address or port. Nothing without an IP-852 channel.
    void startCheckConfigServer();
    // One step of the check: a new check, or a poll of the running one.
    void HandleCheckConfigServer();
    // The next check after "cfgServerPollIntervall" seconds, when it is set.
    void restartCfgServerPolling();
    void setCfgSrvOffline(bool offline);
    // A companion that names another server is pointed at the device's own address.
    void updateConfigServerAddress(uint32_t ownAddress);
    // "setConfigServer" to request with the address and port.
    void sendSetConfigServerCommand(uint32_t address, uint16_t port);
    // Stores the server, clears the time servers and checks the server again; true: the
    // server is taken, a command that gave it is done.
    bool applyNewCfgServerAddr(uint32_t address, uint16_t port);
    // Stores the server a configuration server reported for the device; 0 and 0 disable it.
    void setNewCfgServerAddr(uint32_t address, uint16_t port);
    // The IP-852 channel of the device's application (a RouterLtIp's router application);
    // null without.
    lonstack::LtIpLogicalChannel* getIpChannel() const;
    // The address's "ipAuthKey" (32 hexadecimal digits) into the IP-852 channel; without the
    // key authentication goes off. False when a malformed key was refused: nothing changed.
    bool setIpAuthentication();
    // The channel's authentication back into "ipAuthKey"; removed while it is off.
    void getIpAuthentication();
    base::Timer& getCfgSrvCheckTimer() { return _cfgSrvCheckTimer; }
    int32_t getCfgSrvCheckCount() const { return _cfgSrvCheckCount; }
    lon_ltip_config_server::CfgSrvDriverDevice* getCfgSrvDevice() const { return _cfgSrvDevice.get(); }
    void setCfgSrvDevice(std::unique_ptr<lon_ltip_config_server::CfgSrvDriverDevice> device);
    // A configuration server by type, an IP-852 member by address (not "disabled"), or a
    // device that names the server of its channel's enabled scanner.
    bool isConfigServerObject() const;
    // Makes the companion for a configuration-server object, removes it from any other.
    void checkConfigServerObject();
    void deleteCfgSrvDriverDevice();
    // The configuration server removes the server keys a router no longer reports.
    using DriverDeviceAddress::removeAddressValue;

    // --- time servers (host-order addresses, 0 for none) ---
    // Stores the servers the device reports, then checks them against the driver's.
    void setSntpServers(uint32_t address1, uint16_t port1, uint32_t address2, uint16_t port2);
    // For an IP-852 router: "sntpServerConfigNotSynced" when its servers differ from these.
    void checkSntpServerConfig(uint32_t address1, uint16_t port1, uint32_t address2, uint16_t port2);
    bool isSntpConfigEqual(uint32_t address1, uint16_t port1, uint32_t address2, uint16_t port2) const;

    // --- state ---
    // The LON node state as statuses; with goOnline the device goes online.
    void setStatus(int32_t state, bool goOnline);
    // Reads the router type of a router device from the device.
    void checkExternalRouterType();
    // Set while the device waits for its delayed start: from startDelayed until the start
    // timer fires.
    bool isStartPending() const { return _startPending; }
    void setStartPending(bool pending) { _startPending = pending; }
    // Stops the device and starts it again after ms; nothing without an interface. False
    // when the timer was not armed.
    bool startDelayed(int32_t ms);
    base::Timer& getStartTimer() { return _startTimer; }
    // On a native interface the device opens the driver's channel of it and holds it; the
    // network interface starts its host node on it.
    void start();
    // Releases the channel (the network interface's host node first); true when that
    // release deleted it.
    bool stop();
    // Both sides of a router: their applications and channels; false without a router
    // application.
    bool stopRouter();
    bool canTryGoOnline() const override;
    void tryGoOnline() override;
    void setDefaultChannel() override;
    void onChannelChanged() override;
    void onAppliedRequestedTemplate() override;
    // Without the run-time fields, which do not make a configuration differ.
    void stripCfgForCompare(schema::Object& copy) override;
    // The three files the stack keeps for the device handle, below the driver's database.
    std::vector<std::string> getPersistenceFiles() const;

    // --- the network interface on the bus (DriverDeviceNi.cpp) ---
    // On a native, IP-70 or IP-852 interface: the channel, the Neuron ID with the stack, the
    // host node and the device online. A channel that does not start is released and tried
    // again after 5 s.
    void startNI();
    // The stack's IP-852 files of a device that is not started on an IP network go.
    void checkIPLtConfig(bool isEthernet);
    // The IP keys of the address go when the device is not reached over IP; else
    // "ipAddress" and "hostName" take the address.
    void setDefaultIPProperties(bool useIp, uint32_t address);
    // The remote interface on its channel; it keeps the channel until it stops.
    void startRNI();
    void startLSPA();
    // The remote interface's defaults of ports, key and lookup service.
    void setRniDefaults();
    // The "iface" link of the device, else of its channel; empty without.
    std::string getIfaceLink() const;
    // The application online or offline with the start, and the device's "disabled".
    void setRunState(bool started);
    // The type without its first four segments ("/~/type/dev/LON/...").
    std::string getDeviceTypeSubPath() const;

    // --- bus reads (DriverDeviceBus.cpp); each takes the stack lock for its request ---
    // Where requests for this device go: the near side, with farSide, for a router's far
    // side; else the device itself. Null when a far side has no near side.
    DriverDevice* getAddressedDevice(bool& farSide);
    // Whole seconds of the channel's "offlineDelay"; 0 without it.
    int32_t getMinResponseTime() const;
    // Retries (and above 15 retries a longer timer) so that the transaction lasts the minimum
    // response time, at most 10 s.
    static void adjustTimerToResponseTime(int32_t& timer, int32_t& retries, int32_t minResponseTime);
    // The entry of the index the configuration names: from the device's own application, or
    // over the bus (a router's far side through its near side).
    bool queryDomain(lonstack::LtDomainConfiguration& domain);
    // From the device's own application, or over the bus; the device goes online or offline
    // with the answer.
    bool readProgramId(base::ProgId& out);
    // Asks the device; its node state and firmware version with the answer. Without one, a
    // device asked to go online goes offline.
    void checkExternalStatus(bool goOnline);
    // A device without an interface is asked through its "queryStatus" command; one with an
    // interface reads its own application.
    void checkStatus();
    // Domain entry 0 as the device has it becomes the address's; the network interface's
    // domain becomes the driver's. Nothing while the driver manages the network, but for an RNI.
    void checkDomain();
    void checkStatusAndDomain();
    // The application's own Neuron ID, when valid and different, becomes the meta "uniqueId".
    void checkNeuronId();
    // The transceiver's communication parameters on the application's channel.
    void setTransceiverType(const std::string& name);
    // Tells the device that an external manager configures it (its network-configuration
    // variable to 1); the value is reported as received only when the update went out.
    bool setConfigSourceExternal();
    // "commission" and "applicationState" again when the node state no longer matches
    // what they asked for.
    void requestDesiredCommands();
    // The named command has a state part in that processing state.
    static bool isCommandState(const driver::CommandTable& table, const std::string& name,
                               schema::fragment::Cmd::E_ProcessingState state);
    // The media and transceiver names of the transceiver id into "hardwareType" and
    // "hardwareSubType".
    void setTransceiverNames(int32_t xcvrId);
    void checkInternalStatus();
    // A template from the interface file of the program id, or the virtual block; statuses
    // "ifComplete" and "noTemplate". False when none was found.
    bool loadTemplate();
    // The device's identity into a template that is to become its configuration; an
    // "UseExtendedCommandSet" the template's address holds stays.
    void inheritPropertiesToTemplate(schema::Object& templateCfg) const override;

    // --- templates and the replaced object (DriverDeviceTemplate.cpp) ---
    // The older object's Neuron ID, handle, router link and offline and disabled statuses
    // stay; a new Neuron ID from the host waits as "replacementId".
    void inheritProperties(const schema::Object& previous) override;
    using driver::Device::addToScannerExisting;
    // Not for a configuration server.
    void addToScannerExisting() override;
    // The device stops while the host looks for its template; routers and remote
    // interfaces run on.
    void onRequestTemplate() override;
    void onRequestTypeForProgId() override;
    // The generic type of the driver and no blocks; routers and remote interfaces keep theirs.
    void onNoTemplateFound() override;

    // --- the device run inside the driver (DriverDeviceInternal.cpp) ---
    // Every data point registered with the host device, then written with its configured
    // value or read.
    void initDps();
    // A host device from the interface file on the device's native, IP-852 or IP-70
    // channel. A start that fails gives its channel back and is tried again after 5 s.
    void startInternal();
    // Back to the driver's shared table; true when that deleted the channel.
    bool closeLtChannel(lonstack::LtLtLogicalChannel* channel);

    // --- routers (DriverDeviceRouter.cpp) ---
    // The LonTalk side starts the pair: its channel, the far side's IP-852 channel and two
    // partnered router applications.
    void startRouter();
    // The forwarding tables of the router application into the "routerTableConfig" data points.
    void checkRouterTables();
    // The maps of both sides' "routerTableConfig" blocks; nothing unless all three are given.
    static void initRoutingTables(RoutingMaps* maps, const DriverDevice* near, const DriverDevice* far);
    // Sets the bits the data point's array names in the 32-byte map; numbers from 256 on
    // are ignored.
    static void initRoutingTable(uint8_t* map, const driver::Dp* dp);
    // The same from a value (an array of numbers; anything else sets no bit).
    static void initRoutingTable(uint8_t* map, const json::Value& value);

    // --- bus work that later parts complete ---
    // A status query only: after a failed data-point transfer the device is asked, not
    // reset. The device goes online or offline with the answer.
    bool queryOnlineStatus();
    // direction 0 reads, 1 writes the region of the file.
    bool requestFileTransfer(int32_t direction, int32_t fileIndex, int32_t offset, int32_t length);
    const RecordedCalls& getRecordedCalls() const { return _recorded; }

    // --- files ---
    // The context of the file index; with create a new one is made when none exists.
    // Null for a negative index or when there is none.
    FileTransferContext* findFileTransfer(int32_t fileIndex, bool create = false);
    // Network variables of the device's interface that file transfers and the internal
    // device look for by type; -1 when the interface has none.
    enum SpecialNv {
        nvFileRequest,
        nvFileStatus,
        nvFilePosition,
        nvAddress,
        nvObjectRequest,
        nvObjectStatus,
        nvNetworkConfig,
        specialNvCount
    };
    int32_t getSpecialNv(SpecialNv which) const { return _specialNv[which]; }
    bool isInterfaceFileRead() const { return _interfaceFileRead; }
    // Reads the interface file once: its files become transfer contexts, its data points
    // fill the special variables. True in every case, also without a file.
    bool readInterfaceFile();
    // A transfer of the file ended; reports its data points' values or write results.
    // False without a context of that index.
    bool EndFileTransferLMFile(int32_t fileIndex, bool success, bool write,
                               const FileTransferContext::RangeList& ranges, const base::Buffer& data);
    // The transfer timer of one of the device's files ran out: its pending ranges go to the
    // transfer engine, or are answered from the file's bytes for a device the driver runs.
    // False when the timer is no file's.
    bool onFileTransferTimer(base::Timer& timer);

    void onServiceCommand(driver::Command& command) override;
    // The service commands, as the host names them ("queryStatus", "queryDomain" and "wink"
    // are those of the state commands).
    static const std::string svcServicePin;         // "servicePin"
    static const std::string svcSetTransceiverType; // "setTransceiverType"
    static const std::string svcGetStatistic;       // "getStatistic"
    static const std::string svcClearStatistic;     // "clearStatistic"
    static const std::string svcDiagnose;           // "diagnose"
    static const std::string svcClearStatus;        // "clearStatus"
    static const std::string svcStartDevice;        // "startDevice"
    static const std::string svcGetNvTable;         // "getNvTable"
    static const std::string svcGetAddressTable;    // "getAddressTable"
    static const std::string svcGetBindings;        // "getBindings"
    // A changed interface, network interface or host restarts the device (a router side's
    // other side for RouterLtIp and RouterIp70); one that vanished stops it.
    void onRelatedObjectUpdate(const std::string& linkPath, const std::string& linkType,
                               const base::JsonSchema& document) override;
    void onRelatedObjectDelete(const std::string& linkPath, const std::string& linkType) override;
    void onRelatedIfaceUpdate(const schema::Iface& iface);
    void onRelatedNifaceUpdate(const schema::Niface& niface);
    void onRelatedHostUpdate(const schema::Host& host);
    // The network interface goes on the bus a second after its document was created.
    void onCreate() override;
    void onUpdate() override;
    void onTimer(base::Timer& timer) override;
    // A device that goes gives back its channel.
    void onDelete() override;

private:
    // Where a request for this device goes and with what timing.
    struct BusTarget {
        lonstack::LtUniqueId id;
        bool farSide = false;
        int32_t timer = 0;
        int32_t retries = 0;
    };
    // The addressed device's Neuron ID with its timer and retries, stretched (unless not) to
    // this device's or the addressed device's minimum response time; false without a valid
    // Neuron ID there.
    bool addressedTarget(BusTarget& target, bool ownResponseTime, bool stretch = true);
    // The service commands' handlers (DriverDeviceService.cpp): each sets the command's
    // state and result.
    void servicePin(driver::Command& command);
    void serviceSetTransceiverType(driver::Command& command);
    // clear: the link's counters are cleared first.
    void getStatistic(driver::Command& command, bool clear);
    void clearStatistic(driver::Command& command) { getStatistic(command, true); }
    void serviceQueryStatus(driver::Command& command);
    void clearStatus(driver::Command& command);
    void startDevice(driver::Command& command);
    void serviceQueryDomain(driver::Command& command);
    void wink(driver::Command& command);
    void getNvTable(driver::Command& command);
    void getAddressTable(driver::Command& command);
    void getBindings(driver::Command& command);
    // Domain entry 0 as the device reads it into the address, while nobody manages the network.
    void takeDomainAfterStatus();
    // The router pair once the native channel has started; false when it did not start
    // (retry: try again after 5 s).
    bool startRouterPair(DriverDevice& far, lonstack::LtLogicalChannel& native, bool isEthernet,
                         const std::string& name, const std::string& farName, uint32_t farAddress, bool& retry);
    // The channels a router start opened that no router application holds.
    void releaseRouterChannels();
    // The rules of creation and update, in their order.
    void runValidations();
    // onCreate's and onUpdate's delayed start: a RouterLtIp starts its far side.
    void startDelayedAfterChange(const char* hook);
    // A channel's timer and retries, when the device's channel is a LON one.
    void takeChannelTiming() { updateTransactionTimerAndRetries(); }
    // The template of a new device: the file its "/~/" type names below the resource folder,
    // else the interface file of its program id, else the virtual block. False when none was
    // found.
    bool loadTemplateOnCreate();
    // Guard of both loaders: false, with "ifComplete" set where it applies, when no template
    // may be loaded now.
    bool mayLoadTemplate();
    // A found template becomes the configuration; without one the virtual block is added.
    void applyTemplate(std::unique_ptr<schema::Device> found);
    // The interface resolved anew: empty stops the target, another one than the started
    // restarts it after a second. kind and what name the document and what it changed.
    void followInterface(const char* handler, const char* kind, const char* what, DriverDevice* target);
    // The data point of type "SNVT_config_src" or "SCPTnwrkCnfg" with an NV index.
    DriverDp* findNetworkConfigDp() const;
    void requestCommand(const std::string& name);
    // A handle and a Neuron ID for the network interface's node, when it has none yet.
    bool ensureNiIdentity();
    // A start's IP-852 channel on the interface's address and "ipPort", built when port,
    // Neuron ID and address are usable (the device stopped first); null otherwise.
    lonstack::LtLogicalChannel* openIpStartChannel(const char* routine, const std::string& name, uint32_t& address);
    // A channel a failed start opened or built: the driver's reference dropped, an own one deleted.
    void releaseStartChannel(lonstack::LtLogicalChannel* channel);
    // Logs the start error of the routine's channel (none: 1); a channel that did not start
    // is given back and the start tried again after 5 s. True when it started.
    bool startChannelReady(const char* routine, lonstack::LtLogicalChannel* channel);
    // An application that did not register: "portConflict" for an index in use, and its
    // channel given back.
    void refuseStartApplication(lonstack::LtErrorType registration, lonstack::LtLogicalChannel* channel);
    // The info lines of a start: the heading, label, IP-852 address and port, interface and
    // Neuron ID.
    void logStartParameters(const char* heading, bool ip852, uint32_t address, const std::string& name,
                            const NeuronId& id) const;
    // Stops the device (and its pending start) while a template is looked for; true at once
    // for routers and remote interfaces.
    bool stopForTemplate(const char* hook);
    // The interface file of the program id, else the file the type names below the
    // resource directory; empty without.
    std::string findInterfaceFileForStart() const;
    // Sets the state command to request with the desired text, made when missing.
    void requestStateCommand(const std::string& name, const std::string& desired);
    // Sets the command to request with these arguments, made when missing.
    void requestCommandWith(const std::string& name,
                            std::initializer_list<std::pair<const std::string*, std::string>> args);
    // "configServerPort" when it is a port; 0 otherwise.
    uint16_t getConfigServerPort() const;
    // The command is in request, the Neuron ID valid and, for a device on the bus, the path
    // to it commissioned.
    bool isCommandReady(const std::string& name);
    // Reads the configuration properties as a poll does; the line names each.
    void readCpValues(const std::string& command, const char* line);

    bool _startPending = false;
    // Set in onDelete: the stop then shows no run state.
    bool _deleting = false;
    base::Timer _startTimer;
    // Declared before the applications: a channel goes after the stacks on it.
    std::unique_ptr<lonstack::LtLogicalChannel> _ownChannel;
    std::unique_ptr<lonstack::LtDeviceStack> _routerApp;
    std::unique_ptr<lonstack::LtDeviceStack> _internalApp;
    std::unique_ptr<lonstack::LtLogicalChannel> _ipChannel;
    RecordedCalls _recorded;
    lonstack::LtLtLogicalChannel* _ltChannel = nullptr;
    std::string _startedInterface;
    int32_t _txTimer = defaultTxTimer;
    int32_t _retries = defaultRetries;
    std::string _ifacePort;
    std::unique_ptr<lon_ltip_config_server::CfgSrvDriverDevice> _cfgSrvDevice;
    base::Timer _cfgSrvCheckTimer;
    // Polls left of the running configuration-server check; 0 while none runs.
    int32_t _cfgSrvCheckCount = 0;
    // A deque: contexts hold running timers and are found by pointer, so they never move.
    std::deque<FileTransferContext> _fileTransfers;
    std::array<int32_t, specialNvCount> _specialNv{{-1, -1, -1, -1, -1, -1, -1}};
    bool _interfaceFileRead = false;
};

} // namespace lon_driver
} // namespace kest
