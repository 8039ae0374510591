/*
 * Walks the networks of an NSS object server and hands what it finds to the registered callbacks.
 * Networks come before their channels, and channels before their devices and routers, because the
 * number one callback returns is stored in the records for the next. init has to succeed before a
 * walk; it starts the server and tries to open the resource file catalog. Each network is walked
 * inside guarded, so a failure is kept in _lastError and ends that network only. The subsystem
 * walks share _visitedSubsystems and a depth limit against endless recursion.
 */
#include "OXA_driver/NssDbManager.h"

#include "OXA_driver/NssString.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/SourceLog.h"
#include "platform/nss/NssComError.h"
#include "platform/nss/NssStandIn.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <exception>

namespace kest {
namespace lon_driver {

namespace {

using base::Logger;
using nss::NssComError;

constexpr const char* kObjectServerClass = "{104B7F00-06EE-11CF-9AE0-0020AFD34749}";
constexpr const char* kCatalogClass = "{1CB4B4CB-EC74-11CF-8CC7-444553540000}";
constexpr const char* kCatalogInterface = "{1CB4B4C7-EC74-11CF-8CC7-444553540000}";
constexpr int kShowNormal = 1;
constexpr uint32_t kRegistrationWaitMs = 2000;
constexpr size_t kRegistryBufferBytes = 260;
// The model locale's settings, by read position, in the order they are copied.
constexpr int kLocaleCopyOrder[] = {40, 32, 34, 12, 14, 44, 46, 42, 36, 38, 16, 18, 8, 10, 28, 30, 20, 22, 24, 26};
const char16_t* const kGatewayLocale = u"GW_LOCALES";

// "<thread>[file:line][operation]" before the text; the caller has checked the level.
void logLine(Logger::Level level, int line, const char* operation, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

void logLine(Logger::Level level, int line, const char* operation, const char* format, ...)
{
    const std::string function = std::string("kest::lon_driver::NssDbManager::") + operation;
    va_list arguments;
    va_start(arguments, format);
    base::SourceLog::atV(level, "NssDbManager.cpp", line, function.c_str(), format, arguments);
    va_end(arguments);
}

// The level is tested before the arguments are evaluated, so building a text for the log costs
// nothing when the level is off. The do-while makes the macro one statement, which lets it stand
// before an else without braces, as in guarded.
#define NSS_LOG(LEVEL, OPERATION, ...)                                                                                 \
    do {                                                                                                               \
        if (Logger::_logLevel >= Logger::LEVEL) logLine(Logger::LEVEL, __LINE__, OPERATION, __VA_ARGS__);             \
    } while (0)

// An object the walk must use: absent, it fails as a null pointer does.
template <class T>
T& need(const std::shared_ptr<T>& object)
{
    // Throwing the COM error type lets guarded report a missing object in the same form as a
    // failed COM call.
    if (!object) throw NssComError(nss::kErrPointer);
    return *object;
}

std::string narrow(const std::u16string& text) { return NssString::toNarrow(text); }

// A token read as a decimal number up to its first non-digit; large ones saturate.
int leadingNumber(const std::string& token)
{
    // "20b1" gives 20 and "x" gives 0. With the cap applied at each digit, the sum never passes
    // 10000009, so it cannot overflow.
    long value = 0;
    for (const char c : token) {
        if (c < '0' || c > '9') break;
        value = std::min(value * 10 + (c - '0'), 1000000L);
    }
    return static_cast<int>(value);
}

// Reads what names a network, each at the level; its name.
std::string describeNetwork(nss::INssNetwork& network, int32_t index, Logger::Level level, const char* operation)
{
    // The properties are read whether or not the level is on, so a network that cannot give one of
    // them fails the same way at every log level.
    const bool on = Logger::_logLevel >= level;
    std::string name = narrow(network.name());
    if (on) logLine(level, __LINE__, operation, "Network %d: '%s'\n", index, name.c_str());
    const std::string description = narrow(network.description());
    if (on) logLine(level, __LINE__, operation, "Description: '%s'\n", description.c_str());
    const std::string databasePath = narrow(network.databasePath());
    if (on) logLine(level, __LINE__, operation, "Database path: '%s'\n", databasePath.c_str());
    const int16_t openState = network.openState();
    if (on) logLine(level, __LINE__, operation, "Database is '%s'\n", openState == 1 ? "open" : "close");
    return name;
}

} // namespace

NssDbManager* NssDbManager::getInstance(void* context)
{
    // Made on the first call and never deleted, so its COM objects are not released during static
    // destruction. The context is set at every call, not only the first, so the last caller's
    // context is the one in force.
    static NssDbManager* const instance = [] {
        auto* made = new NssDbManager();
        NSS_LOG(INFO, "getInstance", "Enter\n");
        return made;
    }();
    instance->setCallbackContext(context);
    return instance;
}

void NssDbManager::setDatabaseFolder(const std::string& dbDir) { nss::setDefaultDatabaseFolder(dbDir); }

NssDbManager::NssDbManager(nss::NssPlatform* platform) : _platform(platform) {}

NssDbManager::~NssDbManager() = default;

nss::NssPlatform& NssDbManager::platform() { return _platform != nullptr ? *_platform : nss::defaultPlatform(); }

// Can be called again until it succeeds: INIT_ALREADY changes nothing, INIT_DONE means that
// networks can be walked, and INIT_FAILED leaves the members empty for the next attempt.
// Exceptions from the start-up are caught and logged, so the caller has to look at the result.
int NssDbManager::init()
{
    NSS_LOG(INFO, "init", "Enter\n");
    if (_initialised) return INIT_ALREADY;
    bool serverStarted = false;
    try {
        platform().enterApartment();
        NSS_LOG(INFO, "init", "Loading NSS object server...\n");
        serverStarted = startObjectServer();
        // serverStarted is already set at this point, so a catalog that fails, even by an
        // exception, does not turn a working server into a failed init. The catalog only supplies
        // the names of resource files.
        if (serverStarted) loadCatalog();
    } catch (const NssComError&) {
        NSS_LOG(ERROR, "init", ">COM failure while initialize\n");
    } catch (...) {
        NSS_LOG(ERROR, "init", "Nss failed to initialize\n");
    }
    // Counted as initialised only with something to walk, so that the next import tries again
    // after a start-up that failed.
    _initialised = serverStarted && _objectServer && _networks;
    if (_initialised) return INIT_DONE;
    _objectServer.reset();
    _networks.reset();
    _catalog.reset();
    _catalogOpen = false;
    _catalogHandle = 0;
    return INIT_FAILED;
}

// Looks for the class, registers the control only if that fails, and looks again: the second
// lookup decides, not the outcome of the registration program. A server that does not open or
// offers no networks is logged and still gives true; init then judges by _networks.
bool NssDbManager::startObjectServer()
{
    nss::NssPlatform& p = platform();
    uint32_t found = p.getClassObject(kObjectServerClass);
    if (found != nss::kOk) {
        NSS_LOG(ERROR, "init", "LCA not found. Ret = %x\n", found);
        std::string path;
        if (!getLonWorksPath(path)) NSS_LOG(ERROR, "init", "Cannot get lonworks path from registry\n");
        // The platform waits for the registration to end; whether it started changes nothing here.
        p.runProgram("regsvr32.exe", "open", "/s \"" + path + "\\bin\\lcaobjsv.ocx\"", kShowNormal,
                     kRegistrationWaitMs);
        found = p.getClassObject(kObjectServerClass);
        if (found != nss::kOk) {
            NSS_LOG(ERROR, "init", "LCA not found. Ret = %x\n", found);
            return false;
        }
    }
    _objectServer = p.createObjectServer();
    nss::INssObjectServer& server = need(_objectServer);
    // A server that is already open keeps its settings; the two below are written only ahead of an
    // open made here.
    if (server.isOpen() == 0) {
        server.setSetting13(false);
        server.setSetting19(false);
        server.open();
        if (server.isOpen() == 0) NSS_LOG(ERROR, "init", "Cannot open LCA\n");
    }
    // Taken whether the server was open before or not: without it no walk finds anything.
    _networks = server.networks();
    if (!_networks) NSS_LOG(ERROR, "init", "The NSS object server offers no networks\n");

    const std::string version = narrow(server.version());
    NSS_LOG(INFO, "init", "NSS version number: %s\n", version.c_str());
    const bool turbo = isTurboVersion(version);
    if (turbo) useGatewayLocale(server);
    NSS_LOG(DEBUG, "init", "NSS Turbo? = %d\n", turbo ? 1 : 0);
    NSS_LOG(INFO, "init", "Successfully loaded the NSS object server.\n");
    return true;
}

// A turbo server formats data with the locale GW_LOCALES, made from the fifth locale when
// the server lacks it.
void NssDbManager::useGatewayLocale(nss::INssObjectServer& server)
{
    std::shared_ptr<nss::INssLocales> locales = server.locales();
    nss::INssLocales& collection = need(locales);
    std::shared_ptr<nss::INssLocale> gateway;
    try {
        // A missing name arrives as a COM error, so the catch block is where the locale gets
        // created. A locale that exists already is used as it stands, without its settings being
        // written again.
        gateway = collection.itemNamed(kGatewayLocale);
    } catch (const NssComError&) {
        // This collection is counted from 0, so 4 is the fifth locale; networks, channels, devices
        // and subsystems are counted from 1.
        std::shared_ptr<nss::INssLocale> model = collection.item(4);
        nss::INssLocale& from = need(model);
        gateway = collection.add(kGatewayLocale);
        nss::INssLocale& to = need(gateway);
        // Each value is written one position above the one it is read from: 40 goes to 41 and 12
        // to 13. The writes after the loop replace copied values at 13, 17, 41, 43 and 45, so they
        // have to come after it.
        for (const int position : kLocaleCopyOrder) to.write(position + 1, from.read(position));
        to.write(13, nss::NssValue(nss::NssText(u".")));
        to.write(17, nss::NssValue(nss::NssText(u",")));
        to.write(41, nss::NssValue(nss::NssText(u"LO")));
        to.write(43, nss::NssValue(int32_t{7}));
        to.write(45, nss::NssValue(int32_t{17}));
    }
    need(gateway);
    server.setCurrentLocale(gateway);
}

// Returns at the first step that fails. _catalogOpen is set only after a successful open, and
// getResFilesForProgId tests it before it uses the handle.
void NssDbManager::loadCatalog()
{
    uint32_t created = nss::kOk;
    _catalog = platform().createCatalog(kCatalogClass, kCatalogInterface, created);
    if (!_catalog) {
        // The creation can report kOk and still give no catalog; the log then shows the
        // null-pointer error rather than a success code.
        NSS_LOG(ERROR, "init", "ldrf not found. Ret = %x\n", created != nss::kOk ? created : nss::kErrPointer);
        return;
    }
    if (!getLonWorksPath(_catalogFolder)) {
        NSS_LOG(ERROR, "init", "Cannot get lonworks path from registry\n");
        return;
    }
    _catalogFolder += "\\types";
    int32_t handle = 0;
    if (_catalog->open(NssString::toWide(_catalogFolder), 1, handle) != 0) {
        NSS_LOG(ERROR, "init", "ldrf failed to open catalog\n");
        return;
    }
    _catalogHandle = handle;
    _catalogOpen = true;
    NSS_LOG(INFO, "init", "Successfully loaded the ldrf Catalog\n");
    _catalog->call13(handle);
}

bool NssDbManager::getLonWorksPath(std::string& path)
{
    path.clear();
    const std::optional<std::string> value =
        platform().readRegistryString("HKLM", "SOFTWARE\\LonWorks", "LonWorks Path", kRegistryBufferBytes);
    if (!value) return false;
    // Cuts the value at its first null character, so a terminator stored with it does not end up
    // inside the paths built from it. Without one, find gives npos and the whole value is taken.
    path = value->substr(0, value->find('\0'));
    return true;
}

// Compares the first two non-empty parts between the dots with 3.20 as numbers, not as text.
// "3.20.11" gives 3 and 20 and is turbo, "3.3" is not, since 3 is below 20, and "4" is, with 4 and
// 0. A part without leading digits counts as 0.
bool NssDbManager::isTurboVersion(const std::string& version)
{
    int numbers[2] = {0, 0};
    size_t taken = 0;
    size_t at = 0;
    while (at <= version.size() && taken < 2) {
        size_t end = version.find('.', at);
        if (end == std::string::npos) end = version.size();
        if (end > at) numbers[taken++] = leadingNumber(version.substr(at, end - at));
        at = end + 1;
    }
    return numbers[0] > 3 || (numbers[0] == 3 && numbers[1] >= 20);
}

// Classes 0 to 3 are their own mode, while 4 shares mode 2 and 5 shares mode 3. An unknown class
// gives -1, which keeps it apart from mode 0.
int NssDbManager::routerModeOf(int routerClass)
{
    switch (routerClass) {
    case 0:
    case 1:
    case 2:
    case 3: return routerClass;
    case 4: return 2;
    case 5: return 3;
    default: return -1;
    }
}

// Runs one step and turns an exception into a log line, a text in _lastError and the answer false,
// so that the loop around it can go on with the next network. _lastError is not cleared here:
// getNetworks and getSubsystems do that at their start and read it at their end to choose between
// 0 and -1.
template <class Walk>
bool NssDbManager::guarded(const char* operation, bool internal, Walk&& walk)
{
    std::string text;
    try {
        walk();
        return true;
    } catch (const NssComError& e) {
        char code[32];
        std::snprintf(code, sizeof code, "COM exception: %08X", e.code());
        text = code;
    } catch (const std::exception& e) {
        text = "Generic exception";
        // The exception's own text goes only to _lastError, while the log line stays generic. Once
        // set here, the entry is no longer empty and is not replaced below.
        if (_lastError.empty() && *e.what() != 0) _lastError = text + ": " + e.what();
    } catch (...) {
        text = "Generic exception";
    }
    if (internal)
        NSS_LOG(ERROR, operation, "Internal error (%s)\n", text.c_str());
    else
        NSS_LOG(ERROR, operation, "%s\n", text.c_str());
    // The first failure of a call is the one its caller reports.
    if (_lastError.empty()) _lastError = text;
    return false;
}

// Imports the network with the given name in full and only announces the others; with a null name
// it announces them all. A name that matches no network is no error and gives 0. One failed
// network makes the result -1 even if the wanted one was imported completely.
int NssDbManager::getNetworks(const char* networkName)
{
    _lastError.clear();
    if (!_initialised) {
        _lastError = "the NSS object server did not start";
        return -1;
    }
    // Emptied only after the check above, so a call refused for want of init keeps the file list
    // of the last import.
    _resourceFiles.clear();
    if (!_networks) return 0;
    int32_t count = 0;
    if (!guarded("getNetworks", false, [&] { count = _networks->count(); })) return -1;
    NSS_LOG(DEBUG, "getNetworks", "Number of networks : %d\n", count);
    // A failure ends this network's walk only; what was handed on stays handed.
    for (int32_t i = 1; i <= count; ++i) guarded("getNetworks", false, [&] { walkNetwork(i, networkName); });
    return _lastError.empty() ? 0 : -1;
}

// A network that is not wanted is reported with its name alone, its domain ID empty and its handle
// -1, and is not opened here. The wanted one is opened first and reported only once its domain ID
// and handle are known.
void NssDbManager::walkNetwork(int32_t index, const char* networkName)
{
    NetworkParameter record;
    std::shared_ptr<nss::INssNetwork> found = _networks->item(index);
    nss::INssNetwork& network = need(found);
    record.name = describeNetwork(network, index, Logger::DEBUG, "getNetworks");

    if (networkName == nullptr || record.name != networkName) {
        if (_networkCallback != nullptr) _networkCallback(_context, &record);
        return;
    }
    network.open();
    std::shared_ptr<nss::INssSystems> systems = network.systems();
    std::shared_ptr<nss::INssSystem> system = need(systems).item(1);
    need(system).open();
    record.domainId = narrow(system->domainId());
    NSS_LOG(DEBUG, "getNetworks", "Domain Id: '%s'\n", record.domainId.c_str());
    record.handle = network.handle();
    NSS_LOG(DEBUG, "getNetworks", "Handle: %d\n", record.handle);
    const int networkId = _networkCallback != nullptr ? _networkCallback(_context, &record) : -1;
    NSS_LOG(DEBUG, "getNetworks", "Network ID: %d, Name: '%s', '%s'\n", networkId, networkName, record.name.c_str());
    // The order matters: updateSubsystems refers to members by handle only, so the device and
    // router records that carry those handles have to go out first.
    getNetwork(network, networkId, record.domainId);
    updateSubsystems(network);
}

// Collects the interface handles first, because walkChannel looks each device up among them. The
// channels then fill programIds, and the catalog is asked at the end, once for each distinct
// program ID instead of once for each device.
void NssDbManager::getNetwork(nss::INssNetwork& network, int networkId, const std::string& domainId)
{
    // Only this network's interfaces: handles of an earlier one would mark its devices.
    _interfaceHandles.clear();
    // An absent interface collection or entry is accepted, unlike absent channels, where need ends
    // the walk: it only means that no device is marked for it.
    if (std::shared_ptr<nss::INssNiDevices> interfaces = network.niDevices()) {
        const int32_t count = interfaces->count();
        for (int32_t i = 1; i <= count; ++i)
            if (std::shared_ptr<nss::INssNiDevice> entry = interfaces->item(i))
                _interfaceHandles.insert(entry->deviceHandle());
    }
    std::set<std::string> programIds;
    std::shared_ptr<nss::INssChannels> channels = network.channels();
    nss::INssChannels& list = need(channels);
    const int32_t count = list.count();
    NSS_LOG(TRACE, "getNetwork", "Number of channels : %d\n", count);
    for (int32_t c = 1; c <= count; ++c) {
        std::shared_ptr<nss::INssChannel> channel = list.item(c);
        walkChannel(need(channel), c, networkId, domainId, programIds);
    }
    for (const std::string& programId : programIds) {
        // Six scopes with six file indexes each make up to 36 catalog queries for one program ID.
        // The result is not used, since an ID without files is no failure of the import.
        for (long scope = 6; scope >= 1; --scope) {
            NSS_LOG(DEBUG, "getNetwork", "Get Resourcefile for ProgId: %s with scope: %ld\n", programId.c_str(), scope);
            getResFilesForProgId(programId, scope, _resourceFiles);
        }
    }
}

void NssDbManager::walkChannel(nss::INssChannel& channel, int32_t position, int networkId,
                               const std::string& domainId, std::set<std::string>& programIds)
{
    ChannelParameter record;
    record.name = narrow(channel.name());
    NSS_LOG(TRACE, "getNetwork", "Channel %d: '%s'\n", position, record.name.c_str());
    record.transceiverId = channel.transceiverId();
    // Passed on to walkRouter, which compares it with the channel handle of a router side to find
    // the near one.
    const int16_t channelHandle = channel.handle();
    record.handle = channelHandle;
    record.networkId = networkId;
    const int channelId = _channelCallback != nullptr ? _channelCallback(_context, &record) : -1;

    std::shared_ptr<nss::INssDevices> devices = channel.devices();
    nss::INssDevices& deviceList = need(devices);
    const int32_t deviceCount = deviceList.count();
    NSS_LOG(TRACE, "getNetwork", "Number of devices : %d\n", deviceCount);
    for (int32_t d = 1; d <= deviceCount; ++d) {
        std::shared_ptr<nss::INssDevice> found = deviceList.item(d);
        nss::INssDevice& device = need(found);
        DeviceParameter p;
        p.name = narrow(device.name());
        NSS_LOG(TRACE, "getNetwork", "Device %d: '%s'\n", d, p.name.c_str());
        p.channelId = channelId;
        p.handle = device.handle();
        p.domainId = domainId;
        p.node = device.node();
        p.subnet = device.subnet();
        p.neuronId = narrow(device.neuronId());
        p.programId = narrow(device.programId());
        programIds.insert(p.programId);
        // A device without a template is still handed on; the two fields then keep their initial
        // values.
        if (std::shared_ptr<nss::INssDeviceTemplate> deviceTemplate = device.deviceTemplate()) {
            p.templateName = narrow(deviceTemplate->first());
            p.eid = narrow(deviceTemplate->second());
        }
        p.location = narrow(device.location());
        p.description = narrow(device.description());
        p.authenticationKey = narrow(device.authenticationKey());
        // Works only because getNetwork has filled the set for this network before it walks the
        // channels.
        if (_interfaceHandles.count(p.handle) != 0) p.typeSuffix = "NSSNetworkInterface";
        if (_deviceCallback != nullptr) _deviceCallback(_context, &p);
    }

    std::shared_ptr<nss::INssRouters> routers = channel.routers();
    nss::INssRouters& routerList = need(routers);
    const int32_t routerCount = routerList.count();
    NSS_LOG(TRACE, "getNetwork", "Number of routers : %d\n", routerCount);
    for (int32_t r = 1; r <= routerCount; ++r) {
        std::shared_ptr<nss::INssRouter> router = routerList.item(r);
        walkRouter(need(router), r, channelHandle, channelId, domainId, programIds);
    }
}

// Describes a router as seen from the channel being walked: subnet and node are those of the near
// side, while both sides give their Neuron ID and program ID. A router listed by both of its
// channels is handed on twice, with near and far swapped.
void NssDbManager::walkRouter(nss::INssRouter& router, int32_t position, int16_t channelHandle, int channelId,
                              const std::string& domainId, std::set<std::string>& programIds)
{
    RouterParameter p;
    p.name = narrow(router.name());
    NSS_LOG(TRACE, "getNetwork", "Router device %d: '%s'\n", position, p.name.c_str());
    p.channelId = channelId;
    p.handle = router.handle();
    p.domainId = domainId;
    std::shared_ptr<nss::INssRouterSide> first = router.side13();
    std::shared_ptr<nss::INssRouterSide> second = router.side12();
    need(first);
    need(second);
    std::shared_ptr<nss::INssChannel> firstChannel = first->channel();
    // The near side is the one on the channel being walked.
    const bool secondIsNear = need(firstChannel).handle() != channelHandle;
    // With side13 on channel 7, a walk of channel 7 takes side13 as near; a walk of another
    // channel takes side12, without asking for that side's own channel.
    nss::INssRouterSide& nearSide = secondIsNear ? *second : *first;
    nss::INssRouterSide& farSide = secondIsNear ? *first : *second;
    p.node = nearSide.node();
    p.subnet = nearSide.subnet();
    p.neuronId = narrow(nearSide.neuronId());
    p.farNeuronId = narrow(farSide.neuronId());
    p.programId = narrow(nearSide.programId());
    p.farProgramId = narrow(farSide.programId());
    programIds.insert(p.programId);
    programIds.insert(p.farProgramId);
    p.routerMode = routerModeOf(router.routerClass());
    p.location = narrow(router.location());
    p.description = narrow(router.description());
    p.authenticationKey = narrow(router.authenticationKey());
    if (_routerCallback != nullptr) _routerCallback(_context, &p);
}

// Decides whether a branch may be walked. The depth is tested first, so a subsystem that lies too
// deep is not marked as met and can still be entered where it turns up higher. False makes the
// caller skip the branch while the walk goes on, and _lastError is not set. Each walk has to clear
// _visitedSubsystems first, or it would take what an earlier one met for its own.
bool NssDbManager::enterSubsystem(nss::INssSubsystem& subsystem, const std::string& name, int depth,
                                  const char* operation)
{
    if (depth > MAX_SUBSYSTEM_DEPTH) {
        NSS_LOG(ERROR, operation, "Subsystem '%s' lies deeper than %d levels: its branch is not walked\n",
                base::LogText::excerpt(name).c_str(), MAX_SUBSYSTEM_DEPTH);
        return false;
    }
    if (!_visitedSubsystems.insert(subsystem.identity()).second) {
        NSS_LOG(ERROR, operation, "Subsystem '%s' was met before in this walk: its branch is not walked again\n",
                base::LogText::excerpt(name).c_str());
        return false;
    }
    return true;
}

namespace {

// Exact, case-sensitive names. eachSubsystem asks only at the top level, so a deeper subsystem
// called "ALL" is walked as usual.
bool isLeftOutAtTop(const std::string& name) { return name == "ALL" || name == "Discovered"; }

// The first system of an opened network.
std::shared_ptr<nss::INssSystem> firstSystem(nss::INssNetwork& network)
{
    std::shared_ptr<nss::INssSystems> systems = network.systems();
    std::shared_ptr<nss::INssSystem> system = need(systems).item(1);
    need(system);
    return system;
}

} // namespace

// The one loop behind the import, the listing and the demo: the level sets what is logged and
// whether names are left out, and visit decides about going deeper. A null collection throws,
// while an empty one simply ends.
template <class Visit>
void NssDbManager::eachSubsystem(const std::shared_ptr<nss::INssSubsystems>& collection, const SubsystemLevel& level,
                                 Visit&& visit)
{
    nss::INssSubsystems& list = need(collection);
    const int32_t count = list.count();
    if (count <= 0 && !level.countWhenEmpty) return;
    const char* indent = level.indent.c_str();
    NSS_LOG(TRACE, level.operation, "%sNumber of subsystems : %d\n", indent, count);
    for (int32_t i = 1; i <= count; ++i) {
        std::shared_ptr<nss::INssSubsystem> entry = list.item(i);
        const std::string name = narrow(need(entry).name());
        NSS_LOG(TRACE, level.operation, level.top ? "%sSubsystem %d: '%s'\n" : "%sSubsystem %d: %s\n", indent, i,
                name.c_str());
        // The position still counts what is left out, so indexes can have gaps: with "ALL" first,
        // the next subsystem is handed on as 2.
        if (level.top && isLeftOutAtTop(name)) continue;
        visit(*entry, i, name);
    }
}

void NssDbManager::updateSubsystems(nss::INssNetwork& network)
{
    _visitedSubsystems.clear();
    updateChildren(firstSystem(network)->subsystems(), "", 1);
}

// Builds the tag path of each child and goes down through updateSubsystem, which calls back here
// one level deeper. A top subsystem "Floor 1/2" gets sys/opt/subsystem/Floor 1_2, and "Room" below
// it gets sys/opt/subsystem/Floor 1_2/Room.
void NssDbManager::updateChildren(const std::shared_ptr<nss::INssSubsystems>& children, const std::string& path,
                                  int depth)
{
    const bool top = depth == 1;
    eachSubsystem(children, {"updateSubsystem", top, true, ""}, [&](nss::INssSubsystem& child, int32_t i, std::string name) {
        // One name is one level of the tag path: an empty one has none, a "/" would add one.
        if (name.empty()) {
            NSS_LOG(WARN, "updateSubsystem", "Subsystem %d below '%s' has no name: it is left out with its members\n",
                    i, path.c_str());
            return;
        }
        std::replace(name.begin(), name.end(), '/', '_');
        const std::string childPath = top ? "sys/opt/subsystem/" + name : path + "/" + name;
        if (enterSubsystem(child, childPath, depth, "updateSubsystem")) updateSubsystem(child, childPath, i, depth);
    });
}

// Hands on the subsystem's own members before it goes down, so those of a parent come before those
// of its children. The isRouter field tells the callback which of the two collections a handle
// came from.
void NssDbManager::updateSubsystem(nss::INssSubsystem& subsystem, const std::string& path, int index, int depth)
{
    // The members of one kind: their handles to the callback, devices first, then routers.
    const auto members = [&](auto collection, bool isRouter) {
        auto& list = need(collection);
        const int32_t count = list.count();
        NSS_LOG(TRACE, "updateSubsystem", isRouter ? "Number of router devices: %d\n" : "Number of devices: %d\n",
                count);
        for (int32_t j = 1; j <= count; ++j) {
            auto found = list.item(j);
            auto& member = need(found);
            const std::string name = narrow(member.name());
            // A router's handle is 16 bits, widened with its sign.
            const int handle = member.handle();
            if (_updateSubsystemCallback != nullptr) {
                UpdateSubsystemParameter p;
                p.handle = handle;
                p.subsystemPath = path;
                p.subsystemIndex = index;
                p.isRouter = isRouter;
                _updateSubsystemCallback(_context, &p);
            }
            NSS_LOG(TRACE, "updateSubsystem", "Device: %s\n", name.c_str());
            NSS_LOG(TRACE, "updateSubsystem", "Device handle: %d\n", handle);
        }
    };
    members(subsystem.appDevices(), false);
    members(subsystem.routers(), true);

    updateChildren(subsystem.subsystems(), path, depth + 1);
}

// ---------------------------------------------------------------- the subsystem listing

int NssDbManager::getSubsystems(const char* networkName, json::Value::Array& list)
{
    NSS_LOG(DEBUG, "getSubsystems", "Network: '%s'\n",
            networkName ? base::LogText::excerpt(networkName).c_str() : "NULL");
    _lastError.clear();
    if (!_initialised) {
        _lastError = "the NSS object server did not start";
        return -1;
    }
    if (!_networks) return 0;
    int32_t count = 0;
    if (!guarded("getSubsystems", false, [&] { count = _networks->count(); })) return -1;
    NSS_LOG(DEBUG, "getSubsystems", "Number of networks : %d\n", count);
    for (int32_t i = 1; i <= count; ++i) {
        guarded("getSubsystems", false, [&] {
            std::shared_ptr<nss::INssNetwork> found = _networks->item(i);
            nss::INssNetwork& network = need(found);
            const std::string name = narrow(network.name());
            // With a null name no network matches, so the list stays as it was.
            if (networkName == nullptr || name != networkName) return;
            NSS_LOG(DEBUG, "getSubsystems", "Network %d: '%s'\n", i, name.c_str());
            network.open();
            firstSystem(network)->open();
            getSubsystems(network, list);
        });
    }
    // Entries added before a failure stay in the list, although the answer is then -1.
    return _lastError.empty() ? 0 : -1;
}

void NssDbManager::getSubsystems(nss::INssNetwork& network, json::Value::Array& list)
{
    _visitedSubsystems.clear();
    eachSubsystem(firstSystem(network)->subsystems(), {"getSubsystems", true, true, ""},
                  [&](nss::INssSubsystem& subsystem, int32_t, const std::string& name) {
                      if (!enterSubsystem(subsystem, name, 1, "getSubsystems")) return;
                      // Pushed before the call below, so a parent stands ahead of its children in
                      // the list.
                      list.push_back(new json::Value(name));
                      getSubsystem(subsystem, name, list, 1);
                  });
}

// Adds everything below one subsystem as dotted names, such as "Building.Floor" and then
// "Building.Floor.Room". Names are used as they are read, without the import's replacement of "/"
// or its skipping of empty ones. A child is entered at depth + 1, so the depth limit cuts at the
// same level as in the import.
void NssDbManager::getSubsystem(nss::INssSubsystem& subsystem, const std::string& entry, json::Value::Array& list,
                                int depth)
{
    eachSubsystem(subsystem.subsystems(), {"getSubsystem", false, false, ""},
                  [&](nss::INssSubsystem& child, int32_t, const std::string& name) {
                      const std::string childEntry = entry + "." + name;
                      if (!enterSubsystem(child, childEntry, depth + 1, "getSubsystem")) return;
                      list.push_back(new json::Value(childEntry));
                      getSubsystem(child, childEntry, list, depth + 1);
                  });
}

// Writes what it finds to the log at trace level, with no callback and no result. Failures are
// logged as internal errors; they reach _lastError only if it is empty, as it is not cleared here.
void NssDbManager::demo()
{
    if (!_initialised || !_networks) return;
    int32_t count = 0;
    if (!guarded("demo", true, [&] { count = _networks->count(); })) return;
    NSS_LOG(TRACE, "demo", "Number of networks : %d\n", count);
    for (int32_t i = 1; i <= count; ++i) guarded("demo", true, [&] { demoNetwork(i); });
}

void NssDbManager::demoNetwork(int32_t index)
{
    std::shared_ptr<nss::INssNetwork> found = _networks->item(index);
    nss::INssNetwork& network = need(found);
    describeNetwork(network, index, Logger::TRACE, "demo");
    network.open();
    std::shared_ptr<nss::INssSystem> system = firstSystem(network);
    system->open();
    const std::string domainId = narrow(system->domainId());
    NSS_LOG(TRACE, "demo", "Domain Id: '%s'\n", domainId.c_str());

    std::shared_ptr<nss::INssChannels> channels = network.channels();
    nss::INssChannels& channelList = need(channels);
    const int32_t channelCount = channelList.count();
    NSS_LOG(TRACE, "demo", "Number of channels : %d\n", channelCount);
    for (int32_t c = 1; c <= channelCount; ++c) {
        std::shared_ptr<nss::INssChannel> channel = channelList.item(c);
        const std::string channelName = narrow(need(channel).name());
        NSS_LOG(TRACE, "demo", "Channel %d: '%s'\n", c, channelName.c_str());
    }

    _visitedSubsystems.clear();
    eachSubsystem(system->subsystems(), {"demo", true, true, ""},
                  [&](nss::INssSubsystem& subsystem, int32_t, const std::string& subsystemName) {
                      if (enterSubsystem(subsystem, subsystemName, 1, "demo")) showSubsystem(subsystem, 0);
                  });
}

void NssDbManager::showSubsystem(nss::INssSubsystem& subsystem, int depth)
{
    // Four blanks per level below the top show the tree in the log.
    const std::string indent(static_cast<size_t>(depth) * 4, ' ');
    std::shared_ptr<nss::INssDevices> devices = subsystem.appDevices();
    nss::INssDevices& deviceList = need(devices);
    const int32_t deviceCount = deviceList.count();
    NSS_LOG(TRACE, "showSubsystem", "%sNumber of devices: %d\n", indent.c_str(), deviceCount);
    for (int32_t i = 1; i <= deviceCount; ++i) {
        std::shared_ptr<nss::INssDevice> device = deviceList.item(i);
        const std::string name = narrow(need(device).name());
        NSS_LOG(TRACE, "showSubsystem", "%sDevice: %s\n", indent.c_str(), name.c_str());
        // The handle is read only when it will be logged, so at lower levels a failing read of it
        // cannot end the walk.
        if (Logger::_logLevel >= Logger::TRACE) {
            const int32_t handle = device->handle();
            NSS_LOG(TRACE, "showSubsystem", "%sDevice handle: %d\n", indent.c_str(), handle);
        }
    }
    eachSubsystem(subsystem.subsystems(), {"showSubsystem", false, false, indent},
                  [&](nss::INssSubsystem& child, int32_t, const std::string& name) {
                      // showSubsystem counts from 0 for the indent and enterSubsystem from 1 for
                      // the limit, so a child of a subsystem at depth 0 is entered as level 2.
                      if (enterSubsystem(child, name, depth + 2, "showSubsystem")) showSubsystem(child, depth + 1);
                  });
}

// Asks for six file indexes at one scope and adds each name found; an index that gives nothing is
// skipped and the rest are still asked. The answer is 0 if at least one file was found and -1
// otherwise. The set keeps one copy of a name that several program IDs or scopes share.
int NssDbManager::getResFilesForProgId(const std::string& programId, long scope, std::set<std::string>& files)
{
    // An unopened catalog has no files to give.
    if (!_catalog || !_catalogOpen) return -1;
    const std::u16string wideId = NssString::toWide(programId);
    int result = -1;
    for (int32_t index = 0; index < 6; ++index) {
        std::u16string fileName;
        if (_catalog->resourceFile(_catalogHandle, wideId, static_cast<int32_t>(scope), index, 0, fileName) != 0)
            continue;
        const std::string name = narrow(fileName);
        NSS_LOG(DEBUG, "getResFilesForProgId", " retCode %d: Filename: '%s'\n", 0, name.c_str());
        files.insert(name);
        result = 0;
    }
    return result;
}

int NssDbManager::getResourceFiles(json::Value::Array& list)
{
    // Appends the names gathered by the last import in the set's sorted order, after whatever the
    // list already holds.
    for (const std::string& name : _resourceFiles) list.push_back(new json::Value(name));
    return 0;
}

// Each setter answers with the callback just set, not with the one it replaces. Null turns a
// callback off: the walks test the pointer before the call, and an id that would have come from a
// network or channel callback is then -1.
NetworkCallback NssDbManager::setNetworkCallback(NetworkCallback callback) { return _networkCallback = callback; }
ChannelCallback NssDbManager::setChannelCallback(ChannelCallback callback) { return _channelCallback = callback; }
DeviceCallback NssDbManager::setDeviceCallback(DeviceCallback callback) { return _deviceCallback = callback; }
RouterCallback NssDbManager::setRouterCallback(RouterCallback callback) { return _routerCallback = callback; }
UpdateSubsystemCallback NssDbManager::setUpdateSubsystemCallback(UpdateSubsystemCallback callback)
{
    return _updateSubsystemCallback = callback;
}

} // namespace lon_driver
} // namespace kest
