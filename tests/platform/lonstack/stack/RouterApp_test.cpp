// A router pair between segments s1 and s2: the far-side escape and the
// forwarding rules of the router types.
#include "platform/lonstack/stack/StackTestHost.h"

using namespace lonstack_test;

namespace {

class RouterAppTest : public StackFixture {
protected:
    void SetUp() override
    {
        StackFixture::SetUp();
        for (const char* name : {"LON1", "LON2", "LON3", "LON4"})
            _channels.emplace_back(new LtLtLogicalChannel(name, nullptr, nullptr, 1, false));
        _host.reset(new TestApp("host", _channels[1].get()));
        ASSERT_EQ(_host->start(1), LT_NO_ERROR);
        configure(*_host, 1, 126);
        _trafficHost.attach(*_host);
        _near.reset(new LtRouterApp(20, _channels[0].get(), 1));
        _far.reset(new LtRouterApp(21, _channels[2].get(), 1));
        ASSERT_EQ(_near->getRegistrationResult(), LT_NO_ERROR);
        ASSERT_EQ(_far->getRegistrationResult(), LT_NO_ERROR);
        _near->setPartner(_far.get());
        _trafficNear.attach(*_near);
        _device.reset(new TestApp("device", _channels[3].get()));
        ASSERT_EQ(_device->start(3), LT_NO_ERROR);
        configure(*_device, 5, 9, false);
    }
    void TearDown() override
    {
        _device.reset();
        _near.reset();
        _far.reset();
        _host.reset();
        _channels.clear();
        StackFixture::TearDown();
    }

    void configureRouters(int type)
    {
        configure(*_near, 1, 100, false);
        configure(*_far, 5, 100, false);
        _near->setRouterType(type);
        _far->setRouterType(type);
    }

    // An acknowledged message from the host to the device at 5/9: true when
    // it completed with success. The near half's decision tells whether to
    // wait for the acknowledgement or to let the retries run out.
    int decisions()
    {
        return _trafficNear.count(LtTrafficEvent::FORWARDED, 0x10) + _trafficNear.count(LtTrafficEvent::HELD, 0x10);
    }
    bool reachesDevice(int tag)
    {
        const int decided = decisions();
        const int sent = _trafficHost.count(LtTrafficEvent::TRANSMITTED, 0x10);
        EXPECT_TRUE(_host->sendTo(tag, LT_ACKD, 0x10, {static_cast<byte>(tag)}, toSubnetNode(5, 9, 64, 1)));
        EXPECT_TRUE(eventually([&] { return decisions() > decided; }));
        if (_trafficNear.last(0x10) == LtTrafficEvent::HELD) {
            for (int attempt = 1; attempt <= 2; ++attempt) {
                EXPECT_TRUE(_trafficHost.waitCount(LtTrafficEvent::TRANSMITTED, 0x10, sent + attempt));
                _clock.clock().advance(64);
            }
        }
        EXPECT_TRUE(_host->waitForDone(tag));
        bool success = false;
        _host->responsesOf(tag, &success);
        return success;
    }

    bool request(int tag, int code, const std::vector<byte>& data, const LtUniqueId& to, std::vector<byte>& answer,
                 int& answerCode)
    {
        EXPECT_TRUE(_host->sendTo(tag, LT_REQUEST, code, data, toNeuronId(to)));
        EXPECT_TRUE(_host->waitForDone(tag));
        const std::vector<Call> responses = _host->responsesOf(tag);
        if (responses.empty()) return false;
        answer = responses[0].data;
        answerCode = responses[0].code;
        return true;
    }

    std::vector<std::unique_ptr<LtLtLogicalChannel>> _channels;
    std::unique_ptr<TestApp> _host;
    std::unique_ptr<LtRouterApp> _near;
    std::unique_ptr<LtRouterApp> _far;
    std::unique_ptr<TestApp> _device;
    TrafficLog _trafficHost;
    TrafficLog _trafficNear;
};

const LtUniqueId kNear = neuronId(0x0100000014ull);
const LtUniqueId kFar = neuronId(0x0100000015ull);

TEST_F(RouterAppTest, farSideEscapeReadsTheFarHalfsNeuronId)
{
    std::vector<byte> answer;
    int code = 0;
    ASSERT_TRUE(request(1, 0x7E, hex("6D 01 00 00 06"), kNear, answer, code));
    EXPECT_EQ(code, 0x2D);
    EXPECT_EQ(toHex(answer), "00 01 00 00 00 15");
    // The near half's own Neuron ID without the escape; the router program id.
    ASSERT_TRUE(request(2, 0x6D, hex("01 00 00 06"), kNear, answer, code));
    EXPECT_EQ(toHex(answer), "00 01 00 00 00 14");
    ASSERT_TRUE(request(3, 0x6D, hex("01 00 0D 08"), kNear, answer, code));
    EXPECT_EQ(toHex(answer), "80 00 01 01 01 01 04 01");
    // The driver reads a half's program id through its device stack.
    LtDeviceStack* half = _near.get();
    byte programId[LtProgramId::LENGTH];
    half->getProgramIdRef().getData(programId);
    EXPECT_EQ(toHex(programId, LtProgramId::LENGTH), "80 00 01 01 01 01 04 01");
    // An escape inside an escape is refused.
    ASSERT_TRUE(request(4, 0x7E, hex("7E 6D 01 00 00 06"), kNear, answer, code));
    EXPECT_EQ(code, 0x1E);
}

TEST_F(RouterAppTest, configuredRouterForwardsSubnetsOfItsTablesOnly)
{
    configureRouters(LonTalkNode::ROUTER_CONFIGURED);
    EXPECT_FALSE(reachesDevice(10)) << "subnet 5 is not in the near half's table";
    EXPECT_EQ(_device->callsOf("msg").size(), 0u);

    std::vector<byte> answer;
    int code = 0;
    // Near half: forward subnet 5. Far half, through the escape: forward
    // subnet 1, so that the acknowledgement comes back.
    ASSERT_TRUE(request(11, 0x76, hex("00 20 00 00 00 00 00 00 00"), kNear, answer, code));
    EXPECT_EQ(code, 0x36);
    ASSERT_TRUE(request(12, 0x7E, hex("76 00 02 00 00 00 00 00 00 00"), kNear, answer, code));
    EXPECT_EQ(code, 0x36);
    ASSERT_TRUE(request(13, 0x7B, hex("00"), kNear, answer, code));
    EXPECT_EQ(code, 0x3B);
    EXPECT_EQ(toHex(answer), "20 00 00 00 00 00 00 00");
    LtRoutingMap route;
    ASSERT_EQ(_far->getRoute(0, 0, route), LT_NO_ERROR);
    EXPECT_TRUE(route.hasSubnet(1));
    EXPECT_FALSE(route.hasSubnet(5));

    EXPECT_TRUE(reachesDevice(14));
    ASSERT_TRUE(_device->waitForKind("msg"));
    EXPECT_EQ(_device->callsOf("msg")[0].sourceSubnet, 1);
}

TEST_F(RouterAppTest, routerTypesDecideWhatCrosses)
{
    struct Case {
        const char* name;
        int type;
        bool crosses;
    };
    const Case cases[] = {
        {"bridge forwards everything of its domains", LonTalkNode::ROUTER_BRIDGE, true},
        {"repeater forwards everything", LonTalkNode::ROUTER_REPEATER, true},
        {"learning forwards subnets not seen on this side", LonTalkNode::ROUTER_LEARNING, true},
        {"configured with empty tables", LonTalkNode::ROUTER_CONFIGURED, false},
    };
    int tag = 30;
    for (const Case& c : cases) {
        configureRouters(c.type);
        EXPECT_EQ(reachesDevice(++tag), c.crosses) << c.name;
    }
    // A learning half that has heard subnet 5 on its own side keeps frames for
    // it: the host moved to subnet 5 on s1.
    configureRouters(LonTalkNode::ROUTER_LEARNING);
    configure(*_host, 5, 126);
    EXPECT_FALSE(reachesDevice(++tag));
}

TEST_F(RouterAppTest, unconfiguredHalvesRepeatAndFramesForTheHalfStayOnItsSide)
{
    // Fresh halves have no domain: they repeat.
    EXPECT_TRUE(reachesDevice(50));
    TrafficLog farLog;
    farLog.attach(*_far);
    std::vector<byte> answer;
    int code = 0;
    ASSERT_TRUE(request(51, 0x51, {}, kNear, answer, code));
    EXPECT_EQ(code, 0x31);
    EXPECT_EQ(farLog.count(LtTrafficEvent::TRANSMITTED, 0x51), 0) << "a request for the near half is not forwarded";
}

} // namespace
