#pragma once

#include <atomic>
#include <cstdint>

namespace lonstack {

// The names of an IP-852 channel's counters.
struct IpCounterNames {
    static constexpr int STATISTICS_COUNT = 30;
    static constexpr int STATISTICS_SIZE = 4 * STATISTICS_COUNT;

    // The 30 statistics, in the order of the host's labels. [D]
    enum Statistic : int {
        SECONDS_SINCE_CLEARED, CLEAR_DATE_TIME, MEMBERS, ACTIVE_MEMBERS, LT_RECEIVED, LT_DISCARDED, LT_BYTES_RECEIVED,
        LT_SENT, LT_BYTES_SENT, IP_SENT, IP_BYTES_SENT, IP_RECEIVED, IP_BYTES_RECEIVED, IP_DATA_SENT,
        IP_DATA_RECEIVED, IP_AVG_AGG_SENT, IP_AVG_AGG_RECEIVED, UDP_SENT, TCP_SENT, MC_SENT, LT_STALE,
        TCP_CONNECT_FAILURES, TCP_MEMBER_FAILURES, RFC_SENT, RFC_RECEIVED, RFC_CHANGES, UDP_PER_SECOND_SENT,
        UDP_PER_SECOND_RECEIVED, TCP_PER_SECOND_SENT, TCP_PER_SECOND_RECEIVED,
    };
    // Why datagrams were dropped.
    enum Drop : int {
        DROP_QUEUE_FULL, DROP_OVERSIZE, DROP_BAD_HEADER, DROP_FOREIGN_VENDOR, DROP_DIGEST, DROP_WRONG_ALGORITHM,
        DROP_NOT_MEMBER, DROP_NOT_SERVER, DROP_STALE, DROP_DUPLICATE, DROP_BAD_PACKET, DROP_COUNT
    };
};

// The counters of an IP-852 channel and the block of 30 the host reads.
// Counters are atomics any thread may count; the clear time is the
// caller's to guard (the channel's mutex).
class IpStatistics : public IpCounterNames {
public:
    // What the block shows besides the counters: the channel's members now,
    // and the frames of the native link the channel mirrors.
    struct Live {
        uint32_t members = 0;
        uint32_t activeMembers = 0;
        uint32_t nativeSent = 0;
        uint32_t nativeReceived = 0;
    };

    IpStatistics();
    void count(Statistic statistic, uint32_t n = 1) { _counters[statistic].fetch_add(n); }
    void drop(Drop reason) { _drops[reason].fetch_add(1); }
    uint32_t drops(Drop reason) const { return reason >= 0 && reason < DROP_COUNT ? _drops[reason].load() : 0; }
    // 30 host-order u32.
    void block(const Live& live, uint32_t* out) const;
    // Counters to 0 and the clear time to now; the drops are kept.
    void clear();

private:
    std::atomic<uint32_t> _counters[STATISTICS_COUNT] = {};
    std::atomic<uint32_t> _drops[DROP_COUNT] = {};
    uint64_t _clearedMs = 0;
    uint32_t _clearedDateTime = 0;
};

} // namespace lonstack
