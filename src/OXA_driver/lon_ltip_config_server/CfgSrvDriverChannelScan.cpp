// The IP range scan of the configuration-server channel and the documents of new routers.

#include "OXA_driver/DriverChannel.h"
#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/lon_ltip_config_server/CChannelListener.h"
#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverChannel.h"
#include "OXA_driver/lon_ltip_config_server/CsUtils.h"
#include "OXA_driver/lon_ltip_config_server/DebugLog.h"
#include "OXA_driver/lon_ltip_config_server/LonIpScanner.h"
#include "OXA_driver/lon_ltip_config_server/UpdateMsg.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/json/Value.h"
#include "kest/schema/Device.h"
#include "kest/schema/fragment/deviceaddress/Object.h"
#include "kest/util/SchemaUtil.h"
#include "platform/lonstack/ip852/LtIpPackets.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>

namespace kest {
namespace lon_ltip_config_server {

using base::Logger;
using base::LogText;

namespace {

std::string dotted(uint32_t hostOrder)
{
    // The argument must be in host order, so 0x0A000001 stands for 10.0.0.1. The scan range, the
    // progress address and the message addresses are passed in unconverted.
    CString text;
    FormatIpAddress(hostOrder, 0, text);
    return text.c_str();
}

// Host order; false for a text that is no dotted address.
bool parseDotted(const std::string& text, uint32_t& out)
{
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
    out = ntohl(address.s_addr);
    return true;
}

} // namespace

// The argument is unused. The range comes from the scanner object, whose setScanProperties runs
// before the addresses and ports are read.
void CfgSrvDriverChannel::startScan(const std::string&)
{
    Logger::info("Start scan\n");
    LonIpScanner* scanner = getLonIpScanner();
    if (!scanner) {
        Logger::error("Invalid LON IP scanner\n");
        return;
    }
    scanner->setScanProperties();
    Logger::info("Start scan (Address: %s to %s, Port %d to %d\n", LogText::excerpt(scanner->getStartAddress()).c_str(),
                 LogText::excerpt(scanner->getEndAddress()).c_str(), static_cast<int>(scanner->getStartPort()),
                 static_cast<int>(scanner->getEndPort()));
    scanNetwork(scanner->getStartAddress(), scanner->getEndAddress(), scanner->getStartPort(), scanner->getEndPort());
}

// Stops the address scanner and leaves the rest to the scan stop timer. The command queue and
// _scanRunning are not touched here.
void CfgSrvDriverChannel::cancelScan(const std::string&)
{
    Logger::info("Cancel scan\n");
    IpV4NetworkScanner::stop();
    triggerScanStopTimer();
}

// Puts the channel back into its idle state and reports the given status with progress 0. The
// calculator, the queue and the flag are reset before the scanner is looked up, so this happens
// even when there is no scanner to report to.
void CfgSrvDriverChannel::endScan(const char* status)
{
    util::ProgressCalculator::stop();
    closeCommandQueue(false);
    _scanRunning = 0;
    if (LonIpScanner* scanner = getLonIpScanner()) {
        json::Value progress = json::Value(json::JT_Object);
        progress["status"] = json::Value(std::string(status));
        scanner->setScanProgress(0, &progress, std::string());
        scanner->scanComplete(std::string());
    }
}

void CfgSrvDriverChannel::scanNetwork(const std::string& first, const std::string& last, uint32_t firstPort,
                                      uint32_t lastPort)
{
    if (!_driver) {
        Logger::error("LON base driver missing\n");
        return;
    }
    if (!getLonIpScanner()) {
        Logger::error("No scanner");
        return;
    }
    // inet_addr: a text that is no address reads as 255.255.255.255 and makes the range invalid.
    _scanFirst = ntohl(inet_addr(first.c_str()));
    _scanLast = ntohl(inet_addr(last.c_str()));
    // The members are narrowed to 16 bits, but the range test below uses the full parameters. A
    // port of 65537 would be stored as 1, yet it is refused because lastPort exceeds 0xFFFF.
    _scanFirstPort = static_cast<uint16_t>(firstPort);
    _scanLastPort = static_cast<uint16_t>(lastPort);
    CS_TRACE(0, "Scanning from address %08x to %08x, port %d to %d  ", _scanFirst, _scanLast,
             static_cast<int>(_scanFirstPort), static_cast<int>(_scanLastPort));
    const bool valid = _scanFirst <= _scanLast && firstPort <= lastPort && lastPort <= 0xFFFF &&
                       _scanFirst != 0xFFFFFFFFu && _scanLast != 0xFFFFFFFFu;
    if (!valid) {
        // Ending through endScan tells the scanner that this request is over, where a bare return
        // would leave it without a result.
        endScan("error");
        return;
    }
    m_u32EventId = 0;
    m_pDriver = _driver;
    // Without a model the own address is 0.
    m_u32OwnAddress = _model ? _model->m_u32IpAddress : 0;
    // Addresses and ports that are all zero mean cancel, not scan. A closed command queue marks a
    // scan in progress, which is stopped and reported as canceled; with an open queue there is
    // nothing to do.
    if (_scanFirst == 0 && _scanLast == 0 && firstPort == 0 && lastPort == 0) {
        if (commandQueueClosed()) {
            IpV4NetworkScanner::stop();
            endScan("canceled");
        }
        return;
    }
    deleteBlackHoleDevices();
    // The scan's first events must find the scan running.
    closeCommandQueue(true);
    _scanRunning = 1;
    // The calculator works on host-order addresses, the same form in which probeAddress reports
    // each address it has finished.
    util::ProgressCalculator::start(100.0f, _scanFirst, _scanLast, 5000, 0);
    const lon_driver::DriverDevice* ni = _driver->getNetworkInterfaceDevice();
    IpV4NetworkScanner::start(_scanFirst, _scanLast, ni ? ni->getInterface() : std::string());
}

// Reuses the event as an end marker: its address is replaced by the word "Done", which newIpDevice
// tells apart from a real address.
void CfgSrvDriverChannel::postEvent(Event& event)
{
    if (!_driver) return;
    event.m_u32Id = 0;
    event.setValue(Event::key_address, "Done");
    // Behind the found addresses in the driver's queue.
    EventMessage::Post(&_driverTask, event);
}

void CfgSrvDriverChannel::newIpDevice(const std::string& address, bool ignore)
{
    CS_TRACE(0, "Enter (%s)", LogText::excerpt(address).c_str());
    // The end marker from postEvent arrives here like a found address. It must be caught before
    // probeAddress, which would drop it as unparsable and never arm the stop timer.
    if (address == "Done") {
        Logger::info("STOP ProgressCalculator\n");
        triggerScanStopTimer();
        return;
    }
    probeAddress(address, ignore);
}

// Sends a device configuration request to every port of the scan range at one address. Nothing is
// awaited here; a failed send is only logged and the loop goes on.
void CfgSrvDriverChannel::probeAddress(const std::string& address, bool ignore)
{
    if (Logger::debugOn()) Logger::debug("Found device %s\n", LogText::excerpt(address).c_str());
    uint32_t to = 0;
    CChannelListener* l = listener();
    // Leaving here also skips the progress update for this address.
    if (!_started || l == nullptr || !parseDotted(address, to)) return;
    // Each round covers the whole port range, so the two requests to one port are spread out:
    // ports 1628 to 1629 are tried as 1628, 1629, 1628, 1629. The port counter is 32 bits wide
    // because a 16-bit one would wrap after 65535 and the loop would not end.
    for (int round = 0; round < 2; ++round)
        for (uint32_t port = _scanFirstPort; port <= _scanLastPort; ++port) {
            sockaddr_in target;
            MakeSockAddrIn(to, static_cast<uint16_t>(port), target);
            lonstack::LtIpRequest request(lonstack::LT_IP_REQ_DEV_CONFIG);
            uint8_t packet[64];
            // The listen thread sends with the same socket and segmentor: the channel lock.
            _model->Lock();
            request.setVersion(lonstack::LtIpPktHeader::VERSION);
            _model->FillPacketHeader(request);
            request.setTimeStamp(lonstack::LtIpPktHeader::currentTimeStamp());
            request.setDateTime(lonstack::LtIpPktHeader::getDateTime());
            // A length of 0 or less means that no packet was built, and SendPkt is then not
            // called.
            const int n = request.build(packet, sizeof packet);
            const bool sent = n > 0 && l->SendPkt(packet, n, target);
            _model->Unlock();
            if (!sent) Logger::info("Failed to send to %08x:%d\n", to, static_cast<int>(port));
            // The 2 ms pause comes after Unlock, so the listen thread can use the channel
            // meanwhile. It holds up the caller: two ports in two rounds cost at least 8 ms per
            // address.
            usleep(2000);
        }
    // With ignore set the address is probed but does not count towards the progress.
    if (!ignore) util::ProgressCalculator::update(to);
}

// Only the pair 0 and 0 stops the timer. Otherwise it is started with the period, and the argument
// has no further use.
void CfgSrvDriverChannel::onProgressTimer(uint32_t period, uint32_t argument)
{
    if (period == 0 && argument == 0)
        _progressTimer.stop();
    else
        _progressTimer.start(this, static_cast<long>(period), false);
}

void CfgSrvDriverChannel::onProgressReport(float percent, float ratePerSecond, uint64_t totalMs, int64_t remainingMs,
                                           uint32_t current, bool done)
{
    if (!_driver) {
        Logger::error("LON base driver missing\n");
        return;
    }
    LonIpScanner* scanner = getLonIpScanner();
    if (!scanner) {
        Logger::error("No scanner");
        return;
    }
    if (Logger::debugOn())
        Logger::debug("[DriverChannel::progressResult]Percent: %f; Object per second: %f, Total scan time: %d, Time left: "
                      "%d, Address: %08x\n",
                      static_cast<double>(percent), static_cast<double>(ratePerSecond), static_cast<int>(totalMs),
                      static_cast<int>(remainingMs), current);
    json::Value progress = json::Value(json::JT_Object);
    progress["address"] = json::Value(dotted(current));
    // Milliseconds become seconds, so 1500 is reported as 1.5.
    progress["duration"] = json::Value(static_cast<double>(totalMs) / 1000.0);
    progress["deviceScanPerSecond"] = json::Value(static_cast<double>(ratePerSecond));
    progress["status"] = json::Value(std::string(done ? "done" : "pending"));
    // The cast cuts off the fraction: 99.9 percent is shown as 99.
    scanner->setScanProgress(static_cast<int>(percent), &progress, std::string());
    // The isScanning test keeps a late final report from completing a scan that has already ended.
    if (done && scanner->isScanning(std::string())) scanner->scanComplete(std::string());
}

// ---------------------------------------------------------------- new routers

void CfgSrvDriverChannel::createNewRouter(const UpdateMsg& message)
{
    if (!_driver) {
        Logger::error("LON base driver missing\n");
        return;
    }
    LonIpScanner* scanner = getLonIpScanner();
    if (!scanner) {
        Logger::error("Invalid LON IP scanner\n");
        return;
    }
    // The document stays owned here until release() hands it to deviceDetected at the end.
    auto document = std::make_unique<schema::Device>();
    schema::Device::Meta* meta = document->getMeta();
    meta->setType("/~/type/dev/configServer");
    meta->setLabel(message.m_strName);
    // An id of 0 or less is not written, so the document then carries no id from the message.
    if (message.m_nDeviceId > 0) meta->setId(message.m_nDeviceId);
    if (lon_driver::DriverChannel* channel = _driver->findChannel(true))
        meta->getLink()["channel"] = channel->getUri().toString();
    std::string uniqueId;
    const uint8_t* id = message.m_uniqueId.getData();
    // Writes six bytes as hex pairs with blanks between them, such as "00 D0 71 02 03 04". The
    // buffer of 4 just holds a blank, two digits and the terminator.
    for (int i = 0; i < 6; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X", id[i]);
        uniqueId += pair;
    }
    meta->setUniqueId(uniqueId);
    CS_TRACE(0, "New UniqueId: %s", uniqueId.c_str());
    char addressText[128];
    std::snprintf(addressText, sizeof addressText, "%s:%d", dotted(message.m_u32IpAddress).c_str(),
                  static_cast<int>(message.m_u16Port));
    auto* address = new schema::fragment::deviceaddress::Object();
    auto& values = address->getValue();
    values["ipPort"] = json::Value(static_cast<int32_t>(message.m_u16Port));
    values["ipAddress"] = json::Value(dotted(message.m_u32IpAddress));
    values["hostName"] = json::Value(dotted(message.m_u32IpAddress));
    // A zero server address or port is left out of the document instead of being written as 0.
    if (message.m_u32CsAddress != 0) {
        values["configServerIP"] = json::Value(dotted(message.m_u32CsAddress));
        values["configServerHostName"] = json::Value(dotted(message.m_u32CsAddress));
    }
    if (message.m_u32CsPort != 0) values["configServerPort"] = json::Value(std::to_string(message.m_u32CsPort));
    const bool scanning = scanner->isScanning(std::string());
    std::vector<const char*> statuses;
    if (!scanning && !scanner->getIsAutoMemberMode()) {
        values["disabled"] = json::Value(std::string("true"));
        statuses.push_back("disable");
    } else if ((_model && _model->m_u32IpAddress == message.m_u32CsAddress && _model->m_u16Port == message.m_u32CsPort) ||
               (message.m_u32CsAddress == 0 && message.m_u32CsPort == 0)) {
        values["disabled"] = json::Value(std::string("false"));
        statuses.push_back("unregistered");
    } else {
        values["disabled"] = json::Value(std::string("true"));
        statuses.push_back("maintenance");
        statuses.push_back("cfgSrvMaintenance");
    }
    meta->setAddress(address);
    for (const char* status : statuses) util::SchemaUtil::setStatus(meta->getStatus(), status, true);
    CS_TRACE(0, "Create new router %s", addressText);
    if (Logger::debugOn()) Logger::debug("Create new router %s\n", addressText);
    // The scanner still counts as scanning although the channel's own scan has ended, so the stop
    // timer is armed to close it.
    if (!_scanRunning && scanning) triggerScanStopTimer();
    scanner->deviceDetected(addressText, document.release(), std::string());
}

// Restarts the series from 0; each later router is made by createTestRouter, which arms the timer
// again itself.
void CfgSrvDriverChannel::startTestRouters()
{
    _testRouters = 0;
    _testRouterTimer.start(this, 1, false);
}

void CfgSrvDriverChannel::createTestRouter()
{
    UpdateMsg message;
    message.m_nKind = UpdateMsg::eNewRouter;
    message.m_strName = "Test Router";
    // The counter gives each test router its own id. On a little-endian host, counter 1 becomes
    // 0x01000000 and the value 0x010000004200.
    const uint64_t value = (static_cast<uint64_t>(htonl(static_cast<uint32_t>(_testRouters))) << 16) + 0x4200;
    message.m_uniqueId.set(value);
    message.m_u32IpAddress = 0x0A000001u + static_cast<uint32_t>(_testRouters);
    message.m_u16Port = 1628;
    createNewRouter(message);
    ++_testRouters;
    // The counter is already raised here, so the timer is last armed at 255 and the series ends
    // after 256 routers.
    if (_testRouters < 256) _testRouterTimer.start(this, 1000, false);
}

} // namespace lon_ltip_config_server
} // namespace kest
