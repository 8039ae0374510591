#pragma once

// The network database that feeds the stand-in of the object server: what the platform
// answers, the states of the object server and the catalog, the networks with everything
// below them, and the faults to inject. Read from a JSON file (NssDatabaseReader) or built in
// code with the with... members, which take UTF-8 and return the object for chaining.
//
// A collection that is left empty is an empty collection; one reset to nothing is absent,
// which the reader meets as a null object.

#include "platform/nss/NssObjectModel.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nss {

// UTF-8 to the object server's UTF-16.
NssText nssText(const std::string& utf8);

struct NssDeviceTemplate {
    NssText first;
    NssText second;
};

struct NssDevice {
    NssText name;
    int32_t handle = 0;
    int16_t node = 0;
    int16_t subnet = 0;
    NssText neuronId;
    NssText programId;
    std::optional<NssDeviceTemplate> deviceTemplate;
    NssText location;
    NssText description;
    NssText authenticationKey;

    NssDevice() = default;
    NssDevice(const std::string& deviceName, int32_t deviceHandle);
    NssDevice& withAddress(int16_t deviceSubnet, int16_t deviceNode);
    NssDevice& withNeuronId(const std::string& text);
    NssDevice& withProgramId(const std::string& text);
    NssDevice& withTemplate(const std::string& firstText, const std::string& secondText);
    NssDevice& withLocation(const std::string& text);
    NssDevice& withDescription(const std::string& text);
    NssDevice& withKey(const std::string& text);
};

struct NssRouterSide {
    int16_t channel = 0; // the handle of the channel the side is on
    int16_t node = 0;
    int16_t subnet = 0;
    NssText neuronId;
    NssText programId;

    NssRouterSide() = default;
    NssRouterSide(int16_t channelHandle, const std::string& sideNeuronId, const std::string& sideProgramId);
    NssRouterSide& withAddress(int16_t sideSubnet, int16_t sideNode);
};

struct NssRouter {
    NssText name;
    int16_t handle = 0;
    int16_t routerClass = 0;
    NssText location;
    NssText description;
    NssText authenticationKey;
    std::optional<NssRouterSide> first;  // position 13
    std::optional<NssRouterSide> second; // position 12

    NssRouter() = default;
    NssRouter(const std::string& routerName, int16_t routerHandle);
    NssRouter& withClass(int16_t value);
    NssRouter& withSides(const NssRouterSide& firstSide, const NssRouterSide& secondSide);
    NssRouter& withLocation(const std::string& text);
    NssRouter& withDescription(const std::string& text);
    NssRouter& withKey(const std::string& text);
};

struct NssChannel {
    NssText name;
    int16_t transceiverId = 0;
    int16_t handle = 0;
    std::optional<std::vector<NssDevice>> devices = std::vector<NssDevice>();
    std::optional<std::vector<NssRouter>> routers = std::vector<NssRouter>();

    NssChannel() = default;
    NssChannel(const std::string& channelName, int16_t transceiver, int16_t channelHandle);
    NssChannel& withDevice(const NssDevice& device);
    NssChannel& withRouter(const NssRouter& router);
};

struct NssSubsystem {
    NssText name;
    // Members by name and handle; their other fields are not read.
    std::optional<std::vector<NssDevice>> appDevices = std::vector<NssDevice>();
    std::optional<std::vector<NssRouter>> routers = std::vector<NssRouter>();
    std::optional<std::vector<NssSubsystem>> subsystems = std::vector<NssSubsystem>();
    // When not empty, this entry is the subsystem of the same system at these names from the
    // top, joined by "/" (so that a database can hold one subsystem in two places, or a cycle).
    std::string sameAs;

    NssSubsystem() = default;
    explicit NssSubsystem(const std::string& subsystemName);
    // An entry that is the subsystem at the path.
    static NssSubsystem reference(const std::string& path);
    NssSubsystem& withDevice(const std::string& deviceName, int32_t deviceHandle);
    NssSubsystem& withRouter(const std::string& routerName, int16_t routerHandle);
    NssSubsystem& withSubsystem(const NssSubsystem& child);
};

struct NssSystem {
    NssText domainId;
    std::optional<std::vector<NssSubsystem>> subsystems = std::vector<NssSubsystem>();

    NssSystem() = default;
    explicit NssSystem(const std::string& domain);
    NssSystem& withSubsystem(const NssSubsystem& subsystem);
};

struct NssNiDevice {
    int32_t deviceHandle = 0;
    // An entry of another kind, which the reader skips.
    bool otherKind = false;
};

struct NssNetwork {
    NssText name;
    NssText description;
    NssText databasePath;
    int16_t openState = 0;
    int32_t handle = 0;
    std::optional<std::vector<NssSystem>> systems = std::vector<NssSystem>();
    std::optional<std::vector<NssNiDevice>> niDevices = std::vector<NssNiDevice>();
    std::optional<std::vector<NssChannel>> channels = std::vector<NssChannel>();

    NssNetwork() = default;
    explicit NssNetwork(const std::string& networkName);
    // The first system with its domain id.
    NssNetwork& withDomain(const std::string& domain, int32_t networkHandle);
    NssNetwork& withSubsystem(const NssSubsystem& subsystem);
    NssNetwork& withNiDevice(int32_t deviceHandle);
    NssNetwork& withChannel(const NssChannel& channel);
};

struct NssLocale {
    NssText name;
    std::map<int, NssValue> settings; // by read position
};

struct NssObjectServerState {
    bool alreadyOpen = false;
    bool opens = true;
    bool offersNetworks = true;
    NssText version;
    std::optional<std::vector<NssLocale>> locales = std::vector<NssLocale>();
};

struct NssResourceFile {
    NssText programId;
    int32_t scope = 0;
    int32_t index = 0;
    NssText name;
};

struct NssCatalogState {
    bool present = true;
    // When not empty, opening another folder fails.
    NssText expectFolder;
    int32_t openResult = 0;
    int32_t handle = 1;
    std::vector<NssResourceFile> files;
};

struct NssPlatformState {
    bool lcaRegistered = true;
    // Running the registration program registers the object server's class.
    bool registrationFixes = false;
    // "HKLM\SOFTWARE\LonWorks" -> value name -> text.
    std::map<std::string, std::map<std::string, std::string>> registry;
};

// A call that fails: the operation path (see NssStandIn.h), the code, and when call is not 0
// only the call-th matching call.
struct NssFault {
    std::string at;
    uint32_t code = 0;
    int call = 0;
};

struct NssDatabase {
    NssPlatformState platform;
    NssObjectServerState objectServer;
    NssCatalogState catalog;
    std::vector<NssNetwork> networks;
    std::vector<NssFault> faults;

    // A machine without network services: nothing registered, no catalog, an empty registry.
    static NssDatabase notInstalled();

    NssDatabase& withLonWorksPath(const std::string& path);
    NssDatabase& withNetwork(const NssNetwork& network);
    NssDatabase& withFault(const std::string& at, uint32_t code, int call = 0);
};

} // namespace nss
