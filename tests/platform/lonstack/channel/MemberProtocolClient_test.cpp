// The member side of the configuration protocol on its own: a channel of
// the test's that keeps what is sent and runs the timers when told.
#include "platform/lonstack/channel/MemberProtocolClient.h"

#include "platform/lonstack/LonStackTestUtil.h"
#include "platform/lonstack/ip852/LtIpVendorPackets.h"
#include "platform/lonstack/values/LtUniqueId.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace lonstack_test {
namespace {

using namespace lonstack;

constexpr uint32_t kOwn = 0x7F000002u;
constexpr uint32_t kMember = 0x7F000003u;
constexpr uint32_t kServer = 0x7F00000Au;
constexpr uint16_t kPort = 1628;
constexpr uint16_t kServerPort = 1629;

// Stands in for both the network and the clock. A sent packet is kept as bytes and a scheduled
// routine is kept unrun, so nothing happens between two steps of a test unless the test calls the
// client or fires a timer.
class FakeChannel : public MemberProtocolClient::Channel {
public:
    // The type is kept beside the bytes because count and last search by it. The port is not kept,
    // so a test can check the address an answer went to but not its port.
    struct Sent {
        int type;
        std::vector<byte> bytes;
        uint32_t address;
    };
    struct Timer {
        uint64_t delayMs;
        std::function<void()> routine;
    };
    std::vector<Sent> sent;
    // Keyed by the rising ids that schedule hands out, so the last entry is the newest timer.
    std::map<uint64_t, Timer> timers;
    std::vector<std::string> reports;
    bool hasId = true;
    int router = -1;
    // The client reads these two through compatibleMode and extendedNat and changes them through
    // adoptMode, so a test sees an adopted mode here directly.
    bool compatible = false;
    bool nat = false;
    // Both the result of send and the answer of started. A packet sent while this is false is
    // still recorded in sent.
    bool up = true;
    int changes = 0;
    int cleared = 0;
    IpStatistics stats;

    bool send(LtIpPktBase& packet, uint32_t address, uint16_t) override
    {
        // The version is set before the size is asked and the bytes are built, so that both work
        // on the same header. The bytes kept are a full encoding, which last can parse back.
        packet.setVersion(LtIpPktHeader::VERSION);
        std::vector<byte> bytes(static_cast<size_t>(packet.size()));
        packet.build(bytes.data(), packet.size());
        sent.push_back({packet.getType(), bytes, address});
        return up;
    }
    void schedule(uint64_t delayMs, std::function<void()> routine, uint64_t* slot) override
    {
        // The id is raised before use, so the first timer gets 1 and 0 in a slot can mean that no
        // timer is set. A caller that will not cancel may pass a null slot.
        timers[++_next] = {delayMs, std::move(routine)};
        if (slot != nullptr) *slot = _next;
    }
    void cancel(uint64_t& slot) override
    {
        // Erasing an id that has already fired changes nothing in the map, so a late cancel merely
        // zeroes the slot.
        timers.erase(slot);
        slot = 0;
    }
    int nextRequestId() override { return _requestId++; }
    void configChanged() override { ++changes; }
    void report(std::string text) override { reports.push_back(text); }
    IpStatistics& statistics() override { return stats; }
    bool ownUniqueId(LtUniqueId& id) const override
    {
        // The id is filled in even when hasId is false; the return value alone tells the client
        // whether it counts.
        const byte bytes[6] = {0x0E, 1, 2, 3, 4, 5};
        id = LtUniqueId(bytes);
        return hasId;
    }
    int routerType() const override { return router; }
    void ownRouting(LtIpChanRouting& routing) override { routing.setUnicastAddress(kOwn); }
    void statisticsBlock(uint32_t* values) const override
    {
        // Each counter's value is its own index, so a counter sent in the wrong place shows up:
        // counter 7 must read 7.
        for (int i = 0; i < IpStatistics::STATISTICS_COUNT; ++i) values[i] = static_cast<uint32_t>(i);
    }
    void clearStatistics() override { ++cleared; }
    bool authenticating() const override { return false; }
    bool compatibleMode() const override { return compatible; }
    bool extendedNat() const override { return nat; }
    void adoptMode(bool c, bool n) override
    {
        compatible = c;
        nat = n;
    }
    bool started() const override { return up; }

    // Fires the timer set last (the newest request's or the check's).
    void fireLast()
    {
        // A fatal assertion leaves only this helper, not the test that called it, so the caller's
        // own checks on timers must catch what follows.
        ASSERT_FALSE(timers.empty());
        auto it = std::prev(timers.end());
        // The timer is copied and erased before its routine runs. The routine may arm the next
        // timer or cancel its own slot, and a cancel would otherwise destroy the function while it
        // runs and leave the iterator dangling.
        Timer t = it->second;
        timers.erase(it);
        t.routine();
    }
    int count(int type) const
    {
        int n = 0;
        for (const Sent& s : sent) n += s.type == type ? 1 : 0;
        return n;
    }
    template <class Packet> Packet last(int type) const
    {
        // Searched from the back, so a retry is found before the packet it repeats. A packet that
        // does not parse is reported and still returned; with none of the type, the test fails and
        // goes on with an empty packet.
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->type == type) {
                Packet p;
                EXPECT_TRUE(p.parse(it->bytes.data(), static_cast<int>(it->bytes.size())));
                return p;
            }
        ADD_FAILURE() << "nothing of type " << type;
        return Packet();
    }

private:
    uint64_t _next = 0;
    int _requestId = 40;
};

// The same encoding steps as in FakeChannel::send, for packets travelling the other way, towards
// the client.
std::vector<byte> bytesOf(LtIpPktBase& packet)
{
    packet.setVersion(LtIpPktHeader::VERSION);
    std::vector<byte> bytes(static_cast<size_t>(packet.size()));
    packet.build(bytes.data(), packet.size());
    return bytes;
}

class MemberProtocolClientTest : public ::testing::Test {
protected:
    // Gives the client its server by loading a configuration, with no exchange of packets, so that
    // a test can start counting from an empty sent list.
    void withServer()
    {
        IpChannelConfig config;
        config.hasServer = true;
        config.csAddress = kServer;
        config.csPort = kServerPort;
        _client.load(config);
    }
    // Passes encoded bytes to the client, so its parsing is tested too. The sender defaults to the
    // configured server; another address or port makes the same packet come from someone else.
    void fromServer(LtIpPktBase& packet, uint32_t address = kServer, uint16_t port = kServerPort)
    {
        const std::vector<byte> bytes = bytesOf(packet);
        _client.received(packet.getType(), bytes.data(), static_cast<int>(bytes.size()), address, port);
    }
    // The server named inside the packet and the sender of the packet are separate: server and
    // serverPort go into the contents, from is the source address. The source port is kServerPort
    // in either case.
    void configure(uint32_t membershipDate, uint32_t server = kServer, uint16_t serverPort = kServerPort,
                   uint32_t from = kServer)
    {
        LtIpDevRegister reg(LT_IP_DEV_CONFIGURE);
        reg.setConfigServer(server, serverPort);
        reg.setChanMembershipDateTime(membershipDate);
        reg.setChannelTimeout(300);
        reg.setName("site");
        fromServer(reg, from, kServerPort);
    }

    // Declared before the client, which holds a reference to it: members are built in this order
    // and destroyed in reverse, so the channel outlives the client.
    FakeChannel _channel;
    MemberProtocolClient _client{_channel, kOwn, kPort};
};

// Traced: the first registration arms 2000 ms, the three retries arm 3000, 4000 and 4000, and the
// fourth firing sends nothing. That makes four registrations, given up after 13 seconds in all.
TEST_F(MemberProtocolClientTest, aRegistrationIsRetriedAfterTwoThreeAndFourSecondsThenGivenUp)
{
    _client.registerAgain();
    EXPECT_TRUE(_channel.sent.empty()) << "no server: no registration";
    withServer();
    // A missing unique id must not hold the registration back; it still goes out and is retried.
    _channel.hasId = false;
    _client.registerAgain();
    ASSERT_EQ(_channel.count(LT_IP_DEV_REGISTER), 1);
    ASSERT_EQ(_channel.timers.size(), 1u) << "armed before it left";
    EXPECT_EQ(_channel.timers.begin()->second.delayMs, 2000u);
    // The Neuron ID comes meanwhile: each retry says what the channel is now.
    _channel.hasId = true;
    const uint64_t delays[] = {3000, 4000, 4000};
    for (uint64_t delay : delays) {
        _channel.fireLast();
        // The fired timer is gone, so exactly one here means that the retry armed one successor
        // and left no stray timer behind.
        ASSERT_EQ(_channel.timers.size(), 1u);
        EXPECT_EQ(_channel.timers.begin()->second.delayMs, delay);
    }
    EXPECT_EQ(_channel.count(LT_IP_DEV_REGISTER), 4);
    LtIpDevRegister reg = _channel.last<LtIpDevRegister>(LT_IP_DEV_REGISTER);
    EXPECT_EQ(reg.getNodeType(), MemberProtocolClient::NODE_TYPE_IP_NODE);
    EXPECT_EQ(reg.getConfigServerAddress(), kServer);
    _channel.fireLast();
    EXPECT_TRUE(_channel.timers.empty()) << "given up";
    EXPECT_EQ(_channel.count(LT_IP_DEV_REGISTER), 4);
}

// Follows one member through a server's setup. Membership dates decide what is asked for: a
// changed date leads to one request, a repeated one to none. The order of the steps matters, as
// each builds on the dates and the server kept from those before.
TEST_F(MemberProtocolClientTest, theServerSays113ThenTheMembersAndTheRoutingOfThoseThatChanged)
{
    _channel.router = 2;
    // Without a server, the first that names itself is taken.
    configure(5, kServer, kServerPort, kServer);
    EXPECT_TRUE(_client.hasServer());
    EXPECT_EQ(_client.channelTimeoutMs(), 300);
    EXPECT_EQ(_client.config().name, "site");
    ASSERT_EQ(_channel.count(LT_IP_REQ_CHAN_MEMBERS), 1) << "a new membership date: the members are asked for";
    configure(5);
    EXPECT_EQ(_channel.count(LT_IP_REQ_CHAN_MEMBERS), 1) << "the same date: nothing to ask";
    // Another that names itself is only counted.
    configure(6, kMember, kServerPort, kMember);
    EXPECT_EQ(_client.config().csAddress, kServer);
    EXPECT_EQ(_channel.stats.drops(IpStatistics::DROP_NOT_SERVER), 1u);

    LtIpChanMembers members;
    // Each entry is an address, a port and a date. The member's own entry is in the list as well
    // and must not lead to a routing request.
    members.setMembers({{kOwn, kPort, 5}, {kMember, kPort, 5}});
    fromServer(members);
    EXPECT_TRUE(_client.isMember(kMember, kPort));
    ASSERT_EQ(_channel.count(LT_IP_REQ_CHAN_ROUTING), 1) << "one request, for the other member";
    EXPECT_EQ(_channel.last<LtIpRequest>(LT_IP_REQ_CHAN_ROUTING).getIpAddress(), kMember);
    fromServer(members);
    EXPECT_EQ(_channel.count(LT_IP_REQ_CHAN_ROUTING), 1) << "its date did not change";
    // Compared with the count before rather than with zero, since other requests may still have
    // timers of their own pending.
    const size_t timers = _channel.timers.size();
    LtIpChanRouting routing;
    routing.setUnicastAddress(kMember);
    fromServer(routing);
    EXPECT_EQ(_channel.timers.size(), timers - 1) << "the routing request is closed";
    EXPECT_EQ(_client.config().routingCopies.count(kMember), 1u);
    EXPECT_GT(_channel.changes, 0);

    // Members' packets from anyone but the server are dropped.
    LtIpChanMembers foreign;
    // An empty list would remove every member if it were taken, so kMember still being a member
    // proves that it was dropped.
    foreign.setMembers({});
    fromServer(foreign, kMember, kPort);
    EXPECT_TRUE(_client.isMember(kMember, kPort));
}

TEST_F(MemberProtocolClientTest, theServersRequestsAreAnsweredFromWhatTheMemberHolds)
{
    withServer();
    // Nobody asked for this routing, yet the client must keep it: the second case below is
    // answered from this copy.
    LtIpChanRouting copy;
    copy.setUnicastAddress(kMember);
    fromServer(copy);
    struct Case {
        const char* name;
        int type;
        uint32_t about;
        int answer;
    } cases[] = {
        {"104 for ourselves", LT_IP_REQ_CHAN_ROUTING, kOwn, LT_IP_CHAN_ROUTING},
        {"104 for a member whose routing we keep", LT_IP_REQ_CHAN_ROUTING, kMember, LT_IP_CHAN_ROUTING},
        {"104 for one we know nothing of", LT_IP_REQ_CHAN_ROUTING, 0x7F000009u, LT_IP_RESPONSE},
        {"100: the members", LT_IP_REQ_CHAN_MEMBERS, 0, LT_IP_CHAN_MEMBERS},
        {"96: the statistics", LT_IP_REQ_STATISTICS, 0, LT_IP_STATISTICS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so that a size of one means exactly one answer to this request.
        _channel.sent.clear();
        LtIpRequest request(c.type);
        request.setIpAddress(c.about);
        fromServer(request);
        ASSERT_EQ(_channel.sent.size(), 1u);
        EXPECT_EQ(_channel.sent[0].type, c.answer);
        EXPECT_EQ(_channel.sent[0].address, kServer);
        if (c.answer == LT_IP_CHAN_ROUTING) {
            // The answer must concern the address asked about. A client that replied with its own
            // routing for kMember would have the right type and fail here.
            EXPECT_EQ(_channel.last<LtIpChanRouting>(LT_IP_CHAN_ROUTING).getUnicastAddress(), c.about);
        }
        if (c.answer == LT_IP_STATISTICS) {
            EXPECT_EQ(_channel.last<LtIpPktStats>(LT_IP_STATISTICS).getCounter(7), 7u);
        }
    }
    // The statistics were read once in the loop above; reading alone must leave the counters as
    // they are.
    EXPECT_EQ(_channel.cleared, 0);
    LtIpRequest clear(LT_IP_REQ_STATISTICS);
    clear.setReason(LtIpRequest::REASON_CLEAR);
    fromServer(clear);
    EXPECT_EQ(_channel.cleared, 1);
    // Anyone may ask who we are.
    _channel.sent.clear();
    LtIpRequest who(LT_IP_REQ_DEV_CONFIG);
    fromServer(who, kMember, kPort);
    // The answer goes back to the asking member, not to the configured server.
    ASSERT_EQ(_channel.sent.size(), 1u);
    EXPECT_EQ(_channel.sent[0].address, kMember);
}

TEST_F(MemberProtocolClientTest, vendorPacketsAreAnsweredAndAModeFromTheServerIsAdopted)
{
    withServer();
    struct Case {
        int type;
        int answer; // -1: none
    } cases[] = {
        {LT_IP_TIME_SYNCH_REQ, LT_IP_TIME_SYNCH_RESP}, {LT_IP_VND_VERSION_REQ, LT_IP_VND_VERSION},
        {LT_IP_VND_MODE_REQ, LT_IP_VND_MODE},          {LT_IP_VND_DEVICE_ID_REQ, LT_IP_VND_DEVICE_ID},
        {LT_IP_VND_CONFIG_REQ, LT_IP_VND_CONFIG},      {LT_IP_VND_CONFIG, LT_IP_RESPONSE},
        {LT_IP_VND_CONTROL, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        _channel.sent.clear();
        // Built by type with default contents, and checked before it is dereferenced, because the
        // factory returns a pointer that may be empty.
        std::unique_ptr<LtIpPktBase> p = LtIpPktBase::create(c.type, LtIpPktHeader::VENDOR_PROJECT);
        ASSERT_TRUE(p);
        fromServer(*p);
        if (c.answer < 0) {
            EXPECT_TRUE(_channel.sent.empty());
        } else {
            ASSERT_EQ(_channel.sent.size(), 1u);
            EXPECT_EQ(_channel.sent[0].type, c.answer);
        }
        if (c.answer == LT_IP_VND_MODE) {
            EXPECT_EQ(_channel.last<LtIpVndMode>(LT_IP_VND_MODE).getMode(), MemberProtocolClient::VERSION_SUPPORTED);
        }
    }
    LtIpVndControl reboot;
    reboot.setCode(1);
    fromServer(reboot);
    // One report in total also shows that the control packet with its default code, sent in the
    // loop, reported nothing.
    ASSERT_EQ(_channel.reports.size(), 1u);
    EXPECT_EQ(_channel.reports[0], "Urgent: reboot requested by CS");

    LtIpVndMode mode;
    mode.setMode(MemberProtocolClient::MODE_COMPATIBLE);
    fromServer(mode);
    EXPECT_TRUE(_channel.compatible);
    EXPECT_FALSE(_channel.nat) << "no extended header in compatible mode";
    // The same packet goes out again with mode 2 and an extended flag of 0. Both fields must flip:
    // compatible from true to false, nat from false to true.
    mode.setMode(2);
    mode.setExtendedFlag(0);
    fromServer(mode);
    EXPECT_FALSE(_channel.compatible);
    EXPECT_TRUE(_channel.nat);
}

TEST_F(MemberProtocolClientTest, theServerCheckEndsInItsAnswerOrAfterEightSeconds)
{
    uint32_t address = 0;
    uint16_t port = 0;
    EXPECT_EQ(_client.checkResult(address, port), CsCommTest::eNoServer) << "never run";
    EXPECT_EQ(_client.startCheck(0, 0), CsCommTest::eNoServer) << "no server to check";
    struct Case {
        const char* name;
        // The sender and the server it names are varied separately. Only an answer sent from the
        // checked address ends the check, whichever server it names; one from kMember leaves it
        // running.
        uint32_t answeredBy; // 0: no answer
        uint32_t namesServer;
        int result;
    } cases[] = {
        {"it names itself", kServer, kServer, CsCommTest::eOk},
        {"it names another", kServer, kMember, CsCommTest::eOkOther},
        {"someone else answers", kMember, kMember, CsCommTest::eRunning},
        {"no answer", 0, 0, CsCommTest::eNoAnswer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new channel and client for each case, because the third case leaves its check running
        // and that would carry over into the fourth.
        FakeChannel channel;
        MemberProtocolClient client(channel, kOwn, kPort);
        ASSERT_EQ(client.startCheck(kServer, kServerPort), CsCommTest::eRunning);
        EXPECT_EQ(client.startCheck(kServer, kServerPort), CsCommTest::eRunning) << "one at a time";
        // Still one registration after two calls: the second call reports the running check and
        // sends nothing.
        EXPECT_EQ(channel.count(LT_IP_DEV_REGISTER), 1);
        if (c.answeredBy != 0) {
            LtIpDevRegister reg(LT_IP_DEV_CONFIGURE);
            reg.setConfigServer(c.namesServer, kServerPort);
            const std::vector<byte> bytes = bytesOf(reg);
            client.received(LT_IP_DEV_CONFIGURE, bytes.data(), static_cast<int>(bytes.size()), c.answeredBy,
                            kServerPort);
        } else {
            // begin is the oldest timer and fireLast fires the newest, so both mean the check's
            // timer only while it is the sole one pending.
            ASSERT_EQ(channel.timers.begin()->second.delayMs, static_cast<uint64_t>(MemberProtocolClient::CS_CHECK_MS));
            channel.fireLast();
        }
        EXPECT_EQ(client.checkResult(address, port), c.result);
        // The address handed back is the one that was checked, even when the answer named another
        // server or none came.
        EXPECT_EQ(address, kServer);
    }
    // The fixture's own client has no check running, as its earlier start was refused for want of
    // a server, so this start gets as far as the failing send.
    _channel.up = false;
    EXPECT_EQ(_client.startCheck(kServer, kServerPort), CsCommTest::eSendFailed);
}

} // namespace
} // namespace lonstack_test
