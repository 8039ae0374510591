#pragma once

#include "platform/lonstack/channel/IpAdmission.h"
#include "platform/lonstack/channel/IpSigner.h"
#include "platform/lonstack/channel/IpStatistics.h"
#include "platform/lonstack/channel/LtLogicalChannel.h"
#include "platform/lonstack/channel/MemberProtocolClient.h"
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
    // A datagram that is waiting already, as receive gives it, without
    // waiting; 0 when none is (or the socket cannot tell).
    virtual int receiveWaiting(byte*, int, uint32_t&, uint16_t&) { return 0; }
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
    int receiveWaiting(byte* buffer, int capacity, uint32_t& address, uint16_t& port) override;
    void close() override;

private:
    int take(byte* buffer, int capacity, uint32_t& address, uint16_t& port);

    int _fd;
    int _wake[2];
    std::atomic<bool> _closed{false};
    bool _recentlyReceived = false; // touched by the receiving thread only
};

// An IP-852 channel: LonTalk frames in UDP datagrams to every member of the
// channel, composed of its parts: IpAdmission of what arrives, the
// MemberProtocolClient of the configuration protocol, the IpSigner that holds
// the key, IpStatistics, and the IpChannelConfigStore it is kept in.
// Threads and locks: one receive thread takes datagrams into a bounded queue
// (or in place when nothing waits); the channel's strand drains it and runs
// the timers. The socket and the threads are the channel's own; every part
// but the statistics' counters is guarded by _mutex, which is released before
// frames go to the stacks and before reports go out.
class LtIpLogicalChannel : public LtLogicalChannel, public IpCounterNames, private CIpLink {
public:
    static constexpr int QUEUE_LIMIT = 10000;
    static constexpr int BUFFER_SIZE = 2048;
    static constexpr int POLL_MS = 500;
    static constexpr int KEY_LENGTH = IpSigner::KEY_LENGTH;
    static constexpr int CS_CHECK_MS = MemberProtocolClient::CS_CHECK_MS;
    static constexpr int RETRIES = MemberProtocolClient::RETRIES;
    static constexpr int NODE_TYPE_ROUTER = MemberProtocolClient::NODE_TYPE_ROUTER;
    static constexpr int NODE_TYPE_IP_NODE = MemberProtocolClient::NODE_TYPE_IP_NODE;
    static constexpr int DIGEST_VARIANT = 1; // 0 in compatible mode
    static constexpr int MODE_COMPATIBLE = MemberProtocolClient::MODE_COMPATIBLE;
    static constexpr int PERSIST_DEBOUNCE_MS = 200;
    static constexpr int PERSIST_VERSION = 1;
    static constexpr int XCVR_ID = 25; // [D] the transceiver of an IP channel
    static constexpr const char* PRODUCT = MemberProtocolClient::PRODUCT;
    static constexpr int VERSION_SUPPORTED = MemberProtocolClient::VERSION_SUPPORTED;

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
    uint32_t getDropCount(Drop reason) const { return _stats.drops(reason); }

    // The configuration server, false when there is none.
    bool getConfigServer(uint32_t& address, uint16_t& port) const;
    using Member = LtIpMember;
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
    class ClientPort; // the configuration client's view of the channel
    struct Datagram {
        std::vector<byte> bytes;
        uint32_t address = 0;
        uint16_t port = 0;
    };

    void start(std::unique_ptr<LtIpSocket> socket);
    void receiveLoop();
    // On the receive thread, with nothing queued: this datagram and those
    // waiting behind it, up to a run.
    void receiveRun(std::vector<byte>& buffer, int n, uint32_t address, uint16_t port);
    void drainQueue();
    // Admission of one datagram; the frames it brings are added to arrivals.
    void admitDatagram(const byte* data, int length, uint32_t address, uint16_t port,
                       std::vector<LtPacket>& arrivals);
    // Under _mutex; reports go out once it is released.
    void admit(const byte* data, int length, uint32_t address, uint16_t port);
    void admitSegment(const byte* data, int size, uint32_t address, uint16_t port);
    void dispatch(const LtIpPktHeader& header, const byte* data, int length, uint32_t address, uint16_t port);
    void receiveData(const byte* data, int length);
    // A Neuron ID came for the channel: a registration that carries it.
    void registerAgain();
    bool ownUniqueId(LtUniqueId& id) const;
    void buildRouting(LtIpChanRouting& routing);

    // Fills the header fields the channel owns, builds, signs and sends.
    bool sendPacket(LtIpPktBase& packet, uint32_t address, uint16_t port);
    bool sendBytes(const byte* data, int length, uint32_t address, uint16_t port);
    void fillHeader(LtIpPktHeader& header);
    bool transmitFrame(const LtPacket& packet);
    // The expanded table update and the authentication reply carry forms
    // of the project's own: the form's code, -1 for none.
    static int unverifiedForm(const LtPacket& frame);
    LtSts sendPacketTo(LtMsgRef* reference, uint32_t address, uint16_t port, const byte* data, int length) override;
    void scheduleOnStrand(uint64_t delayMs, std::function<void()> routine, uint64_t* slot);
    void cancelTimer(uint64_t& slot);

    void statisticsBlock(uint32_t* values) const;
    void clearStatisticsLocked();
    void report(std::string text) { _reports.push_back(std::move(text)); }
    void flushReports();
    void framingChanged();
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

    // Everything below is guarded by _mutex but the statistics' counters.
    mutable std::mutex _mutex;
    std::vector<std::string> _reports;
    IpSigner _signer;
    bool _extendedNat = false;
    uint32_t _session = 0;
    uint32_t _sequence = 0;
    int _nextRequestId = 1; // member requests and segments
    IpPeerWindows _peers;
    // Our own routing as last built, without its date time, and that date time.
    std::vector<byte> _routingContents;
    uint32_t _routingDateTime = 0;
    std::unique_ptr<ClientPort> _clientPort;
    MemberProtocolClient _client;
    uint64_t _persistTimer = 0;
    std::set<uint64_t> _timers;
    LtRouterApp* _routerHalf = nullptr;
    int _stackIndex = -1; // the first stack on the channel
    LtLink* _masterLink = nullptr;
    // While a datagram is admitted, the frames it carries wait here and are
    // handed to the stacks once the lock is released.
    bool _holdArrivals = false;
    std::vector<LtPacket> _arrivals;
    std::vector<LtPacket> _run; // the receive thread's own
    LtIpSegmentor _segmentor;
    IpStatistics _stats;
};

} // namespace lonstack
