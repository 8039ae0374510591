/*
 * Opens native channels by turning an interface name into a port on a segment. The constructors
 * settle name and dispatcher, then open() finds the segment, attaches a port and publishes it as
 * medium and link. A return before the attach leaves both null and a start error in place. The
 * destructor closes the port, so whatever still holds the medium can no longer send through it.
 */
#include "platform/lonstack/channel/LtLogicalChannel.h"

#include "platform/lonstack/channel/LtNetworkDescription.h"
#include "platform/lonstack/channel/LtSegment.h"

#include <cstring>

namespace lonstack {

// A given lre must already be owned by a shared_ptr, or shared_from_this throws.
LtLogicalChannel::LtLogicalChannel(const std::string& name, LtLre* lre)
    : _name(name), _lre(lre != nullptr ? lre->shared_from_this() : std::make_shared<LtLre>())
{
}

LtLogicalChannel::~LtLogicalChannel() = default;

bool LtSegmentLink::isOpen() const { return _port->isOpen(); }

LtSts LtSegmentLink::selfTest()
{
    if (!_state) return LTSTS_OK;
    return static_cast<LtSts>(_state->selfTest.load());
}

void LtSegmentLink::getStatistics(LtLinkStats& stats) { _port->getStatistics(stats); }

void LtSegmentLink::clearStatistics() { _port->clearStatistics(); }

LtLtLogicalChannel::LtLtLogicalChannel(const char* name, LtLre* lre, LtLink*, int, bool ip70)
    : LtLogicalChannel(name != nullptr ? name : "", lre)
{
    open(getName(), ip70);
}

LtLtLogicalChannel::LtLtLogicalChannel(const char* name, const char* second, int, void*)
    : LtLogicalChannel(name != nullptr && second != nullptr && std::strcmp(name, IP70) == 0
                           ? std::string(IP70_SEGMENT_PREFIX) + second
                           : std::string(name != nullptr ? name : ""),
                       nullptr)
{
    // Repeats the test made for the base class, because open() adds the prefix itself: "ip70" and
    // "a" name the channel "ip70:a" but pass on "a".
    const bool ip70 = name != nullptr && second != nullptr && std::strcmp(name, IP70) == 0;
    open(ip70 ? second : getName(), ip70);
}

LtLtLogicalChannel::~LtLtLogicalChannel()
{
    if (_port) _port->close();
}

void LtLtLogicalChannel::open(const std::string& interfaceName, bool ip70)
{
    if (interfaceName.empty()) return;
    std::shared_ptr<LtInterfaceState> state;
    std::shared_ptr<LtSegment> segment;
    if (ip70) {
        // [D] an IP-70 interface is a segment of its own name; there is no
        // IP-70 link on this platform. The description's devices on it are
        // there before the channel is: it is read first.
        LtNetworkDescription::ensureLoaded();
        segment = LtSegment::obtain(IP70_SEGMENT_PREFIX + interfaceName);
        setXcvrId(IP70_XCVR_ID);
    } else {
        state = LtNetworkDescription::findInterface(interfaceName);
        if (!state) return; // start error stays LT_NO_INTERFACE
        // Read once, at opening: a start error set later concerns only channels opened after it.
        const int error = state->startError.load();
        if (error != LT_NO_ERROR) {
            setStartError(static_cast<LtErrorType>(error));
            return;
        }
        segment = LtSegment::obtain(state->segment);
        setXcvrId(state->xcvrId);
    }
    // For IP-70 the state is null, so the port follows no link knob and the self-test reports
    // LTSTS_OK.
    _port = segment->attach(getLreShared(), state);
    _link.reset(new LtSegmentLink(_port, state));
    setMedium(_port);
    setStartError(LT_NO_ERROR);
}

} // namespace lonstack
