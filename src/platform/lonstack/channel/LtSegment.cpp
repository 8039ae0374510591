/*
 * Carries packets between channels of one process. A port's transmit() passes a packet to its
 * segment, which applies the faults and then either delivers in the caller's thread or queues the
 * packet for a timer and the strand. Delivery calls receive() on the other ports, which hand it to
 * their dispatchers. The port list is replaced, not edited, so delivery walks a snapshot without
 * holding the mutex.
 */
#include "platform/lonstack/channel/LtSegment.h"

#include "platform/lonstack/channel/LtNetworkDescription.h"

#include "platform/lonstack/engine/Strand.h"
#include "platform/lonstack/platform/LtPlatform.h"
#include "platform/lonstack/platform/TimerService.h"

#include <algorithm>

namespace lonstack {

namespace {

// Holds strong references and drops none, so a name keeps giving the same segment, with its
// faults, after its last port has gone.
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<LtSegment>> segments;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

using PortList = std::vector<std::shared_ptr<LtSegmentPort>>;

} // namespace

bool LtSegmentPort::isOpen() const { return !_closed.load() && (!_interface || _interface->linkOpen.load()); }

// True means handed to the segment, not delivered: a packet lost there still counts as
// transmitted.
bool LtSegmentPort::transmit(const LtPacket& packet)
{
    if (!isOpen()) {
        count(LtLinkStats::TRANSMISSION_ERRORS);
        return false;
    }
    count(LtLinkStats::TRANSMITTED);
    _segment->transmit(this, packet);
    return true;
}

void LtSegmentPort::close()
{
    // The first call alone detaches. The flag is set before that, so a delivery walking an older
    // port list is stopped in receive() and counted as missed.
    if (_closed.exchange(true)) return;
    _segment->detach(this);
}

void LtSegmentPort::receive(const LtPacket& packet)
{
    if (!isOpen()) {
        count(LtLinkStats::MISSED);
        return;
    }
    count(LtLinkStats::RECEIVED);
    if (packet.priority()) count(LtLinkStats::RECEIVED_PRIORITY);
    _lre->receive(this, packet);
}

void LtSegmentPort::getStatistics(LtLinkStats& stats)
{
    const bool clear = stats.getClear();
    for (int i = 0; i < LtLinkStats::COUNT; ++i) {
        const auto counter = static_cast<LtLinkStats::Counter>(i);
        // One atomic exchange per counter, so a count added between reading and clearing is not
        // lost. The counters together are not a single snapshot.
        stats.set(counter, clear ? _counters[i].exchange(0) : _counters[i].load());
    }
}

void LtSegmentPort::clearStatistics()
{
    for (auto& counter : _counters) counter.store(0);
}

std::shared_ptr<LtSegment> LtSegment::obtain(const std::string& name)
{
    std::lock_guard<std::mutex> lock(registry().mutex);
    auto& slot = registry().segments[name];
    if (!slot) slot = std::make_shared<LtSegment>(name);
    return slot;
}

std::shared_ptr<LtSegment> LtSegment::find(const std::string& name)
{
    std::lock_guard<std::mutex> lock(registry().mutex);
    auto it = registry().segments.find(name);
    return it == registry().segments.end() ? nullptr : it->second;
}

LtSegment::LtSegment(const std::string& name)
    : _name(name), _ports(std::make_shared<PortList>()),
      // A fixed seed per name: a run with faults can be repeated exactly.
      _random(static_cast<std::mt19937::result_type>(std::hash<std::string>()(name))),
      _strand(Strand::create("segment " + name))
{
}

void LtSegment::setDropFilter(DropFilter filter)
{
    // The filter is later called with this mutex held, so it must not call attach(), detach(),
    // portCount(), transmit() or this method on the same segment.
    std::lock_guard<std::mutex> lock(_mutex);
    _filter = std::move(filter);
}

// Affects packets sent from now on; those already queued keep their due time.
void LtSegment::resetFaults()
{
    setLatency(0);
    setLossPercent(0);
    setDuplicatePercent(0);
    setDown(false);
    setDropFilter(nullptr);
}

std::shared_ptr<LtSegmentPort> LtSegment::attach(const std::shared_ptr<LtLre>& lre,
                                                 std::shared_ptr<LtInterfaceState> interface)
{
    // Port and segment own each other from here on; close() breaks the cycle by detaching, so a
    // port that is not closed stays alive.
    auto port = std::make_shared<LtSegmentPort>(shared_from_this(), lre, std::move(interface));
    std::lock_guard<std::mutex> lock(_mutex);
    auto next = std::make_shared<PortList>(*_ports);
    next->push_back(port);
    _ports = next;
    return port;
}

void LtSegment::detach(const LtSegmentPort* port)
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto next = std::make_shared<PortList>();
    for (const auto& entry : *_ports)
        if (entry.get() != port) next->push_back(entry);
    _ports = next;
}

int LtSegment::portCount() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return static_cast<int>(_ports->size());
}

// The caller holds _mutex, which guards _random. 0 and 100 draw no number; 25 succeeds for the
// draws 0 to 24 out of 0 to 99.
bool LtSegment::chance(int percent)
{
    if (percent <= 0) return false;
    if (percent >= 100) return true;
    return static_cast<int>(_random() % 100u) < percent;
}

void LtSegment::transmit(LtSegmentPort* from, const LtPacket& packet)
{
    if (_down.load()) {
        from->count(LtLinkStats::TRANSMISSION_ERRORS);
        return;
    }
    int copies = 1;
    int latency = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // A filtered packet vanishes without a missed count, unlike one lost by chance.
        // Duplication is tried only if the loss draw fails: with 10 percent each, about 9 in 100
        // packets are doubled.
        if (_filter && _filter(packet)) return;
        if (chance(_lossPercent.load())) copies = 0;
        else if (chance(_duplicatePercent.load())) copies = 2;
        latency = _latencyMs.load();
        if (latency > 0 && copies > 0) {
            const uint64_t due = LtPlatform::getClock().monotonicMs() + static_cast<uint64_t>(latency);
            // The sender is kept as a plain pointer because deliver() only compares it and does
            // not follow it.
            for (int i = 0; i < copies; ++i) _pending.push_back({due, _order++, packet, from});
        }
    }
    if (copies == 0) {
        // Lost on the wire: every other port misses it.
        std::shared_ptr<const PortList> ports;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            ports = _ports;
        }
        for (const auto& port : *ports)
            if (port.get() != from) port->count(LtLinkStats::MISSED);
        return;
    }
    if (latency > 0) {
        // Weak, so neither a waiting timer nor a posted task keeps the segment alive. The deadline
        // uses a later clock reading than dueMs, so the packet is due when the timer fires. One
        // timer serves both copies.
        std::weak_ptr<LtSegment> self = shared_from_this();
        TimerService::instance().schedule(LtPlatform::getClock().monotonicMs() + static_cast<uint64_t>(latency),
                                          [self] {
                                              if (auto segment = self.lock())
                                                  segment->_strand->post([self] {
                                                      if (auto s = self.lock()) s->deliverDue();
                                                  });
                                          });
        return;
    }
    // Without latency the receiving dispatchers run inside the sender's call, before transmit()
    // returns.
    for (int i = 0; i < copies; ++i) deliver(from, packet);
}

void LtSegment::deliver(const LtSegmentPort* from, const LtPacket& packet)
{
    std::shared_ptr<const PortList> ports;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        ports = _ports;
    }
    for (const auto& port : *ports)
        if (port.get() != from) port->receive(packet);
}

void LtSegment::deliverDue()
{
    std::vector<Pending> due;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const uint64_t now = LtPlatform::getClock().monotonicMs();
        // Packets still waiting move to the front and the due ones are taken from the tail. At
        // time 100, due times 90, 120 and 100 leave 120 queued. A run may take packets whose own
        // timer comes later; that timer then finds nothing.
        auto split = std::stable_partition(_pending.begin(), _pending.end(),
                                           [now](const Pending& p) { return p.dueMs > now; });
        due.assign(std::make_move_iterator(split), std::make_move_iterator(_pending.end()));
        _pending.erase(split, _pending.end());
    }
    // Priority frames first, then in the order they were written.
    std::stable_sort(due.begin(), due.end(), [](const Pending& a, const Pending& b) {
        if (a.packet.priority() != b.packet.priority()) return a.packet.priority();
        return a.order < b.order;
    });
    // Delivered after the lock is released, because a receiver may answer by transmitting on this
    // same segment.
    for (const Pending& p : due) deliver(p.from, p.packet);
}

} // namespace lonstack
