/*
 * Keeps a member's view of its IP-852 channel in step with a configuration server. Incoming
 * packets enter through received, which answers identity queries from any sender, lets device
 * configuration packets choose or release the server, and passes the rest on only when they come
 * from that server. A new membership date leads to a request for the member list, and new or
 * changed entries in that list lead to requests for their routing. Requests wait in _pending until
 * an answer closes them or their retries run out. What is learned goes into _config, followed by a
 * call of configChanged.
 */
#include "platform/lonstack/channel/MemberProtocolClient.h"

#include "platform/lonstack/ip852/LtIpVendorPackets.h"
#include "platform/lonstack/values/LtUniqueId.h"

#include <map>
#include <memory>

namespace lonstack {

namespace {

constexpr int kResponseRefused = 4; // 7 code [P]

std::vector<byte> bytesOf(const LtIpPktBase& packet)
{
    std::vector<byte> out(static_cast<size_t>(packet.size()));
    // A build that does not fill exactly size() bytes gives an empty vector, which retryRequest
    // must be able to handle.
    if (packet.build(out.data(), static_cast<int>(out.size())) != static_cast<int>(out.size())) out.clear();
    return out;
}

} // namespace

// Before C++17 a static constexpr array that is indexed at run time needs this definition outside
// the class, or linking fails.
constexpr int MemberProtocolClient::RETRY_MS[RETRIES];

MemberProtocolClient::MemberProtocolClient(Channel& channel, uint32_t address, uint16_t port)
    : _channel(channel), _address(address), _port(port)
{
}

void MemberProtocolClient::load(const IpChannelConfig& config)
{
    _config = config;
    std::fill(_config.key, _config.key + IpChannelConfig::KEY_LENGTH, 0); // the signer's
}

bool MemberProtocolClient::isServer(uint32_t address, uint16_t port) const
{
    // hasServer is tested first, so the zeros left after a release never match a sender.
    return _config.hasServer && _config.csAddress == address && _config.csPort == port;
}

bool MemberProtocolClient::isMember(uint32_t address, uint16_t port) const
{
    for (const LtIpMember& m : _config.members)
        if (m.address == address && m.port == port) return true;
    return false;
}

// ---------------------------------------------------------------- registration and requests

void MemberProtocolClient::buildRegistration(LtIpDevRegister& reg) const
{
    // A negative type means no router half: the node then registers as an IP node with router type
    // 0.
    const int routerType = _channel.routerType();
    reg.setDateTime(LtIpPktHeader::getDateTime());
    reg.setIpFlags(0);
    reg.setLonTalkFlags(0);
    reg.setRouterType(routerType >= 0 ? routerType : 0);
    reg.setNodeType(routerType >= 0 ? NODE_TYPE_ROUTER : NODE_TYPE_IP_NODE);
    reg.setChannelTimeout(_config.channelTimeoutMs);
    reg.setIpPort(_port);
    reg.setIpAddress(_address);
    // Tells the server which membership list this member has been told of, so the value must come
    // from _config and not from the clock.
    reg.setChanMembershipDateTime(_config.membershipDateTime);
    reg.setConfigServer(_config.hasServer ? _config.csAddress : 0, _config.hasServer ? _config.csPort : 0);
    reg.setTimeServer1(_config.ntp[0], _config.ntpPort[0]);
    reg.setTimeServer2(_config.ntp[1], _config.ntpPort[1]);
    LtUniqueId id;
    if (_channel.ownUniqueId(id)) reg.setUniqueId(id);
    reg.setName(_config.name);
}

void MemberProtocolClient::registerAgain()
{
    if (_config.hasServer) sendRegistration();
}

void MemberProtocolClient::sendRegistration()
{
    LtIpDevRegister reg(LT_IP_DEV_REGISTER);
    buildRegistration(reg);
    // The answer to a registration is a device configuration packet, so that type closes the
    // request. The 0 fits because this kind concerns no particular member.
    startRequest(LT_IP_DEV_CONFIGURE, reg, 0);
}

void MemberProtocolClient::startRequest(int expected, LtIpPktBase& packet, uint32_t about)
{
    if (!_config.hasServer) return;
    // A request of the same kind that is still open is replaced.
    for (auto it = _pending.begin(); it != _pending.end(); ++it)
        if (it->expected == expected && it->about == about) {
            // The timer is cancelled while its slot still exists; after the erase the id would be
            // gone and the old retry would still fire.
            _channel.cancel(it->timer);
            _pending.erase(it);
            break;
        }
    Pending p;
    p.id = _nextPendingId++;
    p.expected = expected;
    p.about = about;
    if (auto* request = dynamic_cast<LtIpRequest*>(&packet)) {
        request->setRequestId(_channel.nextRequestId());
        p.requestId = request->getRequestId();
    } else {
        // A registration has no request id. With -1, a general response can't close it, since
        // closeRequests matches ids from 0 up.
        p.requestId = -1;
    }
    // The timer routine holds this number and not a pointer, because entries move or vanish as the
    // vector changes. An id that is no longer found makes retryRequest do nothing.
    const int id = p.id;
    _pending.push_back(std::move(p));
    // Armed before the packet leaves, so that whoever sees it may count on the retry.
    _channel.schedule(static_cast<uint64_t>(RETRY_MS[0]), [this, id] { retryRequest(id); }, &_pending.back().timer);
    _channel.send(packet, _config.csAddress, _config.csPort);
    // Copied after the send, so that header fields set while sending are in the copy that a retry
    // parses. The entry must still be the last one here.
    _pending.back().packet = bytesOf(packet);
}

void MemberProtocolClient::retryRequest(int id)
{
    for (auto it = _pending.begin(); it != _pending.end(); ++it) {
        if (it->id != id) continue;
        // This timer has fired, so its id is cleared before anything could cancel it again.
        it->timer = 0;
        // Gives up after the last retry, or as soon as the server has been released, since there
        // is then nobody to send to.
        if (it->attempt >= RETRIES || !_config.hasServer) {
            _pending.erase(it);
            return;
        }
        ++it->attempt;
        // The index stays at the last delay once attempt reaches RETRIES. With 2000, 3000 and 4000
        // ms, packets leave at about 0, 2, 5 and 9 s, and the request is dropped at 13 s.
        const int delay = RETRY_MS[it->attempt < RETRIES ? it->attempt : RETRIES - 1];
        _channel.schedule(static_cast<uint64_t>(delay), [this, id] { retryRequest(id); }, &it->timer);
        if (it->expected == LT_IP_DEV_CONFIGURE) {
            // A registration says what the channel is now: its Neuron ID and
            // server may have come since the first attempt.
            LtIpDevRegister reg(LT_IP_DEV_REGISTER);
            buildRegistration(reg);
            _channel.send(reg, _config.csAddress, _config.csPort);
        } else {
            // The bytes as first sent, signed again with the current key.
            std::unique_ptr<LtIpPktBase> packet = LtIpPktBase::create(it->packet.size() > 3 ? it->packet[3] : 0, 0);
            // The copy's fourth byte chose the packet class. If the copy is empty or does not
            // parse, nothing is sent this time, but the timer armed above still runs the request
            // to its end.
            if (packet && packet->parse(it->packet.data(), static_cast<int>(it->packet.size())))
                _channel.send(*packet, _config.csAddress, _config.csPort);
        }
        return;
    }
}

void MemberProtocolClient::closeRequests(int type, int requestId, uint32_t about)
{
    for (auto it = _pending.begin(); it != _pending.end();) {
        // Two ways to match: a nonzero type closes by the kind of answer, type 0 by request id.
        // Routing answers must also concern the same member, so with requests open for two
        // members, the answer about one leaves the other waiting.
        const bool answered = (type != 0 && it->expected == type && (type != LT_IP_CHAN_ROUTING || it->about == about)) ||
                              (type == 0 && requestId >= 0 && it->requestId == requestId);
        if (answered) {
            _channel.cancel(it->timer);
            // erase returns the next entry, so the loop must not advance as well; going on with
            // the old iterator would be undefined.
            it = _pending.erase(it);
        } else {
            ++it;
        }
    }
}

// ---------------------------------------------------------------- packets received

void MemberProtocolClient::received(int type, const byte* data, int length, uint32_t address, uint16_t port)
{
    _channel.statistics().count(RFC_RECEIVED);
    if (type == LT_IP_REQ_DEV_CONFIG) {
        // Anyone may ask who we are; the answer goes to the asker only.
        LtIpDevRegister reg(LT_IP_DEV_CONFIGURE);
        buildRegistration(reg);
        _channel.send(reg, address, port);
        return;
    }
    // Handled before the server test below, because a channel without a server learns of one
    // through this packet and would otherwise drop it.
    if (type == LT_IP_DEV_CONFIGURE) {
        onDeviceConfigure(data, length, address, port);
        return;
    }
    if (!isServer(address, port)) {
        _channel.statistics().drop(DROP_NOT_SERVER);
        return;
    }
    fromServer(type, data, length, address, port);
}

void MemberProtocolClient::fromServer(int type, const byte* data, int length, uint32_t address, uint16_t port)
{
    switch (type) {
    case LT_IP_CHAN_MEMBERS: onMembers(data, length); break;
    case LT_IP_CHAN_ROUTING: onRouting(data, length); break;
    case LT_IP_RESPONSE: {
        LtIpResponse response;
        if (!response.parse(data, length)) {
            badPacket();
            break;
        }
        // Any parsed response ends the retries of the request whose id it carries, whatever its
        // response code says.
        closeRequests(0, response.getRequestId(), 0);
        break;
    }
    case LT_IP_REQ_STATISTICS:
    case LT_IP_REQ_CHAN_MEMBERS:
    case LT_IP_REQ_CHAN_ROUTING: onRequest(type, data, length, address, port); break;
    default: onVendor(type, data, length, address, port); break;
    }
}

void MemberProtocolClient::onDeviceConfigure(const byte* data, int length, uint32_t address, uint16_t port)
{
    LtIpDevRegister reg(LT_IP_DEV_CONFIGURE);
    if (!reg.parse(data, length)) {
        badPacket();
        return;
    }
    // Sender and named server are compared by address and port; a server may also name another one
    // or, with zeros, none.
    const bool namesItself = reg.getConfigServerAddress() == address && reg.getConfigServerPort() == port;
    const bool checked = _checkState == CHECK_RUNNING && address == _checkAddress && port == _checkPort;
    if (checked) {
        // An answer that names a different server still proves that the checked one is alive,
        // hence a separate result instead of a failure.
        _checkResult = namesItself ? CsCommTest::eOk : CsCommTest::eOkOther;
        _checkState = CHECK_DONE;
        _channel.cancel(_checkTimer);
    }
    // A channel without a server takes the first one that names itself;
    // once one is set, others are only counted.
    const bool fromTheServer = isServer(address, port) || (!_config.hasServer && namesItself);
    if (!fromTheServer) {
        // The answer to a running check was asked for, so it is not counted as a stray even when
        // its sender is not the channel's server.
        if (!checked) _channel.statistics().drop(DROP_NOT_SERVER);
        return;
    }
    // From here on the server may be another one or none, so the steps below read _config again
    // and do not rely on the sender's address.
    bool changed = adoptServer(reg);
    closeRequests(LT_IP_DEV_CONFIGURE, -1, 0);
    _config.channelTimeoutMs = reg.getChannelTimeout();
    _config.ntp[0] = reg.getTimeServer1Address();
    _config.ntpPort[0] = static_cast<uint16_t>(reg.getTimeServer1Port());
    _config.ntp[1] = reg.getTimeServer2Address();
    _config.ntpPort[1] = static_cast<uint16_t>(reg.getTimeServer2Port());
    _config.name = reg.getName();
    // hasServer is tested again because adoptServer may just have cleared it. The new date is
    // stored at once, so the same packet received twice asks for the list once.
    if (_config.hasServer && reg.getChanMembershipDateTime() != _config.membershipDateTime) {
        _config.membershipDateTime = reg.getChanMembershipDateTime();
        LtIpRequest request(LT_IP_REQ_CHAN_MEMBERS);
        request.setDateTime(LtIpPktHeader::getDateTime());
        startRequest(LT_IP_CHAN_MEMBERS, request, 0);
        changed = true;
    }
    // Counts a new or released server or a new membership date, once per packet. Timeout, time
    // servers and name are stored without being counted.
    if (changed) _channel.statistics().count(RFC_CHANGES);
    _channel.configChanged();
}

bool MemberProtocolClient::adoptServer(const LtIpDevRegister& reg)
{
    // A zero address or port releases the member. The former server then counts as a stranger
    // until a device configuration packet sets a server again.
    if (reg.getConfigServerAddress() == 0 || reg.getConfigServerPort() == 0) {
        // The server lets the member go.
        const bool changed = _config.hasServer;
        _config.hasServer = false;
        _config.csAddress = 0;
        _config.csPort = 0;
        return changed;
    }
    if (_config.hasServer && _config.csAddress == reg.getConfigServerAddress() &&
        _config.csPort == reg.getConfigServerPort())
        return false;
    _config.hasServer = true;
    _config.csAddress = reg.getConfigServerAddress();
    _config.csPort = static_cast<uint16_t>(reg.getConfigServerPort());
    return true;
}

void MemberProtocolClient::onMembers(const byte* data, int length)
{
    LtIpChanMembers packet;
    if (!packet.parse(data, length)) {
        badPacket();
        return;
    }
    // Closed before the static list is considered, since the request has been answered either way
    // and must not be retried.
    closeRequests(LT_IP_CHAN_MEMBERS, -1, 0);
    if (_config.staticMembers) return; // the description's list stands
    // Keeps the old dates by address and port, because _config.members is replaced as a whole
    // before the comparison.
    std::map<std::pair<uint32_t, uint16_t>, uint32_t> before;
    for (const LtIpMember& m : _config.members) before[std::make_pair(m.address, m.port)] = m.dateTime;
    std::vector<LtIpMember> members;
    for (const LtIpChanMembers::Member& entry : packet.getMembers()) {
        LtIpMember m;
        m.address = entry.address;
        m.port = static_cast<uint16_t>(entry.port);
        m.dateTime = entry.dateTime;
        members.push_back(m);
    }
    _config.members = members;
    _channel.statistics().count(RFC_CHANGES);
    for (const LtIpMember& m : members) {
        if (m.address == _address && m.port == _port) continue;
        auto it = before.find(std::make_pair(m.address, m.port));
        // An unchanged date means unchanged routing. If the old list had A at 100 and B at 100,
        // and the new one has A at 100, B at 120 and C at 50, routing is requested for B and C.
        if (it != before.end() && it->second == m.dateTime) continue;
        LtIpRequest request(LT_IP_REQ_CHAN_ROUTING);
        request.setDateTime(LtIpPktHeader::getDateTime());
        request.setIpAddress(m.address);
        // The member's address is passed as the subject, so requests for different addresses stay
        // open side by side and each answer closes its own.
        startRequest(LT_IP_CHAN_ROUTING, request, m.address);
    }
    _channel.configChanged();
}

void MemberProtocolClient::onRouting(const byte* data, int length)
{
    LtIpChanRouting packet;
    if (!packet.parse(data, length)) {
        badPacket();
        return;
    }
    closeRequests(LT_IP_CHAN_ROUTING, -1, packet.getUnicastAddress());
    // Stored as raw bytes under the address named in the packet, not the sender's, and replacing
    // an earlier copy. answerRouting looks it up by that address and parses it again.
    _config.routingCopies[packet.getUnicastAddress()].assign(data, data + length);
    _channel.configChanged();
}

void MemberProtocolClient::onRequest(int type, const byte* data, int length, uint32_t address, uint16_t port)
{
    LtIpPktHeader header;
    header.parse(data, length);
    std::unique_ptr<LtIpPktBase> parsed = LtIpPktBase::create(type, header.getVendorCode());
    // The cast gives null both for an unknown packet and for one that is no request, so one test
    // covers the two before parse is called.
    auto* asked = dynamic_cast<LtIpRequest*>(parsed.get());
    if (asked == nullptr || !asked->parse(data, length)) {
        badPacket();
        return;
    }
    if (type == LT_IP_REQ_STATISTICS)
        answerStatistics(*asked, address, port);
    else if (type == LT_IP_REQ_CHAN_MEMBERS)
        answerMembers(address, port);
    else
        answerRouting(*asked, address, port);
}

void MemberProtocolClient::answerStatistics(const LtIpRequest& request, uint32_t address, uint16_t port)
{
    LtIpPktStats stats;
    stats.setDateTime(LtIpPktHeader::getDateTime());
    uint32_t values[STATISTICS_COUNT];
    _channel.statisticsBlock(values);
    for (int i = 0; i < STATISTICS_COUNT; ++i) stats.setCounter(i, values[i]);
    const bool clear = request.getReason() == LtIpRequest::REASON_CLEAR;
    stats.setFlags(clear ? LtIpPktStats::FLAG_CLEARED : 0);
    _channel.send(stats, address, port);
    // Cleared after the send, so the answer carries the counts up to the clearing; the other order
    // would report a block that is already empty.
    if (clear) _channel.clearStatistics();
}

void MemberProtocolClient::answerMembers(uint32_t address, uint16_t port)
{
    // The server checks the member's view of the channel [D]: the list and
    // the date time it holds.
    LtIpChanMembers members;
    members.setDateTime(_config.membershipDateTime);
    members.setSendListDateTime(_config.membershipDateTime);
    if (_channel.compatibleMode()) members.setCompatibleDateTime(_config.membershipDateTime);
    std::vector<LtIpChanMembers::Member> list;
    for (const LtIpMember& m : _config.members) {
        LtIpChanMembers::Member entry;
        entry.address = m.address;
        entry.port = m.port;
        entry.dateTime = m.dateTime;
        list.push_back(entry);
    }
    members.setMembers(list);
    _channel.send(members, address, port);
}

void MemberProtocolClient::answerRouting(const LtIpRequest& request, uint32_t address, uint16_t port)
{
    // 104: our own routing is built; another member's is the copy the server
    // gave us [D], sent under our own header, so the server can check it.
    LtIpChanRouting routing;
    if (request.getIpAddress() == _address) {
        _channel.ownRouting(routing);
        _channel.send(routing, address, port);
        return;
    }
    auto copy = _config.routingCopies.find(request.getIpAddress());
    if (copy != _config.routingCopies.end() &&
        routing.parse(copy->second.data(), static_cast<int>(copy->second.size()))) {
        _channel.send(routing, address, port);
        return;
    }
    // Reached when no copy is held for the address or the copy does not parse. The request's own
    // id goes back, so that the server can match the refusal.
    LtIpResponse response;
    response.setDateTime(LtIpPktHeader::getDateTime());
    response.setResponseCode(kResponseRefused);
    response.setRequestId(request.getRequestId());
    _channel.send(response, address, port);
}

} // namespace lonstack
