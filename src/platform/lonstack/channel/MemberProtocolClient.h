#pragma once

#include "platform/lonstack/channel/IpChannelConfigStore.h"
#include "platform/lonstack/channel/IpStatistics.h"
#include "platform/lonstack/ip852/CsCommTest.h"
#include "platform/lonstack/ip852/LtIpPackets.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lonstack {

class LtUniqueId;

// The member side of the configuration protocol of an IP-852 channel [P for
// the server side it must satisfy, D for the choices]: registration and its
// retries, the server, the membership and the routing packets it gives, the
// answers a member owes the server, and the check of a server. It keeps
// what the server said; the channel frames, signs and sends.
// Guarded by the channel's mutex: every call is made with it held, and the
// routines it schedules run with it held.
class MemberProtocolClient : public IpCounterNames {
public:
    static constexpr int RETRIES = 3;
    static constexpr int RETRY_MS[RETRIES] = {2000, 3000, 4000}; // [D]
    static constexpr int CS_CHECK_MS = 8000;                      // [D]
    static constexpr int NODE_TYPE_ROUTER = 1;                    // [D]
    static constexpr int NODE_TYPE_IP_NODE = 2;                   // [D]
    static constexpr int MODE_COMPATIBLE = 1;                     // [D] vendor mode 248
    static constexpr int VERSION_SUPPORTED = 2;                   // [D]
    static constexpr const char* PRODUCT = "LonTalkStack";        // [D] 246 answer

    // What the client needs of its channel.
    class Channel {
    public:
        virtual ~Channel() = default;
        // Frames, signs and sends a packet.
        virtual bool send(LtIpPktBase& packet, uint32_t address, uint16_t port) = 0;
        // routine on the channel's strand after delayMs, with its mutex
        // held; slot, when given, keeps the id for cancel.
        virtual void schedule(uint64_t delayMs, std::function<void()> routine, uint64_t* slot) = 0;
        virtual void cancel(uint64_t& slot) = 0;
        // Request ids are shared with the channel's segments.
        virtual int nextRequestId() = 0;
        // What the client keeps changed: saved soon.
        virtual void configChanged() = 0;
        virtual void report(std::string text) = 0;
        virtual IpStatistics& statistics() = 0;
        // The Neuron ID the channel registers with; false while it has none.
        virtual bool ownUniqueId(LtUniqueId& id) const = 0;
        // The router type of a router half on the channel, -1 without one.
        virtual int routerType() const = 0;
        // The channel's own routing packet (8), dated by its last change.
        virtual void ownRouting(LtIpChanRouting& routing) = 0;
        // The 30 statistics as the host reads them, and their clearing.
        virtual void statisticsBlock(uint32_t* values) const = 0;
        virtual void clearStatistics() = 0;
        virtual bool authenticating() const = 0;
        virtual bool compatibleMode() const = 0;
        virtual bool extendedNat() const = 0;
        // The server set the channel's vendor mode (248).
        virtual void adoptMode(bool compatible, bool extendedNat) = 0;
        virtual bool started() const = 0;
    };

    MemberProtocolClient(Channel& channel, uint32_t address, uint16_t port);

    // What the channel started with (description and file).
    void load(const IpChannelConfig& config);
    // The part of the configuration the client keeps (no key).
    const IpChannelConfig& config() const { return _config; }
    bool hasServer() const { return _config.hasServer; }
    bool isServer(uint32_t address, uint16_t port) const;
    bool isMember(uint32_t address, uint16_t port) const;
    int channelTimeoutMs() const { return _config.channelTimeoutMs; }

    // A registration, now that the channel has a Neuron ID or a router;
    // none without a server.
    void registerAgain();
    // A packet of the configuration protocol from address:port.
    void received(int type, const byte* data, int length, uint32_t address, uint16_t port);

    // Sends a registration to the server (address 0: the one the channel
    // has) and waits CS_CHECK_MS for its 113. CsCommTest results.
    int startCheck(uint32_t address, uint16_t port);
    int checkResult(uint32_t& address, uint16_t& port) const;

private:
    struct Pending {
        int id = 0;
        int expected = 0;   // the packet type that answers it
        uint32_t about = 0; // 104: the member asked for
        int requestId = 0;
        std::vector<byte> packet;
        int attempt = 0;
        uint64_t timer = 0;
    };
    enum CheckState { CHECK_IDLE, CHECK_RUNNING, CHECK_DONE };

    void buildRegistration(LtIpDevRegister& reg) const;
    void sendRegistration();
    void startRequest(int expected, LtIpPktBase& packet, uint32_t about);
    void retryRequest(int id);
    void closeRequests(int type, int requestId, uint32_t about);
    void fromServer(int type, const byte* data, int length, uint32_t address, uint16_t port);
    void onDeviceConfigure(const byte* data, int length, uint32_t address, uint16_t port);
    bool adoptServer(const LtIpDevRegister& reg);
    void onMembers(const byte* data, int length);
    void onRouting(const byte* data, int length);
    void onRequest(int type, const byte* data, int length, uint32_t address, uint16_t port);
    void answerStatistics(const LtIpRequest& request, uint32_t address, uint16_t port);
    void answerMembers(uint32_t address, uint16_t port);
    void answerRouting(const LtIpRequest& request, uint32_t address, uint16_t port);
    void onVendor(int type, const byte* data, int length, uint32_t address, uint16_t port);
    void answerVendor(int type, const LtIpPktBase& packet, uint32_t address, uint16_t port);
    void badPacket() { _channel.statistics().drop(DROP_BAD_PACKET); }

    Channel& _channel;
    const uint32_t _address;
    const uint16_t _port;
    IpChannelConfig _config; // without the key, which is the signer's
    std::vector<Pending> _pending;
    int _nextPendingId = 1;
    CheckState _checkState = CHECK_IDLE;
    int _checkResult = CsCommTest::eRunning;
    uint32_t _checkAddress = 0;
    uint16_t _checkPort = 0;
    uint64_t _checkTimer = 0;
};

} // namespace lonstack
