#pragma once

#include "platform/lonstack/engine/LtLre.h"
#include "platform/lonstack/values/LtLinkStats.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace lonstack {

class LtSegment;
class Strand;
struct LtInterfaceState;

// One channel's attachment to a segment, with the real counts of its link.
class LtSegmentPort : public LtMedium {
public:
    // interface: the interface whose link-open knob the port follows, or null.
    LtSegmentPort(std::shared_ptr<LtSegment> segment, std::shared_ptr<LtLre> lre,
                  std::shared_ptr<LtInterfaceState> interface)
        : _segment(std::move(segment)), _lre(std::move(lre)), _interface(std::move(interface))
    {
    }

    bool transmit(const LtPacket& packet) override;
    // Stops all traffic through the port; the segment forgets it.
    void close();
    bool isOpen() const;

    void count(LtLinkStats::Counter counter) { _counters[counter].fetch_add(1); }
    // Fills stats; clears the counters when stats asks for it.
    void getStatistics(LtLinkStats& stats);
    void clearStatistics();

    // Called by the segment on delivery.
    void receive(const LtPacket& packet);

private:
    std::shared_ptr<LtSegment> _segment;
    std::shared_ptr<LtLre> _lre;
    const std::shared_ptr<LtInterfaceState> _interface;
    std::atomic<bool> _closed{false};
    std::atomic<uint32_t> _counters[LtLinkStats::COUNT] = {};
};

// A named broadcast medium inside the process: a frame written by one port is
// delivered to every other port, at once or after the latency. Faults can be
// set while it runs.
class LtSegment : public std::enable_shared_from_this<LtSegment> {
public:
    // Drops a frame when it returns true; for fault injection.
    using DropFilter = std::function<bool(const LtPacket& packet)>;

    // The segment of this name, made with default settings on first use.
    static std::shared_ptr<LtSegment> obtain(const std::string& name);
    // Null when no segment of this name was made.
    static std::shared_ptr<LtSegment> find(const std::string& name);

    explicit LtSegment(const std::string& name);
    const std::string& getName() const { return _name; }

    void setLatency(int ms) { _latencyMs.store(ms < 0 ? 0 : ms); }
    void setLossPercent(int percent) { _lossPercent.store(clampPercent(percent)); }
    void setDuplicatePercent(int percent) { _duplicatePercent.store(clampPercent(percent)); }
    void setDown(bool down) { _down.store(down); }
    bool isDown() const { return _down.load(); }
    void setDropFilter(DropFilter filter);
    // Back to no latency, loss, duplicates, filter, and up.
    void resetFaults();

    std::shared_ptr<LtSegmentPort> attach(const std::shared_ptr<LtLre>& lre,
                                          std::shared_ptr<LtInterfaceState> interface = nullptr);
    void detach(const LtSegmentPort* port);
    int portCount() const;

    void transmit(LtSegmentPort* from, const LtPacket& packet);

private:
    struct Pending {
        uint64_t dueMs;
        uint64_t order;
        LtPacket packet;
        const LtSegmentPort* from;
    };

    static int clampPercent(int percent) { return percent < 0 ? 0 : (percent > 100 ? 100 : percent); }
    bool chance(int percent);
    void deliver(const LtSegmentPort* from, const LtPacket& packet);
    void deliverDue();

    const std::string _name;
    std::atomic<int> _latencyMs{0};
    std::atomic<int> _lossPercent{0};
    std::atomic<int> _duplicatePercent{0};
    std::atomic<bool> _down{false};

    mutable std::mutex _mutex;
    std::shared_ptr<const std::vector<std::shared_ptr<LtSegmentPort>>> _ports;
    DropFilter _filter;
    std::mt19937 _random;
    std::vector<Pending> _pending;
    uint64_t _order = 0;
    std::shared_ptr<Strand> _strand;
};

} // namespace lonstack
