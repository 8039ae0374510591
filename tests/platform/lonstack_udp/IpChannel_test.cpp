// The IP-852 channel over UDP with a static membership: the data path,
// authentication, the start errors, the statistics, admission of foreign,
// replayed and oversize datagrams, the unverified-form gate and the
// persisted configuration.
#include "UdpFixture.h"

#include <fstream>
#include <sys/stat.h>

namespace lonstack_test {
namespace {

// Runs a host application on a real IP-852 channel over loopback UDP, against simulated nodes and
// against plain sockets that play other peers. Most tests start the network from a description,
// then the host, and read the outcome from the channel's statistics and drop counters, the host's
// recorded calls and the report log. Tear-down goes the other way: the host uses the channel, so
// it is reset first, then the channel, then the network. Tests that loop over cases repeat this
// whole cycle for each case, so no case sees the state of another.
const std::vector<byte> kIdentity = hex("0B0000000001 9000010203040511");

class IpChannelTest : public UdpFixture {};

TEST_F(IpChannelTest, queryIdOverUdpReturnsTheNodesIdentity)
{
    startNetwork(staticDescription());
    startHost();
    std::vector<byte> identity;
    ASSERT_TRUE(queryId(identity));
    // The answer is the six-byte unique id followed by eight more bytes, 14 in all, as in the
    // description of the node.
    EXPECT_EQ(toHex(identity), toHex(kIdentity));
    // Packets and bytes both ways, in their places of the statistics block.
    EXPECT_GE(statistic(*_channel, LtIpLogicalChannel::LT_SENT), 1u);
    EXPECT_GE(statistic(*_channel, LtIpLogicalChannel::LT_RECEIVED), 1u);
    // A packet has more than one byte, so a byte counter that stood in the place of a packet
    // counter would show here.
    EXPECT_GT(statistic(*_channel, LtIpLogicalChannel::LT_BYTES_SENT), statistic(*_channel, LtIpLogicalChannel::LT_SENT));
    // The IP count includes the packet headers around the frames, so it must be the larger one.
    EXPECT_GT(statistic(*_channel, LtIpLogicalChannel::IP_BYTES_RECEIVED),
              statistic(*_channel, LtIpLogicalChannel::LT_BYTES_RECEIVED));
    EXPECT_EQ(statistic(*_channel, LtIpLogicalChannel::MEMBERS), 1u);
    EXPECT_EQ(statistic(*_channel, LtIpLogicalChannel::ACTIVE_MEMBERS), 1u);
    EXPECT_EQ(statistic(*_channel, LtIpLogicalChannel::IP_AVG_AGG_SENT), 1u);
    EXPECT_EQ(statistic(*_channel, LtIpLogicalChannel::TCP_SENT), 0u);
    // The statistics count time from another epoch than Unix. Taking off getTd1970() leaves Unix
    // seconds, here 1700001000.
    EXPECT_EQ(statistic(*_channel, LtIpLogicalChannel::CLEAR_DATE_TIME) - LtIpPktHeader::getTd1970(),
              static_cast<uint32_t>(1700000000u + 1000u));
}

// Runs one request per key pair and looks for the digest drop at the side that refuses. With
// different keys the node drops the request; where only the host signs, the host drops what comes
// back unsigned. Afterwards the reports and the call log are searched for both keys.
TEST_F(IpChannelTest, authenticationWithEqualKeysAnswersAndWithOthersDropsWithoutShowingAKey)
{
    const std::string keyA = "00112233445566778899AABBCCDDEEFF";
    const std::string keyB = "F0E1D2C3B4A5968778695A4B3C2D1E0F";
    struct Case {
        const char* name;
        std::string hostKey, nodeKey;
        bool answers;
        bool hostRefuses; // else the node refuses the host's request
    } cases[] = {
        {"equal keys", keyA, keyA, true, false},
        {"different keys", keyA, keyB, false, false},
        {"only the host signs", keyA, "", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Keys come only from a description others cannot read.
        TempFile description(staticDescription(c.hostKey, c.nodeKey), 0600);
        std::string error;
        ASSERT_TRUE(_net.loadFile(description.path(), error)) << error;
        ASSERT_TRUE(_net.start(error)) << error;
        startHost();
        EXPECT_EQ(_channel->getIsAuthenticating(), true);
        // Digest failures are counted by the channel that receives the packet, so the case decides
        // which of the two is read.
        LtIpLogicalChannel* receiver = c.hostRefuses ? _channel.get() : nodeChannel();
        ASSERT_NE(receiver, nullptr);
        const uint32_t failures = receiver->getDropCount(LtIpLogicalChannel::DROP_DIGEST);
        std::vector<byte> identity;
        // A case without an answer has to wait its full time, so it gets the shorter one.
        EXPECT_EQ(queryId(identity, c.answers ? 2000 : 300), c.answers);
        if (c.answers) {
            EXPECT_EQ(toHex(identity), toHex(kIdentity));
        } else {
            EXPECT_GT(receiver->getDropCount(LtIpLogicalChannel::DROP_DIGEST), failures);
        }
        // No key in any report or call-log line, in any spelling.
        std::vector<std::string> lines = ReportLog::instance().lines();
        for (const auto& r : _net.calls()) lines.push_back(r.data + " " + r.source + " " + r.destination);
        // Each key is looked for in four forms: as written, in lower case, as toHex prints it with
        // spaces, and as its 16 raw bytes.
        for (const std::string& key : {keyA, keyB}) {
            std::vector<byte> bytes = hex(key);
            const std::string spaced = toHex(bytes);
            std::string lower = key;
            for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            const std::string raw(bytes.begin(), bytes.end());
            for (const std::string& line : lines)
                for (const std::string& form : {key, lower, spaced, raw})
                    EXPECT_EQ(line.find(form), std::string::npos) << line;
        }
        _host.reset();
        _channel.reset();
        _net.stop();
        // The log is shared by the whole process; without this the next case would search the
        // lines of this one as well.
        ReportLog::instance().clear();
    }
}

TEST_F(IpChannelTest, secretReadsBackAndTurnsAuthenticationOn)
{
    startHost();
    byte secret[16];
    // Sixteen different values, A0 to AF, so that a shifted or partly copied secret does not
    // compare equal.
    for (int i = 0; i < 16; ++i) secret[i] = static_cast<byte>(0xA0 + i);
    EXPECT_FALSE(_channel->getIsAuthenticating());
    _channel->setAuthenticSecret(secret);
    _channel->setAuthentication(true);
    byte back[16] = {};
    _channel->getAuthenticSecret(back);
    EXPECT_EQ(toHex(back, 16), toHex(secret, 16));
    EXPECT_TRUE(_channel->getIsAuthenticating());
}

// The constructor does not report failure itself; the error is kept in the channel and read with
// getStartError(). The first case takes the endpoint the running host holds, the second an address
// from a block reserved for documentation, which no interface should have.
TEST_F(IpChannelTest, startErrorsOfATakenEndpointAndOfAnAddressNotOfThisHost)
{
    startHost();
    struct Case {
        const char* name;
        uint32_t address;
        uint16_t port;
        LtErrorType error;
    } cases[] = {
        {"the same endpoint", _hostAddress, _hostPort, LT_IN_USE},
        {"an address of no interface", 0xC0000201u, _hostPort, LT_NO_INTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LtIpLogicalChannel second(7, c.address, c.port, nullptr, nullptr, 0, nullptr);
        EXPECT_EQ(second.getStartError(), c.error);
    }
    // One application per endpoint.
    TestApp other("other", _channel.get());
    // The application at index 7 gets its own unique id before it starts, so the refusal comes
    // from the endpoint already having the host's application. The id is kept per index outside
    // the test objects and has to be cleared again.
    LtPlatform::setUniqueId(neuronId(0x0100000007ull), 7);
    EXPECT_EQ(other.start(7), LT_IN_USE);
    LtPlatform::clearUniqueId(7);
}

// Sends each case's datagrams from a plain socket and checks three things together: the drop
// counter that fits the case, the messages that reached the host, and the count of received
// packets, which must match the deliveries.
TEST_F(IpChannelTest, foreignReplayedAndOversizeDatagramsAreCountedAndNotDelivered)
{
    const uint32_t strangerAddress = loopback(9);
    const uint16_t strangerPort = freePort(strangerAddress);
    // The stranger is a member for the second half of the cases only.
    const std::string member = ", \"" + endpoint(strangerAddress, strangerPort) + "\"";
    // A service pin of an unconfigured device: the host receives every one.
    const std::vector<byte> frame = servicePinFrame();
    // The first case sends the same packet that the replay case begins with, so membership alone
    // decides between dropped and delivered. In the replay case three datagrams go out with the
    // sequences 1, 1 and 2: two are delivered and one is dropped.
    struct Case {
        const char* name;
        bool member;
        std::vector<std::vector<byte>> datagrams;
        int delivered;
        LtIpLogicalChannel::Drop drop;
        uint32_t dropped;
    } cases[] = {
        {"from a non-member", false, {dataPacket(frame, 5, 1)}, 0, LtIpLogicalChannel::DROP_NOT_MEMBER, 1},
        {"replayed", true, {dataPacket(frame, 5, 1), dataPacket(frame, 5, 1), dataPacket(frame, 5, 2)}, 2,
         LtIpLogicalChannel::DROP_DUPLICATE, 1},
        {"oversize", true, {std::vector<byte>(LtIpLogicalChannel::BUFFER_SIZE + 1, 0)}, 0,
         LtIpLogicalChannel::DROP_OVERSIZE, 1},
        {"a runt", true, {std::vector<byte>(12, 0)}, 0, LtIpLogicalChannel::DROP_BAD_HEADER, 1},
        {"a foreign vendor code", true, {[&] {
             std::vector<byte> d = dataPacket(frame, 5, 1);
             // Apart from this byte the packet equals one that is delivered in the replay case.
             d[7] = 9;
             return d;
         }()},
         0, LtIpLogicalChannel::DROP_FOREIGN_VENDOR, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startNetwork(staticDescription("", "", c.member ? member : ""));
        startHost();
        _host->clearCalls();
        LtUdpSocket stranger;
        // Membership is given by address and port, so the stranger has to send from the very
        // endpoint the description names.
        ASSERT_EQ(stranger.bind(strangerAddress, strangerPort), 0);
        const uint32_t before = _channel->getDropCount(c.drop);
        for (const std::vector<byte>& d : c.datagrams)
            ASSERT_TRUE(stranger.sendTo(_hostAddress, _hostPort, d.data(), static_cast<int>(d.size())));
        // Datagrams arrive on another thread, so the counter is waited for. The exact comparison
        // below then catches a datagram that was counted twice.
        EXPECT_TRUE(eventually([&] { return _channel->getDropCount(c.drop) >= before + c.dropped; }));
        if (c.delivered > 0) {
            EXPECT_TRUE(_host->waitForKind("msg", c.delivered));
        }
        // What was admitted has arrived by now; nothing more comes.
        EXPECT_TRUE(delivered(*_host));
        EXPECT_EQ(_host->callsOf("msg").size(), static_cast<size_t>(c.delivered));
        EXPECT_EQ(statistic(*_channel, LtIpLogicalChannel::LT_RECEIVED), static_cast<uint32_t>(c.delivered));
        EXPECT_EQ(_channel->getDropCount(c.drop), before + c.dropped);
        _host.reset();
        _channel.reset();
        _net.stop();
    }
}

// A UDP socket whose receiving thread waits at a gate, so that what is sent
// before the gate opens is waiting in the socket when it takes the first.
class GatedSocket : public LtIpSocket {
public:
    int bind(uint32_t address, uint16_t port) override { return _socket.bind(address, port); }
    bool sendTo(uint32_t address, uint16_t port, const byte* data, int length) override
    {
        return _socket.sendTo(address, port, data, length);
    }
    // Holds the caller until open() or close(), whatever timeoutMs says, and only then receives
    // from the real socket. The lock ends with the inner block, so open() and close() are not held
    // up while the socket waits for data.
    int receive(byte* buffer, int capacity, uint32_t& address, uint16_t& port, int timeoutMs) override
    {
        {
            std::unique_lock<std::mutex> lock(_mutex);
            _changed.wait(lock, [this] { return _open || _closed; });
        }
        return _socket.receive(buffer, capacity, address, port, timeoutMs);
    }
    // Does not wait at the gate. It counts only the calls that returned data, which lets the test
    // prove that a run was really taken.
    int receiveWaiting(byte* buffer, int capacity, uint32_t& address, uint16_t& port) override
    {
        const int n = _socket.receiveWaiting(buffer, capacity, address, port);
        if (n > 0) _takenWaiting.fetch_add(1);
        return n;
    }
    // Sets the flag under the mutex and wakes the waiting thread before closing the socket.
    // Without _closed, a thread still at the gate would wait for ever if the test ended before
    // open().
    void close() override
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _closed = true;
        }
        _changed.notify_all();
        _socket.close();
    }
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _open = true;
        }
        _changed.notify_all();
    }
    int takenWaiting() const { return _takenWaiting.load(); }

private:
    LtUdpSocket _socket;
    std::mutex _mutex;
    std::condition_variable _changed;
    // Both flags are read and written under _mutex, so a change cannot slip in between the check
    // and the wait.
    bool _open = false;
    bool _closed = false;
    // Atomic because the receiving thread counts while the test thread may read.
    std::atomic<int> _takenWaiting{0};
};

// A message to the host (1/126 in domain 11) whose data is its number.
std::vector<byte> numberedFrame(int number)
{
    // The second byte carries the number and the host reports just that byte as data. The cast
    // keeps the low eight bits, so numbers from 256 on would repeat earlier ones.
    const byte apdu[2] = {0x10, static_cast<byte>(number)};
    LtFrame f;
    f.pduFormat = LT_PDU_APDU;
    f.addressFormat = LT_FRAME_SUBNET_NODE;
    f.domainLength = 1;
    // Domain, subnet and node must match the domain entry the test gives its host, or the frame is
    // not addressed to it.
    f.domain[0] = 0x11;
    f.sourceSubnet = 2;
    f.sourceNode = 7;
    f.destinationSubnet = 1;
    f.destinationNode = 126;
    f.apdu = apdu;
    f.apduLength = sizeof(apdu);
    byte out[LtFrame::MAX_SIZE];
    // The frame refers to the local apdu array, so it has to be encoded before this function
    // returns.
    const int n = LtFrameCodec::encode(f, out, sizeof(out));
    EXPECT_GT(n, 0);
    // A failed encoding is reported by the expectation above, which does not stop the function;
    // the result is then an empty vector, not a range with a negative length.
    return std::vector<byte>(out, out + (n > 0 ? n : 0));
}

// Datagrams that wait in the socket are taken in runs: every frame reaches
// the application once and in order, across the runs' ends, and what a run
// drops (oversize, a repeat) is counted as one at a time would be.
TEST_F(IpChannelTest, datagramsWaitingInTheSocketArriveInOrderAcrossRuns)
{
    const uint32_t senderAddress = loopback(9);
    const uint16_t senderPort = freePort(senderAddress);
    startNetwork(staticDescription("", "", ", \"" + endpoint(senderAddress, senderPort) + "\""));
    // The channel takes ownership of the socket. This plain pointer stays for open() and
    // takenWaiting() and is valid only as long as the channel lives.
    auto* gated = new GatedSocket;
    _channel.reset(new LtIpLogicalChannel(kHostIndex, _hostAddress, _hostPort, std::unique_ptr<LtIpSocket>(gated),
                                          nullptr));
    ASSERT_EQ(_channel->getStartError(), LT_NO_ERROR);
    // The host is built step by step here because its channel has to be the one with the gated
    // socket.
    _host.reset(new TestApp("host", _channel.get()));
    ASSERT_EQ(_host->start(kHostIndex), LT_NO_ERROR);
    _host->updateDomainConfiguration(0, domainEntry(0, "11", 1, 126), false, false);
    _host->goConfigured();
    _host->setOffline(false);
    ASSERT_TRUE(delivered(*_host));
    // Calls recorded during start-up are removed, so the messages counted below are those of the
    // numbered frames.
    _host->clearCalls();

    LtUdpSocket sender;
    ASSERT_EQ(sender.bind(senderAddress, senderPort), 0);
    constexpr int kFrames = 50;
    const std::vector<byte> oversize(LtIpLogicalChannel::BUFFER_SIZE + 1, 0);
    uint32_t sequence = 0;
    const uint32_t oversizeBefore = _channel->getDropCount(LtIpLogicalChannel::DROP_OVERSIZE);
    const uint32_t repeatsBefore = _channel->getDropCount(LtIpLogicalChannel::DROP_DUPLICATE);
    for (int i = 0; i < kFrames; ++i) {
        // The sequence goes up once per frame. The repeat below sends the same bytes again and so
        // carries a sequence already used.
        const std::vector<byte> d = dataPacket(numberedFrame(i), 3, ++sequence);
        ASSERT_TRUE(sender.sendTo(_hostAddress, _hostPort, d.data(), static_cast<int>(d.size())));
        // True for i = 5, 22 and 39, which gives the three oversize drops expected below.
        if (i % 17 == 5) {
            ASSERT_TRUE(sender.sendTo(_hostAddress, _hostPort, oversize.data(), static_cast<int>(oversize.size())));
        }
        // True for i = 8, 21, 34 and 47, which gives the four repeats expected below. A change of
        // kFrames or of either divisor changes these totals.
        if (i % 13 == 8) {
            ASSERT_TRUE(sender.sendTo(_hostAddress, _hostPort, d.data(), static_cast<int>(d.size())));
        }
    }
    // Opened only after the last send, so that the datagrams are already waiting and can be taken
    // in runs.
    gated->open();
    ASSERT_TRUE(_host->waitForKind("msg", kFrames));
    EXPECT_TRUE(delivered(*_host));
    const std::vector<Call> messages = _host->callsOf("msg");
    ASSERT_EQ(messages.size(), static_cast<size_t>(kFrames));
    // Comparing by position checks the order too: message i must carry the number i.
    for (int i = 0; i < kFrames; ++i)
        EXPECT_EQ(messages[static_cast<size_t>(i)].data, std::vector<byte>{static_cast<byte>(i)}) << i;
    EXPECT_EQ(_channel->getDropCount(LtIpLogicalChannel::DROP_OVERSIZE), oversizeBefore + 3);
    EXPECT_EQ(_channel->getDropCount(LtIpLogicalChannel::DROP_DUPLICATE), repeatsBefore + 4);
    EXPECT_GT(gated->takenWaiting(), 0) << "no run was taken: the test did not show what it is about";
}

// The real peer is a member next to the simulated node, so the host's traffic could go to both.
// The test checks the report, the node's call log and the peer's own socket, with the gate closed
// and with it opened by the description.
TEST_F(IpChannelTest, theExpandedTableUpdateGoesOnlyToSimulatedPeers)
{
    const uint32_t realAddress = loopback(9);
    const uint16_t realPort = freePort(realAddress);
    const std::string real = endpoint(realAddress, realPort);
    const std::string refused = "Urgent: unverified LonTalk form 0x70 refused towards " + real;
    struct Case {
        const char* name;
        std::string top;
        bool refusedReport;
    } cases[] = {
        {"gate closed", "", true},
        {"the description allows the forms", R"( "allowUnverifiedForms": true,)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startNetwork(staticDescription("", "", ", \"" + real + "\"", c.top));
        startHost();
        LtUdpSocket peer;
        // Bound before the request, so that whatever is sent to the peer waits in this socket
        // until it is read below.
        ASSERT_EQ(peer.bind(realAddress, realPort), 0);
        ReportLog::instance().clear();
        // An address-table update in the form of the expanded command.
        const Answer a = request(0x70, hex("25 03 00 01 01 05 43 04 03 00 00 00 00 00"),
                                 toNeuronId(LtUniqueId(kIdentity.data()), 0, 64, 1), 300);
        (void)a;
        const std::vector<std::string> lines = ReportLog::instance().lines();
        bool found = false;
        // The whole line has to match, including the level at its start and the endpoint at its
        // end.
        for (const std::string& l : lines) found = found || l == refused;
        EXPECT_EQ(found, c.refusedReport);
        // The simulated device received it either way.
        bool reached = false;
        // The sub-code 37 is 0x25, the first data byte of the request above.
        for (const auto& r : _net.calls())
            reached = reached || (r.node == "ipdev" && r.direction == "rx" && r.code == 0x70 && r.sub == 37);
        EXPECT_TRUE(reached);
        // The real peer never saw a datagram with the form in it.
        byte buffer[LtIpLogicalChannel::BUFFER_SIZE];
        uint32_t from = 0;
        uint16_t fromPort = 0;
        int n = 0;
        // Reads until one receive gets nothing within its timeout. With the gate closed even one
        // datagram fails the test, whatever it holds.
        int count = 0;
        while ((n = peer.receive(buffer, sizeof(buffer), from, fromPort, 20)) > 0) ++count;
        if (c.refusedReport) {
            EXPECT_EQ(count, 0);
        } else {
            EXPECT_GT(count, 0);
        }
        _host.reset();
        _channel.reset();
        _net.stop();
    }
}

// Lets a channel save a server and a key, starts it again without a description, then damages the
// file in four ways. A damaged file must not be used in part: neither the server nor the
// authentication may come from it.
TEST_F(IpChannelTest, persistedConfigurationComesBackAndADamagedFileGivesDefaults)
{
    const uint32_t csAddress = loopback(10);
    const uint16_t csPort = freePort(csAddress);
    startNetwork(R"({"ip852": {")" + hostEndpoint() + R"(": {"cs": ")" + endpoint(csAddress, csPort) + R"("}}})");
    startHost();
    byte secret[16];
    for (int i = 0; i < 16; ++i) secret[i] = static_cast<byte>(0x51 + i);
    _channel->setAuthenticSecret(secret);
    _channel->setAuthentication(true);
    _host.reset();
    _channel.reset(); // writes what was pending
    _net.stop();
    // With the description gone, the values read after the restart can come only from the file.
    LtNetworkDescription::clear();
    const std::string path = LtPlatform::getPersistFile(LtPlatform::ROUTER_CONFIG_FILE, kHostIndex);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The file holds the secret, so only its owner may read or write it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Without a description, the file gives the server and the key.
    startHost();
    uint32_t address = 0;
    uint16_t port = 0;
    EXPECT_TRUE(_channel->getConfigServer(address, port));
    EXPECT_EQ(address, csAddress);
    EXPECT_EQ(port, csPort);
    EXPECT_TRUE(_channel->getIsAuthenticating());
    byte back[16] = {};
    _channel->getAuthenticSecret(back);
    EXPECT_EQ(toHex(back, 16), toHex(secret, 16));
    _host.reset();
    _channel.reset();

    // Each damage gives the defaults and a report.
    std::vector<byte> good;
    // Kept as the undamaged original; each case works on a copy, so the damages do not add up.
    ASSERT_TRUE(LtPlatform::readFile(path, good));
    struct Case {
        const char* name;
        std::function<void(std::vector<byte>&)> damage;
    } cases[] = {
        {"a bad check sum", [](std::vector<byte>& b) { b[b.size() / 2] ^= 0x01; }},
        {"another version", [](std::vector<byte>& b) { b[5] = 9; }},
        {"cut short", [](std::vector<byte>& b) { b.resize(b.size() - 3); }},
        {"not a file of ours", [](std::vector<byte>& b) { b.assign(40, 0x41); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<byte> bytes = good;
        c.damage(bytes);
        ASSERT_TRUE(LtPlatform::writeFileAtomic(path, bytes));
        // The report is written while the channel starts, so the log has to be emptied before that
        // and not after.
        ReportLog::instance().clear();
        startHost();
        EXPECT_FALSE(_channel->getConfigServer(address, port));
        EXPECT_FALSE(_channel->getIsAuthenticating());
        EXPECT_TRUE(ReportLog::instance().waitFor("is damaged or of another version: defaults used"));
        _host.reset();
        _channel.reset();
    }
}

// Checks the notice in two places: the start-up report of the channel and the text that
// LtIpVndMode::dump() writes.
TEST_F(IpChannelTest, startUpReportNamesTheProjectLayoutsInUse)
{
    startHost();
    EXPECT_TRUE(ReportLog::instance().waitFor("IP-852 channel " + hostEndpoint() + " uses project layouts"));
    LtIpVndMode mode;
    std::string dump;
    mode.dump(dump);
    EXPECT_NE(dump.find("[project layout]"), std::string::npos);
}

} // namespace
} // namespace lonstack_test

namespace lonstack_test {
namespace {

// The driver's own router: a native half and an IP-852 half whose channel
// joins the native channel's dispatcher; devices behind it answer the host.
TEST_F(IpChannelTest, aRouterPairJoinsANativeChannelToIp852)
{
    const uint32_t routerAddress = loopback(4);
    const uint16_t routerPort = freePort(routerAddress);
    const std::string router = endpoint(routerAddress, routerPort);
    // Router and host name each other as members, while tpdev is attached to the segment tp1 only.
    // An answer from it must therefore have crossed the router in both directions.
    startNetwork(R"({"segments": {"tp1": {}}, "interfaces": {"LON1": {"segment": "tp1"}},
        "ip852": {")" + router + R"(": {"members": [")" + hostEndpoint() + R"("]},
                  ")" + hostEndpoint() + R"(": {"members": [")" + router + R"("]}},
        "nodes": [{"name": "tpdev", "neuronId": "0C0000000020", "programId": "9000010203040520",
                   "attach": {"segment": "tp1"}, "state": 4, "domains": [{"id": "11", "subnet": 3, "node": 7}],
                   "nvs": [{"index": 0, "name": "nvoA", "dir": "out", "len": 2, "value": "1234"}]}]})");
    LtPlatform::setUniqueId(neuronId(0x0100000020ull), 20);
    LtPlatform::setUniqueId(neuronId(0x0100000021ull), 21);
    LtLtLogicalChannel native("LON1", nullptr, nullptr, 1, false);
    ASSERT_EQ(native.getStartError(), LT_NO_ERROR);
    // The dispatcher comes from the native channel, which is declared first and so is destroyed
    // after this one.
    LtIpLogicalChannel ip(21, routerAddress, routerPort, nullptr, native.getLre(), 0, nullptr);
    ASSERT_EQ(ip.getStartError(), LT_NO_ERROR);
    ip.setMasterLonLink(native.getLink());
    {
        // Both halves live in this inner block, so they are gone before the channels they use and
        // before their unique ids are cleared.
        LtRouterApp nativeHalf(20, &native, 1);
        LtRouterApp ipHalf(21, &ip, 1);
        ASSERT_EQ(nativeHalf.getRegistrationResult(), LT_NO_ERROR);
        ASSERT_EQ(ipHalf.getRegistrationResult(), LT_NO_ERROR) << "one application per endpoint, not per dispatcher";
        // The halves are joined before the loop takes them online.
        nativeHalf.setPartner(&ipHalf);
        for (LtRouterApp* half : {&nativeHalf, &ipHalf}) {
            half->setRouterType(3);
            half->setOffline(false);
        }
        startHost();
        const Answer a = request(0x73, {0}, toNeuronId(idOf("0C0000000020"), 0, 512, 3));
        ASSERT_TRUE(a.ok());
        // Index 0 comes back first, followed by the value 12 34 that the description gives nvoA.
        EXPECT_EQ(toHex(a.data()), "00 12 34");
        // The native link's frames count in the channel's statistics.
        EXPECT_GT(statistic(ip, LtIpLogicalChannel::LT_SENT), statistic(ip, LtIpLogicalChannel::IP_DATA_SENT));
        // The host leaves while the router is still running; its channel goes after it, as in the
        // other tests.
        _host.reset();
        _channel.reset();
    }
    LtPlatform::clearUniqueId(20);
    LtPlatform::clearUniqueId(21);
}

} // namespace
} // namespace lonstack_test
