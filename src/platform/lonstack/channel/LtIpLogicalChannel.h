#pragma once

#include "platform/lonstack/channel/LtLogicalChannel.h"
#include "platform/lonstack/ip852/CIpLink.h"
#include "platform/lonstack/ip852/CsCommTest.h"
#include "platform/lonstack/ip852/LtIpPackets.h"
#include "platform/lonstack/ip852/LtIpSegmentor.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace lonstack {

class LtLtLogicalChannel;
class LtRouterApp;
class Strand;

// The UDP endpoint of an IP-852 channel; tests give one of their own.
class LtIpSocket {
public:
    virtual ~LtIpSocket() = default;
    // 0, or the errno of a failed bind.
    virtual int bind(uint32_t address, uint16_t port) = 0;
    virtual bool sendTo(uint32_t address, uint16_t port, const byte* data, int length) = 0;
    // Waits up to timeoutMs for one datagram. Its whole length, also when it
    // was larger than capacity (only capacity bytes are kept then); 0 on a
    // time-out; -1 once closed.
    virtual int receive(byte* buffer, int capacity, uint32_t& address, uint16_t& port, int timeoutMs) = 0;
    // Ends a receive that waits, and every later one.
    virtual void close() = 0;
};

// A POSIX UDP socket (SO_REUSEADDR off), woken for close through a pipe.
class LtUdpSocket : public LtIpSocket {
public:
    LtUdpSocket();
    ~LtUdpSocket() override;
    LtUdpSocket(const LtUdpSocket&) = delete;
    LtUdpSocket& operator=(const LtUdpSocket&) = delete;

    int bind(uint32_t address, uint16_t port) override;
    bool sendTo(uint32_t address, uint16_t port, const byte* data, int length) override;
    int receive(byte* buffer, int capacity, uint32_t& address, uint16_t& port, int timeoutMs) override;
    void close() override;

private:
    int _fd;
    int _wake[2];
    std::atomic<bool> _closed{false};
    bool _recentlyReceived = false; // touched by the receiving thread only
};

// An IP-852 channel: LonTalk frames in UDP datagrams to every member of the
// channel, and the member side of the configuration protocol. One receive
// thread feeds a bounded queue; everything else runs on the channel's strand.
class LtIpLogicalChannel : public LtLogicalChannel, private CIpLink {
public:
    static constexpr int QUEUE_LIMIT = 10000;
    static constexpr int BUFFER_SIZE = 2048;
    static constexpr int POLL_MS = 500;
    static constexpr int KEY_LENGTH = 16;
    static constexpr int STATISTICS_COUNT = 30;
    static constexpr int STATISTICS_SIZE = 4 * STATISTICS_COUNT;
    static constexpr int CS_CHECK_MS = 8000;
    static constexpr int RETRIES = 3;
    static constexpr int RETRY_MS[RETRIES] = {2000, 3000, 4000}; // [D]
    static constexpr int NODE_TYPE_ROUTER = 1;                    // [D]
    static constexpr int NODE_TYPE_IP_NODE = 2;                   // [D]
    static constexpr int DIGEST_VARIANT = 1;                      // 0 in compatible mode
    static constexpr int MODE_COMPATIBLE = 1;                     // [D] vendor mode 248
    static constexpr int PERSIST_DEBOUNCE_MS = 200;
    static constexpr int PERSIST_VERSION = 1;
    static constexpr int XCVR_ID = 25; // [D] the transceiver of an IP channel
    static constexpr const char* PRODUCT = "LonTalkStack";   // [D] 246 answer
    static constexpr int VERSION_SUPPORTED = 2;              // [D]

    // The 30 statistics, in the order of the host's labels.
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

    // Binds addr:port (host order). A taken endpoint gives start error 19,
    // any other failure 4. A non-null lre joins that channel's dispatcher.
    LtIpLogicalChannel(int index, uint32_t address, uint16_t port, LtLtLogicalChannel* lonChannel, LtLre* lre,
                       int reserved, const char* name);
    // The same on a socket of the caller's.
    LtIpLogicalChannel(int index, uint32_t address, uint16_t port, std::unique_ptr<LtIpSocket> socket, LtLre* lre);
    ~LtIpLogicalChannel() override;

    bool isSingleApplication() const override { return true; }
    uint32_t getIpAddress() const { return _address; }
    uint16_t getIpPort() const { return _port; }

    // The native link whose packets the statistics also count.
    void setMasterLonLink(LtLink* link);

    // Sends a registration to the server (address 0: the one the channel has)
    // and waits up to 8 s for its answer. CsCommTest results.
    int startConfigServerCheckEx(uint32_t address, uint16_t port);
    int getConfigServerCheckCompleteEx(uint32_t& address, uint16_t& port);

    void getAuthenticSecret(byte* secret) const;
    void setAuthenticSecret(const byte* secret);
    bool getIsAuthenticating() const;
    void setAuthentication(bool on);

    // 30 host-order u32 counters.
    void getIpStatistics(byte* out);
    void clearIpStatistics();
    uint32_t getDropCount(Drop reason) const;

    // The configuration server, false when there is none.
    bool getConfigServer(uint32_t& address, uint16_t& port) const;
    struct Member {
        uint32_t address = 0;
        uint16_t port = 0;
        uint32_t dateTime = 0;
    };
    std::vector<Member> getMembers() const;

    // One datagram as the receive thread takes it in: admission, reassembly,
    // the data path and the configuration protocol. Thread-safe.
    // inPlace: on the receiving thread with nothing queued, where an idle
    // node takes its frames at once.
    void handleDatagram(const byte* data, int length, uint32_t address, uint16_t port, bool inPlace = false);

    // The router half that runs on this channel: it registers as a router and
    // its routing packet lists the subnets it forwards. Null: none.
    void setRouterHalf(LtRouterApp* half);
    // The first stack on a channel whose index has no Neuron ID registers the
    // channel anew with the stack's.
    void stackRegistered(int index) override;

    // The text "a.b.c.d:port".
    static std::string endpointText(uint32_t address, uint16_t port);
    // Reads "a.b.c.d:port"; false for anything else.
    static bool parseEndpoint(const std::string& text, uint32_t& address, uint16_t& port);

private:
    class Medium;
    struct Datagram {
        std::vector<byte> bytes;
        uint32_t address = 0;
        uint16_t port = 0;
    };
    struct Peer {
        uint32_t session = 0;
        uint32_t sequence = 0;
        uint64_t window = 0;
        bool known = false;
        bool heard = false;
    };
    struct Pending {
        int id = 0;
        int expected = 0;      // the packet type that answers it
        uint32_t about = 0;    // 104: the member asked for
        int requestId = 0;
        std::vector<byte> packet;
        int attempt = 0;
        uint64_t timer = 0;
    };
    enum CheckState { CHECK_IDLE, CHECK_RUNNING, CHECK_DONE };

    void start(std::unique_ptr<LtIpSocket> socket);
    void receiveLoop();
    void drainQueue();
    // Under _mutex; reports go out once it is released.
    void admit(const byte* data, int length, uint32_t address, uint16_t port);
    void dispatch(const LtIpPktHeader& header, const byte* data, int length, uint32_t address, uint16_t port);
    bool isDuplicate(const LtIpPktHeader& header, uint32_t address, uint16_t port);
    bool isStale(const LtIpPktHeader& header) const;
    bool isMember(uint32_t address, uint16_t port) const;
    bool isServer(uint32_t address, uint16_t port) const;
    void receiveData(const byte* data, int length, uint32_t address, uint16_t port);

    // The member side of the configuration protocol (under _mutex).
    void onDeviceConfigure(const byte* data, int length, uint32_t address, uint16_t port);
    void onMembers(const byte* data, int length);
    void onRouting(const byte* data, int length);
    void onRequest(int type, const byte* data, int length, uint32_t address, uint16_t port);
    void onVendor(int type, const byte* data, int length, uint32_t address, uint16_t port);
    void buildRegistration(LtIpDevRegister& reg) const;
    bool ownUniqueId(LtUniqueId& id) const;
    // A Neuron ID came for the channel: a registration that carries it.
    void registerAgain();
    void buildRouting(LtIpChanRouting& routing) const;
    void sendRegistration();
    void startRequest(int expected, LtIpPktBase& packet, uint32_t about);
    void retryRequest(int id);
    void closeRequests(int type, int requestId, uint32_t about);
    void checkTimedOut();
    void scheduleOnStrand(uint64_t delayMs, std::function<void()> routine, uint64_t* slot);
    void cancelTimer(uint64_t& slot);

    // Fills the header fields the channel owns, builds, signs and sends.
    bool sendPacket(LtIpPktBase& packet, uint32_t address, uint16_t port);
    bool sendBytes(const byte* data, int length, uint32_t address, uint16_t port);
    void fillHeader(LtIpPktHeader& header);
    bool transmitFrame(const LtPacket& packet);
    LtSts sendPacketTo(LtMsgRef* reference, uint32_t address, uint16_t port, const byte* data, int length) override;

    void getIpStatisticsLocked(byte* out) const;
    void clearIpStatisticsLocked();
    void report(std::string text);
    void flushReports();

    void loadConfig();
    void persistSoon();
    void persistNow();

    int _index;
    uint32_t _address;
    uint16_t _port;
    std::string _endpoint;
    std::unique_ptr<LtIpSocket> _socket;
    std::shared_ptr<Strand> _strand;
    std::shared_ptr<Medium> _medium;
    std::thread _receiver;
    std::atomic<bool> _stopping{false};
    uint64_t _idListener = 0;

    std::mutex _queueMutex;
    std::deque<Datagram> _queue;
    bool _drainPosted = false;

    // Everything below is guarded by _mutex.
    mutable std::mutex _mutex;
    std::vector<std::string> _reports;
    bool _authenticate = false;
    byte _key[KEY_LENGTH] = {};
    int _mode = 0;
    bool _extendedNat = false;
    uint32_t _session = 0;
    uint32_t _sequence = 0;
    bool _hasServer = false;
    bool _serverFromDescription = false;
    uint32_t _csAddress = 0;
    uint16_t _csPort = 0;
    int _channelTimeoutMs = 0;
    uint32_t _ntp[2] = {};
    uint16_t _ntpPort[2] = {};
    std::string _name;
    uint32_t _membershipDateTime = 0;
    bool _staticMembers = false;
    std::vector<Member> _members;
    std::map<std::pair<uint32_t, uint16_t>, Peer> _peers;
    std::map<uint32_t, std::vector<byte>> _routingCopies;
    std::vector<Pending> _pending;
    int _nextPendingId = 1;
    int _nextRequestId = 1;
    CheckState _checkState = CHECK_IDLE;
    int _checkResult = CsCommTest::eRunning;
    uint32_t _checkAddress = 0;
    uint16_t _checkPort = 0;
    uint64_t _checkTimer = 0;
    uint64_t _persistTimer = 0;
    std::set<uint64_t> _timers;
    LtRouterApp* _routerHalf = nullptr;
    int _stackIndex = -1; // the first stack on the channel
    LtLink* _masterLink = nullptr;
    // While a datagram is admitted, the frames it carries wait here and are
    // handed to the stacks once the lock is released.
    bool _holdArrivals = false;
    std::vector<LtPacket> _arrivals;
    uint64_t _clearedMs = 0;
    uint32_t _clearedDateTime = 0;
    LtIpSegmentor _segmentor;
    std::atomic<uint32_t> _stats[STATISTICS_COUNT] = {};
    std::atomic<uint32_t> _drops[DROP_COUNT] = {};
};

} // namespace lonstack
