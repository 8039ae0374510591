/*
 * Brings the LON driver up, runs its periodic checks, creates its objects and takes it down again.
 * Start-up has three stages: the constructor starts the worker tasks, init() sets up the type
 * manager and the LON stack, and onDriverInitialized() does the work that needs a configuration.
 * In mode "nss" there is no persistence task, so the driver imports its data and posts the
 * initialisation request to its own queue. Timers come back through onTimer(), and the create
 * functions choose the LON class for each object. The destructor depends on its order: message
 * loop, timers, devices, callbacks, tasks, channels.
 */
#include "OXA_driver/LonDriver.h"

#include "OXA_driver/CLWFileTransfer.h"
#include "OXA_driver/DeviceCommissionTask.h"
#include "OXA_driver/DriverBusInterface.h"
#include "OXA_driver/DriverChannel.h"
#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/DriverDp.h"
#include "OXA_driver/DriverUtil.h"
#include "OXA_driver/DriverNetwork.h"
#include "OXA_driver/ExplicitMessagingFB.h"
#include "OXA_driver/GetIfaceFromNiFaceResponseHandler.h"
#include "OXA_driver/GetNetworkNameInterfaceResponseHandler.h"
#include "OXA_driver/LonLog.h"
#include "OXA_driver/LonLowLevelTask.h"
#include "OXA_driver/LonNI.h"
#include "OXA_driver/LonScanner.h"
#include "OXA_driver/lon_ltip_config_server/LonIpScanner.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/MessageQueue.h"
#include "kest/base/TimerService.h"
#include "kest/base/Uri.h"
#include "kest/driver/BusCommunicationStrategy_HiLoPrio.h"
#include "kest/json/Value.h"
#include "kest/rest/RestRequest.h"
#include "kest/schema/Device.h"
#include "kest/schema/Driver.h"
#include "kest/schema/Network.h"
#include "kest/schema/fragment/DeviceFb.h"
#include "platform/kestdb/PersistencyTask.h"
#include "platform/lonstack/channel/LtLogicalChannel.h"
#include "platform/lonstack/platform/LtPlatform.h"
#include "platform/lonstack/sim/Install.h"

namespace kest {
namespace lon_driver {

using base::Logger;

const std::string LonDriver::str_driverType = "LON";
const std::string LonDriver::str_nssMode = "nss";
const std::string LonDriver::str_fbScanner = "/~/type/fb/LON/scanner";
const std::string LonDriver::str_fbConfigServerScanner = "/~/type/fb/LON/configServerScanner";
const std::string LonDriver::str_fbExplicitMessaging = "/~/type/fb/LON/explicitMessaging";
// Compared as a suffix in createDevice(). The leading slash makes it match a whole folder name:
// "/x/NI/local.json" fits, "/x/myNI/local.json" does not.
const std::string LonDriver::str_localNiType = "/NI/local.json";
const std::string LonDriver::str_nvdefsFolder = "res/driver/LON/nvdefs";
// Appended directly to the database directory, with no separator added.
const std::string LonDriver::str_persistFolder = "ltConfig";

namespace {

const char* const sSourceFile = "src/OXA_driver/LonDriver";
const std::string sProcessingState = "processingState";
const std::string sRequest = "request";
const std::string sCancel = "cancel";

} // namespace

LonDriver::LonDriver() : driver::Driver(), util::DnsUtils::DnsResolver(), _cfgSrvDriver(*this)
{
    if (Logger::debugOn()) Logger::debug("LonDriver::LonDriver %p\n", static_cast<void*>(this));
    Logger::flush();
    setDriverFlag(DF_EnableFormatting, true);
    setDriverFlag(DF_DisableMinPropagationThreshold, true);
    setDriverFlag(DF_EnableReturnRawValueChanges, true);

    // Made before the stack's callbacks can reach the driver: they use it on their threads.
    _fileTransfer.reset(new CLWFileTransfer());
    _lowLevelTask.reset(new LonLowLevelTask());
    // The callbacks are registered on the class, not on the task object, and before start(), so
    // the running task finds its queue and driver already in place. The destructor undoes this
    // with clearCallbacks().
    LonLowLevelTask::setCallbacks(getMessageQueue(), this);
    _lowLevelTask->start(std::string());

    _getIfaceFromNiFaceHandler.reset(new GetIfaceFromNiFaceResponseHandler(this));
    _getNetworkNameInterfaceHandler.reset(new GetNetworkNameInterfaceResponseHandler(this));

    _commissionTask.reset(new DeviceCommissionTask());
    // Commissioning results are directed to the driver's message queue; the target is set before
    // the task starts, so that no result can come too early for it.
    DeviceCommissionTask::setResultTarget(getMessageQueue());
    _commissionTask->start(std::string());

    setCommandRetryTime(5000);
    setContinueCallsTimeout(10);
    if (Logger::debugOn()) Logger::debug("[LonDriver::LonDriver] %p\n", static_cast<void*>(this));

    schema::About& about = getAboutObject();
    about.setVersion("0.3-000");
    about.setOxaVersion(0);
    about.setProductName("Corvex LonTalk Engine");
}

LonDriver::~LonDriver()
{
    // The loop works on everything below: it ends first. Its timers stop with it, as the
    // framework's own do, here on whichever thread ends the driver.
    if (!isOwnThread()) stop();
    base::TimerService::getInstance()->clearTargetQueue(getMessageQueue());
    _checkLtLinkTimer.stop();
    _checkInitialObjectsTimer.stop();
    _checkSntpServerStatusForAllDevicesTimer.stop();
    // The devices go while the LON driver is whole: their blocks reach back into it. Each
    // leaves the map first, so none of them meets one that went before.
    driver::Driver::DeviceMap& devices = getDevices();
    // begin() is read anew on each pass, so no iterator is held across a delete whose destructor
    // may reach back into the driver.
    while (!devices.empty()) {
        driver::Device* device = devices.begin()->second;
        devices.erase(devices.begin());
        delete device;
    }
    // From here on no stack callback and no commissioning result can reach this driver;
    // one that is posting meanwhile has finished when these return.
    LonLowLevelTask::clearCallbacks(this);
    DeviceCommissionTask::clearResultTarget(getMessageQueue());
    _commissionTask.reset();
    _lowLevelTask.reset();
    // Freed only after the low-level task, because the stack's callbacks use the file transfer on
    // their own threads.
    _fileTransfer.reset();
    _getNetworkNameInterfaceHandler.reset();
    _getIfaceFromNiFaceHandler.reset();
    // The map holds plain pointers that the driver owns. They are deleted last, when the devices
    // and the tasks are already gone.
    for (auto& entry : _ltChannels) delete entry.second.channel;
    _ltChannels.clear();
}

void LonDriver::startLonStack()
{
    // The two parts are joined as they are, so getDbDir() has to end in a separator: "/data/"
    // gives "/data/ltConfig".
    const std::string persist = getDbDir() + str_persistFolder;
    lonstack::LtPlatform::setPersistPath(persist.c_str());
    // The interfaces on this platform are the virtual network's: its description is read by
    // the simulation library, which must be installed before any channel opens.
    lonstack::sim::install();
}

void LonDriver::init()
{
    _typeManager.setUnionModeBit(nvdefs::TypeManager::UMB_SeveralMembers);
    _typeManager.setBaseDir(getResDir() + str_nvdefsFolder);
    _typeManager.setDriverType(str_driverType);
    // Comes before the base class's init() and before the link timer is started, since the
    // simulation library has to be installed before a channel opens.
    startLonStack();
    _typeManager.setUseDynamicArrays(true);
    _typeManager.setAllowCuttingToMinMax(false);
    _typeManager.setSupportInvalidKeyword(true);
    setDriverType(str_driverType);
    driver::Driver::init();
    Logger::info("LonDriver::LonDriver: Start checkLtLinkTimer\n");
    // The first check has a delay of its own; onTimer() then starts the timer again with the
    // regular period.
    _checkLtLinkTimer.start(this, checkLtLinkFirstMs, false);
    // createDatabase() returns null in this mode, so no persistence task will report that loading
    // is done. The driver imports the data itself and then posts the request that stands for that
    // report.
    if (isNssMode()) {
        importNssDatabase();
        sendDriverInitiated(true);
    }
}

void LonDriver::onDriverInitialized()
{
    // The host's confirmation may come on top of the persistence task's report or of the
    // driver's own request: the start-up runs once.
    if (_driverInitialised) {
        if (Logger::debugOn()) Logger::debug("[LonDriver::onDriverInitialized]already initialised\n");
        return;
    }
    if (Logger::debugOn()) Logger::debug("[LonDriver::onDriverInitialized]Enter\n");
    // Makes sure a configuration object exists, if only an empty one, before the bindings and the
    // network settings are worked on.
    if (!getCfg()) setCfg(new schema::Driver(), true);
    reCalculateAllBindings();
    _checkInitialObjectsTimer.start(this, checkInitialObjectsMs, false);
    _cfgSrvDriver.onDriverInitialized();
    applyNetworkSettings();
    // Set after the last step, so the flag means that the start-up has run through and not merely
    // begun.
    _driverInitialised = true;
}

// Timers are told apart by address. One that is not among the driver's own three goes to the base
// class, which would otherwise lose its events.
void LonDriver::onTimer(base::Timer& timer)
{
    if (&timer == &_checkLtLinkTimer) {
        if (Logger::debugOn()) Logger::debug("LonDriver::onCheckLtLinkTimer %p\n", static_cast<void*>(this));
        selfTestInterfaces();
        // Started again only after the self-test has returned, so a slow test delays the next one
        // instead of overlapping it.
        _checkLtLinkTimer.start(this, checkLtLinkPeriodMs, false);
    } else if (&timer == &_checkInitialObjectsTimer) {
        if (Logger::debugOn()) Logger::debug("LonDriver::onCheckInitialObjectsTimer %p\n", static_cast<void*>(this));
        // This timer is not started again here, unlike the link timer.
        checkInitialObjects();
    } else if (&timer == &_checkSntpServerStatusForAllDevicesTimer) {
        if (Logger::debugOn())
            Logger::debug("LonDriver::checkSntpServerStatusForAllDevicesTimer %p\n", static_cast<void*>(this));
        checkSntpServerStatusForAllDevices();
    } else {
        driver::Driver::onTimer(timer);
    }
}

int32_t LonDriver::nextTransactionId()
{
    // The wrap skips the low numbers: after 1000000 the counter is set to 100 and the next id is
    // 101. Ids therefore repeat in a long-running driver and are unique only within one cycle.
    if (_transactionCounter >= 1000000) _transactionCounter = 100;
    return ++_transactionCounter;
}

// Posts a PUT to the driver's own queue instead of calling the start-up directly, so the message
// loop handles it in turn. True sends the state "request", false sends "cancel".
void LonDriver::sendDriverInitiated(bool request)
{
    static const char* const function = "kest::lon_driver::LonDriver::sendDriverInitiated";
    if (Logger::debugOn()) LonLog::at(Logger::DEBUG, sSourceFile, __LINE__, function, "Enter (%d)\n", request ? 1 : 0);
    json::Value body(json::JT_Object);
    body[sProcessingState] = json::Value(request ? sRequest : sCancel);
    if (!getCfg()) setCfg(new schema::Driver(), true);
    // The driver's id selects the target: id 7 gives "/~/cmd/7/service/driverInited".
    const base::Uri uri("/~/cmd/" + std::to_string(getId()) + "/service/driverInited");
    auto* message = new rest::RestRequest();
    message->setReceiveTime(nullptr);
    message->setMethod(rest::PUT);
    message->setBody(body);
    message->setUri(uri);
    message->evaluateJson(false);
    if (Logger::debugOn())
        LonLog::at(Logger::DEBUG, sSourceFile, __LINE__, function, "%6s '%s'\n",
                   rest::RestRequest::method2Str(message->getMethod()).c_str(), uri.toString().c_str());
    // An accepted message belongs to the queue and may be handled at once on another thread, so it
    // must not be touched after the push; the log above reads it beforehand. A refused one still
    // belongs to this function.
    if (!getMessageQueue()->push(message)) {
        // Without it the driver would never count as initialised in mode "nss".
        delete message;
        Logger::error("[LonDriver::sendDriverInitiated] the driver's queue refused '%s': the driver is not "
                      "initialised\n",
                      uri.toString().c_str());
    }
    if (Logger::debugOn()) LonLog::at(Logger::DEBUG, sSourceFile, __LINE__, function, "Leave\n");
}

// ---------------------------------------------------------------- factories

driver::BusCommunicationStrategy* LonDriver::createBusCommunicationStrategy()
{
    return new driver::BusCommunicationStrategy_HiLoPrio();
}

driver::BusInterface* LonDriver::createBusInterface()
{
    if (Logger::debugOn()) Logger::debug("LonDriver::createBusInterface %p\n", static_cast<void*>(this));
    return new DriverBusInterface();
}

driver::Network* LonDriver::createNetwork(const schema::Network*)
{
    if (Logger::debugOn()) Logger::debug("LonDriver::createNetwork %p\n", static_cast<void*>(this));
    return new DriverNetwork();
}

driver::Channel* LonDriver::createChannel(const schema::Channel*)
{
    if (Logger::debugOn()) Logger::debug("LonDriver::createChannel %p\n", static_cast<void*>(this));
    return new DriverChannel();
}

driver::Device* LonDriver::createDevice(const schema::Device* document)
{
    if (Logger::debugOn()) Logger::debug("LonDriver::createDevice %p\n", static_cast<void*>(this));
    // The document and its meta part may both be null; such a device, like one of any other type,
    // becomes a plain DriverDevice.
    if (document && document->getMeta() && DriverUtil::endsWith(document->getMeta()->getType(), str_localNiType))
        return new LonNI();
    return new DriverDevice();
}

driver::Fb* LonDriver::createFb(driver::Device& device, const std::string& name,
                                const schema::fragment::DeviceFb* fragment)
{
    if (Logger::debugOn()) Logger::debug("LonDriver::createFb %p\n", static_cast<void*>(this));
    // The special blocks exist only on a network interface and are recognised by their full type
    // path, not by a suffix. The same type on another kind of device, or a missing fragment, falls
    // through to the base class.
    if (device.getCategory() == driver::Device::Cat_NetworkInterface && fragment) {
        const std::string& type = fragment->getMeta().getType();
        if (type == str_fbScanner) return new LonScanner();
        if (type == str_fbExplicitMessaging) return new ExplicitMessagingFB();
        if (type == str_fbConfigServerScanner) {
            if (Logger::debugOn())
                Logger::debug("[LonDriver::%s]Create LonIpScanner\n", "kest::lon_driver::LonDriver::createFb");
            return new lon_ltip_config_server::LonIpScanner();
        }
    }
    return driver::Driver::createFb(device, name, fragment);
}

// The block, name and fragment play no part in the choice: each data point of this driver is a
// DriverDp.
driver::Dp* LonDriver::createDp(driver::Fb&, const std::string&, const schema::fragment::DeviceDp*)
{
    if (Logger::debugOn()) Logger::debug("LonDriver::createDp %p\n", static_cast<void*>(this));
    Logger::flush();
    return new DriverDp();
}

database::Database* LonDriver::createDatabase()
{
    LonLog::at(Logger::INFO, sSourceFile, __LINE__, "kest::lon_driver::LonDriver::createDatabase", "Driver Mode: %s\n",
               base::LogText::excerpt(_driverMode).c_str());
    // Null means that the driver runs without a persistence task; init() tests the same mode and
    // imports the data instead, so the two decisions have to stay in step.
    if (isNssMode()) return nullptr;
    return new db::PersistencyTask();
}

} // namespace lon_driver
} // namespace kest
