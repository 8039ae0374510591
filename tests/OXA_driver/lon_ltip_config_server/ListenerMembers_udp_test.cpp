// The configuration server with the project's own IP-852 channels as members: a network
// interface's channel that has no server yet and a router of the virtual network that names
// this one. The server gives the interface its configuration and the membership, verifies it,
// and the interface then reaches a device behind the router.

#include "OXA_driver/lon_ltip_config_server/ListenerTestSupport.h"
#include "platform/lonstack_udp/UdpFixture.h"

namespace {

using cs_test::UpdateSink;
using kest::lon_ltip_config_server::UpdateMsg;
using lonstack_test::loopback;

class ServerWithStackMembers : public lonstack_test::UdpFixture {
protected:
    void SetUp() override
    {
        UdpFixture::SetUp();
        _routerAddress = loopback(4);
        _routerPort = lonstack_test::freePort(_routerAddress);
        ASSERT_NE(_routerPort, 0);
        _cs = std::make_unique<CLtipChannel>();
        _cs->m_strName = "CS1";
        _cs->m_nNodeType = CLtipNode::TYPE_CHANNEL;
        _cs->m_u32IpAddress = loopback(10);
        _cs->m_u32PortFlag = 1;
        _cs->m_bStandardMode = 1;
        _cs->m_nChannelId = 7;
        listener()->m_pMessageSink = &_sink;
        ASSERT_TRUE(listener()->SetupListener(_cs.get()));
        _csPort = locked([&] {
            _cs->m_u32BroadcastDeadline = 0;
            return _cs->m_u16Port;
        });
    }
    void TearDown() override
    {
        UdpFixture::TearDown();
        _cs.reset();
    }

    CChannelListener* listener() { return dynamic_cast<CChannelListener*>(_cs->m_pListener.get()); }
    template <class F>
    auto locked(F f) -> decltype(f())
    {
        _cs->Lock();
        auto result = f();
        _cs->Unlock();
        return result;
    }
    CLtipDev* enter(const char* name, uint32_t address, uint16_t memberPort)
    {
        return locked([&] {
            CLtipDev* d = new CLtipDev(_cs.get());
            d->m_strName = name;
            d->m_u32IpAddress = address;
            d->m_u16Port = memberPort;
            d->m_nDeviceId = static_cast<uint32_t>(200 + _cs->m_members.GetSize());
            _cs->m_members.Add(d);
            return d;
        });
    }
    // The manual clock moves on half a second at a time, each step seen by a whole pass of the
    // listener, until the condition holds.
    bool advanceUntil(const std::function<bool()>& done, int steps = 60)
    {
        for (int i = 0; i < steps; ++i) {
            if (done()) return true;
            const uint64_t passes = listener()->Passes();
            _clock.clock().advance(500);
            eventually([&] {
                listener()->Socket().Event().Unlock();
                return listener()->Passes() >= passes + 2;
            });
        }
        return done();
    }
    bool hasMember(LtIpLogicalChannel& channel, uint32_t address, uint16_t port)
    {
        for (const auto& m : channel.getMembers())
            if (m.address == address && m.port == port) return true;
        return false;
    }

    // The router gw1 on IP-852 names this server; fcu1 sits behind it on "tp1".
    std::string description() const
    {
        const std::string router = lonstack_test::endpoint(_routerAddress, _routerPort);
        const std::string cs = lonstack_test::endpoint(loopback(10), _csPort);
        return R"({
            "segments": {"tp1": {}},
            "ip852": {")" + router + R"(": {"cs": ")" + cs + R"("}},
            "simPeers": [")" + router + R"("],
            "nodes": [
              {"name": "gw1", "neuronId": "04A1B2C30020", "programId": "8000010101019A01",
               "attach": {"ip852": ")" + router + R"("},
               "router": {"type": 3, "far": {"neuronId": "04A1B2C30021", "programId": "8000010101019A01",
                                             "attach": {"segment": "tp1"}}}},
              {"name": "fcu1", "neuronId": "04A1B2C30001", "programId": "9FFFFF0501840401",
               "attach": {"segment": "tp1"}, "state": 4, "domains": [{"id": "11", "subnet": 3, "node": 7}],
               "nvs": [{"index": 0, "name": "nvoSpaceTemp", "dir": "out", "len": 2, "value": "0852"}]}]
        })";
    }

    cs_test::DebugLines _debug;
    UpdateSink _sink;
    std::unique_ptr<CLtipChannel> _cs;
    uint16_t _csPort = 0;
    uint32_t _routerAddress = 0;
    uint16_t _routerPort = 0;
};

TEST_F(ServerWithStackMembers, AnInterfaceAdoptsTheServerIsVerifiedAndReachesADeviceBehindARouter)
{
    CLtipDev* ni = enter("NI", _hostAddress, _hostPort);
    CLtipDev* gw1 = enter("gw1", _routerAddress, _routerPort);
    locked([&] {
        _cs->BuildMembersPacket();
        return 0;
    });
    // The router registers with the server its description names.
    startNetwork(description());
    ASSERT_TRUE(advanceUntil([&] { return locked([&] { return gw1->m_bRegistered; }) == 1; }));
    startHost();
    uint32_t address = 0;
    uint16_t port = 0;
    EXPECT_FALSE(_channel->getConfigServer(address, port));

    // Commissioned, the server asks the interface who it is and gives it its configuration.
    ASSERT_TRUE(listener()->QueueCommand(CChannelListener::eCmdCommission, nullptr));
    ASSERT_TRUE(advanceUntil([&] { return _channel->getConfigServer(address, port); })) << _debug.all();
    EXPECT_EQ(loopback(10), address);
    EXPECT_EQ(_csPort, port);
    ASSERT_TRUE(advanceUntil([&] { return hasMember(*_channel, _routerAddress, _routerPort); }));

    // "normal" shows as "out" until the check half a second later.
    auto statusOf = [&](const char* name) { return locked([&] { return ni->m_status.contains(name); }); };
    ASSERT_TRUE(advanceUntil([&] { return statusOf("out"); }));
    ASSERT_TRUE(advanceUntil([&] { return statusOf("normal"); }));
    EXPECT_NE(CChannelListener::eVrsNone, locked([&] { return ni->m_nVerifyState; }));
    EXPECT_GE(_sink.count(UpdateMsg::eUpdateDeviceStatus), 2u);

    // A variable of fcu1, on the router's far side.
    const Answer a = request(0x73, {0}, lonstack_test::toNeuronId(lonstack_test::idOf("04A1B2C30001"), 0, 512, 3));
    ASSERT_TRUE(a.ok());
    EXPECT_EQ("00 08 52", lonstack_test::toHex(a.data()));

    // Its view of the channel is the server's: configuration, membership and gw1's routing.
    _debug.clear();
    ASSERT_TRUE(listener()->QueueCommand(CChannelListener::eCmdDiagnose, ni));
    const std::string name = "\"NI\" (" + lonstack_test::endpoint(_hostAddress, _hostPort) + ")";
    ASSERT_TRUE(advanceUntil([&] { return _debug.count(0, "# # # Completed Diagnostics for device " + name) > 0; }));
    EXPECT_EQ(1u, _debug.count(0, "Received correct Device Configuration packet from " + name));
    EXPECT_EQ(1u, _debug.count(0, "Received correct Channel Membership packet from " + name));
    EXPECT_EQ(1u, _debug.count(0, "Received correct Channel Routing packet from " + name + " for \"gw1\""));
    EXPECT_EQ(0u, _debug.count(0, "MISMATCH"));
}

} // namespace
