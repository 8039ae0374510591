// The network-management and diagnostic server every stack runs, reached with
// the request bytes the driver's host node sends, and network variables by
// selector and by index.
#include "platform/lonstack/stack/StackTestHost.h"

#include <atomic>
#include <condition_variable>
#include <set>

using namespace lonstack_test;

namespace {

class ManagementTest : public StackFixture {
protected:
    void SetUp() override
    {
        StackFixture::SetUp();
        for (const char* name : {"LON1", "LON2"})
            _channels.emplace_back(new LtLtLogicalChannel(name, nullptr, nullptr, 1, false));
        _host.reset(new TestApp("host", _channels[0].get()));
        ASSERT_EQ(_host->start(1), LT_NO_ERROR);
        configure(*_host, 1, 126);
        _host->setReceiveAllBroadcasts(true);
        _trafficHost.attach(*_host);
    }
    void TearDown() override
    {
        _devices.clear();
        _host.reset();
        _channels.clear();
        StackFixture::TearDown();
    }

    // A device at index on the second channel, not configured.
    TestApp& device(int index, int staticNvs = 0, int dynamicNvs = 0)
    {
        _devices.emplace_back(new TestApp("dev", _channels[1].get()));
        TestApp& d = *_devices.back();
        EXPECT_EQ(d.start(index, "9000010203040506", 2, 15, staticNvs, dynamicNvs, 4), LT_NO_ERROR);
        return d;
    }
    // The host, the devices, and the host again: see settle.
    std::vector<LonTalkNode*> everyNode()
    {
        std::vector<LonTalkNode*> nodes{_host.get()};
        for (const auto& d : _devices) nodes.push_back(d.get());
        nodes.push_back(_host.get());
        return nodes;
    }
    static LtUniqueId id(int index) { return neuronId(uint64_t{0x0100000000} + static_cast<uint64_t>(index)); }

    // A request that waits for its completion; the responses it got.
    std::vector<Call> request(int code, const std::vector<byte>& data, const LtOutgoingAddress& to,
                              bool* success = nullptr)
    {
        const int tag = ++_tag;
        EXPECT_TRUE(_host->sendTo(tag, LT_REQUEST, code, data, to));
        EXPECT_TRUE(_host->waitForDone(tag));
        return _host->responsesOf(tag, success);
    }
    // The same for requests that can only end by their time-out: the clock
    // is moved on until the completion comes.
    std::vector<Call> requestTimed(int code, const std::vector<byte>& data, const LtOutgoingAddress& to,
                                   bool* success, int txMs = 512, int attempts = 4)
    {
        const int tag = ++_tag;
        const int before = _trafficHost.count(LtTrafficEvent::TRANSMITTED, code);
        EXPECT_TRUE(_host->sendTo(tag, LT_REQUEST, code, data, to));
        for (int attempt = 1; attempt <= attempts; ++attempt) {
            EXPECT_TRUE(_trafficHost.waitCount(LtTrafficEvent::TRANSMITTED, code, before + attempt));
            // Every answer to this attempt is in before time moves on.
            EXPECT_TRUE(settle(everyNode()));
            _clock.clock().advance(static_cast<uint64_t>(txMs));
        }
        EXPECT_TRUE(_host->waitForDone(tag));
        return _host->responsesOf(tag, success);
    }

    std::vector<std::unique_ptr<LtLtLogicalChannel>> _channels;
    std::unique_ptr<TestApp> _host;
    std::vector<std::unique_ptr<TestApp>> _devices;
    TrafficLog _trafficHost;
    int _tag = 0;
};

TEST_F(ManagementTest, queryIdFindsOnlySelectedUnconfiguredNodesUntilRespondToQueryOff)
{
    TestApp& selected = device(2);   // unconfigured, will be selected
    TestApp& unselected = device(3); // unconfigured, never selected
    TestApp& configured = device(4); // configured in domain 11, selected
    (void)unselected;
    configure(configured, 1, 7, false);
    // Respond to query on, to each Neuron ID: in the zero-length domain, and
    // in domain 11. (A broadcast would select every unconfigured node too,
    // since they take broadcasts of any domain.)
    ASSERT_TRUE(_host->sendTo(-2, LT_ACKD, 0x62, {1}, toNeuronId(id(2), 1)));
    ASSERT_TRUE(_host->sendTo(-2, LT_ACKD, 0x62, {1}, toNeuronId(id(4), 0)));
    ASSERT_TRUE(_host->waitForKind("done", 2));

    bool success = false;
    auto answers = requestTimed(0x61, {2}, toBroadcast(1), &success);
    EXPECT_TRUE(success);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].code, 0x21);
    EXPECT_EQ(toHex(answers[0].data), "00 01 00 00 00 02 90 00 01 02 03 04 05 06");
    // Selector 1 in domain 11: every selected node, the configured one and the
    // unconfigured one that takes broadcasts of any domain.
    answers = requestTimed(0x61, {1}, toBroadcast(0), &success);
    ASSERT_EQ(answers.size(), 2u);
    std::set<std::string> found;
    for (const Call& c : answers) found.insert(toHex(c.data).substr(0, 17));
    EXPECT_EQ(found, (std::set<std::string>{"00 01 00 00 00 02", "00 01 00 00 00 04"}));

    ASSERT_TRUE(_host->sendTo(-2, LT_ACKD, 0x62, {0}, toNeuronId(id(2), 1)));
    ASSERT_TRUE(_host->waitForKind("done", 5));
    answers = requestTimed(0x61, {2}, toBroadcast(1), &success);
    EXPECT_TRUE(answers.empty());
    EXPECT_FALSE(success);
    (void)selected;
}

TEST_F(ManagementTest, updateBySelectorReachesTheBoundInputOnceAndFetchByIndexEchoesTheIndex)
{
    TestApp& b = device(2, 1, 400);
    configure(b, 1, 5, false);
    auto* input = new LtNetworkVariable(0, 2, 105, 0, false, 0, "nviTemp", nullptr, 0, 0);
    ASSERT_EQ(b.registerNetworkVariable(input), LT_NO_ERROR);
    // Bind the input to selector 0x0102 with the update-NV-config request.
    bool success = false;
    auto answers = request(0x6B, {0x00, 0x01, 0x02, 0x6F}, toSubnetNode(1, 5), &success);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].code, 0x2B);
    // Output at index 300, made through the definition.
    ASSERT_EQ(b.createNvs(300, 105, 2, 0x80000000u, "nvoTemp", 65535, 65535), LT_NO_ERROR);
    ASSERT_TRUE(b.waitForKind("nvAdded"));

    ASSERT_TRUE(_host->sendTo(41, LT_ACKD, 0x81, {0x02, 0x0A, 0x28}, toSubnetNode(1, 5)));
    ASSERT_TRUE(_host->waitForKind("done", 2));
    ASSERT_TRUE(b.waitForKind("nv"));
    const auto updates = b.callsOf("nv");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].nvIndex, 0);
    EXPECT_EQ(updates[0].data, (std::vector<byte>{0x0A, 0x28}));
    EXPECT_EQ(updates[0].sourceNode, 126);
    EXPECT_NE(updates[0].thread, std::this_thread::get_id());

    // A wrong length or another selector reaches nothing.
    ASSERT_TRUE(_host->sendTo(42, LT_ACKD, 0x81, {0x02, 0x0A}, toSubnetNode(1, 5)));
    ASSERT_TRUE(_host->sendTo(43, LT_ACKD, 0x81, {0x03, 0x0A, 0x28}, toSubnetNode(1, 5)));
    ASSERT_TRUE(_host->waitForKind("done", 4));

    LtNetworkVariable* output = nullptr;
    for (const Call& c : b.callsOf("nvAdded")) EXPECT_EQ(c.nvIndex, 300);
    (void)output;
    // The value of 300 is set through its variable; the fetch sends FF 01 2C.
    std::vector<std::vector<byte>> fetches;
    std::mutex mutex;
    LtSegment::obtain("s1")->setDropFilter([&](const LtPacket& p) {
        LtFrame f;
        if (LtFrameCodec::decode(p.data, p.length, f) && f.apduLength > 0 && f.apdu[0] == 0x73) {
            std::lock_guard<std::mutex> lock(mutex);
            fetches.emplace_back(f.apdu, f.apdu + f.apduLength);
        }
        return false;
    });
    ASSERT_TRUE(_host->sendTo(44, LT_ACKD, 0x60, {0x02, 0x01, 0x2C, 0x12, 0x34}, toSubnetNode(1, 5)));
    ASSERT_TRUE(b.waitForKind("nv", 2));
    answers = request(0x73, {0xFF, 0x01, 0x2C}, toNeuronId(id(2)), &success);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].code, 0x33);
    EXPECT_EQ(toHex(answers[0].data), "FF 01 2C 12 34");
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_EQ(toHex(fetches[0]), "73 FF 01 2C");
}

TEST_F(ManagementTest, tableRequestsWriteAndReadBackTheEntries)
{
    TestApp& b = device(2, 2, 0);
    configure(b, 1, 5, false);
    ASSERT_EQ(b.registerNetworkVariable(new LtNetworkVariable(0, 2, 0, 0, true, 0, "nvoA", nullptr, 0, 0)), LT_NO_ERROR);
    bool success = false;
    struct Case {
        const char* name;
        int code;
        std::vector<byte> data;
        int responseCode;
        const char* responseData;
    };
    const Case cases[] = {
        {"update domain 1", 0x63, hex("01 22 00 00 00 00 00 03 85 01 00 00 00 00 00 00"), 0x23, ""},
        {"query domain 1", 0x6A, {1}, 0x2A, "22 00 00 00 00 00 03 85 01 00 00 00 00 00 00"},
        {"query domain 2 fails", 0x6A, {2}, 0x0A, ""},
        {"update address 3", 0x66, hex("03 01 09 43 04 03"), 0x26, ""},
        {"query address 3", 0x67, {3}, 0x27, "01 09 43 04 03"},
        {"query address 20 fails", 0x67, {20}, 0x07, ""},
        {"update NV 0", 0x6B, hex("00 C2 34 53"), 0x2B, ""},
        {"query NV 0 keeps the direction", 0x68, {0}, 0x28, "C2 34 53"},
        {"query alias 2 (unused)", 0x68, {4}, 0x28, "3F FB 0F FF FF FF"},
        {"expanded query domain 0", 0x70, hex("26 02 00 00"), 0x30,
         "26 02 11 00 00 00 00 00 01 85 01 00 00 00 00 00 00"},
        {"expanded update address 4", 0x70, hex("25 03 00 04 01 0A 43 04 05 00 00 00 00 00"), 0x30, ""},
        {"query address 4", 0x67, {4}, 0x27, "01 0A 43 04 05"},
        {"expanded clear addresses", 0x70, hex("20 03 00 00 FF FF"), 0x30, ""},
        {"query address 4 after clear", 0x67, {4}, 0x27, "00 00 00 00 00"},
        {"query version", 0x60, {1}, 0x20, "01 01 00 00"},
        {"unknown code", 0x5E, {}, 0x1E, ""},
        {"escape on a plain node", 0x7E, hex("6D 01 00 00 06"), 0x1E, ""},
    };
    for (const Case& c : cases) {
        auto answers = request(c.code, c.data, toNeuronId(id(2)), &success);
        ASSERT_EQ(answers.size(), 1u) << c.name;
        EXPECT_EQ(answers[0].code, c.responseCode) << c.name;
        EXPECT_EQ(toHex(answers[0].data), c.responseData) << c.name;
    }
    LtDomainConfiguration domain;
    ASSERT_EQ(b.getDomainConfiguration(1, domain), LT_NO_ERROR);
    EXPECT_EQ(domain.getDomain().getLength(), 1);
    EXPECT_EQ(domain.getSubnet(), 3);
    EXPECT_FALSE(domain.isUnassigned());
    // Node 127 is a node like any other, read locally or over the network;
    // an entry not in use reads unassigned.
    ASSERT_EQ(b.updateDomainConfiguration(1, domainEntry(1, "22", 3, 127), true, false), LT_NO_ERROR);
    ASSERT_EQ(b.getDomainConfiguration(1, domain), LT_NO_ERROR);
    EXPECT_FALSE(domain.isUnassigned());
    EXPECT_EQ(domain.getNode(), 127);
    auto queried = request(0x6A, {1}, toNeuronId(id(2)), &success);
    ASSERT_EQ(queried.size(), 1u);
    ASSERT_TRUE(domain.fromLonTalk(queried[0].data.data(), static_cast<int>(queried[0].data.size())));
    EXPECT_FALSE(domain.isUnassigned());
    EXPECT_EQ(domain.getNode(), 127);
    ASSERT_EQ(device(3).getDomainConfiguration(0, domain), LT_NO_ERROR);
    EXPECT_TRUE(domain.isUnassigned());
    b.setNmVersion(2, 0x0040);
    auto answers = request(0x60, {1}, toNeuronId(id(2)), &success);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(toHex(answers[0].data), "01 02 00 40");
}

TEST_F(ManagementTest, aBlockedApplicationFloodedWithWindowRequestsStaysBoundedAndReportsOnce)
{
    ReportLog::instance().install();
    TestApp& b = device(2);
    configure(b, 1, 5, false);
    b.registerMemory(32, 0x100);
    b.setMemory(32, std::vector<byte>(0x100, 0x5A));
    // The application stops in its first memory callback until let go.
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> entered{0};
    b.setBeforeMemory([&] {
        ++entered;
        std::unique_lock<std::mutex> lock(gate);
        opened.wait(lock, [&] { return open; });
    });
    TrafficLog traffic;
    traffic.attach(b);
    // Requests to read the window, straight onto the segment from many
    // sources, so that none repeats another.
    auto raw = std::make_shared<LtLre>();
    auto port = LtSegment::obtain("s1")->attach(raw);
    auto requestFrom = [&](int i, const std::vector<byte>& apdu) {
        std::vector<byte> frame = {0x00, 0x19, static_cast<byte>(2 + i / 100), static_cast<byte>(0x80 | (1 + i % 100)),
                                   0x01, 0x85, 0x11, static_cast<byte>(1 + i % 15)};
        frame.insert(frame.end(), apdu.begin(), apdu.end());
        port->transmit(LtPacket(frame.data(), static_cast<int>(frame.size())));
    };
    auto readWindow = [&](int i) { requestFrom(i, {0x6D, 0x00, 0x00, 0x20, 0x10}); };
    auto letGo = [&] {
        {
            std::lock_guard<std::mutex> lock(gate);
            open = true;
        }
        opened.notify_all();
    };
    readWindow(0);
    ASSERT_TRUE(eventually([&] { return entered.load() == 1; }));
    constexpr int kFlood = 500;
    const int bound = 200; // the event queue the application was made with
    for (int i = 1; i <= kFlood; ++i) readWindow(i);
    // What the queue cannot hold fails at once; nothing else is kept.
    ASSERT_TRUE(eventually([&] { return traffic.count(LtTrafficEvent::TRANSMITTED, 0x0D) == kFlood - bound; }));
    ASSERT_TRUE(settle({&b}));
    EXPECT_EQ(traffic.count(LtTrafficEvent::TRANSMITTED, 0x0D), kFlood - bound);
    EXPECT_EQ(traffic.count(LtTrafficEvent::TRANSMITTED, 0x2D), 0);
    EXPECT_EQ(ReportLog::instance().count("application queue full (dev)"), 1) << "one report for the burst";
    letGo();
    ASSERT_TRUE(eventually([&] { return traffic.count(LtTrafficEvent::TRANSMITTED, 0x2D) == 1 + bound; }));
    ASSERT_TRUE(delivered(b));
    EXPECT_EQ(ReportLog::instance().count("application queue full"), 1);

    // State changes beyond the bound are not queued either, but the
    // application ends up told of the state the node ends in.
    {
        std::lock_guard<std::mutex> lock(gate);
        open = false;
    }
    entered = 0;
    b.clearCalls();
    readWindow(kFlood + 1);
    ASSERT_TRUE(eventually([&] { return entered.load() == 1; }));
    for (int i = 0; i < 451; ++i) requestFrom(kFlood + 2 + i, {0x6C, static_cast<byte>(i % 2 == 0 ? 0 : 1), 0x00});
    ASSERT_TRUE(eventually([&] { return traffic.count(LtTrafficEvent::TRANSMITTED, 0x2C) == 451; }));
    EXPECT_NE(b.getModeAndState() & LtStatus::SOFT_OFFLINE, 0) << "the last one set it offline";
    EXPECT_EQ(ReportLog::instance().count("application queue full"), 2) << "a second burst";
    letGo();
    ASSERT_TRUE(delivered(b));
    // The state it ends in is told behind what waited when the application takes its
    // events again, the mark of delivered() among them: it may come just after.
    EXPECT_TRUE(b.waitFor([](const std::vector<Call>& calls) {
        for (auto c = calls.rbegin(); c != calls.rend(); ++c)
            if (c->kind == "online" || c->kind == "offline") return c->kind == "offline";
        return false;
    }));
    std::vector<std::string> states;
    for (const Call& c : b.calls())
        if (c.kind == "online" || c.kind == "offline") states.push_back(c.kind);
    ASSERT_FALSE(states.empty());
    EXPECT_LE(states.size(), static_cast<size_t>(bound + 1));
    EXPECT_EQ(states.back(), "offline");
    bool success = false;
    auto answers = request(0x51, {}, toNeuronId(id(2)), &success);
    EXPECT_TRUE(success) << "the node still answers";
    port->close();
    ReportLog::instance().remove();
}

TEST_F(ManagementTest, statusResetAndNodeModes)
{
    TestApp& b = device(2);
    configure(b, 1, 5, false);
    bool success = false;
    // Reset: the device's application hears reset, the status tells why.
    ASSERT_TRUE(_host->sendTo(-2, LT_UNACKD, 0x6C, {2, 0}, toNeuronId(id(2))));
    ASSERT_TRUE(b.waitForKind("reset", 2)); // one at start, one now
    _clock.clock().advance(LonTalkNode::DEFAULT_RESET_MS);
    auto answers = request(0x51, {}, toNeuronId(id(2)), &success);
    ASSERT_EQ(answers.size(), 1u);
    LtStatus status;
    ASSERT_TRUE(status.fromLonTalk(answers[0].data.data(), static_cast<int>(answers[0].data.size())));
    EXPECT_EQ(status.getResetCause(), 0x14);
    EXPECT_EQ(status.getNodeState(), LtStatus::STATE_CONFIGURED);

    // Offline: messages no longer reach the application; the server still answers.
    answers = request(0x6C, {0, 0}, toNeuronId(id(2)), &success);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].code, 0x2C);
    ASSERT_TRUE(b.waitForKind("offline"));
    EXPECT_EQ(b.getModeAndState() & 0x0F, LtStatus::STATE_CONFIGURED | LtStatus::SOFT_OFFLINE);
    ASSERT_TRUE(_host->sendTo(50, LT_ACKD, 0x10, {1}, toSubnetNode(1, 5)));
    ASSERT_TRUE(_host->waitForDone(50));
    bool acknowledged = false;
    _host->responsesOf(50, &acknowledged);
    EXPECT_TRUE(acknowledged);
    answers = request(0x51, {}, toNeuronId(id(2)), &success);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].data[11], LtStatus::STATE_CONFIGURED | LtStatus::SOFT_OFFLINE);
    EXPECT_EQ(b.callsOf("msg").size(), 0u);

    // Change state to unconfigured, then clear status.
    answers = request(0x6C, {3, 2}, toNeuronId(id(2)), &success);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(b.getModeAndState(), LtStatus::STATE_UNCONFIGURED);
    answers = request(0x53, {}, toNeuronId(id(2)), &success);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].code, 0x33);
}

TEST_F(ManagementTest, unconfiguredNodeAnswersInTheIncomingDomain)
{
    device(2); // no domain at all
    bool success = false;
    auto answers = request(0x51, {}, toNeuronId(id(2)), &success);
    EXPECT_TRUE(success);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].data[11], LtStatus::STATE_UNCONFIGURED);
    EXPECT_EQ(answers[0].sourceSubnet, 0);
    // A subnet/node message in a domain it does not have is not taken.
    answers = requestTimed(0x51, {}, toSubnetNode(1, 5), &success);
    EXPECT_FALSE(success);
}

TEST_F(ManagementTest, memoryRequestsReachTheStructuresAndTheApplicationWindow)
{
    TestApp& b = device(2);
    configure(b, 1, 5, false);
    b.registerMemory(32, 0xF000);
    b.setMemory(32, hex("20 03 00 10 00 01 00 34"));
    bool success = false;
    struct Case {
        const char* name;
        std::vector<byte> data;
        int code;
        const char* answer;
    };
    const Case reads[] = {
        {"Neuron ID in the read-only data", hex("01 00 00 06"), 0x2D, "00 01 00 00 00 02"},
        {"program id", hex("01 00 0D 08"), 0x2D, "90 00 01 02 03 04 05 06"},
        {"past the read-only data", hex("01 00 28 02"), 0x0D, ""},
        {"window of the application", hex("00 00 20 04"), 0x2D, "20 03 00 10"},
        {"window read the application refuses", hex("00 00 40 04"), 0x0D, ""},
        {"plain absolute memory", hex("00 F8 00 02"), 0x2D, "00 00"},
    };
    for (const Case& c : reads) {
        auto answers = request(0x6D, c.data, toNeuronId(id(2)), &success);
        ASSERT_EQ(answers.size(), 1u) << c.name;
        EXPECT_EQ(answers[0].code, c.code) << c.name;
        EXPECT_EQ(toHex(answers[0].data), c.answer) << c.name;
    }
    EXPECT_EQ(b.callsOf("readMemory").size(), 2u);
    for (const Call& c : b.callsOf("readMemory")) EXPECT_NE(c.thread, std::this_thread::get_id());
    // Writes: configuration structure, absolute memory, the window, and the
    // Neuron ID, which is not writable.
    auto answers = request(0x6E, hex("02 00 02 02 00 AB CD"), toNeuronId(id(2)), &success);
    EXPECT_EQ(answers.at(0).code, 0x2E);
    answers = request(0x6D, hex("02 00 02 02"), toNeuronId(id(2)), &success);
    EXPECT_EQ(toHex(answers.at(0).data), "AB CD");
    answers = request(0x6E, hex("00 F8 00 02 00 11 22"), toNeuronId(id(2)), &success);
    EXPECT_EQ(answers.at(0).code, 0x2E);
    answers = request(0x6D, hex("00 F8 00 02"), toNeuronId(id(2)), &success);
    EXPECT_EQ(toHex(answers.at(0).data), "11 22");
    answers = request(0x6E, hex("00 00 30 01 00 7F"), toNeuronId(id(2)), &success);
    EXPECT_EQ(answers.at(0).code, 0x2E);
    ASSERT_EQ(b.callsOf("writeMemory").size(), 1u);
    EXPECT_EQ(b.callsOf("writeMemory")[0].code, 0x30);
    answers = request(0x6E, hex("01 00 00 01 00 FF"), toNeuronId(id(2)), &success);
    EXPECT_EQ(answers.at(0).code, 0x0E);
    answers = request(0x6E, hex("02 00 02 04 00 AB"), toNeuronId(id(2)), &success);
    EXPECT_EQ(answers.at(0).code, 0x0E) << "refused without its data";
}

TEST_F(ManagementTest, servicePinReachesAHostThatHearsAllBroadcasts)
{
    TestApp& b = device(2); // unconfigured: it pins in the zero-length domain
    b.sendServicePinMessage();
    ASSERT_TRUE(_host->waitForKind("msg"));
    const Call pin = _host->callsOf("msg")[0];
    EXPECT_EQ(pin.code, 0x7F);
    EXPECT_EQ(toHex(pin.data), "00 01 00 00 00 02 90 00 01 02 03 04 05 06");
    EXPECT_EQ(pin.service, LT_UNACKD);
}

TEST_F(ManagementTest, authenticatedMessagesNeedTheSameKey)
{
    const std::vector<byte> keyBytes = hex("01 02 03 04 05 06 00 00 00 00 00 00");
    const std::vector<byte> otherKey = hex("09 09 09 09 09 09 00 00 00 00 00 00");
    LtDomainConfiguration hostDomain = domainEntry(0, "11", 1, 126);
    hostDomain.setKey(keyBytes.data());
    _host->updateDomainConfiguration(0, hostDomain, false, false);
    TestApp& b = device(2);
    configure(b, 1, 5, false);
    LtDomainConfiguration deviceDomain = domainEntry(0, "11", 1, 5);
    deviceDomain.setKey(keyBytes.data());
    b.updateDomainConfiguration(0, deviceDomain, false, false);

    ASSERT_TRUE(_host->sendTo(60, LT_ACKD, 0x10, {7}, toSubnetNode(1, 5), true));
    ASSERT_TRUE(b.waitForKind("msg"));
    EXPECT_TRUE(b.callsOf("msg")[0].authenticated);
    ASSERT_TRUE(_host->waitForKind("done"));
    EXPECT_TRUE(_host->callsOf("done")[0].success);

    deviceDomain.setKey(otherKey.data());
    b.updateDomainConfiguration(0, deviceDomain, false, false);
    ASSERT_TRUE(_host->sendTo(62, LT_ACKD, 0x10, {8}, toSubnetNode(1, 5), true));
    for (int attempt = 2; attempt <= 5; ++attempt) {
        ASSERT_TRUE(_trafficHost.waitCount(LtTrafficEvent::TRANSMITTED, 0x10, attempt));
        _clock.clock().advance(512);
    }
    ASSERT_TRUE(_host->waitForKind("done", 2));
    EXPECT_FALSE(_host->callsOf("done")[1].success);
    EXPECT_EQ(b.callsOf("msg").size(), 1u) << "a wrong key is never delivered";
    // Unauthenticated messages pass and say so.
    ASSERT_TRUE(_host->sendTo(61, LT_ACKD, 0x10, {9}, toSubnetNode(1, 5)));
    ASSERT_TRUE(b.waitForKind("msg", 2));
    EXPECT_FALSE(b.callsOf("msg")[1].authenticated);
    // The tag comes back before the stacks stop, else it would be lost.
    ASSERT_TRUE(_host->waitForDone(61));
}

} // namespace
