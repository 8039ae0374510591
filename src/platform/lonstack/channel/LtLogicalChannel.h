#pragma once

#include "platform/lonstack/channel/LtLink.h"
#include "platform/lonstack/engine/LtLre.h"

#include <atomic>
#include <memory>
#include <string>

namespace lonstack {

struct LtInterfaceState;
class LtSegmentPort;

// A channel of the stack: a medium and the dispatcher its stacks attach to.
// Deleting it closes it; stacks still attached then fall silent, so it should
// outlive them.
class LtLogicalChannel {
public:
    virtual ~LtLogicalChannel();
    LtLogicalChannel(const LtLogicalChannel&) = delete;
    LtLogicalChannel& operator=(const LtLogicalChannel&) = delete;

    // 0 when the channel started.
    LtErrorType getStartError() const { return _startError; }
    int getXcvrId() const { return _xcvrId.load(); }
    void setXcvrId(int id) { _xcvrId.store(id); }
    // The native link, or null.
    virtual LtLink* getLink() { return nullptr; }
    LtLre* getLre() const { return _lre.get(); }
    const std::shared_ptr<LtLre>& getLreShared() const { return _lre; }
    // Null when the channel did not start.
    const std::shared_ptr<LtMedium>& getMedium() const { return _medium; }
    // The name the channel was opened with.
    const std::string& getName() const { return _name; }
    // An IP-852 endpoint carries one application; a native channel many.
    virtual bool isSingleApplication() const { return false; }
    // A stack of this index started on the channel; called with no lock held.
    virtual void stackRegistered(int /*index*/) {}

protected:
    // lre: a dispatcher to join, or null for a channel of its own.
    LtLogicalChannel(const std::string& name, LtLre* lre);

    void setStartError(LtErrorType error) { _startError = error; }
    void setMedium(std::shared_ptr<LtMedium> medium) { _medium = std::move(medium); }

private:
    std::string _name;
    LtErrorType _startError = LT_NO_INTERFACE;
    std::atomic<int> _xcvrId{0};
    std::shared_ptr<LtLre> _lre;
    std::shared_ptr<LtMedium> _medium;
};

// The link of a native channel: its segment port's counters, the interface's
// self-test and open state, and the communication parameters set on it.
class LtSegmentLink : public LtLinkBase {
public:
    LtSegmentLink(std::shared_ptr<LtSegmentPort> port, std::shared_ptr<LtInterfaceState> state)
        : _port(std::move(port)), _state(std::move(state))
    {
    }

    bool isOpen() const override;
    LtSts selfTest() override;
    void getStatistics(LtLinkStats& stats) override;
    void clearStatistics() override;

private:
    std::shared_ptr<LtSegmentPort> _port;
    std::shared_ptr<LtInterfaceState> _state; // null for a channel opened without a description entry
};

// A native LonTalk channel. On this platform there is no LON hardware: the
// interface name is looked up in the network description and opens its
// segment; "ip70" and an interface name open the segment "ip70:<name>".
class LtLtLogicalChannel : public LtLogicalChannel {
public:
    static constexpr const char* IP70 = "ip70";
    static constexpr const char* IP70_SEGMENT_PREFIX = "ip70:";
    static constexpr int IP70_XCVR_ID = 25;

    // The channel of an interface; lre and link are normally null.
    LtLtLogicalChannel(const char* name, LtLre* lre, LtLink* link, int reserved, bool ip70);
    // The probe form (second null), or "ip70" with the interface name.
    LtLtLogicalChannel(const char* name, const char* second, int flags, void* parameters);
    ~LtLtLogicalChannel() override;

    LtLink* getLink() override { return _link.get(); }

private:
    void open(const std::string& interfaceName, bool ip70);

    std::shared_ptr<LtSegmentPort> _port;
    std::unique_ptr<LtSegmentLink> _link;
};

} // namespace lonstack
