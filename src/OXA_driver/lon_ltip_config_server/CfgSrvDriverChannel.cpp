/*
 * Runs a configuration-server channel by turning the scanner's settings into a channel model and a
 * listener, and by letting timers do the rest. updateConfiguration writes the settings into the
 * model under its lock and has replaceListener swap the listener where something changed or
 * nothing runs. A change arms the start-channel timer, which waits for an idle listener, brings
 * the members in line and queues a commission. The store timer then has saveConfig hand the model
 * to the scanner as text, which onCreate reads into a second model. A listener is stopped before
 * it or its model is replaced, outside the model's lock.
 */
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverChannel.h"

#include "OXA_driver/LonDriver.h"
#include "OXA_driver/lon_ltip_config_server/CArchive.h"
#include "OXA_driver/lon_ltip_config_server/CChannelListener.h"
#include "OXA_driver/lon_ltip_config_server/CFile.h"
#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriver.h"
#include "OXA_driver/lon_ltip_config_server/DebugLog.h"
#include "OXA_driver/lon_ltip_config_server/LonIpScanner.h"
#include "kest/base/Buffer.h"
#include "kest/base/Logger.h"
#include "kest/schema/Niface.h"
#include "kest/schema/fragment/DeviceFb.h"
#include "kest/util/BinaryUtils.h"
#include "platform/lonstack/LonStack.h"

#include <arpa/inet.h>

#include <algorithm>

namespace kest {
namespace lon_ltip_config_server {

using base::Logger;

// ---------------------------------------------------------------- life cycle

CfgSrvDriverChannel::CfgSrvDriverChannel(lon_driver::LonDriver* driver, CLtipChannel* orphans, uint32_t hostAddress)
    : _driver(driver), _driverTask(driver), _orphans(orphans), _hostAddress(hostAddress)
{
    CS_TRACE(0, "Enter");
    // The first job pass comes 50 ms from now; after that onTimer arms this timer again at the end
    // of each pass.
    _jobTimer.start(this, 50, false);
}

CfgSrvDriverChannel::~CfgSrvDriverChannel()
{
    // Timers end first, because their timeouts work on the model that goes next.
    for (base::Timer* timer : {&_jobTimer, &_startChannelTimer, &_storeTimer, &_progressTimer, &_testRouterTimer,
                               &_scannerDefaultsTimer, &_scanStopTimer})
        timer->stop();
    _model.reset();
}

void CfgSrvDriverChannel::onCreate()
{
    if (Logger::debugOn()) Logger::debug("[DriverChannel::%s]Enter\n", "onCreate");
    CS_TRACE(0, "Enter\n");
    CS_TRACE(3, "Enter (ID: %d)", 0);
    if (!_driver) {
        Logger::error("LON base driver missing\n");
        return;
    }
    // A known host hands its network interface to updateConfig.
    _driver->getCfgSrvDriver().initHostFromDriver();
    // The listen thread works on the old model, so it has to end before the reset below destroys
    // that model.
    if (_model && _model->m_pListener) _model->m_pListener->Stop();
    _model.reset(new CLtipChannel());
    // The fresh model holds no key yet. Were the flag left set, a refused key would count as "the
    // previous key stays" and the channel would start without one.
    _hasKey = false;
    CS_TRACE(0, "Load configuration");
    if (LonIpScanner* scanner = getLonIpScanner()) {
        base::Buffer bytes;
        util::BinaryUtils::stringToBuffer(bytes, scanner->getConfigurationDump(), 0);
        CFile file;
        file.Write(bytes.getData(), bytes.getSize());
        // Writing left the position at the end of the data; the archive reads from the current
        // position, so it goes back to the start.
        file.SeekToBegin();
        CArchive archive(file, false);
        // The dump goes into a model of its own and does not become the active one here; that
        // takes a call of replaceModel.
        _saved.reset(new CLtipChannel());
        _saved->Serialize(archive);
        CS_TRACE(0, "Read position: %d", static_cast<int>(file.GetPosition()));
    } else {
        _saved.reset();
    }
    if (updateConfiguration()) triggerStartChannelTimer(restartDelayMs);
    // The scanner may not be there yet. applyScannerDefaults arms this timer again every 500 ms
    // until it finds one.
    _scannerDefaultsTimer.start(this, 500, false);
    _driver->restartConfigServerDevices(true);
    _driver->restartDevicesUsingConfigServer(true);
    CS_TRACE(0, "Leave");
}

void CfgSrvDriverChannel::onDelete()
{
    CS_TRACE(0, "Enter");
    CS_TRACE(3, "Enter");
    if (_driver) {
        _driver->restartConfigServerDevices(false);
        _driver->restartDevicesUsingConfigServer(false);
    }
    // The listener belongs to the model and goes with it. Later calls find no model and return
    // early.
    _model.reset();
}

void CfgSrvDriverChannel::onUpdate()
{
    CS_TRACE(0, "Enter");
    if (updateConfiguration()) triggerStartChannelTimer(restartDelayMs);
    CS_TRACE(0, "Leave");
}

void CfgSrvDriverChannel::startChannel()
{
    // A second start is ignored, so it neither arms the timer again nor restarts the devices once
    // more.
    if (_started) return;
    // This flag gates the member table and most commands: with it at 0, syncDevices,
    // updateCSDeviceTable and setCmdForDev do nothing.
    _started = 1;
    triggerStartChannelTimer(restartDelayMs);
    if (!_driver) return;
    _driver->updateLocalDevicesConfigServer();
    _driver->restartConfigServerDevices(false);
    _driver->restartDevicesUsingConfigServer(false);
}

void CfgSrvDriverChannel::stopChannel()
{
    if (!_started) return;
    // A start-channel timeout still pending after this reaches startChannelListner, finds the flag
    // at 0 and queues no commission.
    _started = 0;
    if (!_driver) return;
    _driver->restartConfigServerDevices(false);
    _driver->restartDevicesUsingConfigServer(false);
}

CChannelListener* CfgSrvDriverChannel::listener() const
{
    // Null stands for three cases: no model, a model without a listener, or a listener of another
    // type than CChannelListener. Callers test for null instead of for each case.
    return _model ? dynamic_cast<CChannelListener*>(_model->m_pListener.get()) : nullptr;
}

bool CfgSrvDriverChannel::commandQueueClosed() const
{
    CChannelListener* l = listener();
    // Without a listener the queue counts as open, so callers still need their own test for a null
    // listener.
    return l != nullptr && l->m_bCmdQueueClosed.load() != 0;
}

void CfgSrvDriverChannel::closeCommandQueue(bool closed)
{
    if (CChannelListener* l = listener()) l->m_bCmdQueueClosed = closed ? 1 : 0;
}

void CfgSrvDriverChannel::startChannelListner()
{
    if (Logger::debugOn())
        Logger::debug("[DriverChannel::%s]CfgServerChannel is %s\n", "startChannelListner", _started ? "enabled" : "disabled");
    CS_TRACE(0, "Enter (Scan mode: %s)", commandQueueClosed() ? "true" : "false");
    // A closed queue means a scan is under way. The commission is dropped here, not kept; the end
    // of the scan arms the start-channel timer again.
    if (!_started || commandQueueClosed()) return;
    CChannelListener* l = listener();
    if (l == nullptr) return;
    // The member table is brought up to date first, so that the commission queued next works on
    // the current members and their disabled flags.
    syncDevices();
    l->QueueCommand(CChannelListener::eCmdCommission, nullptr);
}

// ---------------------------------------------------------------- timers

void CfgSrvDriverChannel::triggerJobTimer() { _jobTimer.start(this, 10, false); }

void CfgSrvDriverChannel::triggerStartChannelTimer(int32_t ms)
{
    CS_TRACE(0, "Enter");
    _startChannelTimer.start(this, ms, false);
}

void CfgSrvDriverChannel::triggerStoreConfigTimer()
{
    CS_TRACE(0, "Enter");
    _storeTimer.start(this, storeDelayMs, false);
}

void CfgSrvDriverChannel::triggerScanStopTimer()
{
    CS_TRACE(0, "Enter");
    // The scan counts as over at once, but the command queue stays closed until the timer fires
    // 1000 ms later. The commission is then tried after another 5000 ms, so about 6 s after this
    // call.
    _scanRunning = 0;
    _scanStopTimer.start(this, 1000, false);
}

void CfgSrvDriverChannel::onTimer(base::Timer& timer)
{
    if (&timer == &_jobTimer) {
        doJob();
        // With jobs waiting the next pass follows after 20 ms, otherwise after 2000 ms. A new job
        // need not wait that long, since triggerJobTimer sets the timer to 10 ms.
        _jobTimer.start(this, queuedJobs() > 0 ? 20 : 2000, false);
    } else if (&timer == &_startChannelTimer) {
        // A busy listener is asked again every 500 ms. A missing listener counts as busy too, so
        // the polling goes on until there is one.
        if (isListenerIdle()) {
            startChannelListner();
            // The model is saved 15 s after the commission was queued, which leaves the members
            // time to answer before their state is written.
            triggerStoreConfigTimer();
        } else {
            _startChannelTimer.start(this, restartDelayMs, false);
        }
    } else if (&timer == &_storeTimer) {
        saveConfig();
    } else if (&timer == &_progressTimer) {
        tick();
    } else if (&timer == &_testRouterTimer) {
        createTestRouter();
    } else if (&timer == &_scannerDefaultsTimer) {
        applyScannerDefaults();
    } else if (&timer == &_scanStopTimer) {
        util::ProgressCalculator::stop();
        // The queue has to be open before the start-channel timer fires, or startChannelListner
        // would drop the commission.
        closeCommandQueue(false);
        triggerStartChannelTimer(afterScanDelayMs);
    }
}

// ---------------------------------------------------------------- configuration

uint32_t CfgSrvDriverChannel::getConfigServerAddress() const { return _model ? _model->m_u32IpAddress : 0; }

uint16_t CfgSrvDriverChannel::getChannelPort() const { return _model ? _model->m_u16Port : 0; }

LonIpScanner* CfgSrvDriverChannel::getLonIpScanner() const
{
    return _driver ? _driver->getCfgSrvDriver().getLonIpScanner() : nullptr;
}

// Works in three steps: read the scanner's settings, write them to the model in one hold of the
// lock, then act on the outcome without that hold. The result tells only whether the model
// changed; a listener that was merely not running is replaced too, yet the result stays false.
bool CfgSrvDriverChannel::updateConfiguration()
{
    CS_TRACE(0, "Enter");
    if (Logger::debugOn())
        Logger::debug("[DriverChannel::%s]Enter IP address %08X\n", "updateConfiguration", _hostAddress);
    if (!_driver) {
        Logger::error("LON base driver missing\n");
        return false;
    }
    if (!_model) return false;
    uint32_t address = 0;
    if (_hostAddress == 0) {
        char local[32] = {};
        lonstack::vxsAddrDotted(local);
        address = lonstack::vxsAddrGetAddr(local);
    } else {
        CS_TRACE(0, "0x%08x", _hostAddress);
        // The model keeps addresses in host order. On a little-endian host the bytes 0A 00 00 05
        // are held as 0x0500000A, and ntohl makes 0x0A000005 of them.
        address = ntohl(_hostAddress);
    }
    LonIpScanner* scanner = getLonIpScanner();
    ScannerSettings settings;
    if (scanner) {
        settings.cfgSrvPort = scanner->getCfgSrvPort();
        settings.authentication = scanner->getAuthentication();
        settings.authenticationKey = scanner->getAuthenticationKey();
        settings.reorderTimeout = scanner->getReorderTimeout();
        settings.channelTimeout = scanner->getChannelTimeout();
        settings.aggregationTime = scanner->getAggregationTime();
    }
    // applyTo may clamp values in settings. This copy keeps what the scanner held, so that only
    // values that differ are written back below.
    const ScannerSettings read = settings;
    bool changed = false;
    ScannerSettings::Result result;
    // The listen thread reads the model all along: one change under its lock.
    _model->Lock();
    if (_model->m_u32IpAddress != address) {
        _model->m_u32IpAddress = address;
        changed = true;
    }
    if (Logger::debugOn()) Logger::debug("[DriverChannel::%s]IP address %08X\n", "updateConfiguration", address);
    _model->m_strDescription = "This could be your channel";
    _model->m_nNodeType = CLtipNode::TYPE_CHANNEL;
    _model->m_i64NodeId = 0;
    // Only a port of 0 takes the default 1629; a port the model already has stays until the
    // settings say otherwise.
    if (_model->m_u16Port == 0) _model->m_u16Port = defaultPort;
    if (_model->m_pConfigServer == nullptr) _model->m_pConfigServer = new CLtipConfigServer(_model.get(), nullptr);
    CS_TRACE(0, "0x%08x", _model->m_u32IpAddress);
    if (scanner) {
        if (const schema::fragment::DeviceFb* cfg = scanner->getCfg())
            if (const std::string* label = cfg->getMeta().getLabel()) _model->m_strName = label->c_str();
        result = settings.applyTo(*_model, _hasKey);
        // The flag is only ever raised, so a changed address noted above is not lost when the
        // settings themselves are the same.
        if (result.changed) changed = true;
        // checkConfigServerMode takes the model's lock again on this thread, so the lock has to be
        // recursive.
        if (checkConfigServerMode()) changed = true;
    }
    _model->m_nChannelId = 0;
    // The hold ends before any listener is stopped below: the listen thread uses the same lock,
    // and waiting for it while holding the lock could block both.
    _model->Unlock();
    std::fill(settings.authenticationKey.begin(), settings.authenticationKey.end(), '\0');

    bool keyMissing = false;
    if (scanner) {
        if (settings.authentication && !result.keyRefused) _hasKey = true;
        if (result.keyRefused) {
            // The text itself is a secret, however malformed.
            Logger::error("[DriverChannel::updateConfiguration]The authentication key is not 32 hexadecimal digits: %s\n",
                          _hasKey ? "the previous key stays" : "the channel does not start");
            // A refused key matters only while the model has none. With an earlier key in place
            // the channel keeps running on that one.
            keyMissing = !_hasKey;
        }
        // Clamped values are shown where they were set.
        if (settings.reorderTimeout != read.reorderTimeout) scanner->setReorderTimeout(settings.reorderTimeout);
        if (settings.channelTimeout != read.channelTimeout) scanner->setChannelTimeout(settings.channelTimeout);
        if (settings.aggregationTime != read.aggregationTime) scanner->setAggregationTime(settings.aggregationTime);
    }
    if (keyMissing) {
        // Authentication without a key would serve a channel no member may join.
        if (_model->m_pListener) _model->m_pListener->Stop();
    } else if (_model->m_pListener && (changed || !listenerRunning())) {
        // Repeating the call with equal settings leaves a running listener alone, while one that
        // has stopped is brought up again.
        replaceListener();
    }
    if (Logger::debugOn())
        Logger::debug("[DriverChannel::%s]IP address %08X, Port. %d\n", "updateConfiguration", _model->m_u32IpAddress,
                      _listenerPort);
    CS_TRACE(0, "Leave");
    // Runs on unchanged settings too, since device documents may have changed meanwhile. Until the
    // channel is started each device is skipped.
    addAllDevicesToCSDeviceTable();
    return changed;
}

bool CfgSrvDriverChannel::replaceModel(std::unique_ptr<CLtipChannel> model)
{
    if (!_driver || !model) return false;
    std::unique_ptr<CLtipChannel> old = std::move(_model);
    // The old listener ends before the new model takes its place, while the old model it refers to
    // still exists.
    if (old && old->m_pListener) old->m_pListener->Stop();
    // Taking the lock waits for whoever still holds the old model, so the change-over does not
    // fall into the middle of their work.
    if (old) old->Lock();
    _model = std::move(model);
    // A dump carries zeros instead of the key, so the loaded model counts as having none until
    // updateConfiguration applies the scanner's key.
    _hasKey = false;
    // The lock is part of the old model and has to be released before the model is destroyed.
    if (old) old->Unlock();
    old.reset();
    if (updateConfiguration()) triggerStartChannelTimer(restartDelayMs);
    return true;
}

bool CfgSrvDriverChannel::listenerRunning() const
{
    CChannelListener* l = listener();
    return l != nullptr && l->IsRunning();
}

void CfgSrvDriverChannel::replaceListener()
{
    // The old thread reads the model's listener: it ends before the listener goes.
    _model->m_pListener->Stop();
    std::unique_ptr<IChannelListener> made = ChannelEngine::MakeListener(*_model);
    auto* fresh = dynamic_cast<CChannelListener*>(made.get());
    // The port in use is kept apart from the model's: a model port of 0 gives 1629 here and stays
    // 0 in the model.
    _listenerPort = _model->m_u16Port != 0 ? _model->m_u16Port : defaultPort;
    if (fresh != nullptr) {
        // Port, orphan channel and message sink are set before SetupListener, so the listener has
        // them when it is set up. The orphan channel and the sink are only pointed to and must
        // outlive it.
        fresh->m_u16Port = _listenerPort;
        fresh->m_pNewMemberChannel = _orphans;
        fresh->m_pMessageSink = &_driverTask;
    }
    _model->Lock();
    // This assignment also destroys the old listener, whose thread was stopped above. The pointer
    // fresh stays valid, because the model now owns the same object.
    _model->m_pListener = std::move(made);
    _model->Unlock();
    if (fresh != nullptr) fresh->SetupListener(_model.get());
}

bool CfgSrvDriverChannel::checkConfigServerMode()
{
    LonIpScanner* scanner = getLonIpScanner();
    if (!scanner || !_model) return false;
    const std::string mode = scanner->getMode();
    // The earlier marks are cleared before doubles are looked for again. A member whose double has
    // gone is thereby enabled, and only doubles that still exist are marked below.
    resetIncompatibleMode();
    _model->Lock();
    // The old flags are kept for the comparison below. Going from compatible (1, 0) to standard
    // (0, 1) counts as a change; a mode text not listed here leaves both flags alone and reports
    // none.
    const uint32_t compatible = _model->m_bCompatibleMode;
    const uint32_t standard = _model->m_bStandardMode;
    if (mode == "compatible") {
        CS_TRACE(0, "Compatible Mode");
        _model->m_bCompatibleMode = 1;
        _model->m_bStandardMode = 0;
    } else if (mode == "standard") {
        CS_TRACE(0, "Standard Mode");
        _model->m_bStandardMode = 1;
        _model->m_bCompatibleMode = 0;
    } else if (mode == "extendedNat") {
        // The extended mode has no flag of its own: it is the state with both others at 0.
        CS_TRACE(0, "Extended NAT Mode");
        _model->m_bCompatibleMode = 0;
        _model->m_bStandardMode = 0;
    }
    const bool changed = compatible != _model->m_bCompatibleMode || standard != _model->m_bStandardMode;
    _model->Unlock();
    if (mode == "compatible" || mode == "standard")
        disableDoubleIpAddress();
    else if (mode == "extendedNat")
        resetIncompatibleMode();
    return changed;
}

bool CfgSrvDriverChannel::updateConfig(const schema::Niface& niface)
{
    if (const auto* inet = niface.getInet()) {
        // inet_addr gives network byte order, which is how _hostAddress and _netmask are kept;
        // they are turned with ntohl where they are used. A missing address or netmask leaves the
        // earlier value in place.
        if (const std::string* address = inet->getAddress()) _hostAddress = inet_addr(address->c_str());
        if (const std::string* netmask = inet->getNetmask()) _netmask = inet_addr(netmask->c_str());
    }
    if (Logger::debugOn())
        Logger::debug("[DriverChannel::%s]IP address: %08x, Netmask: %08x\n", "updateConfig", _hostAddress, _netmask);
    // With either value still 0 there is nothing to derive defaults from, and no retry is armed.
    if (_hostAddress == 0 || _netmask == 0) return false;
    LonIpScanner* scanner = getLonIpScanner();
    if (Logger::debugOn())
        Logger::debug("[DriverChannel::%s]LON IP scanner: %p\n", "updateConfig", static_cast<void*>(scanner));
    if (scanner && scanner->applyDefaults(ntohl(_hostAddress), ntohl(_netmask), true)) return true;
    // Without a scanner, or when it did not take the defaults, applyScannerDefaults tries once
    // more in 500 ms.
    _scannerDefaultsTimer.start(this, 500, false);
    return false;
}

void CfgSrvDriverChannel::applyScannerDefaults()
{
    LonIpScanner* scanner = getLonIpScanner();
    if (Logger::debugOn())
        Logger::debug("[DriverChannel::%s]LON IP scanner: %p\n", "onTimer", static_cast<void*>(scanner));
    if (scanner)
        scanner->applyDefaults(ntohl(_hostAddress), ntohl(_netmask), false);
    else
        _scannerDefaultsTimer.start(this, 500, false);
}

void CfgSrvDriverChannel::saveConfig()
{
    if (!_model) return;
    CS_TRACE(0, "Store configuration");
    CFile file;
    {
        // The host and the log see the dump: the key is stored as zeros and comes from
        // "authenticationKey" again after a load.
        CArchive archive(file, true);
        uint8_t key[CLtipChannel::KEY_LENGTH];
        // One hold covers clearing the key, writing and putting it back. If the lock were let go
        // in between, the listen thread could work with a key of zeros.
        _model->Lock();
        std::copy(_model->m_authenticationKey, _model->m_authenticationKey + CLtipChannel::KEY_LENGTH, key);
        std::fill(_model->m_authenticationKey, _model->m_authenticationKey + CLtipChannel::KEY_LENGTH, 0);
        _model->Serialize(archive);
        std::copy(key, key + CLtipChannel::KEY_LENGTH, _model->m_authenticationKey);
        _model->Unlock();
        std::fill(key, key + CLtipChannel::KEY_LENGTH, 0);
    }
    // The bytes are taken after the archive's scope has closed, so the archive has finished with
    // the file.
    const std::vector<uint8_t>& bytes = file.GetData();
    std::string text;
    util::BinaryUtils::bufferToString(text, bytes.data(), static_cast<uint32_t>(bytes.size()), std::string());
    CS_TRACE(0, "Binary size: %d, String size: %d", static_cast<int>(bytes.size()), static_cast<int>(text.size()));
    // onCreate reads this text back through getConfigurationDump. Without a scanner the dump is
    // dropped.
    if (LonIpScanner* scanner = getLonIpScanner()) scanner->setConfigurationDump(text);
}

} // namespace lon_ltip_config_server
} // namespace kest
