/*
 * Turns a channel's running counters into the block of 30 values the host reads. block copies the
 * counters, then overwrites or adds to the entries that come from the clock, the live figures or
 * other entries, so its steps depend on their order.
 */
#include "platform/lonstack/channel/IpStatistics.h"

#include "platform/lonstack/ip852/LtIpPktHeader.h"
#include "platform/lonstack/platform/LtPlatform.h"

namespace lonstack {

IpStatistics::IpStatistics()
    : _clearedMs(LtPlatform::getClock().monotonicMs()), _clearedDateTime(LtIpPktHeader::getDateTime())
{
}

void IpStatistics::block(const Live& live, uint32_t* values) const
{
    for (int i = 0; i < STATISTICS_COUNT; ++i) values[i] = _counters[i].load();
    const uint32_t seconds = static_cast<uint32_t>((LtPlatform::getClock().monotonicMs() - _clearedMs) / 1000);
    values[SECONDS_SINCE_CLEARED] = seconds;
    values[CLEAR_DATE_TIME] = _clearedDateTime;
    values[MEMBERS] = live.members;
    values[ACTIVE_MEMBERS] = live.activeMembers;
    // Added before the averages below, which divide these totals by the data packets.
    values[LT_SENT] += live.nativeSent;
    values[LT_RECEIVED] += live.nativeReceived;
    // One frame per data packet: the aggregation is 1 once anything went.
    values[IP_AVG_AGG_SENT] = values[IP_DATA_SENT] == 0 ? 0 : values[LT_SENT] / values[IP_DATA_SENT];
    values[IP_AVG_AGG_RECEIVED] = values[IP_DATA_RECEIVED] == 0 ? 0 : values[LT_RECEIVED] / values[IP_DATA_RECEIVED];
    values[TCP_SENT] = values[MC_SENT] = values[TCP_CONNECT_FAILURES] = values[TCP_MEMBER_FAILURES] = 0;
    // In the first second the plain count stands in, avoiding a division by zero. Later the
    // division rounds down: 59 packets in 60 seconds show as 0.
    values[UDP_PER_SECOND_SENT] = seconds == 0 ? values[UDP_SENT] : values[UDP_SENT] / seconds;
    values[UDP_PER_SECOND_RECEIVED] = seconds == 0 ? values[IP_RECEIVED] : values[IP_RECEIVED] / seconds;
    values[TCP_PER_SECOND_SENT] = values[TCP_PER_SECOND_RECEIVED] = 0;
}

void IpStatistics::clear()
{
    for (auto& c : _counters) c.store(0);
    _clearedMs = LtPlatform::getClock().monotonicMs();
    _clearedDateTime = LtIpPktHeader::getDateTime();
}

} // namespace lonstack
