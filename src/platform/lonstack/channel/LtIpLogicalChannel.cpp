#include "platform/lonstack/channel/LtIpLogicalChannel.h"

#include "platform/lonstack/channel/LtNetworkDescription.h"
#include "platform/lonstack/engine/Strand.h"
#include "platform/lonstack/ip852/LtMD5.h"
#include "platform/lonstack/platform/LtPlatform.h"
#include "platform/lonstack/platform/LtReport.h"
#include "platform/lonstack/platform/TimerService.h"
#include "platform/lonstack/stack/LtRouterApp.h"
#include "platform/lonstack/wire/LtFrame.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace lonstack {

namespace {

// Datagrams taken from the queue per strand turn, so that timers and sends
// are served while a burst is absorbed.
constexpr int kDrainBatch = 64;
// The expanded command that carries the project's own table forms.
constexpr int kExpandedCode = 0x70;
constexpr int kExpandedUpdate = 37;
// Receive buffer of the kernel, for bursts.
constexpr int kSocketBuffer = 4 * 1024 * 1024;
// Window of sequence numbers kept per sender for the duplicate check.
constexpr uint32_t kSequenceWindow = 64;

uint32_t randomSession()
{
    std::random_device device;
    return (static_cast<uint32_t>(device()) << 1) ^ static_cast<uint32_t>(device());
}

} // namespace

// ---------------------------------------------------------------- UDP socket

LtUdpSocket::LtUdpSocket() : _fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), _wake{-1, -1}
{
    if (::pipe2(_wake, O_CLOEXEC | O_NONBLOCK) != 0) _wake[0] = _wake[1] = -1;
}

LtUdpSocket::~LtUdpSocket()
{
    close();
    if (_fd >= 0) ::close(_fd);
    if (_wake[0] >= 0) ::close(_wake[0]);
    if (_wake[1] >= 0) ::close(_wake[1]);
}

int LtUdpSocket::bind(uint32_t address, uint16_t port)
{
    if (_fd < 0 || _wake[0] < 0) return EMFILE;
    const int off = 0;
    ::setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &off, sizeof(off));
    const int size = kSocketBuffer;
    ::setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(address);
    local.sin_port = htons(port);
    if (::bind(_fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) return errno;
    return 0;
}

bool LtUdpSocket::sendTo(uint32_t address, uint16_t port, const byte* data, int length)
{
    if (_fd < 0 || _closed.load() || length <= 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    to.sin_port = htons(port);
    for (;;) {
        const ssize_t n = ::sendto(_fd, data, static_cast<size_t>(length), 0, reinterpret_cast<const sockaddr*>(&to),
                                   sizeof(to));
        if (n >= 0) return n == length;
        if (errno != EINTR) return false;
    }
}

int LtUdpSocket::receive(byte* buffer, int capacity, uint32_t& address, uint16_t& port, int timeoutMs)
{
    if (_fd < 0 || _closed.load()) return -1;
    sockaddr_in from{};
    socklen_t fromLength = sizeof(from);
    // MSG_TRUNC gives the datagram's real length, so an oversize one is seen
    // as such and never parsed cut.
    const auto take = [&] {
        fromLength = sizeof(from);
        return ::recvfrom(_fd, buffer, static_cast<size_t>(capacity), MSG_TRUNC | MSG_DONTWAIT,
                          reinterpret_cast<sockaddr*>(&from), &fromLength);
    };
    // Datagrams come in runs: after one, the next is often waiting already,
    // and taking it at once spares the wait.
    ssize_t n = _recentlyReceived ? take() : -1;
    if (n <= 0) {
        _recentlyReceived = false;
        pollfd fds[2] = {{_fd, POLLIN, 0}, {_wake[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeoutMs);
        if (_closed.load()) return -1;
        if (ready <= 0 || (fds[0].revents & POLLIN) == 0) return 0;
        n = take();
        if (n <= 0) return 0;
    }
    _recentlyReceived = true;
    address = ntohl(from.sin_addr.s_addr);
    port = ntohs(from.sin_port);
    return static_cast<int>(n);
}

void LtUdpSocket::close()
{
    if (_closed.exchange(true)) return;
    if (_wake[1] >= 0) {
        const byte one = 1;
        const ssize_t ignored = ::write(_wake[1], &one, 1);
        (void)ignored;
    }
}

// ---------------------------------------------------------------- the medium

// What the channel's stacks transmit through: one datagram per frame to every
// member. Closed before the channel goes.
class LtIpLogicalChannel::Medium : public LtMedium {
public:
    explicit Medium(LtIpLogicalChannel* channel) : _channel(channel) {}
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

// ---------------------------------------------------------------- life cycle

LtIpLogicalChannel::LtIpLogicalChannel(int index, uint32_t address, uint16_t port, LtLtLogicalChannel*, LtLre* lre,
                                       int, const char*)
    : LtLogicalChannel(endpointText(address, port), lre), _index(index), _address(address), _port(port),
      _endpoint(getName())
{
    start(std::unique_ptr<LtIpSocket>(new LtUdpSocket()));
}

LtIpLogicalChannel::LtIpLogicalChannel(int index, uint32_t address, uint16_t port, std::unique_ptr<LtIpSocket> socket,
                                       LtLre* lre)
    : LtLogicalChannel(endpointText(address, port), lre), _index(index), _address(address), _port(port),
      _endpoint(getName())
{
    start(std::move(socket));
}

void LtIpLogicalChannel::start(std::unique_ptr<LtIpSocket> socket)
{
    setXcvrId(XCVR_ID);
    _socket = std::move(socket);
    const int error = _socket ? _socket->bind(_address, _port) : EINVAL;
    if (error != 0) {
        setStartError(error == EADDRINUSE ? LT_IN_USE : LT_NO_INTERFACE);
        return;
    }
    _session = randomSession();
    _clearedMs = LtPlatform::getClock().monotonicMs();
    _clearedDateTime = LtIpPktHeader::getDateTime();
    _segmentor.setLink(this);
    _strand = Strand::create("ip852 " + _endpoint);
    _medium = std::make_shared<Medium>(this);
    {
        std::lock_guard<std::mutex> lock(_mutex);
        loadConfig();
        _segmentor.setSettings(_authenticate, _key, _mode == MODE_COMPATIBLE ? 0 : 1, _extendedNat, _address, 0, _port);
        // The marks of what is the project's own on this endpoint.
        report("IP-852 channel " + _endpoint +
               " uses project layouts: data packets of one frame, digest variants, segments (127), statistics "
               "(112), vendor packets (243-251, 104 with port), routing lists; the expanded table forms go only "
               "to simulated peers");
        // Without a Neuron ID the server would drop it; it goes once the
        // index has one.
        LtUniqueId id;
        if (_hasServer && ownUniqueId(id)) sendRegistration();
    }
    flushReports();
    _idListener = LtPlatform::addUniqueIdListener([this](int index) {
        if (index == _index) _strand->post([this] { registerAgain(); });
    });
    setMedium(_medium);
    setStartError(LT_NO_ERROR);
    _receiver = std::thread([this] {
        LtPlatform::nameThisThread("ip852-rx " + std::to_string(_index));
        receiveLoop();
    });
}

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
        persist = _persistTimer != 0;
    }
    for (uint64_t id : timers) TimerService::instance().cancel(id);
    if (persist) {
        std::lock_guard<std::mutex> lock(_mutex);
        persistNow();
    }
    std::fill(_key, _key + KEY_LENGTH, 0);
}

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
        if (half != nullptr && _hasServer && !_stopping.load()) sendRegistration();
    }
    flushReports();
}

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
        if (_hasServer && !_stopping.load()) sendRegistration();
    }
    flushReports();
}

// ---------------------------------------------------------------- receiving

void LtIpLogicalChannel::receiveLoop()
{
    std::vector<byte> buffer(BUFFER_SIZE);
    while (!_stopping.load()) {
        uint32_t address = 0;
        uint16_t port = 0;
        const int n = _socket->receive(buffer.data(), BUFFER_SIZE, address, port, POLL_MS);
        if (n < 0) break;
        if (n == 0) continue;
        if (n > BUFFER_SIZE) {
            _drops[DROP_OVERSIZE].fetch_add(1);
            continue;
        }
        bool here = false;
        bool post = false;
        {
            std::lock_guard<std::mutex> lock(_queueMutex);
            if (!_drainPosted && _queue.empty()) {
                // Nothing waits: taken in on this thread, which spares a
                // thread switch per datagram. Only this thread fills the
                // queue, so the order holds; a burst goes through the queue.
                here = true;
            } else if (static_cast<int>(_queue.size()) >= QUEUE_LIMIT) {
                _drops[DROP_QUEUE_FULL].fetch_add(1);
                continue;
            } else {
                Datagram d;
                d.bytes.assign(buffer.begin(), buffer.begin() + n);
                d.address = address;
                d.port = port;
                _queue.push_back(std::move(d));
                if (!_drainPosted) post = _drainPosted = true;
            }
        }
        if (here) {
            handleDatagram(buffer.data(), n, address, port, true);
            continue;
        }
        if (post && !_strand->post([this] { drainQueue(); })) {
            std::lock_guard<std::mutex> lock(_queueMutex);
            _drainPosted = false;
        }
    }
}

void LtIpLogicalChannel::drainQueue()
{
    for (int i = 0; i < kDrainBatch; ++i) {
        Datagram d;
        {
            std::lock_guard<std::mutex> lock(_queueMutex);
            if (_queue.empty()) {
                _drainPosted = false;
                return;
            }
            d = std::move(_queue.front());
            _queue.pop_front();
        }
        handleDatagram(d.bytes.data(), static_cast<int>(d.bytes.size()), d.address, d.port);
    }
    if (!_strand->post([this] { drainQueue(); })) {
        std::lock_guard<std::mutex> lock(_queueMutex);
        _drainPosted = false;
    }
}

void LtIpLogicalChannel::handleDatagram(const byte* data, int length, uint32_t address, uint16_t port, bool inPlace)
{
    if (data == nullptr || length <= 0) return;
    std::vector<LtPacket> arrivals;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stats[IP_RECEIVED].fetch_add(1);
        _stats[IP_BYTES_RECEIVED].fetch_add(static_cast<uint32_t>(length));
        _holdArrivals = true;
        admit(data, length, address, port);
        _holdArrivals = false;
        arrivals.swap(_arrivals);
    }
    flushReports();
    // Only one datagram is handled at a time, so the frames keep their order.
    // From the queue, in a run, they are posted: the nodes then work while
    // the next datagrams are admitted.
    for (const LtPacket& frame : arrivals) {
        if (inPlace)
            getLre()->receiveHere(_medium.get(), frame);
        else
            getLre()->receive(_medium.get(), frame);
    }
}

void LtIpLogicalChannel::admit(const byte* data, int length, uint32_t address, uint16_t port)
{
    // Packets may follow each other in one datagram.
    while (length > 0) {
        LtIpPktHeader header;
        if (!header.parse(data, length)) {
            _drops[DROP_BAD_HEADER].fetch_add(1);
            return;
        }
        if (header.getVendorCode() != LtIpPktHeader::VENDOR_STANDARD &&
            header.getVendorCode() != LtIpPktHeader::VENDOR_PROJECT) {
            _drops[DROP_FOREIGN_VENDOR].fetch_add(1);
            return;
        }
        const int size = header.getPacketSize();
        int used = size;
        if (_authenticate) {
            if (length < size + LtMD5::DIGEST_LENGTH) {
                _drops[DROP_DIGEST].fetch_add(1);
                return;
            }
            const int variant = _mode == MODE_COMPATIBLE ? 0 : 1;
            if (!LtMD5::checkDigest(_key, KEY_LENGTH, data, size, data + size, variant)) {
                if (!LtMD5::checkDigest(_key, KEY_LENGTH, data, size, data + size, 1 - variant)) {
                    // Dropped whatever its type; the digest is not shown anywhere.
                    _drops[DROP_DIGEST].fetch_add(1);
                    return;
                }
                _drops[DROP_WRONG_ALGORITHM].fetch_add(1);
            }
            used += LtMD5::DIGEST_LENGTH;
        } else if (header.isSecure() && length >= size + LtMD5::DIGEST_LENGTH) {
            used += LtMD5::DIGEST_LENGTH; // a signed packet to a channel that does not check
        }
        if (header.getType() == LT_IP_SEGMENT) {
            LtPktInfo segment(data, size, address, port);
            std::unique_ptr<LtPktInfo> whole = _segmentor.receivedPacket(segment, address, port);
            if (whole) {
                LtIpPktHeader inner;
                if (!inner.parse(whole->getData(), whole->getLength()) || inner.getType() == LT_IP_SEGMENT)
                    _drops[DROP_BAD_PACKET].fetch_add(1);
                else
                    dispatch(inner, whole->getData(), inner.getPacketSize(), address, port);
            }
        } else {
            dispatch(header, data, size, address, port);
        }
        data += used;
        length -= used;
        if (length < LtIpPktHeader::BASE_SIZE) return;
    }
}

bool LtIpLogicalChannel::isMember(uint32_t address, uint16_t port) const
{
    for (const Member& m : _members)
        if (m.address == address && m.port == port) return true;
    return false;
}

bool LtIpLogicalChannel::isServer(uint32_t address, uint16_t port) const
{
    return _hasServer && _csAddress == address && _csPort == port;
}

bool LtIpLogicalChannel::isStale(const LtIpPktHeader& header) const
{
    if (_channelTimeoutMs <= 0) return false;
    const uint32_t age = LtIpPktHeader::currentTimeStamp() - header.getTimeStamp();
    return age < 0x80000000u && age > static_cast<uint32_t>(_channelTimeoutMs);
}

bool LtIpLogicalChannel::isDuplicate(const LtIpPktHeader& header, uint32_t address, uint16_t port)
{
    Peer& peer = _peers[std::make_pair(address, port)];
    peer.heard = true;
    const uint32_t sequence = header.getSequence();
    if (!peer.known || peer.session != header.getSession()) {
        peer.known = true;
        peer.session = header.getSession();
        peer.sequence = sequence;
        peer.window = 1;
        return false;
    }
    const uint32_t ahead = sequence - peer.sequence;
    if (ahead != 0 && ahead < 0x80000000u) {
        peer.window = ahead >= kSequenceWindow ? 1 : (peer.window << ahead) | 1;
        peer.sequence = sequence;
        return false;
    }
    const uint32_t behind = peer.sequence - sequence;
    if (behind >= kSequenceWindow) return true;
    const uint64_t bit = uint64_t(1) << behind;
    if ((peer.window & bit) != 0) return true;
    peer.window |= bit;
    return false;
}

void LtIpLogicalChannel::dispatch(const LtIpPktHeader& header, const byte* data, int length, uint32_t address,
                                  uint16_t port)
{
    const int type = header.getType();
    if (type == LT_IP_DATA) {
        if (!isMember(address, port)) {
            _drops[DROP_NOT_MEMBER].fetch_add(1);
            _stats[LT_DISCARDED].fetch_add(1);
            return;
        }
        if (isStale(header)) {
            _drops[DROP_STALE].fetch_add(1);
            _stats[LT_STALE].fetch_add(1);
            _stats[LT_DISCARDED].fetch_add(1);
            return;
        }
        if (isDuplicate(header, address, port)) {
            _drops[DROP_DUPLICATE].fetch_add(1);
            _stats[LT_DISCARDED].fetch_add(1);
            return;
        }
        receiveData(data, length, address, port);
        return;
    }
    _stats[RFC_RECEIVED].fetch_add(1);
    if (type == LT_IP_REQ_DEV_CONFIG) {
        // Anyone may ask who we are; the answer goes to the asker only.
        LtIpDevRegister reg(LT_IP_DEV_CONFIGURE);
        buildRegistration(reg);
        sendPacket(reg, address, port);
        return;
    }
    if (type == LT_IP_DEV_CONFIGURE) {
        onDeviceConfigure(data, length, address, port);
        return;
    }
    if (!isServer(address, port)) {
        _drops[DROP_NOT_SERVER].fetch_add(1);
        return;
    }
    switch (type) {
    case LT_IP_CHAN_MEMBERS: onMembers(data, length); break;
    case LT_IP_CHAN_ROUTING: onRouting(data, length); break;
    case LT_IP_RESPONSE: {
        LtIpResponse response;
        if (!response.parse(data, length)) {
            _drops[DROP_BAD_PACKET].fetch_add(1);
            break;
        }
        closeRequests(0, response.getRequestId(), 0);
        break;
    }
    case LT_IP_REQ_STATISTICS:
    case LT_IP_REQ_CHAN_MEMBERS:
    case LT_IP_REQ_CHAN_ROUTING: onRequest(type, data, length, address, port); break;
    default: onVendor(type, data, length, address, port); break;
    }
}

void LtIpLogicalChannel::receiveData(const byte* data, int length, uint32_t, uint16_t)
{
    LtIpData packet;
    if (!packet.parse(data, length)) {
        _drops[DROP_BAD_PACKET].fetch_add(1);
        return;
    }
    const std::vector<byte>& frame = packet.getFrame();
    LtPacket lt;
    if (frame.empty() || !lt.set(frame.data(), static_cast<int>(frame.size()))) {
        _drops[DROP_BAD_PACKET].fetch_add(1);
        _stats[LT_DISCARDED].fetch_add(1);
        return;
    }
    _stats[IP_DATA_RECEIVED].fetch_add(1);
    _stats[LT_RECEIVED].fetch_add(1);
    _stats[LT_BYTES_RECEIVED].fetch_add(static_cast<uint32_t>(frame.size()));
    if (_holdArrivals)
        _arrivals.push_back(lt);
    else
        getLre()->receive(_medium.get(), lt);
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

bool LtIpLogicalChannel::sendBytes(const byte* data, int length, uint32_t address, uint16_t port)
{
    if (!_socket->sendTo(address, port, data, length)) return false;
    _stats[IP_SENT].fetch_add(1);
    _stats[IP_BYTES_SENT].fetch_add(static_cast<uint32_t>(length));
    _stats[UDP_SENT].fetch_add(1);
    return true;
}

bool LtIpLogicalChannel::sendPacket(LtIpPktBase& packet, uint32_t address, uint16_t port)
{
    fillHeader(packet);
    packet.setSecure(_authenticate && _mode != MODE_COMPATIBLE);
    const int size = packet.size();
    if (size + LtMD5::DIGEST_LENGTH > LtIpSegmentor::MAX_DATAGRAM) {
        std::vector<byte> whole(static_cast<size_t>(size));
        if (packet.build(whole.data(), size) != size) return false;
        LtIpRequest request(LT_IP_SEGMENT);
        request.setRequestId(_nextRequestId++ & 0xFFFF);
        return _segmentor.buildSegments(request, whole.data(), size, address, port);
    }
    byte buffer[LtIpSegmentor::MAX_DATAGRAM];
    if (packet.build(buffer, size) != size) return false;
    int total = size;
    if (_authenticate) {
        LtMD5::digest(_key, KEY_LENGTH, buffer, size, buffer + size, _mode == MODE_COMPATIBLE ? 0 : 1);
        total += LtMD5::DIGEST_LENGTH;
    }
    if (packet.getType() != LT_IP_DATA) _stats[RFC_SENT].fetch_add(1);
    return sendBytes(buffer, total, address, port);
}

LtSts LtIpLogicalChannel::sendPacketTo(LtMsgRef* reference, uint32_t address, uint16_t port, const byte* data,
                                       int length)
{
    if (!sendBytes(data, length, address, port)) return LTSTS_ERROR;
    if (reference != nullptr) reference->release();
    return LTSTS_OK;
}

bool LtIpLogicalChannel::transmitFrame(const LtPacket& frame)
{
    bool ok = true;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The expanded table update and the authentication reply carry forms
        // of the project's own: they go only to peers known to be simulated.
        LtFrame decoded;
        int gated = -1;
        if (LtFrameCodec::decode(frame.data, frame.length, decoded)) {
            if (decoded.apduLength >= 2 && decoded.apdu[0] == kExpandedCode && decoded.apdu[1] == kExpandedUpdate)
                gated = kExpandedCode;
            else if (decoded.pduFormat == LT_PDU_AUTH && decoded.pduType == LT_AUTH_REPLY)
                gated = frame.data[1];
        }
        LtIpData packet;
        packet.setFrame(frame.data, frame.length);
        bool sent = false;
        for (const Member& m : _members) {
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
            packet.setSequence(++_sequence);
            if (sendPacket(packet, m.address, m.port)) {
                _stats[IP_DATA_SENT].fetch_add(1);
                sent = true;
            } else {
                ok = false;
            }
        }
        if (sent) {
            _stats[LT_SENT].fetch_add(1);
            _stats[LT_BYTES_SENT].fetch_add(static_cast<uint32_t>(frame.length));
        }
    }
    flushReports();
    return ok;
}

// ---------------------------------------------------------------- reports, timers

void LtIpLogicalChannel::report(std::string text) { _reports.push_back(std::move(text)); }

void LtIpLogicalChannel::flushReports()
{
    std::vector<std::string> reports;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        reports.swap(_reports);
    }
    for (const std::string& text : reports) vxlReportEvent("%s", text.c_str());
}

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
    if (slot != nullptr) *slot = id;
}

void LtIpLogicalChannel::cancelTimer(uint64_t& slot)
{
    if (slot == 0) return;
    // The routine only posts to the strand, so waiting for it here is safe.
    _timers.erase(slot);
    TimerService::instance().cancel(slot);
    slot = 0;
}

// ---------------------------------------------------------------- statistics, keys

void LtIpLogicalChannel::getIpStatistics(byte* out)
{
    if (out == nullptr) return;
    std::lock_guard<std::mutex> lock(_mutex);
    getIpStatisticsLocked(out);
}

void LtIpLogicalChannel::getIpStatisticsLocked(byte* out) const
{
    uint32_t values[STATISTICS_COUNT];
    for (int i = 0; i < STATISTICS_COUNT; ++i) values[i] = _stats[i].load();
    const uint32_t seconds = static_cast<uint32_t>((LtPlatform::getClock().monotonicMs() - _clearedMs) / 1000);
    values[SECONDS_SINCE_CLEARED] = seconds;
    values[CLEAR_DATE_TIME] = _clearedDateTime;
    uint32_t members = 0;
    uint32_t active = 0;
    for (const Member& m : _members) {
        if (m.address == _address && m.port == _port) continue;
        ++members;
        auto it = _peers.find(std::make_pair(m.address, m.port));
        if (it != _peers.end() && it->second.heard) ++active;
    }
    values[MEMBERS] = members;
    values[ACTIVE_MEMBERS] = active;
    if (auto* link = dynamic_cast<LtLinkBase*>(_masterLink)) {
        LtLinkStats native(false);
        link->getStatistics(native);
        values[LT_SENT] += native.get(LtLinkStats::TRANSMITTED);
        values[LT_RECEIVED] += native.get(LtLinkStats::RECEIVED);
    }
    // One frame per data packet: the aggregation is 1 once anything went.
    values[IP_AVG_AGG_SENT] = values[IP_DATA_SENT] == 0 ? 0 : values[LT_SENT] / values[IP_DATA_SENT];
    values[IP_AVG_AGG_RECEIVED] = values[IP_DATA_RECEIVED] == 0 ? 0 : values[LT_RECEIVED] / values[IP_DATA_RECEIVED];
    values[TCP_SENT] = values[MC_SENT] = values[TCP_CONNECT_FAILURES] = values[TCP_MEMBER_FAILURES] = 0;
    values[UDP_PER_SECOND_SENT] = seconds == 0 ? values[UDP_SENT] : values[UDP_SENT] / seconds;
    values[UDP_PER_SECOND_RECEIVED] = seconds == 0 ? values[IP_RECEIVED] : values[IP_RECEIVED] / seconds;
    values[TCP_PER_SECOND_SENT] = values[TCP_PER_SECOND_RECEIVED] = 0;
    std::memcpy(out, values, sizeof(values));
}

void LtIpLogicalChannel::clearIpStatistics()
{
    std::lock_guard<std::mutex> lock(_mutex);
    clearIpStatisticsLocked();
}

void LtIpLogicalChannel::clearIpStatisticsLocked()
{
    for (auto& s : _stats) s.store(0);
    _clearedMs = LtPlatform::getClock().monotonicMs();
    _clearedDateTime = LtIpPktHeader::getDateTime();
    for (auto& peer : _peers) peer.second.heard = false;
}

uint32_t LtIpLogicalChannel::getDropCount(Drop reason) const
{
    return reason >= 0 && reason < DROP_COUNT ? _drops[reason].load() : 0;
}

void LtIpLogicalChannel::getAuthenticSecret(byte* secret) const
{
    if (secret == nullptr) return;
    std::lock_guard<std::mutex> lock(_mutex);
    std::memcpy(secret, _key, KEY_LENGTH);
}

void LtIpLogicalChannel::setAuthenticSecret(const byte* secret)
{
    if (secret == nullptr) return;
    std::lock_guard<std::mutex> lock(_mutex);
    std::memcpy(_key, secret, KEY_LENGTH);
    _segmentor.setSettings(_authenticate, _key, _mode == MODE_COMPATIBLE ? 0 : 1, _extendedNat, _address, 0, _port);
    persistSoon();
}

bool LtIpLogicalChannel::getIsAuthenticating() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _authenticate;
}

void LtIpLogicalChannel::setAuthentication(bool on)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _authenticate = on;
    _segmentor.setSettings(_authenticate, _key, _mode == MODE_COMPATIBLE ? 0 : 1, _extendedNat, _address, 0, _port);
    persistSoon();
}

bool LtIpLogicalChannel::getConfigServer(uint32_t& address, uint16_t& port) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    address = _hasServer ? _csAddress : 0;
    port = _hasServer ? _csPort : 0;
    return _hasServer;
}

std::vector<LtIpLogicalChannel::Member> LtIpLogicalChannel::getMembers() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _members;
}

std::string LtIpLogicalChannel::endpointText(uint32_t address, uint16_t port)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u:%u", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                  (address >> 8) & 0xFF, address & 0xFF, static_cast<unsigned>(port));
    return text;
}

bool LtIpLogicalChannel::parseEndpoint(const std::string& text, uint32_t& address, uint16_t& port)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 >= text.size() || text.size() - colon > 6) return false;
    in_addr a{};
    if (::inet_pton(AF_INET, text.substr(0, colon).c_str(), &a) != 1) return false;
    unsigned long value = 0;
    for (size_t i = colon + 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + static_cast<unsigned long>(text[i] - '0');
    }
    if (value == 0 || value > 0xFFFF) return false;
    address = ntohl(a.s_addr);
    port = static_cast<uint16_t>(value);
    return true;
}

} // namespace lonstack
