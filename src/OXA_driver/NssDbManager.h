#pragma once

#include "OXA_driver/NssDbManagerInterface.h"
#include "platform/nss/NssObjectModel.h"
#include "platform/nss/NssPlatform.h"

#include <memory>
#include <set>
#include <string>

namespace kest {
namespace lon_driver {

// The reader of the NSS network database: starts the object server and its device-resource
// catalog, then walks networks, channels, devices, routers and subsystems and hands each to
// the callback registered for it. Used from the LON driver task's thread only.
class NssDbManager : public NssDbManagerInterface {
public:
    // The reader of this process, made on the first call over the platform's stand-in; every
    // call makes context the callbacks' context.
    static NssDbManager* getInstance(void* context);
    // The folder of the database file (the driver's database directory), for a process whose
    // NSS_DATABASE names none. Takes effect before the first init.
    static void setDatabaseFolder(const std::string& dbDir);

    // Over the given platform, or the process's one.
    explicit NssDbManager(nss::NssPlatform* platform = nullptr);
    ~NssDbManager() override;
    NssDbManager(const NssDbManager&) = delete;
    NssDbManager& operator=(const NssDbManager&) = delete;

    // Subsystems nested deeper than this are not walked.
    static constexpr int MAX_SUBSYSTEM_DEPTH = 32;

    void demo() override;
    int getSubsystems(const char* networkName, json::Value::Array& list) override;
    int getResourceFiles(json::Value::Array& list) override;
    int init() override;
    int getNetworks(const char* networkName) override;
    NetworkCallback setNetworkCallback(NetworkCallback callback) override;
    ChannelCallback setChannelCallback(ChannelCallback callback) override;
    DeviceCallback setDeviceCallback(DeviceCallback callback) override;
    RouterCallback setRouterCallback(RouterCallback callback) override;
    UpdateSubsystemCallback setUpdateSubsystemCallback(UpdateSubsystemCallback callback) override;

    void setCallbackContext(void* context) { _context = context; }
    bool isInitialised() const { return _initialised; }
    // Why the last getNetworks or getSubsystems failed ("COM exception: 80004005"); empty when
    // it did not.
    const std::string& lastError() const { return _lastError; }

    // The registry's "LonWorks Path"; false and an empty text when it cannot be read.
    bool getLonWorksPath(std::string& path);

    // The walk of one opened network: its channels with their devices and routers, then the
    // resource files of the program ids met.
    void getNetwork(nss::INssNetwork& network, int networkId, const std::string& domainId);
    // The subsystem tree of one opened network, each member handed to the update-subsystem
    // callback with its subsystem's path.
    void updateSubsystems(nss::INssNetwork& network);
    void updateSubsystem(nss::INssSubsystem& subsystem, const std::string& path, int index, int depth = 1);
    // The listing of one opened network, and of the subsystems nested in one subsystem.
    void getSubsystems(nss::INssNetwork& network, json::Value::Array& list);
    void getSubsystem(nss::INssSubsystem& subsystem, const std::string& entry, json::Value::Array& list,
                      int depth = 1);
    // The trace listing of one subsystem's devices and nested subsystems.
    void showSubsystem(nss::INssSubsystem& subsystem, int depth);
    // Adds the catalog's files of a program id in one scope; 0 when it had one, else -1.
    int getResFilesForProgId(const std::string& programId, long scope, std::set<std::string>& files);

    // Major 3 with minor 20 or more, or a later major: "3.20", "4.0", "3..25".
    static bool isTurboVersion(const std::string& version);
    // The driver's router mode of an NSS router class: -1 for none.
    static int routerModeOf(int routerClass);

private:
    nss::NssPlatform& platform();
    // The object server with its networks; false when its class cannot be found.
    bool startObjectServer();
    void useGatewayLocale(nss::INssObjectServer& server);
    void loadCatalog();
    void walkNetwork(int32_t index, const char* networkName);
    void walkChannel(nss::INssChannel& channel, int32_t position, int networkId, const std::string& domainId,
                     std::set<std::string>& programIds);
    void updateChildren(const std::shared_ptr<nss::INssSubsystems>& children, const std::string& path, int depth);
    void demoNetwork(int32_t index);
    // How one level of a subsystem walk logs and what it leaves out.
    struct SubsystemLevel {
        const char* operation;
        bool top;            // ALL and Discovered are left out, names are quoted
        bool countWhenEmpty; // the count line also for none
        std::string indent;
    };
    // Each entry of the collection with its position and name.
    template <class Visit>
    void eachSubsystem(const std::shared_ptr<nss::INssSubsystems>& collection, const SubsystemLevel& level,
                       Visit&& visit);
    // False, with one error line, when the subsystem is too deep or was met before in this
    // walk; otherwise it counts as met.
    bool enterSubsystem(nss::INssSubsystem& subsystem, const std::string& name, int depth, const char* operation);
    // Runs one network's part of a walk; a failure is logged (with "Internal error (...)"
    // around it when internal) and kept as the last error.
    template <class Walk>
    bool guarded(const char* operation, bool internal, Walk&& walk);
    void walkRouter(nss::INssRouter& router, int32_t position, int16_t channelHandle, int channelId,
                    const std::string& domainId, std::set<std::string>& programIds);

    nss::NssPlatform* _platform;
    bool _initialised = false;
    std::shared_ptr<nss::INssObjectServer> _objectServer;
    std::shared_ptr<nss::INssNetworks> _networks;
    NetworkCallback _networkCallback = nullptr;
    ChannelCallback _channelCallback = nullptr;
    DeviceCallback _deviceCallback = nullptr;
    RouterCallback _routerCallback = nullptr;
    UpdateSubsystemCallback _updateSubsystemCallback = nullptr;
    void* _context = nullptr;
    // The network interfaces of the network being walked.
    std::set<int> _interfaceHandles;
    std::shared_ptr<nss::INssCatalog> _catalog;
    bool _catalogOpen = false;
    int _catalogHandle = 0;
    std::string _catalogFolder;
    std::set<std::string> _resourceFiles;
    // The subsystems the current walk has entered.
    std::set<const void*> _visitedSubsystems;
    std::string _lastError;
};

} // namespace lon_driver
} // namespace kest
