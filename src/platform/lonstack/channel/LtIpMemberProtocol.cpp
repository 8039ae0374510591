// The member side of the configuration protocol of an IP-852 channel, the
// configuration-server check and the channel's persisted configuration. All
// of it runs with the channel's mutex held.
#include "platform/lonstack/channel/LtIpLogicalChannel.h"

#include "platform/lonstack/channel/LtNetworkDescription.h"
#include "platform/lonstack/engine/LtPersistFile.h"
#include "platform/lonstack/ip852/LtIpVendorPackets.h"
#include "platform/lonstack/platform/LtPlatform.h"
#include "platform/lonstack/stack/LtRouterApp.h"
#include "platform/lonstack/values/LtRoutingMap.h"

#include <cstring>

namespace lonstack {

namespace {

// [D] records of LTIP_routerConfig%d.dat.
enum ConfigTag : int {
    // These numbers are written into the file by persistNow and switched on by loadConfig, so an
    // existing value must keep its meaning. A new setting takes a new number, since loadConfig
    // skips tags it doesn't know.
    TAG_SERVER = 1,
    TAG_MEMBERS = 2,
    TAG_ROUTING = 3,
    TAG_AUTHENTICATION = 4,
    TAG_TIME_SERVERS = 5,
    TAG_MEMBERSHIP_DATE = 6,
    TAG_CHANNEL_TIMEOUT = 7,
    TAG_NAME = 8,
};
constexpr int kReboot = 1;          // 245 code [D]
constexpr int kResponseRefused = 4; // 7 code [P]
constexpr int kStandardFlag = 1;    // 248: the extended flag of standard mode [D]

// Builds the packet into a buffer of exactly size() bytes. If build reports any other length the
// result is empty, so a caller gets either the whole packet or nothing, not a half-filled buffer.
std::vector<byte> bytesOf(const LtIpPktBase& packet)
{
    std::vector<byte> out(static_cast<size_t>(packet.size()));
    if (packet.build(out.data(), static_cast<int>(out.size())) != static_cast<int>(out.size())) out.clear();
    return out;
}

} // namespace

// ---------------------------------------------------------------- packets we build

void LtIpLogicalChannel::buildRegistration(LtIpDevRegister& reg) const
{
    // Fills the registration from the channel's current fields. sendRegistration, each
    // registration retry and the configuration-server check all come through here, so a field
    // added here reaches all three.
    reg.setDateTime(LtIpPktHeader::getDateTime());
    reg.setIpFlags(0);
    reg.setLonTalkFlags(0);
    reg.setRouterType(_routerHalf != nullptr ? _routerHalf->getRouterType() : 0);
    reg.setNodeType(_routerHalf != nullptr ? NODE_TYPE_ROUTER : NODE_TYPE_IP_NODE);
    reg.setChannelTimeout(_channelTimeoutMs);
    reg.setIpPort(_port);
    reg.setIpAddress(_address);
    reg.setChanMembershipDateTime(_membershipDateTime);
    // Without a server both values go out as zero, whatever the fields hold. onDeviceConfigure
    // reads a zero address or port in the same way, as no server.
    reg.setConfigServer(_hasServer ? _csAddress : 0, _hasServer ? _csPort : 0);
    reg.setTimeServer1(_ntp[0], _ntpPort[0]);
    reg.setTimeServer2(_ntp[1], _ntpPort[1]);
    LtUniqueId id;
    // When neither index yields an ID the field stays as the packet's constructor left it.
    // retryRequest builds the registration anew, so an ID that turns up later is still sent.
    if (ownUniqueId(id)) reg.setUniqueId(id);
    reg.setName(_name);
}

bool LtIpLogicalChannel::ownUniqueId(LtUniqueId& id) const
{
    // The channel's index, else the first stack that started on it.
    return LtPlatform::getUniqueId(_index, id) || (_stackIndex >= 0 && LtPlatform::getUniqueId(_stackIndex, id));
}

void LtIpLogicalChannel::buildRouting(LtIpChanRouting& routing) const
{
    routing.setDateTime(LtIpPktHeader::getDateTime());
    routing.setUnicastAddress(_address);
    routing.setUnicastPort(_port);
    routing.setNodeType(_routerHalf != nullptr ? NODE_TYPE_ROUTER : NODE_TYPE_IP_NODE);
    std::vector<byte> ids;
    std::vector<byte> subnets;
    std::vector<byte> domains;
    LtUniqueId id;
    // The ID list has one entry or is empty. An empty list is still passed to setLists below.
    if (ownUniqueId(id)) ids.assign(id.getData(), id.getData() + LtUniqueId::LENGTH);
    if (_routerHalf != nullptr) {
        routing.setRouterType(_routerHalf->getRouterType());
        // [D] one entry {domain index, subnet, 0, 0} per forwarded subnet, and
        // one {length, id[6], 0} per domain of the half's side.
        for (int d = 0; d < LtRouterApp::DOMAINS; ++d) {
            LtRoutingMap map;
            // A domain whose route can't be read adds nothing to either list, and the loop goes on
            // with the next one.
            if (_routerHalf->getRoute(d, 0, map) != LT_NO_ERROR) continue;
            const LtDomain& domain = map.getDomain();
            if (domain.inUse()) {
                domains.push_back(static_cast<byte>(domain.getLength()));
                const byte* bytes = domain.getData();
                // The ID is padded with zeros to six bytes, so each domain entry takes eight bytes
                // whatever its length. A one-byte domain 0x05 gives 1, 5, 0, 0, 0, 0, 0, 0.
                for (int i = 0; i < 6; ++i) domains.push_back(i < domain.getLength() ? bytes[i] : 0);
                domains.push_back(0);
            }
            // Counting starts at 1, so subnet 0 is not listed. Subnet 7 forwarded in domain index
            // 1 gives the four bytes 1, 7, 0, 0.
            for (int subnet = 1; subnet < LtRoutingMap::TABLE_SIZE * 8; ++subnet)
                if (map.hasSubnet(subnet)) {
                    subnets.push_back(static_cast<byte>(d));
                    subnets.push_back(static_cast<byte>(subnet));
                    subnets.push_back(0);
                    subnets.push_back(0);
                }
        }
    }
    routing.setLists(ids, subnets, domains);
}

// ---------------------------------------------------------------- requests with retries

void LtIpLogicalChannel::sendRegistration()
{
    LtIpDevRegister reg(LT_IP_DEV_REGISTER);
    buildRegistration(reg);
    startRequest(LT_IP_DEV_CONFIGURE, reg, 0);
}

// Sends a packet to the configuration server and keeps it open until closeRequests sees the answer
// or retryRequest gives up. "expected" is the packet type that answers it, and "about" tells apart
// requests of one type, such as routing requests for different members; other callers pass 0.
// Without a server nothing is sent or queued.
void LtIpLogicalChannel::startRequest(int expected, LtIpPktBase& packet, uint32_t about)
{
    if (!_hasServer) return;
    // A request of the same kind that is still open is replaced.
    for (auto it = _pending.begin(); it != _pending.end(); ++it)
        if (it->expected == expected && it->about == about) {
            // The timer is cancelled before the entry goes, because it was armed with the address
            // of the entry's own timer field.
            cancelTimer(it->timer);
            _pending.erase(it);
            break;
        }
    Pending p;
    p.id = _nextPendingId++;
    p.expected = expected;
    p.about = about;
    if (auto* request = dynamic_cast<LtIpRequest*>(&packet)) {
        // The request ID is cut to 16 bits, so after 0xFFFF the next one is 0. It must be set
        // before sendPacket, so that the packet and the entry in _pending carry the same number.
        request->setRequestId(_nextRequestId++ & 0xFFFF);
        p.requestId = request->getRequestId();
    } else {
        // Packets that aren't an LtIpRequest carry no ID. closeRequests ignores negative IDs, so
        // such an entry can only be closed by its answer's type.
        p.requestId = -1;
    }
    const int id = p.id;
    _pending.push_back(std::move(p));
    // Armed before the packet leaves, so that whoever sees it may count on the retry.
    scheduleOnStrand(static_cast<uint64_t>(RETRY_MS[0]), [this, id] { retryRequest(id); }, &_pending.back().timer);
    sendPacket(packet, _csAddress, _csPort);
    // These bytes are what retryRequest parses and sends again. Registrations are the exception:
    // they are rebuilt from the channel's fields and don't use this copy.
    _pending.back().packet = bytesOf(packet);
}

// Runs when a request's timer fires. The entry is looked up by ID and not held by reference,
// because it may have been closed or replaced meanwhile; in that case no ID matches and nothing
// happens.
void LtIpLogicalChannel::retryRequest(int id)
{
    for (auto it = _pending.begin(); it != _pending.end(); ++it) {
        if (it->id != id) continue;
        it->timer = 0;
        // The give-up test comes when the timer fires, not when the last retry is sent, so the
        // last retry also gets its full wait for an answer. A request is dropped as well once the
        // server is gone.
        if (it->attempt >= RETRIES || !_hasServer) {
            _pending.erase(it);
            return;
        }
        ++it->attempt;
        // The first retry waits RETRY_MS[1], the second RETRY_MS[2] and so on. On the last retry
        // attempt equals RETRIES, so the index is held at RETRIES - 1 and the previous delay is
        // used once more.
        const int delay = RETRY_MS[it->attempt < RETRIES ? it->attempt : RETRIES - 1];
        scheduleOnStrand(static_cast<uint64_t>(delay), [this, id] { retryRequest(id); }, &it->timer);
        if (it->expected == LT_IP_DEV_CONFIGURE) {
            // A registration says what the channel is now: its Neuron ID and
            // server may have come since the first attempt.
            LtIpDevRegister reg(LT_IP_DEV_REGISTER);
            buildRegistration(reg);
            sendPacket(reg, _csAddress, _csPort);
        } else {
            // The bytes as first sent, signed again with the current key.
            std::unique_ptr<LtIpPktBase> packet = LtIpPktBase::create(it->packet.size() > 3 ? it->packet[3] : 0, 0);
            if (packet && packet->parse(it->packet.data(), static_cast<int>(it->packet.size())))
                sendPacket(*packet, _csAddress, _csPort);
        }
        return;
    }
}

// Drops the open requests that an arriving packet answers, which ends their retries. With a
// non-zero type the match is on the expected type, and for routing also on the member's address,
// so an answer about one member leaves the requests about others open. With type 0 the match is on
// the request ID alone.
void LtIpLogicalChannel::closeRequests(int type, int requestId, uint32_t about)
{
    for (auto it = _pending.begin(); it != _pending.end();) {
        const bool answered = (type != 0 && it->expected == type && (type != LT_IP_CHAN_ROUTING || it->about == about)) ||
                              (type == 0 && requestId >= 0 && it->requestId == requestId);
        if (answered) {
            cancelTimer(it->timer);
            it = _pending.erase(it);
        } else {
            ++it;
        }
    }
}

// ---------------------------------------------------------------- packets we receive

void LtIpLogicalChannel::onDeviceConfigure(const byte* data, int length, uint32_t address, uint16_t port)
{
    LtIpDevRegister reg(LT_IP_DEV_CONFIGURE);
    if (!reg.parse(data, length)) {
        _drops[DROP_BAD_PACKET].fetch_add(1);
        return;
    }
    // A server names itself when the configuration-server fields in the packet equal the address
    // and port the packet came from.
    const bool namesItself = reg.getConfigServerAddress() == address && reg.getConfigServerPort() == port;
    // The check is settled before the sender is tested as our server, because
    // startConfigServerCheckEx may ask any address. An answer that names another server still
    // proves the host is alive and gives eOkOther.
    const bool checked = _checkState == CHECK_RUNNING && address == _checkAddress && port == _checkPort;
    if (checked) {
        _checkResult = namesItself ? CsCommTest::eOk : CsCommTest::eOkOther;
        _checkState = CHECK_DONE;
        cancelTimer(_checkTimer);
    }
    // A channel without a server takes the first one that names itself;
    // once one is set, others are only counted.
    const bool fromServer = isServer(address, port) || (!_hasServer && namesItself);
    if (!fromServer) {
        // A reply to a running check from a host that isn't our server is expected, so it isn't
        // counted as a drop. None of its settings are taken over.
        if (!checked) _drops[DROP_NOT_SERVER].fetch_add(1);
        return;
    }
    bool changed = false;
    // Either value being zero is enough to release the member. "changed" becomes true only if
    // there was a server to lose, so a repeated release isn't counted again.
    if (reg.getConfigServerAddress() == 0 || reg.getConfigServerPort() == 0) {
        // The server lets the member go.
        changed = _hasServer;
        _hasServer = false;
        _csAddress = 0;
        _csPort = 0;
    } else if (!_hasServer || _csAddress != reg.getConfigServerAddress() ||
               _csPort != reg.getConfigServerPort()) {
        changed = true;
        _hasServer = true;
        _csAddress = reg.getConfigServerAddress();
        _csPort = static_cast<uint16_t>(reg.getConfigServerPort());
    }
    // The packet is the answer to a registration, so the registration's retries stop here, even
    // when it released the member or moved it to another server.
    closeRequests(LT_IP_DEV_CONFIGURE, -1, 0);
    _channelTimeoutMs = reg.getChannelTimeout();
    _ntp[0] = reg.getTimeServer1Address();
    _ntpPort[0] = static_cast<uint16_t>(reg.getTimeServer1Port());
    _ntp[1] = reg.getTimeServer2Address();
    _ntpPort[1] = static_cast<uint16_t>(reg.getTimeServer2Port());
    _name = reg.getName();
    // A new membership date means the member list has changed, so the list is asked for. The date
    // is stored at once, so a second configuration with the same date starts no second request. By
    // now the server fields are updated, so the request goes to the server just named.
    if (_hasServer && reg.getChanMembershipDateTime() != _membershipDateTime) {
        _membershipDateTime = reg.getChanMembershipDateTime();
        LtIpRequest request(LT_IP_REQ_CHAN_MEMBERS);
        request.setDateTime(LtIpPktHeader::getDateTime());
        startRequest(LT_IP_CHAN_MEMBERS, request, 0);
        changed = true;
    }
    // Only a change of server or membership date counts. A new time-out, time server or name is
    // taken over and saved without raising the counter.
    if (changed) _stats[RFC_CHANGES].fetch_add(1);
    persistSoon();
}

void LtIpLogicalChannel::onMembers(const byte* data, int length)
{
    LtIpChanMembers packet;
    if (!packet.parse(data, length)) {
        _drops[DROP_BAD_PACKET].fetch_add(1);
        return;
    }
    // The request is closed before the static list is looked at, otherwise a channel with a fixed
    // member list would go on repeating a request that was answered.
    closeRequests(LT_IP_CHAN_MEMBERS, -1, 0);
    if (_staticMembers) return; // the description's list stands
    // Remembers the date of each member by address and port, so that routing is asked for only
    // where something changed. If a member was held with date 100, an entry with 100 is skipped,
    // while one with 120, or a member not held before, starts a request.
    std::map<std::pair<uint32_t, uint16_t>, uint32_t> before;
    for (const Member& m : _members) before[std::make_pair(m.address, m.port)] = m.dateTime;
    std::vector<Member> members;
    for (const LtIpChanMembers::Member& entry : packet.getMembers()) {
        Member m;
        m.address = entry.address;
        m.port = static_cast<uint16_t>(entry.port);
        m.dateTime = entry.dateTime;
        members.push_back(m);
    }
    _members = members;
    _stats[RFC_CHANGES].fetch_add(1);
    for (const Member& m : members) {
        // Our own routing comes from buildRouting, so it isn't asked of the server.
        if (m.address == _address && m.port == _port) continue;
        auto it = before.find(std::make_pair(m.address, m.port));
        if (it != before.end() && it->second == m.dateTime) continue;
        LtIpRequest request(LT_IP_REQ_CHAN_ROUTING);
        request.setDateTime(LtIpPktHeader::getDateTime());
        request.setIpAddress(m.address);
        // The member's address goes in as "about", which lets several routing requests be open
        // together. onRouting closes each one by the unicast address in the answer.
        startRequest(LT_IP_CHAN_ROUTING, request, m.address);
    }
    persistSoon();
}

void LtIpLogicalChannel::onRouting(const byte* data, int length)
{
    LtIpChanRouting packet;
    if (!packet.parse(data, length)) {
        _drops[DROP_BAD_PACKET].fetch_add(1);
        return;
    }
    closeRequests(LT_IP_CHAN_ROUTING, -1, packet.getUnicastAddress());
    // The packet is kept as received, header included, so onRequest can parse it again and
    // persistNow can write it unchanged. There is one copy per address, and a later packet
    // replaces the earlier one.
    _routingCopies[packet.getUnicastAddress()].assign(data, data + length);
    persistSoon();
}

void LtIpLogicalChannel::onRequest(int type, const byte* data, int length, uint32_t address, uint16_t port)
{
    LtIpPktHeader header;
    header.parse(data, length);
    std::unique_ptr<LtIpPktBase> parsed = LtIpPktBase::create(type, header.getVendorCode());
    auto* asked = dynamic_cast<LtIpRequest*>(parsed.get());
    // The cast also gives null when no packet object was created, so this one test covers an
    // unknown type, a type that isn't a request and a packet that won't parse.
    if (asked == nullptr || !asked->parse(data, length)) {
        _drops[DROP_BAD_PACKET].fetch_add(1);
        return;
    }
    const LtIpRequest& request = *asked;
    if (type == LT_IP_REQ_STATISTICS) {
        LtIpPktStats stats;
        stats.setDateTime(LtIpPktHeader::getDateTime());
        byte block[STATISTICS_SIZE];
        getIpStatisticsLocked(block);
        for (int i = 0; i < STATISTICS_COUNT; ++i) {
            uint32_t value = 0;
            std::memcpy(&value, block + 4 * i, 4);
            stats.setCounter(i, value);
        }
        const bool clear = request.getReason() == LtIpRequest::REASON_CLEAR;
        stats.setFlags(clear ? LtIpPktStats::FLAG_CLEARED : 0);
        sendPacket(stats, address, port);
        // Clearing comes last: the counters were copied into the answer above, so the asker
        // receives the values that are about to be reset.
        if (clear) clearIpStatisticsLocked();
        return;
    }
    if (type == LT_IP_REQ_CHAN_MEMBERS) {
        // The server checks the member's view of the channel [D]: the list and
        // the date time it holds.
        LtIpChanMembers members;
        members.setDateTime(_membershipDateTime);
        members.setSendListDateTime(_membershipDateTime);
        if (_mode == MODE_COMPATIBLE) members.setCompatibleDateTime(_membershipDateTime);
        std::vector<LtIpChanMembers::Member> list;
        for (const Member& m : _members) {
            LtIpChanMembers::Member entry;
            entry.address = m.address;
            entry.port = m.port;
            entry.dateTime = m.dateTime;
            list.push_back(entry);
        }
        members.setMembers(list);
        sendPacket(members, address, port);
        return;
    }
    // 104: our own routing is built; another member's is the copy the server
    // gave us [D], sent under our own header, so the server can check it.
    LtIpChanRouting routing;
    // What remains after the statistics and member requests is treated as a routing request, with
    // the address in it choosing between our own routing and a stored copy.
    if (request.getIpAddress() == _address) {
        buildRouting(routing);
        sendPacket(routing, address, port);
        return;
    }
    auto copy = _routingCopies.find(request.getIpAddress());
    if (copy != _routingCopies.end() && routing.parse(copy->second.data(), static_cast<int>(copy->second.size()))) {
        sendPacket(routing, address, port);
        return;
    }
    // Reached when no copy is held for the address or the stored one doesn't parse. The refusal
    // carries the request's ID so the asker can match it.
    LtIpResponse response;
    response.setDateTime(LtIpPktHeader::getDateTime());
    response.setResponseCode(kResponseRefused);
    response.setRequestId(request.getRequestId());
    sendPacket(response, address, port);
}

void LtIpLogicalChannel::onVendor(int type, const byte* data, int length, uint32_t address, uint16_t port)
{
    std::unique_ptr<LtIpPktBase> packet = LtIpPktBase::create(type, LtIpPktHeader::VENDOR_PROJECT);
    if (!packet || !packet->parse(data, length)) {
        _drops[DROP_BAD_PACKET].fetch_add(1);
        return;
    }
    const uint32_t now = LtIpPktHeader::getDateTime();
    switch (type) {
    case LT_IP_TIME_SYNCH_REQ: {
        auto* request = dynamic_cast<LtIpTimeSynch*>(packet.get());
        LtIpTimeSynch answer(LT_IP_TIME_SYNCH_RESP);
        // The request's date and time stamp are returned beside our own, so one answer holds both
        // sides' clock values.
        answer.setDateTime(request != nullptr ? request->dateTime() : now);
        answer.setResponseDateTime(now);
        answer.setRequestTimeStamp(packet->getTimeStamp());
        answer.setResponseTimeStamp(LtIpPktHeader::currentTimeStamp());
        sendPacket(answer, address, port);
        break;
    }
    case LT_IP_VND_VERSION_REQ: {
        LtIpVndVersion answer;
        answer.setDateTime(now);
        answer.setProduct(PRODUCT);
        answer.setVersion(1, 0, 0);
        answer.setVersionSupported(VERSION_SUPPORTED);
        sendPacket(answer, address, port);
        break;
    }
    case LT_IP_VND_MODE_REQ: {
        LtIpVndMode answer;
        answer.setDateTime(now);
        // The channel holds 0 for standard mode, but the answer must name a mode, so
        // VERSION_SUPPORTED is sent in its place. The configuration answer below does the same.
        answer.setMode(_mode == 0 ? VERSION_SUPPORTED : _mode);
        answer.setExtendedFlag(_extendedNat ? 0 : kStandardFlag);
        answer.setNatAddress(0);
        sendPacket(answer, address, port);
        break;
    }
    case LT_IP_VND_DEVICE_ID_REQ: {
        LtIpVndDeviceId answer;
        answer.setDateTime(now);
        answer.setIpAddress(_address);
        answer.setNatAddress(0);
        answer.setIpPort(_port);
        sendPacket(answer, address, port);
        break;
    }
    case LT_IP_VND_CONFIG_REQ: {
        LtIpVndConfig answer;
        answer.setDateTime(now);
        answer.setFlag(3, _authenticate ? 1 : 0);
        answer.setMode(_mode == 0 ? VERSION_SUPPORTED : _mode);
        sendPacket(answer, address, port);
        break;
    }
    case LT_IP_VND_CONFIG: {
        // Our settings are not the server's to change; it waits for an answer.
        LtIpResponse answer;
        answer.setDateTime(now);
        answer.setRequestId(0xFFFF);
        sendPacket(answer, address, port);
        break;
    }
    case LT_IP_VND_CONTROL: {
        auto* control = dynamic_cast<LtIpVndControl*>(packet.get());
        // The request is only reported. Nothing here restarts the channel or the process.
        if (control != nullptr && control->getCode() == kReboot) report("Urgent: reboot requested by CS");
        break;
    }
    case LT_IP_VND_MODE: {
        auto* mode = dynamic_cast<LtIpVndMode*>(packet.get());
        if (mode == nullptr) break;
        // Anything but the compatible mode is stored as 0, the value the answers above turn into
        // VERSION_SUPPORTED.
        _mode = mode->getMode() == MODE_COMPATIBLE ? MODE_COMPATIBLE : 0;
        // The flag works in reverse: 1 stands for plain standard mode, so a non-compatible mode
        // with flag 0 turns extended NAT on and one with flag 1 leaves it off. Compatible mode
        // excludes it whatever the flag says.
        _extendedNat = _mode != MODE_COMPATIBLE && mode->getExtendedFlag() != kStandardFlag;
        // The segmentor gets these settings by call, so it has to be told whenever the mode
        // changes.
        _segmentor.setSettings(_authenticate, _key, _mode == MODE_COMPATIBLE ? 0 : 1, _extendedNat, _address, 0,
                               _port);
        break;
    }
    default: _drops[DROP_BAD_PACKET].fetch_add(1); break;
    }
}

// ---------------------------------------------------------------- server check

int LtIpLogicalChannel::startConfigServerCheckEx(uint32_t address, uint16_t port)
{
    int result = CsCommTest::eRunning;
    {
        // This method takes the mutex itself, so it must not be called with the mutex held. The
        // lock lasts until the state is set, so an answer that arrives at once can't be handled
        // before the check counts as running.
        std::lock_guard<std::mutex> lock(_mutex);
        // One check runs at a time. A second call doesn't start over or switch to its own address;
        // it just reports that one is running.
        if (_checkState == CHECK_RUNNING) return CsCommTest::eRunning;
        if (address == 0) {
            if (!_hasServer) {
                _checkState = CHECK_DONE;
                _checkResult = CsCommTest::eNoServer;
                _checkAddress = 0;
                _checkPort = 0;
                return CsCommTest::eNoServer;
            }
            address = _csAddress;
            port = _csPort;
        }
        _checkAddress = address;
        _checkPort = port;
        LtIpDevRegister reg(LT_IP_DEV_REGISTER);
        buildRegistration(reg);
        // The registration goes out directly and not through startRequest, so it isn't retried and
        // needs no configured server. A failed start or send ends the check at once, with no timer
        // armed.
        if (getStartError() != LT_NO_ERROR || !sendPacket(reg, address, port)) {
            _checkState = CHECK_DONE;
            _checkResult = CsCommTest::eSendFailed;
            result = CsCommTest::eSendFailed;
        } else {
            _checkState = CHECK_RUNNING;
            _checkResult = CsCommTest::eRunning;
            scheduleOnStrand(CS_CHECK_MS,
                             [this] {
                                 _checkTimer = 0;
                                 // An answer may have settled the check just before this ran, and
                                 // its result must not be overwritten with eNoAnswer.
                                 if (_checkState != CHECK_RUNNING) return;
                                 _checkState = CHECK_DONE;
                                 _checkResult = CsCommTest::eNoAnswer;
                             },
                             &_checkTimer);
        }
    }
    // Called after the inner block has released the mutex.
    flushReports();
    return result;
}

int LtIpLogicalChannel::getConfigServerCheckCompleteEx(uint32_t& address, uint16_t& port)
{
    // Meant for polling: while the check runs the stored result is eRunning. Before the first
    // check the answer is eNoServer.
    std::lock_guard<std::mutex> lock(_mutex);
    address = _checkAddress;
    port = _checkPort;
    if (_checkState == CHECK_IDLE) return CsCommTest::eNoServer;
    return _checkResult;
}

// ---------------------------------------------------------------- persistence

void LtIpLogicalChannel::loadConfig()
{
    // Settings come from two places in order: first the network description, then the saved file.
    // The file doesn't override a server, member list or key that the description gave; the flags
    // set here carry that rule into the record loop.
    LtNetworkSettings::IpEndpoint described;
    const bool hasDescription = LtNetworkDescription::findIpEndpoint(_endpoint, described);
    bool keyFromDescription = false;
    if (hasDescription) {
        for (const std::string& text : described.members) {
            Member m;
            if (parseEndpoint(text, m.address, m.port)) _members.push_back(m);
        }
        _staticMembers = !described.members.empty();
        if (!described.cs.empty() && parseEndpoint(described.cs, _csAddress, _csPort)) {
            _hasServer = true;
            _serverFromDescription = true;
        }
        if (described.hasAuthKey) {
            std::memcpy(_key, described.authKey, KEY_LENGTH);
            _authenticate = true;
            keyFromDescription = true;
        }
        // Wipes the local copy of the key, which is no longer needed once _key holds it.
        std::fill(described.authKey, described.authKey + KEY_LENGTH, 0);
    }
    // An empty path means persistence is off. persistSoon and persistNow make the same test.
    if (LtPlatform::getPersistPath().empty()) return;
    const std::string path = LtPlatform::getPersistFile(LtPlatform::ROUTER_CONFIG_FILE, _index);
    if (!LtIpFileExists(path.c_str())) return;
    std::vector<byte> bytes;
    std::vector<LtPersistFile::Record> records;
    if (!LtPlatform::readFile(path, bytes) ||
        !LtPersistFile::parse(bytes.data(), static_cast<int>(bytes.size()), records)) {
        report("Urgent: IP-852 configuration " + path + " is damaged or of another version: defaults used");
        return;
    }
    for (const LtPersistFile::Record& r : records) {
        ByteReader in(r.bytes.data(), static_cast<int>(r.bytes.size()));
        switch (r.tag) {
        case TAG_SERVER: {
            const uint32_t address = in.u32();
            const uint16_t port = in.u16();
            // The reader is asked once after both reads, so a record that is too short is ignored
            // as a whole.
            if (in.ok() && !_serverFromDescription && address != 0 && port != 0) {
                _hasServer = true;
                _csAddress = address;
                _csPort = port;
            }
            break;
        }
        case TAG_MEMBERS: {
            if (_staticMembers) break;
            std::vector<Member> members;
            const int count = in.u16();
            // The count comes from the file, so the loop also stops as soon as the reader runs
            // out. The list is taken only if every entry was complete; otherwise the members stay
            // as they were.
            for (int i = 0; i < count && in.ok(); ++i) {
                Member m;
                m.address = in.u32();
                m.port = in.u16();
                m.dateTime = in.u32();
                if (in.ok()) members.push_back(m);
            }
            if (in.ok()) _members = members;
            break;
        }
        case TAG_ROUTING: {
            const uint32_t address = in.u32();
            // The first four bytes are the member's address and the rest is the packet as
            // onRouting stored it. There is one such record per address.
            if (in.ok()) _routingCopies[address].assign(in.current(), in.current() + in.remaining());
            break;
        }
        case TAG_AUTHENTICATION: {
            const bool on = in.u8() != 0;
            byte key[KEY_LENGTH];
            in.bytes(key, KEY_LENGTH);
            if (in.ok() && !keyFromDescription) {
                _authenticate = on;
                std::memcpy(_key, key, KEY_LENGTH);
            }
            std::memset(key, 0, sizeof(key));
            break;
        }
        case TAG_TIME_SERVERS:
            for (int i = 0; i < 2; ++i) {
                _ntp[i] = in.u32();
                _ntpPort[i] = in.u16();
            }
            break;
        case TAG_MEMBERSHIP_DATE: _membershipDateTime = in.u32(); break;
        case TAG_CHANNEL_TIMEOUT: _channelTimeoutMs = in.u16(); break;
        // The name is the record's whole content, with no length or terminator of its own.
        case TAG_NAME: _name.assign(r.bytes.begin(), r.bytes.end()); break;
        default: break;
        }
    }
}

void LtIpLogicalChannel::persistSoon()
{
    // A non-zero timer means a save is already due, and it will pick up this change too, as
    // persistNow reads the fields when it runs. The wait isn't restarted, so steady changes can't
    // put the save off for ever.
    if (_persistTimer != 0 || LtPlatform::getPersistPath().empty()) return;
    scheduleOnStrand(PERSIST_DEBOUNCE_MS, [this] { persistNow(); }, &_persistTimer);
}

void LtIpLogicalChannel::persistNow()
{
    _persistTimer = 0;
    if (LtPlatform::getPersistPath().empty() || !LtPlatform::ensurePersistPath()) return;
    LtPersistFile file;
    // The size passed in must be exactly what the fill function writes, since the buffer is
    // allocated beforehand. Field order and widths must match what loadConfig reads for the same
    // tag.
    auto record = [&file](int tag, int size, const std::function<void(ByteWriter&)>& fill) {
        std::vector<byte> bytes(static_cast<size_t>(size));
        ByteWriter w(bytes.data(), size);
        fill(w);
        file.add(tag, bytes);
    };
    // Without a server no record is written, so the next load finds none in the file.
    if (_hasServer)
        record(TAG_SERVER, 6, [this](ByteWriter& w) {
            w.u32(_csAddress);
            w.u16(_csPort);
        });
    if (!_staticMembers)
        record(TAG_MEMBERS, 2 + 10 * static_cast<int>(_members.size()), [this](ByteWriter& w) {
            w.u16(static_cast<unsigned>(_members.size()));
            for (const Member& m : _members) {
                w.u32(m.address);
                w.u16(m.port);
                w.u32(m.dateTime);
            }
        });
    for (const auto& copy : _routingCopies) {
        std::vector<byte> bytes(4);
        ByteWriter w(bytes.data(), 4);
        w.u32(copy.first);
        bytes.insert(bytes.end(), copy.second.begin(), copy.second.end());
        file.add(TAG_ROUTING, bytes);
    }
    record(TAG_AUTHENTICATION, 1 + KEY_LENGTH, [this](ByteWriter& w) {
        w.u8(_authenticate ? 1 : 0);
        for (byte b : _key) w.u8(b);
    });
    record(TAG_TIME_SERVERS, 12, [this](ByteWriter& w) {
        for (int i = 0; i < 2; ++i) {
            w.u32(_ntp[i]);
            w.u16(_ntpPort[i]);
        }
    });
    record(TAG_MEMBERSHIP_DATE, 4, [this](ByteWriter& w) { w.u32(_membershipDateTime); });
    record(TAG_CHANNEL_TIMEOUT, 2, [this](ByteWriter& w) { w.u16(static_cast<unsigned>(_channelTimeoutMs)); });
    file.add(TAG_NAME, std::vector<byte>(_name.begin(), _name.end()));
    std::vector<byte> bytes = file.build();
    LtPlatform::writeFileAtomic(LtPlatform::getPersistFile(LtPlatform::ROUTER_CONFIG_FILE, _index), bytes);
    // The built file contains the authentication key, so the buffer is zeroed after writing.
    std::fill(bytes.begin(), bytes.end(), 0);
}

} // namespace lonstack
