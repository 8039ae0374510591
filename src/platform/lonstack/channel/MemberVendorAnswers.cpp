// The vendor packets of the configuration protocol a member answers or
// takes, and the check of a server.
#include "platform/lonstack/channel/MemberProtocolClient.h"

#include "platform/lonstack/ip852/LtIpVendorPackets.h"

#include <memory>

namespace lonstack {

namespace {

constexpr int kReboot = 1;       // 245 code [D]
constexpr int kStandardFlag = 1; // 248: the extended flag of standard mode [D]

} // namespace

void MemberProtocolClient::onVendor(int type, const byte* data, int length, uint32_t address, uint16_t port)
{
    std::unique_ptr<LtIpPktBase> packet = LtIpPktBase::create(type, LtIpPktHeader::VENDOR_PROJECT);
    // create may give null for a type it does not know; that and a failed parse both count as a
    // bad packet.
    if (!packet || !packet->parse(data, length)) {
        badPacket();
        return;
    }
    switch (type) {
    case LT_IP_VND_CONTROL: {
        auto* control = dynamic_cast<LtIpVndControl*>(packet.get());
        // The request is only reported to the channel; nothing is restarted here, and other codes
        // are ignored.
        if (control != nullptr && control->getCode() == kReboot) _channel.report("Urgent: reboot requested by CS");
        break;
    }
    case LT_IP_VND_MODE: {
        auto* mode = dynamic_cast<LtIpVndMode*>(packet.get());
        if (mode == nullptr) break;
        const bool compatible = mode->getMode() == MODE_COMPATIBLE;
        // Compatible mode always turns extended NAT off. In standard mode the flag is inverted: 1
        // turns it off and any other value turns it on. The mode answer below uses the same
        // inversion.
        _channel.adoptMode(compatible, !compatible && mode->getExtendedFlag() != kStandardFlag);
        break;
    }
    default: answerVendor(type, *packet, address, port); break;
    }
}

void MemberProtocolClient::answerVendor(int type, const LtIpPktBase& packet, uint32_t address, uint16_t port)
{
    const uint32_t now = LtIpPktHeader::getDateTime();
    // The value for standard mode is the supported version, 2, so the answers carry mode 1 or 2.
    const int mode = _channel.compatibleMode() ? MODE_COMPATIBLE : VERSION_SUPPORTED;
    std::unique_ptr<LtIpPktBase> answer;
    switch (type) {
    case LT_IP_TIME_SYNCH_REQ: {
        auto* request = dynamic_cast<const LtIpTimeSynch*>(&packet);
        // The typed pointer is kept for the setters, while answer takes ownership at once and
        // frees the packet on every way out.
        auto* synch = new LtIpTimeSynch(LT_IP_TIME_SYNCH_RESP);
        answer.reset(synch);
        // The asker's date and time stamp go back unchanged beside our own, so that it can match
        // the answer to its request and compare the clocks.
        synch->setDateTime(request != nullptr ? request->dateTime() : now);
        synch->setResponseDateTime(now);
        synch->setRequestTimeStamp(packet.getTimeStamp());
        synch->setResponseTimeStamp(LtIpPktHeader::currentTimeStamp());
        break;
    }
    case LT_IP_VND_VERSION_REQ: {
        auto* version = new LtIpVndVersion;
        answer.reset(version);
        version->setDateTime(now);
        version->setProduct(PRODUCT);
        version->setVersion(1, 0, 0);
        version->setVersionSupported(VERSION_SUPPORTED);
        break;
    }
    case LT_IP_VND_MODE_REQ: {
        auto* modeAnswer = new LtIpVndMode;
        answer.reset(modeAnswer);
        modeAnswer->setDateTime(now);
        modeAnswer->setMode(mode);
        modeAnswer->setExtendedFlag(_channel.extendedNat() ? 0 : kStandardFlag);
        modeAnswer->setNatAddress(0);
        break;
    }
    case LT_IP_VND_DEVICE_ID_REQ: {
        auto* id = new LtIpVndDeviceId;
        answer.reset(id);
        id->setDateTime(now);
        id->setIpAddress(_address);
        id->setNatAddress(0);
        id->setIpPort(_port);
        break;
    }
    case LT_IP_VND_CONFIG_REQ: {
        auto* config = new LtIpVndConfig;
        answer.reset(config);
        config->setDateTime(now);
        // Flag 3 tells the server whether the channel authenticates; no key is put into the
        // answer.
        config->setFlag(3, _channel.authenticating() ? 1 : 0);
        config->setMode(mode);
        break;
    }
    case LT_IP_VND_CONFIG: {
        // Our settings are not the server's to change; it waits for an answer.
        auto* response = new LtIpResponse;
        answer.reset(response);
        response->setDateTime(now);
        response->setRequestId(0xFFFF);
        break;
    }
    // Must return here: answer is still null and would be dereferenced by the send below.
    default: badPacket(); return;
    }
    _channel.send(*answer, address, port);
}

// ---------------------------------------------------------------- server check

int MemberProtocolClient::startCheck(uint32_t address, uint16_t port)
{
    // One check runs at a time. A second caller joins the running one, and its address and port
    // are ignored.
    if (_checkState == CHECK_RUNNING) return CsCommTest::eRunning;
    if (address == 0) {
        if (!_config.hasServer) {
            // Stored as a finished check, so that checkResult reports the same outcome later and
            // not that of an earlier check.
            _checkState = CHECK_DONE;
            _checkResult = CsCommTest::eNoServer;
            _checkAddress = 0;
            _checkPort = 0;
            return CsCommTest::eNoServer;
        }
        address = _config.csAddress;
        port = _config.csPort;
    }
    _checkAddress = address;
    _checkPort = port;
    // Sent directly and not through startRequest, so a check has no retries and leaves a pending
    // registration alone. On a channel without a server, an answer that names its sender also sets
    // that server, through onDeviceConfigure.
    LtIpDevRegister reg(LT_IP_DEV_REGISTER);
    buildRegistration(reg);
    // A channel that has not started reports the same result as a failed send, and no timer is
    // armed for either.
    if (!_channel.started() || !_channel.send(reg, address, port)) {
        _checkState = CHECK_DONE;
        _checkResult = CsCommTest::eSendFailed;
        return CsCommTest::eSendFailed;
    }
    // Set after the send. The channel's mutex is held throughout, so an answer received on another
    // thread is handled only once the check is running.
    _checkState = CHECK_RUNNING;
    _checkResult = CsCommTest::eRunning;
    _channel.schedule(CS_CHECK_MS,
                      [this] {
                          _checkTimer = 0;
                          // An answer may have finished the check already; its result must not be
                          // overwritten by the timeout.
                          if (_checkState != CHECK_RUNNING) return;
                          _checkState = CHECK_DONE;
                          _checkResult = CsCommTest::eNoAnswer;
                      },
                      &_checkTimer);
    return CsCommTest::eRunning;
}

int MemberProtocolClient::checkResult(uint32_t& address, uint16_t& port) const
{
    address = _checkAddress;
    port = _checkPort;
    // Before the first check there is no result, and this is reported as no server. Later the last
    // result stays readable until the next check starts.
    if (_checkState == CHECK_IDLE) return CsCommTest::eNoServer;
    return _checkResult;
}

} // namespace lonstack
