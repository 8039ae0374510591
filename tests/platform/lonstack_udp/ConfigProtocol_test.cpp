// The member side of the configuration protocol against the test
// configuration server: registration, membership, the server check, the
// router half on IP-852, the server's requests, peers that are not the
// server, and the retries.
#include "UdpFixture.h"

namespace lonstack_test {
namespace {

// Runs member channels over loopback UDP sockets while their timers follow the manual clock, and
// checks them by what the server received and by the channel's own counters. SetUp only picks
// endpoints. A test with the full setup then starts the server, the network and the host in that
// order, so that the first registration finds a listener; a repeat would come only when the clock
// is advanced. Packets arrive in their own time, so the tests poll with eventually or waitFor, and
// take a count beforehand where packets of the same type may already have come.
class ConfigProtocolTest : public UdpFixture {
protected:
    void SetUp() override
    {
        UdpFixture::SetUp();
        // Each peer has a loopback address of its own, so a test can tell by the address who sent
        // a packet.
        _csAddress = loopback(10);
        _csPort = freePort(_csAddress);
        _routerAddress = loopback(4);
        _routerPort = freePort(_routerAddress);
        ASSERT_NE(_csPort, 0);
        ASSERT_NE(_routerPort, 0);
    }

    std::string csEndpoint() const { return endpoint(_csAddress, _csPort); }
    std::string routerEndpoint() const { return endpoint(_routerAddress, _routerPort); }

    void startServer()
    {
        _server.reset(new TestConfigServer(_csAddress, _csPort));
        ASSERT_TRUE(_server->bound());
        // The host comes first and the router second; the membership test reads the list back in
        // this order.
        _server->setMembers({{_hostAddress, _hostPort}, {_routerAddress, _routerPort}});
    }

    // The host and a router on IP-852 that know the server; behind the
    // router, on "tp2", a configured device.
    std::string serverDescription()
    {
        // The endpoints are known only at run time, so the raw string is closed and reopened
        // around them. Both IP-852 entries name the server, and the router's near half attaches to
        // the second. Its routes list subnets 3 and 9, and the device behind it is in 3, so
        // requests for that device have a route.
        return R"({
            "segments": {"tp2": {}},
            "ip852": {")" + hostEndpoint() + R"(": {"cs": ")" + csEndpoint() + R"("},
                      ")" + routerEndpoint() + R"(": {"cs": ")" + csEndpoint() + R"("}},
            "simPeers": [")" + routerEndpoint() + R"("],
            "nodes": [
              {"name": "rtr", "neuronId": "0C0000000010", "programId": "8000010101019A01",
               "attach": {"ip852": ")" + routerEndpoint() + R"("},
               "router": {"type": 3, "routes": [{"domainIndex": 0, "subnets": [3, 9]}],
                          "far": {"neuronId": "0C0000000011", "programId": "8000010101019A01",
                                  "attach": {"segment": "tp2"}}}},
              {"name": "tpdev", "neuronId": "0C0000000020", "programId": "9000010203040520",
               "attach": {"segment": "tp2"}, "state": 4, "domains": [{"id": "11", "subnet": 3, "node": 7}],
               "nvs": [{"index": 0, "name": "nvoA", "dir": "out", "len": 2, "value": "1234"}]}]
        })";
    }

    bool hasMember(LtIpLogicalChannel& channel, uint32_t address, uint16_t port)
    {
        // Address and port must both match in one entry. The list is fetched anew on each call, so
        // a poll sees a membership that arrives later.
        for (const auto& m : channel.getMembers())
            if (m.address == address && m.port == port) return true;
        return false;
    }

    uint32_t _csAddress = 0;
    uint16_t _csPort = 0;
    uint32_t _routerAddress = 0;
    uint16_t _routerPort = 0;
};

TEST_F(ConfigProtocolTest, registersTakesTheMembershipChecksTheServerAndReachesDevicesBehindARouter)
{
    startServer();
    startNetwork(serverDescription());
    startHost();
    // 3, then 113 back, then 100 for the membership. The router half registers too, and
    // either may be first.
    auto fromHost = [this](int type) {
        for (const auto& r : _server->received(type))
            if (r.address == _hostAddress && r.port == _hostPort) return true;
        return false;
    };
    // Waiting for the later packet first makes the next check exact: if the registration came
    // before it, the server already has it and no second wait is needed.
    ASSERT_TRUE(eventually([&] { return fromHost(LT_IP_REQ_CHAN_MEMBERS); }));
    EXPECT_TRUE(fromHost(LT_IP_DEV_REGISTER)) << "registered before asking for the members";
    ASSERT_TRUE(eventually([&] { return hasMember(*_channel, _routerAddress, _routerPort); }));

    // The router half registered as a router.
    LtIpDevRegister routerRegistration;
    bool routerFound = false;
    // The router's registrations are all parsed into the same object, so after the loop it holds
    // the last of them.
    for (const auto& r : _server->received(LT_IP_DEV_REGISTER))
        if (r.address == _routerAddress && routerRegistration.parse(r.bytes.data(), static_cast<int>(r.bytes.size())))
            routerFound = true;
    ASSERT_TRUE(routerFound);
    EXPECT_EQ(routerRegistration.getNodeType(), LtIpLogicalChannel::NODE_TYPE_ROUTER);
    LtUniqueId routerId;
    ASSERT_TRUE(routerRegistration.getUniqueId(routerId));
    EXPECT_EQ(routerId, idOf("0C0000000010"));
    // Asked now, it gives its router type too.
    ASSERT_TRUE(_server->sendRequest(LT_IP_REQ_DEV_CONFIG, _routerAddress, _routerPort));
    ASSERT_TRUE(_server->waitFor(LT_IP_DEV_CONFIGURE));
    ASSERT_TRUE(_server->lastOf(LT_IP_DEV_CONFIGURE, routerRegistration));
    EXPECT_EQ(routerRegistration.getRouterType(), 3);
    EXPECT_EQ(routerRegistration.getConfigServerAddress(), _csAddress);

    // The server check names the server.
    EXPECT_EQ(_channel->startConfigServerCheckEx(0, 0), CsCommTest::eRunning);
    uint32_t address = 0;
    uint16_t port = 0;
    EXPECT_TRUE(eventually(
        [&] { return _channel->getConfigServerCheckCompleteEx(address, port) == CsCommTest::eOk; }, 2000));
    EXPECT_EQ(address, _csAddress);
    EXPECT_EQ(port, _csPort);

    // A variable of a device on the router's far side.
    const Answer a = request(0x73, {0}, toNeuronId(idOf("0C0000000020"), 0, 512, 3));
    ASSERT_TRUE(a.ok());
    // The answer repeats the index 0 and then gives the value 1234 from the description, fetched
    // across the router from "tp2".
    EXPECT_EQ(toHex(a.data()), "00 12 34");

    // With the server gone the next check has no answer after 8 s.
    _server->stop();
    EXPECT_EQ(_channel->startConfigServerCheckEx(0, 0), CsCommTest::eRunning);
    // One millisecond short of the limit there must be no result yet; the last millisecond then
    // brings eNoAnswer. The short wait of 50 in between only gives a result that comes too early
    // the time to show.
    _clock.clock().advance(LtIpLogicalChannel::CS_CHECK_MS - 1);
    EXPECT_FALSE(eventually([&] { return _channel->getConfigServerCheckCompleteEx(address, port) != 0; }, 50));
    _clock.clock().advance(1);
    EXPECT_TRUE(eventually(
        [&] { return _channel->getConfigServerCheckCompleteEx(address, port) == CsCommTest::eNoAnswer; }));
}

TEST_F(ConfigProtocolTest, serverCheckResultsWithoutAServerAndWithOneNamingAnother)
{
    startServer();
    startHost(); // no description: no server
    // Both start at 1, so that the zeros checked below prove that the call wrote them.
    uint32_t address = 1;
    uint16_t port = 1;
    EXPECT_EQ(_channel->startConfigServerCheckEx(0, 0), CsCommTest::eNoServer);
    EXPECT_EQ(_channel->getConfigServerCheckCompleteEx(address, port), CsCommTest::eNoServer);
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(port, 0);
    // A server asked by address answers; it names itself, so it is adopted.
    EXPECT_EQ(_channel->startConfigServerCheckEx(_csAddress, _csPort), CsCommTest::eRunning);
    EXPECT_TRUE(eventually([&] { return _channel->getConfigServerCheckCompleteEx(address, port) == CsCommTest::eOk; }));
    EXPECT_TRUE(_channel->getConfigServer(address, port));
    EXPECT_EQ(address, _csAddress);
}

// The server's requests and what the member answers.
TEST_F(ConfigProtocolTest, answersTheServersRequests)
{
    startServer();
    startNetwork(serverDescription());
    startHost();
    ASSERT_TRUE(eventually([&] { return hasMember(*_channel, _routerAddress, _routerPort); }));
    // type is what the server asks and answer the packet type that must come back. Only the
    // statistics row that clears sets a reason.
    struct Case {
        const char* name;
        int type;
        int reason;
        int answer;
    } cases[] = {
        {"device configuration", LT_IP_REQ_DEV_CONFIG, 0, LT_IP_DEV_CONFIGURE},
        {"statistics", LT_IP_REQ_STATISTICS, 0, LT_IP_STATISTICS},
        {"statistics, cleared", LT_IP_REQ_STATISTICS, LtIpRequest::REASON_CLEAR, LT_IP_STATISTICS},
        {"time sync", LT_IP_TIME_SYNCH_REQ, 0, LT_IP_TIME_SYNCH_RESP},
        {"vendor version", LT_IP_VND_VERSION_REQ, 0, LT_IP_VND_VERSION},
        {"vendor mode", LT_IP_VND_MODE_REQ, 0, LT_IP_VND_MODE},
        {"vendor device id", LT_IP_VND_DEVICE_ID_REQ, 0, LT_IP_VND_DEVICE_ID},
        {"vendor configuration", LT_IP_VND_CONFIG_REQ, 0, LT_IP_VND_CONFIG},
        {"routing of the member itself", LT_IP_REQ_CHAN_ROUTING, 0, LT_IP_CHAN_ROUTING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server keeps what it received, and the two statistics rows expect the same type, so
        // each row waits for one packet more than there were before it.
        const size_t before = _server->received(c.answer).size();
        std::unique_ptr<LtIpPktBase> packet;
        // Types from LT_IP_TIME_SYNCH_REQ up are created by the factory with the code
        // VENDOR_PROJECT and carry no reason. The lower ones go through sendRequest, whose last
        // argument is the member asked about.
        if (c.type >= LT_IP_TIME_SYNCH_REQ) {
            packet = LtIpPktBase::create(c.type, LtIpPktHeader::VENDOR_PROJECT);
            ASSERT_TRUE(_server->send(*packet, _routerAddress, _routerPort));
        } else {
            ASSERT_TRUE(_server->sendRequest(c.type, _routerAddress, _routerPort, c.reason, _routerAddress));
        }
        ASSERT_TRUE(_server->waitFor(c.answer, before + 1));
    }
    // The router's routing lists its far side's subnets and its Neuron ID.
    LtIpChanRouting routing;
    ASSERT_TRUE(_server->lastOf(LT_IP_CHAN_ROUTING, routing));
    EXPECT_EQ(routing.getNodeType(), LtIpLogicalChannel::NODE_TYPE_ROUTER);
    EXPECT_EQ(routing.getUnicastAddress(), _routerAddress);
    EXPECT_EQ(toHex(routing.getNeuronIds()), "0C 00 00 00 00 10");
    // Each route takes four bytes: subnet 3 is 00 03 and then 00 00, subnet 9 is 00 09 and then 00
    // 00, as the description lists them.
    EXPECT_EQ(toHex(routing.getSubnetNodes()), "00 03 00 00 00 09 00 00");
    // The cleared statistics say so and count from zero again.
    LtIpPktStats stats;
    // The clearing row comes after the plain one in the table, so the last statistics packet is
    // the one that must report the clearing. Swapping the rows would break this check.
    ASSERT_TRUE(_server->lastOf(LT_IP_STATISTICS, stats));
    EXPECT_TRUE(stats.wasCleared());
    EXPECT_GT(stats.getCounter(LtIpLogicalChannel::RFC_RECEIVED), 0u);
    // A reboot is reported, not done.
    LtIpVndControl reboot;
    // This packet goes to the host, unlike the requests of the table, which went to the router
    // half.
    reboot.setCode(1);
    ASSERT_TRUE(_server->send(reboot, _hostAddress, _hostPort));
    EXPECT_TRUE(ReportLog::instance().waitFor("Urgent: reboot requested by CS"));
    EXPECT_EQ(_channel->getStartError(), LT_NO_ERROR);
}

// The server checks a member's view of the others: asked for another member's
// routing, the member gives the copy the server gave it, and refuses only
// when it holds none.
TEST_F(ConfigProtocolTest, answersARoutingRequestForAnotherMemberWithTheCopyItKeeps)
{
    startServer();
    // The router's routing as the server holds it: two subnets, one domain.
    LtIpChanRouting kept;
    // The date differs from that of the server's member list, so finding it in the answer shows
    // that the copy was passed on and not put together anew.
    kept.setDateTime(0xE1000000u);
    kept.setUnicastAddress(_routerAddress);
    kept.setUnicastPort(_routerPort);
    kept.setNodeType(LtIpLogicalChannel::NODE_TYPE_ROUTER);
    kept.setRouterType(3);
    // The lists are one Neuron ID of 6 bytes, two subnet entries of 4 bytes each, and one domain
    // of 8 bytes: the length 1, the id 11 filled up to six bytes, and a closing zero.
    ASSERT_TRUE(kept.setLists(hex("0C0000000010"), hex("00030000 00090000"), hex("01 110000000000 00")));
    std::vector<byte> keptBytes(static_cast<size_t>(kept.size()));
    ASSERT_EQ(kept.build(keptBytes.data(), static_cast<int>(keptBytes.size())), kept.size());
    // This has to be in place before the host starts, because the host asks for the router's
    // routing once it has the membership.
    _server->setRouting(_routerAddress, keptBytes);
    startNetwork(serverDescription());
    startHost();
    // The member asked for it once the membership came.
    auto askedFor = [this](uint32_t about) {
        // The router half may ask for routings too, so a request counts only if it came from the
        // host and names the member in question.
        for (const auto& r : _server->received(LT_IP_REQ_CHAN_ROUTING)) {
            LtIpRequest request(LT_IP_REQ_CHAN_ROUTING);
            if (r.address == _hostAddress && request.parse(r.bytes.data(), static_cast<int>(r.bytes.size())) &&
                request.getIpAddress() == about)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(eventually([&] { return askedFor(_routerAddress); }));

    auto answersFromHost = [this](int type) {
        size_t n = 0;
        for (const auto& r : _server->received(type)) n += r.address == _hostAddress && r.port == _hostPort ? 1 : 0;
        return n;
    };
    const size_t routings = answersFromHost(LT_IP_CHAN_ROUTING);
    ASSERT_TRUE(_server->sendRequest(LT_IP_REQ_CHAN_ROUTING, _hostAddress, _hostPort, 0, _routerAddress));
    ASSERT_TRUE(eventually([&] { return answersFromHost(LT_IP_CHAN_ROUTING) == routings + 1; }));
    const std::vector<byte> answer = _server->received(LT_IP_CHAN_ROUTING).back().bytes;
    ASSERT_EQ(answer.size(), keptBytes.size());
    // Body as kept (date, ports, addresses, types, the three lists), under the member's header.
    char port[8];
    // The port is picked anew for each run, so its text is made here, high byte first: 50000 is
    // 0xC350 and gives C3 50.
    std::snprintf(port, sizeof(port), "%02X %02X", _routerPort >> 8, _routerPort & 0xFF);
    // The sizes 00 06, 00 08 and 00 08 belong to the three lists in the last piece, which follow
    // in the order setLists took them.
    const std::string body = std::string("E1 00 00 00 00 00 ") + port + // date time, ports
                             " 00 00 00 00 7F 00 00 04 "                    // addresses
                             "00 03 00 01 00 06 00 00 00 08 00 08 "         // types, list sizes
                             "0C 00 00 00 00 10 00 03 00 00 00 09 00 00 01 11 00 00 00 00 00 00";
    // The first BASE_SIZE bytes are left out of the comparison, because the header is the
    // answering member's own; its type and vendor code are checked separately below.
    EXPECT_EQ(toHex(answer.data() + LtIpPktHeader::BASE_SIZE, answer.size() - LtIpPktHeader::BASE_SIZE), body);
    LtIpPktHeader header;
    ASSERT_TRUE(header.parse(answer.data(), static_cast<int>(answer.size())));
    EXPECT_EQ(header.getType(), LT_IP_CHAN_ROUTING);
    EXPECT_EQ(header.getVendorCode(), 0);

    // A member it holds nothing for: refused, with the request's id.
    const size_t responses = answersFromHost(LT_IP_RESPONSE);
    // loopback(6) is in no member list of this test. The request is built by hand to give it the
    // id 77, which the refusal must repeat.
    LtIpRequest unknown(LT_IP_REQ_CHAN_ROUTING);
    unknown.setRequestId(77);
    unknown.setIpAddress(loopback(6));
    ASSERT_TRUE(_server->send(unknown, _hostAddress, _hostPort));
    ASSERT_TRUE(eventually([&] { return answersFromHost(LT_IP_RESPONSE) == responses + 1; }));
    LtIpResponse refused;
    ASSERT_TRUE(_server->lastOf(LT_IP_RESPONSE, refused));
    EXPECT_EQ(refused.getResponseCode(), 4);
    EXPECT_EQ(refused.getRequestId(), 77);
    // The refusal has arrived by now, so the unchanged count shows that no routing came ahead of
    // it.
    EXPECT_EQ(answersFromHost(LT_IP_CHAN_ROUTING), routings + 1);
}

// Asked for its membership, a member gives the list it holds and the date time
// of the membership the server last announced.
TEST_F(ConfigProtocolTest, answersAMembershipRequestWithTheListItHolds)
{
    startServer();
    startNetwork(serverDescription());
    startHost();
    ASSERT_TRUE(eventually([&] { return hasMember(*_channel, _routerAddress, _routerPort); }));
    const size_t before = _server->received(LT_IP_CHAN_MEMBERS).size();
    ASSERT_TRUE(_server->sendRequest(LT_IP_REQ_CHAN_MEMBERS, _hostAddress, _hostPort));
    ASSERT_TRUE(_server->waitFor(LT_IP_CHAN_MEMBERS, before + 1));
    LtIpChanMembers held;
    ASSERT_TRUE(_server->lastOf(LT_IP_CHAN_MEMBERS, held));
    EXPECT_EQ(held.dateTime(), 0xE0000001u); // the server's first list
    ASSERT_EQ(held.getMembers().size(), 2u);
    EXPECT_EQ(held.getMembers()[0].address, _hostAddress);
    EXPECT_EQ(held.getMembers()[0].port, _hostPort);
    EXPECT_EQ(held.getMembers()[1].address, _routerAddress);
    EXPECT_EQ(held.getMembers()[1].port, _routerPort);
    EXPECT_EQ(held.getMembers()[1].dateTime, 0xE0000001u);
    // Asked by another than its server, it says nothing.
    const uint32_t strangerAddress = loopback(9);
    TestConfigServer stranger(strangerAddress, freePort(strangerAddress));
    ASSERT_TRUE(stranger.bound());
    const uint32_t dropped = _channel->getDropCount(LtIpLogicalChannel::DROP_NOT_SERVER);
    ASSERT_TRUE(stranger.sendRequest(LT_IP_REQ_CHAN_MEMBERS, _hostAddress, _hostPort));
    // An empty record alone proves little, as the request could still be on its way. The higher
    // drop count shows that the channel has handled it, and only then is the record checked.
    EXPECT_TRUE(eventually([&] { return _channel->getDropCount(LtIpLogicalChannel::DROP_NOT_SERVER) > dropped; }));
    EXPECT_TRUE(stranger.received(LT_IP_CHAN_MEMBERS).empty());
}

// A server takes a newer routing date time for a change of the channel and notifies every
// member: it must not change while the routing does not.
TEST_F(ConfigProtocolTest, aMembersRoutingKeepsItsDateTimeWhileItIsUnchanged)
{
    startServer();
    startNetwork(serverDescription());
    startHost();
    ASSERT_TRUE(eventually([&] { return hasMember(*_channel, _routerAddress, _routerPort); }));
    std::vector<uint32_t> dates;
    // Both rounds ask the router half about itself, with 5 seconds of manual time between them, so
    // a date stamped at the moment of answering would differ in the second.
    for (int i = 0; i < 2; ++i) {
        const size_t before = _server->received(LT_IP_CHAN_ROUTING).size();
        ASSERT_TRUE(_server->sendRequest(LT_IP_REQ_CHAN_ROUTING, _routerAddress, _routerPort, 0, _routerAddress));
        ASSERT_TRUE(_server->waitFor(LT_IP_CHAN_ROUTING, before + 1));
        LtIpChanRouting routing;
        ASSERT_TRUE(_server->lastOf(LT_IP_CHAN_ROUTING, routing));
        dates.push_back(routing.dateTime());
        _clock.clock().advance(5000);
    }
    // Without this check, two dates that were never set would be equal and pass.
    EXPECT_NE(0u, dates[0]);
    EXPECT_EQ(dates[0], dates[1]);
}

TEST_F(ConfigProtocolTest, configurationPacketsFromOthersThanTheServerAreCountedOnly)
{
    startServer();
    startNetwork(serverDescription());
    startHost();
    ASSERT_TRUE(eventually([&] { return hasMember(*_channel, _routerAddress, _routerPort); }));
    const size_t members = _channel->getMembers().size();
    // A stranger with a server of its own, pushing a member list.
    const uint32_t strangerAddress = loopback(9);
    TestConfigServer stranger(strangerAddress, freePort(strangerAddress));
    ASSERT_TRUE(stranger.bound());
    // This list has one entry where the host holds two, so taking it over would show in the member
    // count.
    stranger.setMembers({{strangerAddress, stranger.port()}});
    const uint32_t before = _channel->getDropCount(LtIpLogicalChannel::DROP_NOT_SERVER);
    ASSERT_TRUE(stranger.sendMembers(_hostAddress, _hostPort));
    LtIpDevRegister configure(LT_IP_DEV_CONFIGURE);
    configure.setConfigServer(strangerAddress, stranger.port());
    ASSERT_TRUE(stranger.send(configure, _hostAddress, _hostPort));
    // Two packets were sent: the member list, and a configuration naming the stranger as server.
    // Both must have been counted before the members and the server are compared, or the
    // comparison could come too early.
    EXPECT_TRUE(eventually([&] { return _channel->getDropCount(LtIpLogicalChannel::DROP_NOT_SERVER) >= before + 2; }));
    EXPECT_EQ(_channel->getMembers().size(), members);
    uint32_t address = 0;
    uint16_t port = 0;
    ASSERT_TRUE(_channel->getConfigServer(address, port));
    EXPECT_EQ(address, _csAddress);
    // Anyone may still ask who we are.
    ASSERT_TRUE(stranger.sendRequest(LT_IP_REQ_DEV_CONFIG, _hostAddress, _hostPort));
    EXPECT_TRUE(stranger.waitFor(LT_IP_DEV_CONFIGURE));
}

TEST_F(ConfigProtocolTest, dataOlderThanTheServersChannelTimeOutIsDroppedAsStale)
{
    const uint32_t memberAddress = loopback(9);
    const uint16_t memberPort = freePort(memberAddress);
    startServer();
    // The time-out is set before the host starts, so the server already has it when the host
    // registers.
    _server->setChannelTimeout(1000);
    // This replaces the list from startServer. The second member is now a plain socket of the
    // test, which can send data packets of a chosen age.
    _server->setMembers({{_hostAddress, _hostPort}, {memberAddress, memberPort}});
    startNetwork(serverDescription());
    startHost();
    ASSERT_TRUE(eventually([&] { return hasMember(*_channel, memberAddress, memberPort); }));
    LtUdpSocket member;
    ASSERT_EQ(member.bind(memberAddress, memberPort), 0);
    // The limit itself still passes: with a time-out of 1000, an age of 1000 is delivered and 1001
    // is dropped.
    struct Case {
        const char* name;
        uint32_t ageMs;
        bool delivered;
    } cases[] = {{"fresh", 0, true}, {"at the time-out", 1000, true}, {"older", 1001, false}, {"much older", 60000, false}};
    uint32_t sequence = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A call left over from the row before would satisfy the wait for a message, or spoil the
        // check that there is none.
        _host->clearCalls();
        const uint32_t stale = _channel->getDropCount(LtIpLogicalChannel::DROP_STALE);
        // Each packet gets the next sequence number, so no row repeats the number of an earlier
        // one.
        const std::vector<byte> d = dataPacket(servicePinFrame(), 11, ++sequence, c.ageMs);
        ASSERT_TRUE(member.sendTo(_hostAddress, _hostPort, d.data(), static_cast<int>(d.size())));
        if (c.delivered) {
            EXPECT_TRUE(_host->waitForKind("msg"));
        } else {
            EXPECT_TRUE(eventually([&] { return _channel->getDropCount(LtIpLogicalChannel::DROP_STALE) == stale + 1; }));
            // The drop is awaited first and the host's pending deliveries after it; before that,
            // an empty call list would say little.
            EXPECT_TRUE(delivered(*_host));
            EXPECT_TRUE(_host->callsOf("msg").empty());
        }
    }
    EXPECT_EQ(statistic(*_channel, LtIpLogicalChannel::LT_STALE), 2u);
}

TEST_F(ConfigProtocolTest, theServersVendorModeDecidesTheExtendedHeader)
{
    startServer();
    startNetwork(serverDescription());
    startHost();
    ASSERT_TRUE(_server->waitFor(LT_IP_REQ_CHAN_MEMBERS));
    // The flag works the other way round: 0 turns the extended header on and 1 turns it off. The
    // third row shows that the host also goes back.
    struct Case {
        const char* name;
        int mode, extendedFlag;
        bool extended;
    } cases[] = {{"standard", 2, 1, false}, {"extended NAT", 2, 0, true}, {"standard again", 2, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LtIpVndMode mode;
        mode.setMode(c.mode);
        mode.setExtendedFlag(c.extendedFlag);
        ASSERT_TRUE(_server->send(mode, _hostAddress, _hostPort));
        // The next answer of the host shows the header it now writes.
        const size_t before = _server->received(LT_IP_VND_MODE).size();
        LtIpVndModeRequest request;
        ASSERT_TRUE(_server->send(request, _hostAddress, _hostPort));
        ASSERT_TRUE(_server->waitFor(LT_IP_VND_MODE, before + 1));
        LtIpVndMode answer;
        ASSERT_TRUE(_server->lastOf(LT_IP_VND_MODE, answer));
        EXPECT_EQ(answer.isExtendedHeader(), c.extended);
        EXPECT_EQ(answer.getExtendedFlag(), c.extendedFlag);
        if (c.extended) {
            EXPECT_EQ(answer.getLocalAddress(), _hostAddress);
            EXPECT_EQ(answer.getPort(), _hostPort);
        }
    }
}

TEST_F(ConfigProtocolTest, anUnansweredRegistrationIsSentAgainAfterTwoThreeAndFourSeconds)
{
    // A server that only listens.
    LtUdpSocket silent;
    // A plain socket takes the server's endpoint, so registrations arrive but are not answered.
    // startServer is left out because it would bind the same port.
    ASSERT_EQ(silent.bind(_csAddress, _csPort), 0);
    // Only the host is described; a router half that knows the server would register as well and
    // upset the counts.
    startNetwork(R"({"ip852": {")" + hostEndpoint() + R"(": {"cs": ")" + csEndpoint() + R"("}}})");
    startHost();
    byte buffer[LtIpLogicalChannel::BUFFER_SIZE];
    uint32_t from = 0;
    uint16_t fromPort = 0;
    auto registrations = [&](int waitMs) {
        int n = 0;
        // The first packet may take waitMs to come. After it, 20 is enough to empty the socket, so
        // that nothing is left over for the next count. Packets of other types are read but not
        // counted.
        while (silent.receive(buffer, sizeof(buffer), from, fromPort, waitMs) > 0) {
            if (buffer[3] == LT_IP_DEV_REGISTER) ++n;
            waitMs = 20;
        }
        return n;
    };
    EXPECT_EQ(registrations(1000), 1);
    for (int delay : {2000, 3000, 4000}) {
        SCOPED_TRACE(delay);
        // Each delay starts at the attempt before it, so the retries come 2, 5 and 9 seconds after
        // the first registration. One millisecond early nothing may arrive, and the last
        // millisecond must bring exactly one.
        _clock.clock().advance(static_cast<uint64_t>(delay) - 1);
        EXPECT_EQ(registrations(30), 0);
        _clock.clock().advance(1);
        EXPECT_EQ(registrations(1000), 1);
    }
    // After the third retry the channel stops: ten more seconds bring nothing, which leaves four
    // registrations in all.
    _clock.clock().advance(10000);
    EXPECT_EQ(registrations(50), 0);
}

TEST_F(ConfigProtocolTest, theFirstRegistrationAndEveryRetryCarryANeuronIdSetAfterTheChannel)
{
    // As a network interface starts: the channel first, its Neuron ID after.
    LtUdpSocket silent;
    ASSERT_EQ(silent.bind(_csAddress, _csPort), 0);
    startNetwork(R"({"ip852": {")" + hostEndpoint() + R"(": {"cs": ")" + csEndpoint() + R"("}, ")" +
                 routerEndpoint() + R"(": {"cs": ")" + csEndpoint() + R"("}}})");
    constexpr int kIndex = 7;
    const LtUniqueId id = neuronId(0x0100000007ull);
    LtIpLogicalChannel channel(kIndex, _hostAddress, _hostPort, nullptr, nullptr, 0, nullptr);
    ASSERT_EQ(channel.getStartError(), LT_NO_ERROR);
    // The constructor has returned before index 7 gets its ID, and the first registration must
    // carry it all the same.
    LtPlatform::setUniqueId(id, kIndex);
    byte buffer[LtIpLogicalChannel::BUFFER_SIZE];
    // The next registration that arrives, with the Neuron ID it names.
    auto nextRegistration = [&](std::string& named) {
        uint32_t from = 0;
        uint16_t fromPort = 0;
        // Other packets are skipped until a registration parses. When nothing comes within the
        // wait, the result is false and named keeps its old text, so callers have to check the
        // result first.
        for (int n; (n = silent.receive(buffer, sizeof(buffer), from, fromPort, 2000)) > 0;) {
            LtIpDevRegister reg;
            if (buffer[3] != LT_IP_DEV_REGISTER || !reg.parse(buffer, n)) continue;
            LtUniqueId carried;
            named = reg.getUniqueId(carried) ? toHex(carried.getData(), LtUniqueId::LENGTH) : "none";
            return true;
        }
        return false;
    };
    const std::string expected = toHex(id.getData(), LtUniqueId::LENGTH);
    std::string named;
    ASSERT_TRUE(nextRegistration(named));
    EXPECT_EQ(named, expected) << "the first registration";
    for (int delay : {2000, 3000, 4000}) {
        // The whole delay passes in one step, because the exact moment is tested above and only
        // the ID matters here.
        _clock.clock().advance(static_cast<uint64_t>(delay));
        ASSERT_TRUE(nextRegistration(named)) << delay;
        EXPECT_EQ(named, expected) << "the retry after " << delay << " ms";
    }

    // A channel whose index never gets one registers with its first stack's.
    LtIpLogicalChannel second(kIndex + 1, _routerAddress, _routerPort, nullptr, nullptr, 0, nullptr);
    ASSERT_EQ(second.getStartError(), LT_NO_ERROR);
    TestApp app("app", &second);
    ASSERT_EQ(app.start(kHostIndex), LT_NO_ERROR);
    // The first channel has used up its three retries and the clock stands still, so the next
    // registration to arrive is the second channel's.
    ASSERT_TRUE(nextRegistration(named));
    EXPECT_EQ(named, toHex(neuronId(0x0100000001ull).getData(), LtUniqueId::LENGTH));
    // The ID is held by LtPlatform and not by the channel, so it would outlive the channel if it
    // were not cleared here.
    LtPlatform::clearUniqueId(kIndex);
}

} // namespace
} // namespace lonstack_test
