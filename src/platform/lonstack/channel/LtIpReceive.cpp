// The receiving half of an IP-852 channel: the receive thread, the queue the
// strand drains, admission of each packet of a datagram, and the data path
// to the channel's stacks.
#include "platform/lonstack/channel/LtIpLogicalChannel.h"

#include "platform/lonstack/engine/Strand.h"

namespace lonstack {

namespace {

// Datagrams taken from the queue per strand turn, so that timers and sends
// are served while a burst is absorbed.
constexpr int kDrainBatch = 64;
// Datagrams taken in place in one run, whose frames reach the nodes together:
// one turn of each node, one wake of its application.
constexpr int kRunBatch = 16;

} // namespace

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
            _stats.drop(DROP_OVERSIZE);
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
                _stats.drop(DROP_QUEUE_FULL);
                continue;
            } else {
                _queue.push_back({std::vector<byte>(buffer.begin(), buffer.begin() + n), address, port});
                if (!_drainPosted) post = _drainPosted = true;
            }
        }
        if (here) {
            receiveRun(buffer, n, address, port);
            continue;
        }
        if (post && !_strand->post([this] { drainQueue(); })) {
            std::lock_guard<std::mutex> lock(_queueMutex);
            _drainPosted = false;
        }
    }
}

void LtIpLogicalChannel::receiveRun(std::vector<byte>& buffer, int n, uint32_t address, uint16_t port)
{
    // Only this thread fills the queue, and it is empty: the datagrams
    // waiting behind this one may be taken in place too, in their order.
    _run.clear();
    for (int taken = 1;; ++taken) {
        if (n <= BUFFER_SIZE) admitDatagram(buffer.data(), n, address, port, _run);
        else _stats.drop(DROP_OVERSIZE);
        if (taken == kRunBatch || _stopping.load()) break;
        n = _socket->receiveWaiting(buffer.data(), BUFFER_SIZE, address, port);
        if (n <= 0) break;
    }
    if (!_run.empty()) getLre()->receiveHere(getMedium().get(), _run);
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
    std::vector<LtPacket> arrivals;
    admitDatagram(data, length, address, port, arrivals);
    if (arrivals.empty()) return;
    // Only one datagram is handled at a time, so the frames keep their order.
    // From the queue, in a run, they are posted: the nodes then work while
    // the next datagrams are admitted.
    if (inPlace) {
        getLre()->receiveHere(getMedium().get(), arrivals);
        return;
    }
    for (const LtPacket& frame : arrivals) getLre()->receive(getMedium().get(), frame);
}

void LtIpLogicalChannel::admitDatagram(const byte* data, int length, uint32_t address, uint16_t port,
                                       std::vector<LtPacket>& arrivals)
{
    if (data == nullptr || length <= 0) return;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stats.count(IP_RECEIVED);
        _stats.count(IP_BYTES_RECEIVED, static_cast<uint32_t>(length));
        _holdArrivals = true;
        admit(data, length, address, port);
        _holdArrivals = false;
        arrivals.insert(arrivals.end(), _arrivals.begin(), _arrivals.end());
        _arrivals.clear();
    }
    flushReports();
}

void LtIpLogicalChannel::admit(const byte* data, int length, uint32_t address, uint16_t port)
{
    // Packets may follow each other in one datagram.
    while (length > 0) {
        IpAdmission::Framed framed;
        const int verdict = IpAdmission::frame(data, length, _signer, framed);
        if (verdict != IpAdmission::TAKEN) {
            _stats.drop(static_cast<Drop>(verdict));
            return;
        }
        if (framed.otherVariant) _stats.drop(DROP_WRONG_ALGORITHM);
        if (framed.header.getType() == LT_IP_SEGMENT)
            admitSegment(data, framed.size, address, port);
        else
            dispatch(framed.header, data, framed.size, address, port);
        data += framed.used;
        length -= framed.used;
        if (length < LtIpPktHeader::BASE_SIZE) return;
    }
}

void LtIpLogicalChannel::admitSegment(const byte* data, int size, uint32_t address, uint16_t port)
{
    LtPktInfo segment(data, size, address, port);
    std::unique_ptr<LtPktInfo> whole = _segmentor.receivedPacket(segment, address, port);
    if (!whole) return;
    LtIpPktHeader inner;
    if (!inner.parse(whole->getData(), whole->getLength()) || inner.getType() == LT_IP_SEGMENT)
        _stats.drop(DROP_BAD_PACKET);
    else
        dispatch(inner, whole->getData(), inner.getPacketSize(), address, port);
}

void LtIpLogicalChannel::dispatch(const LtIpPktHeader& header, const byte* data, int length, uint32_t address,
                                  uint16_t port)
{
    if (header.getType() != LT_IP_DATA) {
        _client.received(header.getType(), data, length, address, port);
        return;
    }
    // The clock is read only when a time-out makes packets go stale.
    const int timeoutMs = _client.channelTimeoutMs();
    const uint32_t now = timeoutMs > 0 ? LtIpPktHeader::currentTimeStamp() : 0;
    const int verdict =
        IpAdmission::data(header, {address, port}, _client.isMember(address, port), timeoutMs, now, _peers);
    if (verdict == IpAdmission::TAKEN) {
        receiveData(data, length);
        return;
    }
    _stats.drop(static_cast<Drop>(verdict));
    if (verdict == DROP_STALE) _stats.count(LT_STALE);
    _stats.count(LT_DISCARDED);
}

void LtIpLogicalChannel::receiveData(const byte* data, int length)
{
    LtIpData packet;
    if (!packet.parse(data, length)) {
        _stats.drop(DROP_BAD_PACKET);
        return;
    }
    const std::vector<byte>& frame = packet.getFrame();
    LtPacket lt;
    if (frame.empty() || !lt.set(frame.data(), static_cast<int>(frame.size()))) {
        _stats.drop(DROP_BAD_PACKET);
        _stats.count(LT_DISCARDED);
        return;
    }
    _stats.count(IP_DATA_RECEIVED);
    _stats.count(LT_RECEIVED);
    _stats.count(LT_BYTES_RECEIVED, static_cast<uint32_t>(frame.size()));
    if (_holdArrivals)
        _arrivals.push_back(lt);
    else
        getLre()->receive(getMedium().get(), lt);
}

} // namespace lonstack
