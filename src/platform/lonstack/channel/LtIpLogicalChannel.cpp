/*
 * Carries LonTalk frames as UDP datagrams to the other members of an IP-852 channel, and ties the
 * configuration client, signer, segmentor, timers and store together. A stack's frame goes through
 * Medium to transmitFrame, then per member through sendPacket, which fills the header, builds,
 * signs and sends, or hands a large packet to the segmentor. The client reaches the channel
 * through ClientPort. Helpers that touch shared state expect _mutex to be held, while flushReports
 * takes it itself and so runs after it is released. Timer routines run on the strand under the
 * same lock.
 */
#include "platform/lonstack/channel/LtIpLogicalChannel.h"

#include "platform/lonstack/channel/LtNetworkDescription.h"
#include "platform/lonstack/engine/Strand.h"
#include "platform/lonstack/platform/LtPlatform.h"
#include "platform/lonstack/platform/LtReport.h"
#include "platform/lonstack/platform/TimerService.h"
#include "platform/lonstack/stack/LtRouterApp.h"
#include "platform/lonstack/wire/LtFrame.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace lonstack {

namespace {

// The expanded command that carries the project's own table forms.
constexpr int kExpandedCode = 0x70;
constexpr int kExpandedUpdate = 37;

uint32_t randomSession()
{
    std::random_device device;
    return (static_cast<uint32_t>(device()) << 1) ^ static_cast<uint32_t>(device());
}

} // namespace

// ---------------------------------------------------------------- the medium

// What the channel's stacks transmit through: one datagram per frame to every
// member. Closed before the channel goes.
class LtIpLogicalChannel::Medium : public LtMedium {
public:
    explicit Medium(LtIpLogicalChannel* channel) : _channel(channel) {}
    // The medium's lock is held for the whole transmission, so close waits for a frame on its way
    // and later frames get false. The order is this lock first and the channel's _mutex second;
    // closing the medium with _mutex held could deadlock.
    bool transmit(const LtPacket& packet) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _channel != nullptr && _channel->transmitFrame(packet);
    }
    void close()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _channel = nullptr;
    }

private:
    std::mutex _mutex;
    LtIpLogicalChannel* _channel;
};

// ---------------------------------------------------------------- the client's view

class LtIpLogicalChannel::ClientPort : public MemberProtocolClient::Channel {
public:
    // These calls take no lock, since the client runs with the channel's _mutex held. What they
    // call must therefore not lock it either, which is why report only queues its text.
    explicit ClientPort(LtIpLogicalChannel& channel) : _c(channel) {}
    bool send(LtIpPktBase& packet, uint32_t address, uint16_t port) override { return _c.sendPacket(packet, address, port); }
    void schedule(uint64_t delayMs, std::function<void()> routine, uint64_t* slot) override
    {
        _c.scheduleOnStrand(delayMs, std::move(routine), slot);
    }
    void cancel(uint64_t& slot) override { _c.cancelTimer(slot); }
    // The id stays within 16 bits: after 65535 comes 0. Segmented packets draw from the same
    // counter in sendPacket.
    int nextRequestId() override { return _c._nextRequestId++ & 0xFFFF; }
    void configChanged() override { _c.persistSoon(); }
    void report(std::string text) override { _c.report(std::move(text)); }
    IpStatistics& statistics() override { return _c._stats; }
    bool ownUniqueId(LtUniqueId& id) const override { return _c.ownUniqueId(id); }
    int routerType() const override { return _c._routerHalf != nullptr ? _c._routerHalf->getRouterType() : -1; }
    void ownRouting(LtIpChanRouting& routing) override { _c.buildRouting(routing); }
    void statisticsBlock(uint32_t* values) const override { _c.statisticsBlock(values); }
    void clearStatistics() override { _c.clearStatisticsLocked(); }
    bool authenticating() const override { return _c._signer.authenticating(); }
    bool compatibleMode() const override { return _c._signer.compatible(); }
    bool extendedNat() const override { return _c._extendedNat; }
    void adoptMode(bool compatible, bool extendedNat) override
    {
        _c._signer.setCompatible(compatible);
        _c._extendedNat = extendedNat;
        // The segmentor was given the old variant and NAT flag, so it has to be told again
        // whenever either changes.
        _c.framingChanged();
    }
    bool started() const override { return _c.getStartError() == LT_NO_ERROR; }

private:
    LtIpLogicalChannel& _c;
};

// ---------------------------------------------------------------- life cycle

LtIpLogicalChannel::LtIpLogicalChannel(int index, uint32_t address, uint16_t port, LtLtLogicalChannel*, LtLre* lre,
                                       int, const char*)
    : LtIpLogicalChannel(index, address, port, std::unique_ptr<LtIpSocket>(new LtUdpSocket()), lre)
{
}

// _client keeps working through *_clientPort, so _clientPort must stay declared before _client in
// the class: it is then built first and destroyed last.
LtIpLogicalChannel::LtIpLogicalChannel(int index, uint32_t address, uint16_t port, std::unique_ptr<LtIpSocket> socket,
                                       LtLre* lre)
    : LtLogicalChannel(endpointText(address, port), lre), _index(index), _address(address), _port(port),
      _endpoint(getName()), _clientPort(new ClientPort(*this)), _client(*_clientPort, address, port)
{
    start(std::move(socket));
}

void LtIpLogicalChannel::start(std::unique_ptr<LtIpSocket> socket)
{
    setXcvrId(XCVR_ID);
    _socket = std::move(socket);
    // A missing socket counts as a failed bind and ends as LT_NO_INTERFACE; only EADDRINUSE gives
    // LT_IN_USE.
    const int error = _socket ? _socket->bind(_address, _port) : EINVAL;
    if (error != 0) {
        setStartError(error == EADDRINUSE ? LT_IN_USE : LT_NO_INTERFACE);
        // After a failed bind there is no strand, medium or receive thread, which is why the
        // destructor and the scheduling code test for them.
        return;
    }
    // Drawn once per start and then put into every header by fillHeader, so all packets of this
    // channel object carry the same session.
    _session = randomSession();
    _stats.clear();
    _segmentor.setLink(this);
    _segmentor.setSigner(&_signer);
    _strand = Strand::create("ip852 " + _endpoint);
    _medium = std::make_shared<Medium>(this);
    {
        std::lock_guard<std::mutex> lock(_mutex);
        IpChannelConfig config;
        std::string damaged;
        IpChannelConfigStore::load(_endpoint, _index, config, damaged);
        _signer.setKey(config.key);
        _signer.setAuthenticating(config.authenticate);
        _client.load(config);
        framingChanged();
        if (!damaged.empty()) report(damaged);
        // The marks of what is the project's own on this endpoint.
        report("IP-852 channel " + _endpoint +
               " uses project layouts: data packets of one frame, digest variants, segments (127), statistics "
               "(112), vendor packets (243-251, 104 with port), routing lists; the expanded table forms go only "
               "to simulated peers");
        // Without a Neuron ID the server would drop it; it goes once the
        // index has one.
        LtUniqueId id;
        if (ownUniqueId(id)) _client.registerAgain();
    }
    flushReports();
    // The listener only posts to the strand, so the registration does not run inside the
    // platform's callback. It captures this, so the destructor has to remove it before anything
    // else goes.
    _idListener = LtPlatform::addUniqueIdListener([this](int index) {
        if (index == _index) _strand->post([this] { registerAgain(); });
    });
    setMedium(_medium);
    setStartError(LT_NO_ERROR);
    // The receive thread starts last, when the key, configuration, strand and medium that arriving
    // datagrams need are in place.
    _receiver = std::thread([this] {
        LtPlatform::nameThisThread("ip852-rx " + std::to_string(_index));
        receiveLoop();
    });
}

// The order matters. The listener goes first, then _stopping bars new timers, and closing the
// socket ends the wait in receive so that the join can finish. Closing the medium shuts out the
// stacks, and the strand closes before the remaining timers are cancelled.
LtIpLogicalChannel::~LtIpLogicalChannel()
{
    if (_idListener != 0) LtPlatform::removeUniqueIdListener(_idListener);
    _stopping.store(true);
    if (_socket) _socket->close();
    if (_receiver.joinable()) _receiver.join();
    if (_medium) _medium->close();
    if (_strand) _strand->close();
    std::set<uint64_t> timers;
    bool persist = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        timers.swap(_timers);
        // A timer still pending means a change not yet stored. It is saved below at once, so a
        // setting changed just before destruction is kept.
        persist = _persistTimer != 0;
    }
    for (uint64_t id : timers) TimerService::instance().cancel(id);
    if (persist) {
        std::lock_guard<std::mutex> lock(_mutex);
        persistNow();
    }
}

void LtIpLogicalChannel::framingChanged()
{
    // The segmentor frames segments alike; the signer signs them.
    _segmentor.setSettings(false, nullptr, _signer.variant(), _extendedNat, _address, 0, _port);
}

// The link is not owned. statisticsBlock calls it with _mutex held, so it must be replaced or set
// to null here before it is destroyed, and its getStatistics must not call back into a method that
// takes that lock.
void LtIpLogicalChannel::setMasterLonLink(LtLink* link)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _masterLink = link;
}

void LtIpLogicalChannel::setRouterHalf(LtRouterApp* half)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _routerHalf = half;
        // The server learns that a router runs here.
        if (half != nullptr && !_stopping.load()) _client.registerAgain();
    }
    flushReports();
}

// Only the first stack's index is kept; later calls change nothing. It is kept even if the channel
// has an ID of its own, and ownUniqueId then simply prefers that one.
void LtIpLogicalChannel::stackRegistered(int index)
{
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        first = _stackIndex < 0;
        if (first) _stackIndex = index;
    }
    // Only a channel whose own index has no Neuron ID registers with the stack's.
    LtUniqueId id;
    if (first && _strand && !LtPlatform::getUniqueId(_index, id)) _strand->post([this] { registerAgain(); });
}

void LtIpLogicalChannel::registerAgain()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // A call posted to the strand may run after destruction has begun, so the flag is tested
        // here again and not only where the job was posted.
        if (!_stopping.load()) _client.registerAgain();
    }
    flushReports();
}

bool LtIpLogicalChannel::ownUniqueId(LtUniqueId& id) const
{
    // The channel's index, else the first stack that started on it.
    return LtPlatform::getUniqueId(_index, id) || (_stackIndex >= 0 && LtPlatform::getUniqueId(_stackIndex, id));
}

// Describes this channel for the server and stamps the description with a date time that moves
// only when the contents do. Runs with _mutex held, as it reads the router half and updates the
// remembered contents.
void LtIpLogicalChannel::buildRouting(LtIpChanRouting& routing)
{
    // Zero until the comparison below is done; otherwise the stamp itself would make the contents
    // differ each time.
    routing.setDateTime(0);
    routing.setUnicastAddress(_address);
    routing.setUnicastPort(_port);
    routing.setNodeType(_routerHalf != nullptr ? NODE_TYPE_ROUTER : NODE_TYPE_IP_NODE);
    std::vector<byte> ids;
    std::vector<byte> subnets;
    std::vector<byte> domains;
    LtUniqueId id;
    // Without an ID the list stays empty.
    if (ownUniqueId(id)) ids.assign(id.getData(), id.getData() + LtUniqueId::LENGTH);
    if (_routerHalf != nullptr) {
        routing.setRouterType(_routerHalf->getRouterType());
        // [D] one entry {domain index, subnet, 0, 0} per forwarded subnet, and
        // one {length, id[6], 0} per domain of the half's side.
        for (int d = 0; d < LtRouterApp::DOMAINS; ++d) {
            LtRoutingMap map;
            if (_routerHalf->getRoute(d, 0, map) != LT_NO_ERROR) continue;
            const LtDomain& domain = map.getDomain();
            if (domain.inUse()) {
                domains.push_back(static_cast<byte>(domain.getLength()));
                const byte* bytes = domain.getData();
                // Shorter domain ids are padded with zeros to six bytes. A one-byte domain 0x05
                // becomes 01 05 00 00 00 00 00 00.
                for (int i = 0; i < 6; ++i) domains.push_back(i < domain.getLength() ? bytes[i] : 0);
                domains.push_back(0);
            }
            // Subnet 0 is never listed. Subnet 5 forwarded in domain index 1 adds the entry 01 05
            // 00 00.
            for (int subnet = 1; subnet < LtRoutingMap::TABLE_SIZE * 8; ++subnet)
                if (map.hasSubnet(subnet)) subnets.insert(subnets.end(), {static_cast<byte>(d), static_cast<byte>(subnet), 0, 0});
        }
    }
    routing.setLists(ids, subnets, domains);
    // [D] The date time says when the routing last changed: a server takes a newer one as a
    // change of the channel and tells every member.
    std::vector<byte> contents(static_cast<size_t>(routing.size()));
    if (routing.build(contents.data(), routing.size()) != routing.size()) contents.clear();
    // The common header is cut off so that only the routing's own fields are compared and
    // remembered.
    if (contents.size() > LtIpPktHeader::BASE_SIZE)
        contents.erase(contents.begin(), contents.begin() + LtIpPktHeader::BASE_SIZE);
    if (_routingDateTime == 0 || contents != _routingContents) {
        const uint32_t now = LtIpPktHeader::getDateTime();
        // The stamp must rise with every change, even if the clock has not moved on or went back.
        // With the last stamp at 1000 and the clock also at 1000, the next is 1001.
        _routingDateTime = now > _routingDateTime ? now : _routingDateTime + 1;
        _routingContents = std::move(contents);
    }
    routing.setDateTime(_routingDateTime);
}

// ---------------------------------------------------------------- sending

void LtIpLogicalChannel::fillHeader(LtIpPktHeader& header)
{
    header.setVersion(LtIpPktHeader::VERSION);
    header.setSession(_session);
    header.setTimeStamp(LtIpPktHeader::currentTimeStamp());
    header.setExtendedHeader(_extendedNat);
    if (_extendedNat) {
        header.setLocalAddress(_address);
        header.setNatAddress(0);
        header.setPort(_port);
    }
}

// Sends one finished datagram and counts it only once the socket has taken it, so failed sends
// leave the counters alone.
bool LtIpLogicalChannel::sendBytes(const byte* data, int length, uint32_t address, uint16_t port)
{
    if (!_socket->sendTo(address, port, data, length)) return false;
    _stats.count(IP_SENT);
    _stats.count(IP_BYTES_SENT, static_cast<uint32_t>(length));
    _stats.count(UDP_SENT);
    return true;
}

bool LtIpLogicalChannel::sendPacket(LtIpPktBase& packet, uint32_t address, uint16_t port)
{
    // Header and secure flag are set before the size is taken and the bytes are built, and signing
    // comes last because it works on the finished bytes.
    fillHeader(packet);
    packet.setSecure(_signer.marksSecure());
    const int size = packet.size();
    // Room for a digest is set aside whether or not one is added, so signing cannot outgrow the
    // buffer below. A packet of exactly MAX_DATAGRAM - DIGEST_LENGTH bytes still goes whole; one
    // byte more is segmented.
    if (size + IpSigner::DIGEST_LENGTH > LtIpSegmentor::MAX_DATAGRAM) {
        std::vector<byte> whole(static_cast<size_t>(size));
        if (packet.build(whole.data(), size) != size) return false;
        LtIpRequest request(LT_IP_SEGMENT);
        request.setRequestId(_nextRequestId++ & 0xFFFF);
        // The packet is handed over unsigned, as the segmentor got the signer and this channel as
        // its link in start. Its datagrams come back through sendPacketTo.
        return _segmentor.buildSegments(request, whole.data(), size, address, port);
    }
    byte buffer[LtIpSegmentor::MAX_DATAGRAM];
    if (packet.build(buffer, size) != size) return false;
    const int total = _signer.sign(buffer, size);
    if (packet.getType() != LT_IP_DATA) _stats.count(RFC_SENT);
    return sendBytes(buffer, total, address, port);
}

// The reference is released only after a successful send; on an error it stays with the caller. No
// lock is taken, because the segmentor can call this from within sendPacket, where _mutex is
// already held.
LtSts LtIpLogicalChannel::sendPacketTo(LtMsgRef* reference, uint32_t address, uint16_t port, const byte* data,
                                       int length)
{
    if (!sendBytes(data, length, address, port)) return LTSTS_ERROR;
    if (reference != nullptr) reference->release();
    return LTSTS_OK;
}

int LtIpLogicalChannel::unverifiedForm(const LtPacket& frame)
{
    LtFrame decoded;
    if (!LtFrameCodec::decode(frame.data, frame.length, decoded)) return -1;
    // Both bytes must match: other expanded commands are ordinary frames. A frame that does not
    // decode also counts as having no form of its own.
    if (decoded.apduLength >= 2 && decoded.apdu[0] == kExpandedCode && decoded.apdu[1] == kExpandedUpdate)
        return kExpandedCode;
    if (decoded.pduFormat == LT_PDU_AUTH && decoded.pduType == LT_AUTH_REPLY) return frame.data[1];
    return -1;
}

// Sends the frame to each member but this channel itself. A refusal or failed send does not stop
// the loop but makes the result false: with three other members and one refused, two datagrams go
// out and false is returned. With no other member the result is true.
bool LtIpLogicalChannel::transmitFrame(const LtPacket& frame)
{
    bool ok = true;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Forms of the project's own go only to peers known to be simulated.
        const int gated = unverifiedForm(frame);
        LtIpData packet;
        packet.setFrame(frame.data, frame.length);
        bool sent = false;
        for (const Member& m : _client.config().members) {
            if (m.address == _address && m.port == _port) continue;
            const std::string peer = gated >= 0 ? endpointText(m.address, m.port) : std::string();
            if (gated >= 0 && !LtNetworkDescription::mayReceiveUnverifiedForms(peer)) {
                char text[96];
                std::snprintf(text, sizeof(text), "Urgent: unverified LonTalk form 0x%02X refused towards %s", gated,
                              peer.c_str());
                report(text);
                ok = false;
                continue;
            }
            // Each member's datagram takes its own number: with _sequence at 7, a frame to two
            // other members uses 8 and 9.
            packet.setSequence(++_sequence);
            if (sendPacket(packet, m.address, m.port)) {
                _stats.count(IP_DATA_SENT);
                sent = true;
            } else {
                ok = false;
            }
        }
        // The frame counts once, however many members got it; IP_DATA_SENT above counts each
        // datagram.
        if (sent) {
            _stats.count(LT_SENT);
            _stats.count(LT_BYTES_SENT, static_cast<uint32_t>(frame.length));
        }
    }
    flushReports();
    return ok;
}

// ---------------------------------------------------------------- reports, timers, persistence

void LtIpLogicalChannel::flushReports()
{
    // The texts are swapped out under the lock and logged after it, so logging does not hold up
    // the channel. The caller must not hold _mutex.
    std::vector<std::string> reports;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        reports.swap(_reports);
    }
    for (const std::string& text : reports) vxlReportEvent("%s", text.c_str());
}

// Runs routine after delayMs on the strand, under _mutex. The timer thread only posts, and the job
// then runs the routine if its id is still in _timers. The caller must hold _mutex, which guards
// _timers and keeps an early job waiting until the id is stored below. Once stopping, nothing is
// scheduled and slot stays unchanged.
void LtIpLogicalChannel::scheduleOnStrand(uint64_t delayMs, std::function<void()> routine, uint64_t* slot)
{
    if (_stopping.load() || !_strand) return;
    auto shared = std::make_shared<std::function<void()>>(std::move(routine));
    auto idHolder = std::make_shared<std::atomic<uint64_t>>(0);
    const uint64_t id = TimerService::instance().schedule(
        LtPlatform::getClock().monotonicMs() + delayMs, [this, shared, idHolder] {
            _strand->post([this, shared, idHolder] {
                {
                    std::lock_guard<std::mutex> lock(_mutex);
                    // A timer cancelled after it fired finds itself gone.
                    if (_timers.erase(idHolder->load()) != 0) (*shared)();
                }
                flushReports();
            });
        });
    idHolder->store(id);
    _timers.insert(id);
    // The slot is not reset when the timer fires; a routine that needs this does it itself, as
    // persistNow does.
    if (slot != nullptr) *slot = id;
}

void LtIpLogicalChannel::cancelTimer(uint64_t& slot)
{
    // Zero means no timer, so a second cancel of the same slot does nothing.
    if (slot == 0) return;
    // The routine only posts to the strand, so waiting for it here is safe.
    _timers.erase(slot);
    TimerService::instance().cancel(slot);
    slot = 0;
}

// The first change starts the timer and later ones neither restart nor extend it. Changes at 0, 50
// and 150 ms give one save at about 200 ms that holds all three, since persistNow reads the state
// when it runs. Without a persist path nothing is scheduled.
void LtIpLogicalChannel::persistSoon()
{
    if (_persistTimer != 0 || LtPlatform::getPersistPath().empty()) return;
    scheduleOnStrand(PERSIST_DEBOUNCE_MS, [this] { persistNow(); }, &_persistTimer);
}

void LtIpLogicalChannel::persistNow()
{
    // Cleared first so that the next change can start a new timer. The caller holds _mutex.
    _persistTimer = 0;
    IpChannelConfig config = _client.config();
    // The signer holds the key and the authentication flag in use, so they replace whatever the
    // client's copy of the configuration has.
    config.authenticate = _signer.authenticating();
    _signer.copyKey(config.key);
    IpChannelConfigStore::save(_index, config);
}

} // namespace lonstack
