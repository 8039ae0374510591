// The virtual network as the host sees it: scans, faults, service pins, an
// image download, the channels of the interfaces, and the call log.
#include "platform/lonstack_sim/SimTestFixture.h"

#include "kest/Eventually.h"

#include <atomic>
#include <set>
#include <thread>

using namespace lonstack_test;

namespace {

// Starts nothing by itself: each test calls startNetwork() and then startHost() with the domain
// table it needs.
class DescriptionLessTest : public SimFixture {};

class NetworkTest : public SimFixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up first, then the network, and the host last, as it talks
        // through an interface of that network.
        SimFixture::SetUp();
        startNetwork(kTp1);
        startHost();
    }
};

TEST_F(NetworkTest, queryIdCyclesFindTheSelectedDevicesOneByOneThenNothing)
{
    // As a scan does it: each device found is told to stop answering.
    std::set<std::string> found;
    for (int cycle = 0; cycle < 3; ++cycle) {
        std::vector<byte> identity;
        ASSERT_TRUE(_nm->queryId(1, false, identity)) << cycle;
        ASSERT_EQ(identity.size(), 14u);
        found.insert(toHex(identity));
        // The first six of the 14 identity bytes are the Neuron ID, which addresses the device
        // just found; the other eight are its program ID. Without this step the same device could
        // answer the next cycle again and the set would stay short of three.
        ASSERT_TRUE(_nm->respondToQuery(LtUniqueId(identity.data()), 1, false));
    }
    EXPECT_EQ(found, (std::set<std::string>{"0A 00 00 00 00 01 90 00 01 02 03 04 05 01",
                                            "0A 00 00 00 00 02 90 00 01 02 03 04 05 02",
                                            "0A 00 00 00 00 03 90 00 01 02 03 04 05 03"}));
    std::vector<byte> identity;
    EXPECT_FALSE(_nm->queryId(1, false, identity)) << "the router is not selected";
    // Every device took the first query once; the repeats were duplicates.
    for (const char* device : {"fcu1", "fcu2", "fcu3"}) {
        int taken = 0;
        for (const CallRecord& r : received(device, 0x61)) taken += r.duplicate ? 0 : 1;
        // Three cycles that found a device and the last one that found none make 4. A device told
        // to stop answering still takes the query, so all three have the same count.
        EXPECT_EQ(taken, 4) << device;
    }
}

TEST_F(DescriptionLessTest, aScanOnAFreshInterfaceTurnsEachFoundDeviceOffInDomainIndexZero)
{
    // The interface's domain 0 is not in use, the zero-length domain is in
    // index 1: a device found is told in the zero-length domain.
    startNetwork(kTp1);
    startHost(FRESH_WITH_ZERO_LENGTH);
    std::set<std::string> found;
    std::vector<byte> identity;
    for (int cycle = 0; cycle < 3; ++cycle) {
        ASSERT_TRUE(_nm->queryId(1, false, identity)) << cycle;
        ASSERT_EQ(identity.size(), 14u);
        // The insert reports false for an identity already in the set, so a device that ignored
        // the turn-off fails here, in the cycle where it shows up again.
        EXPECT_TRUE(found.insert(toHex(identity)).second) << "found again: " << toHex(identity);
        // Index 0 is passed on purpose although that entry is not in use; the acknowledgement
        // shows that the message reached the device all the same.
        EXPECT_TRUE(_nm->respondToQuery(LtUniqueId(identity.data()), 0, false)) << cycle;
    }
    EXPECT_FALSE(_nm->queryId(1, false, identity)) << "every device stopped answering";
}

TEST_F(DescriptionLessTest, anInterfaceWithoutDomainsReachesADeviceByItsNeuronId)
{
    // No entry in use at all: the messages go from subnet 0, node 0 of the
    // zero-length domain, and the answers to there come back.
    startNetwork(kTp1);
    startHost(NO_DOMAIN);
    const LtUniqueId fcu1 = idOf("0A0000000001");
    NmTestHost::Answer a = _nm->request(0x61, {1}, toNeuronId(fcu1, 0));
    ASSERT_TRUE(a.ok()) << "a selected device answers query ID";
    EXPECT_EQ(toHex(a.data()), "0A 00 00 00 00 01 90 00 01 02 03 04 05 01");
    EXPECT_TRUE(_nm->respondToQuery(fcu1, 0, false)) << "acknowledged";
    // The same request as before, so the only difference is the respondToQuery() in between: the
    // missing answer comes from the selection and not from the addressing.
    a = _nm->request(0x61, {1}, toNeuronId(fcu1, 0));
    EXPECT_TRUE(a.responses.empty()) << "no longer selected";
    std::vector<byte> identity;
    EXPECT_FALSE(_nm->queryId(0, false, identity)) << "a broadcast needs a domain";
}

TEST_F(NetworkTest, silencedDomainQueriesFailAfterTheClassicAndTheExpandedAttempt)
{
    std::string error;
    ASSERT_TRUE(_net.setFault("fcu1", R"({"code": "0x6A", "do": "silence"})", error)) << error;
    // The sub code narrows the fault to one expanded command, so other requests with code 0x70 are
    // left alone.
    ASSERT_TRUE(_net.setFault("fcu1", R"({"code": "0x70", "sub": 38, "do": "silence"})", error)) << error;
    LtDomainConfiguration domain;
    // Five retries make six sends for each attempt, which is the count expected of both codes
    // below.
    EXPECT_FALSE(_nm->queryDomain(idOf("0A0000000001"), 0, 1024, 5, domain));
    const auto classic = received("fcu1", 0x6A);
    const auto expanded = received("fcu1", 0x70, 38);
    ASSERT_EQ(classic.size(), 6u);
    ASSERT_EQ(expanded.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        // Only the first send is new to the device. The other five belong to the same transaction,
        // and the log marks them as duplicates even though nothing was answered.
        EXPECT_EQ(classic[i].duplicate, i > 0) << i;
        EXPECT_EQ(expanded[i].duplicate, i > 0) << i;
        EXPECT_EQ(classic[i].fault, "silence");
    }
    EXPECT_LT(classic.back().t, expanded.front().t) << "the classic attempt first";
    EXPECT_TRUE(_net.calls([](const CallRecord& r) { return r.node == "fcu1" && r.direction == "tx"; }).empty())
        << "no acknowledgement and no response";

    // With only the classic request silenced, the expanded one answers.
    ASSERT_TRUE(_net.clearFaults("fcu1"));
    // The fault on 0x70 went with clearFaults(), so only the classic request stays silent and the
    // query has to succeed by its second attempt.
    ASSERT_TRUE(_net.setFault("fcu1", R"({"code": "0x6A", "do": "silence"})", error));
    EXPECT_TRUE(_nm->queryDomain(idOf("0A0000000001"), 0, 1024, 5, domain));
}

TEST_F(NetworkTest, lengthFaultFailsTheProgramIdReadUntilCleared)
{
    std::string error;
    ASSERT_TRUE(_net.setFault("fcu2", R"({"code": "0x6D", "do": "length", "value": 7})", error)) << error;
    std::vector<byte> programId;
    // A program ID has eight bytes and the fault cuts the answer to seven, so the read is refused.
    EXPECT_FALSE(_nm->queryProgramId(idOf("0A0000000002"), programId));
    // One request and no repeat: an answer of the wrong length still ends the transaction.
    ASSERT_EQ(received("fcu2", 0x6D).size(), 1u);
    EXPECT_EQ(received("fcu2", 0x6D)[0].fault, "length");
    ASSERT_TRUE(_net.clearFaults("fcu2"));
    ASSERT_TRUE(_nm->queryProgramId(idOf("0A0000000002"), programId));
    EXPECT_EQ(toHex(programId), "90 00 01 02 03 04 05 02");
}

// The faults of a node by kind: what the host gets, and what the log says.
TEST_F(NetworkTest, eachFaultKindShapesTheAnswer)
{
    // One row is a fault with the answer it leads to. The success field tells whether the
    // transaction completed, which is separate from the response code: a failure response still
    // completes it.
    struct Case {
        const char* fault;
        bool success;
        int code;       // -1: no response
        size_t length;  // of the response data
        const char* logged;
    };
    // The low five bits of request 0x51 are 0x11. A failure response carries them as they are,
    // 0x11, and a success response adds 0x20, giving 0x31. With "*" the length fault applies to
    // whatever code arrives, and it sets the data to 20 bytes although the request has none.
    const Case cases[] = {
        {R"({"code": "0x51", "do": "failCode"})", true, 0x11, 0, "failCode"},
        {R"({"code": "*", "do": "length", "value": 20})", true, 0x31, 20, "length"},
        {R"({"code": "0x51", "do": "ackOnly"})", false, -1, 0, "ackOnly"},
        {R"({"code": "0x51", "do": "dropPct", "value": 100})", false, -1, 0, ""},
    };
    for (const Case& c : cases) {
        std::string error;
        // Faults and log are both emptied before each row, or an earlier fault could shape this
        // answer and earlier records would be counted.
        ASSERT_TRUE(_net.clearFaults("fcu3"));
        ASSERT_TRUE(_net.setFault("fcu3", c.fault, error)) << error;
        _net.log().clear();
        const auto answer = _nm->request(0x51, {}, NmTestHost::to(idOf("0A0000000003"), 64, 2));
        EXPECT_EQ(answer.success, c.success) << c.fault;
        EXPECT_EQ(answer.code(), c.code) << c.fault;
        EXPECT_EQ(answer.data().size(), c.length) << c.fault;
        const auto seen = received("fcu3", 0x51);
        // An empty name means that the frame was lost before the node took it, so there is no
        // received record that could carry a fault.
        if (c.logged[0] != 0) {
            ASSERT_FALSE(seen.empty()) << c.fault;
            EXPECT_EQ(seen[0].fault, c.logged) << c.fault;
        } else {
            EXPECT_TRUE(seen.empty()) << c.fault;
            // The first send and its two retries are each lost at 100 percent, so three drops are
            // logged.
            EXPECT_EQ(_net.calls([](const CallRecord& r) { return r.event == CallRecord::DROPPED; }).size(), 3u);
        }
    }
    // A delay holds the answer back: repeats before it meet nothing to send.
    std::string error;
    ASSERT_TRUE(_net.clearFaults("fcu3"));
    ASSERT_TRUE(_net.setFault("fcu3", R"({"code": "0x51", "do": "delayMs", "value": 100})", error));
    _net.log().clear();
    // This request has three retries, which keeps it alive long enough for the delayed answer to
    // arrive.
    const auto late = _nm->request(0x51, {}, NmTestHost::to(idOf("0A0000000003"), 64, 3));
    EXPECT_TRUE(late.ok());
    const auto first = received("fcu3", 0x51);
    const auto answers = _net.calls([](const CallRecord& r) { return r.node == "fcu3" && r.event == CallRecord::RESPONSE; });
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(answers.empty());
    EXPECT_GE(answers[0].t, first[0].t + 100) << "the answer left once the clock passed 100 ms";
    EXPECT_GE(first.size(), 2u) << "a repeat before it found nothing to send";
    EXPECT_FALSE(_net.setFault("nobody", R"({"code": "*", "do": "silence"})", error));
    // An unknown kind of fault is refused, and the error text names the key at fault. An unknown
    // node, as above, is refused as well.
    EXPECT_FALSE(_net.setFault("fcu3", R"({"code": "0x51", "do": "sleep"})", error));
    EXPECT_NE(error.find("'do'"), std::string::npos) << error;
}

TEST_F(NetworkTest, servicePinPressGivesOneMessageWithTheIdentity)
{
    ASSERT_TRUE(_net.pressServicePin("fcu1"));
    // The wait only proves that a first message came. The network and the host are then left to
    // settle, so that a second message would have arrived too and the count of one means
    // something.
    ASSERT_TRUE(_host->waitForKind("msg"));
    ASSERT_TRUE(settle(reach()));
    ASSERT_TRUE(settle({_host.get()}));
    ASSERT_TRUE(delivered(*_host));
    const auto pins = _host->callsOf("msg");
    ASSERT_EQ(pins.size(), 1u);
    EXPECT_EQ(pins[0].code, 0x7F);
    EXPECT_EQ(toHex(pins[0].data), "0A 00 00 00 00 01 90 00 01 02 03 04 05 01");
    const auto logged = _net.calls([](const CallRecord& r) { return r.event == CallRecord::SERVICE_PIN; });
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].node, "fcu1");
    EXPECT_FALSE(_net.pressServicePin("nobody"));
}

TEST_F(NetworkTest, statusShowsTheDescribedModelAndAResetCause)
{
    LtStatus status;
    ASSERT_TRUE(_nm->queryStatus(idOf("0A0000000001"), status));
    EXPECT_EQ(status.getModelNumber(), 36);
    EXPECT_EQ(status.getVersionNumber(), 19);
    EXPECT_EQ(status.getNodeState(), LtStatus::STATE_UNCONFIGURED);
    // Clearing first gives a known cause of 0, so the value read after the reset can only come
    // from that reset.
    ASSERT_TRUE(_nm->clearStatus(idOf("0A0000000001")));
    ASSERT_TRUE(_nm->queryStatus(idOf("0A0000000001"), status));
    EXPECT_EQ(status.getResetCause(), 0) << "cleared";
    ASSERT_TRUE(_nm->resetNode(idOf("0A0000000001")));
    _clock.clock().advance(100);
    ASSERT_TRUE(_nm->queryStatus(idOf("0A0000000001"), status));
    EXPECT_EQ(status.getResetCause(), 0x14);
    // One event for the whole test up to here: neither the status queries nor the clearing counts
    // as a reset.
    EXPECT_EQ(_net.calls([](const CallRecord& r) { return r.event == CallRecord::RESET; }).size(), 1u);
    // The state the control API sets is the one the network sees (still one
    // without a configuration, so that the device keeps taking any domain).
    ASSERT_TRUE(_net.setState("fcu1", LtStatus::STATE_APPLICATIONLESS | LtStatus::SOFT_OFFLINE));
    ASSERT_TRUE(_nm->queryStatus(idOf("0A0000000001"), status));
    EXPECT_EQ(status.getNodeState(), LtStatus::STATE_APPLICATIONLESS | LtStatus::SOFT_OFFLINE);
    const auto states = _net.calls([](const CallRecord& r) { return r.event == CallRecord::STATE; });
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back().index, LtStatus::STATE_APPLICATIONLESS | LtStatus::SOFT_OFFLINE);
    EXPECT_FALSE(_net.setState("nobody", 4));
}

// The control calls of one thread against stops and loads of another: each
// call finds a running node or none, never one that is being freed.
TEST_F(DescriptionLessTest, controlCallsMeetStopsAndLoadsOnAnotherThread)
{
    std::atomic<bool> done{false};
    std::atomic<int> calls{0};
    // Results are ignored in this thread because the node may or may not exist at that moment, and
    // either outcome is right. What counts is that each call returns.
    std::thread control([&] {
        std::string error;
        std::string value;
        while (!done.load()) {
            // Counted at the start of a pass, so the number includes the pass now running.
            const int i = calls.fetch_add(1);
            _net.setFault("fcu2", R"({"code": "0x51", "do": "failCode"})", error);
            _net.clearFaults("fcu2");
            _net.getNv("fcu2", "nvoNone", value);
            _net.setNv("fcu2", "nvoNone", "00");
            _net.setState("fcu2", 4);
            // Only every 16th pass presses the pin, as each press puts a message on the network.
            if (i % 16 == 0) _net.pressServicePin("fcu3");
        }
    });
    std::string error;
    for (int round = 0; round < 30; ++round) {
        ASSERT_TRUE(_net.loadText(kTp1, error)) << error;
        ASSERT_TRUE(_net.start(error)) << error;
        const int before = calls.load();
        // The count goes up as a pass begins, so from 10 it has to reach 13: the passes numbered
        // 10 and 11 have then run to their end since the start. This makes sure that the control
        // calls also meet a running network and not just a stopped one.
        EXPECT_TRUE(kest::testing::eventually([&] { return calls.load() > before + 2; })) << round;
        _net.stop();
    }
    // The thread is joined before the last check, so that check runs with no other control call
    // under way.
    done.store(true);
    control.join();
    EXPECT_FALSE(_net.setState("fcu2", 4)) << "stopped: no node";
}

// A device whose output is bound to the host's input, and an input of its own.
class VariablesTest : public SimFixture {
protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        // Selectors may be written as text or as a number: "0x0102" is 258, and 513 is 0x0201. The
        // two variables thus have different selectors, and an update meant for one does not reach
        // the other.
        startNetwork(R"({
            "segments": {"tp1": {}}, "interfaces": {"LON1": {"segment": "tp1", "xcvrId": 4}},
            "nodes": [{"name": "dev", "neuronId": "0D0000000001", "programId": "9000010203040506",
                       "attach": {"segment": "tp1"}, "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 9}],
                       "addresses": [{"index": 0, "hex": "017E330401"}],
                       "nvs": [{"index": 0, "name": "nvoTemp", "dir": "out", "len": 2, "value": "0A28",
                                "selector": "0x0102", "addressIndex": 0},
                               {"index": 1, "name": "nviSet", "dir": "in", "len": 2, "selector": 513}]}]})");
        startHost();
        _input = new LtNetworkVariable(0, 2, 0, 0, false, 0, "nviTemp", nullptr, 0, 0);
        ASSERT_EQ(_host->registerNetworkVariable(_input), LT_NO_ERROR);
        LtNetworkVariableConfiguration config;
        ASSERT_EQ(_host->getNetworkVariableConfiguration(0, config), LT_NO_ERROR);
        // The host's input takes the selector of nvoTemp, which is what binds the two: an update
        // is matched by selector and not by name. The configuration is read first so that its
        // other fields keep their values.
        config.setSelector(0x0102);
        ASSERT_EQ(_host->updateNetworkVariableConfiguration(config), LT_NO_ERROR);
    }
    // Hides the fixture's own startHost(), because this host needs room for a network variable.
    // The channel is made before the host, which is given a pointer to it.
    void startHost()
    {
        _channel.reset(new LtLtLogicalChannel("LON1", nullptr, nullptr, 1, false));
        _host.reset(new TestApp("host", _channel.get()));
        ASSERT_EQ(_host->start(1, "9000010203040506", 2, 15, 1), LT_NO_ERROR);
        configureHost();
    }
    void configureHost()
    {
        // Subnet 1, node 126 in the same domain "11" as the device. The log later names this
        // address as the source "1/126".
        _host->updateDomainConfiguration(0, domainEntry(0, "11", 1, 126), false, false);
        _host->goConfigured();
        _host->setOffline(false);
        // Made last, since it keeps working on the host that was just created and configured.
        _nm.reset(new NmTestHost(*_host, _clock.clock(), [this] { return reach(); }));
    }
    LtNetworkVariable* _input = nullptr;
};

TEST_F(VariablesTest, setNvPropagatesOutputsAndTheNetworkWritesInputs)
{
    ASSERT_EQ(_net.setNv("dev", "nvoTemp", "1234"), LT_NO_ERROR);
    ASSERT_TRUE(_host->waitForKind("nv"));
    EXPECT_EQ(_host->callsOf("nv")[0].data, (std::vector<byte>{0x12, 0x34}));
    // Node 9 is the device's own address in the description, so the update came from it over the
    // network.
    EXPECT_EQ(_host->callsOf("nv")[0].sourceNode, 9);
    std::string value;
    ASSERT_TRUE(_net.getNv("dev", "nvoTemp", value));
    EXPECT_EQ(value, "1234");
    // Fetched by index, the output answers with its value.
    std::vector<byte> fetched;
    ASSERT_TRUE(_nm->fetchNvValue(idOf("0D0000000001"), 0, fetched));
    EXPECT_EQ(fetched, (std::vector<byte>{0x12, 0x34}));
    // An update by selector reaches the input and is logged.
    ASSERT_TRUE(_nm->sendNvUpdate(idOf("0D0000000001"), 513, {0x00, 0x07}));
    ASSERT_TRUE(_net.getNv("dev", "nviSet", value));
    EXPECT_EQ(value, "0007");
    // The direction filter leaves just the writes that came in from the network, so values set
    // through setNv() do not add to the count.
    const auto writes = _net.calls([](const CallRecord& r) { return r.event == CallRecord::NV_WRITE && r.direction == "rx"; });
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].nv, "nviSet");
    EXPECT_EQ(writes[0].data, "0007");
    EXPECT_EQ(writes[0].source, "1/126");
    // Busy: the next two propagations are refused, the third goes.
    std::string error;
    ASSERT_TRUE(_net.setFault("dev", R"({"code": "*", "do": "busy", "value": 2})", error)) << error;
    // A fault value of 2 refuses two propagations and then wears off, so the third call succeeds
    // without the fault being cleared.
    EXPECT_EQ(_net.setNv("dev", "nvoTemp", "0001"), LT_NOT_READY);
    EXPECT_EQ(_net.setNv("dev", "nvoTemp", "0002"), LT_NOT_READY);
    EXPECT_EQ(_net.setNv("dev", "nvoTemp", "0003"), LT_NO_ERROR);
    ASSERT_TRUE(_host->waitForKind("nv", 2));
    // Entry 0 is the 1234 from the start of the test. That 0003 comes right after it shows that
    // neither 0001 nor 0002 reached the host.
    EXPECT_EQ(_host->callsOf("nv")[1].data, (std::vector<byte>{0x00, 0x03}));
    // Names, lengths and text that do not fit.
    EXPECT_EQ(_net.setNv("dev", "nvoNone", "00"), LT_NOT_FOUND);
    EXPECT_EQ(_net.setNv("dev", "nvoTemp", "00"), LT_INVALID_PARAMETER);
    // Four characters would be the right length for two bytes, but "x" is no hex digit: a prefix
    // is not accepted in values.
    EXPECT_EQ(_net.setNv("dev", "nvoTemp", "0x12"), LT_INVALID_PARAMETER);
    EXPECT_EQ(_net.setNv("nobody", "nvoTemp", "0000"), LT_NOT_FOUND);
}

// A configured router between the host's segment and devices on "tp2",
// whose tables come from the description, and what a device's
// configuration structure and versions say.
class DescribedTablesTest : public SimFixture {
protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        // The router has two sides, each with its own Neuron ID and table: the near one on "tp1"
        // passes on subnet 2, the far one on "tp2" passes on subnet 1, which lets the answers come
        // back to the host. No table lists subnet 3.
        startNetwork(R"({
            "segments": {"tp1": {}, "tp2": {}}, "interfaces": {"LON1": {"segment": "tp1", "xcvrId": 4}},
            "nodes": [
                {"name": "rtr", "neuronId": "0D0000000010", "programId": "8000010101010401", "attach": {"segment": "tp1"},
                 "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 100}],
                 "router": {"type": 0, "routes": [{"domainIndex": 0, "subnets": [2]}],
                            "far": {"neuronId": "0D0000000011", "programId": "8000010101010401",
                                    "attach": {"segment": "tp2"}, "state": 4,
                                    "domains": [{"id": "11", "subnet": 2, "node": 100}],
                                    "routes": [{"domainIndex": 0, "subnets": [1]}]}}},
                {"name": "far2", "neuronId": "0D0000000002", "programId": "9000010203040506", "attach": {"segment": "tp2"},
                 "state": 4, "domains": [{"id": "11", "subnet": 2, "node": 7}], "channelId": 513,
                 "commParams": "000102030405060708090A0B0C0D0E0F", "nmVersion": {"version": 2, "caps": 64},
                 "servicePin": {"atMs": 100, "everyMs": 1000}},
                {"name": "far3", "neuronId": "0D0000000003", "programId": "9000010203040506", "attach": {"segment": "tp2"},
                 "state": 4, "domains": [{"id": "11", "subnet": 3, "node": 7}]}
            ]})");
        startHost();
    }
};

TEST_F(DescribedTablesTest, theRoutersTablesDecideWhatCrossesAndItsTypeIsInItsConfiguration)
{
    LtStatus status;
    EXPECT_TRUE(_nm->request(0x51, {}, toSubnetNode(2, 7, 64, 2)).ok()) << "subnet 2 is in the table";
    // The device far3 sits on the same segment as far2 and is in the same state, so only the
    // missing table entry can keep the request from being answered.
    EXPECT_FALSE(_nm->request(0x51, {}, toSubnetNode(3, 7, 64, 2)).success) << "subnet 3 is not";
    std::vector<byte> type;
    // One byte at offset 0x37 of the configuration structure. It holds the 0 given as the router's
    // "type".
    ASSERT_TRUE(_nm->readMemory(idOf("0D0000000010"), 2, 0x37, 1, type));
    EXPECT_EQ(type, (std::vector<byte>{0}));
    LtRoutingMap route;
    ASSERT_EQ(_net.node("rtr")->stack()->getRoute(0, 0, route), LT_NO_ERROR);
    EXPECT_TRUE(route.hasSubnet(2));
    EXPECT_FALSE(route.hasSubnet(3));
}

TEST_F(DescribedTablesTest, configurationStructureVersionAndTimedServicePins)
{
    const auto to = toSubnetNode(2, 7);
    // The request data is the addressing mode 2, a two-byte offset and a count, here two bytes
    // from offset 0. The channel 513 is 0x0201 and is stored high byte first, hence 02 01.
    auto answer = _nm->request(0x6D, {2, 0, 0, 2}, to);
    EXPECT_EQ(toHex(answer.data()), "02 01") << "channel id";
    // Same form with offset 8 and count 16, which covers the whole "commParams" text of the
    // description.
    answer = _nm->request(0x6D, {2, 0, 8, 16}, to);
    EXPECT_EQ(toHex(answer.data()), "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F") << "communication parameters";
    // In the answer 02 is the described version, and the final 40 is the caps value 64 in hex.
    answer = _nm->request(0x60, {1}, to);
    EXPECT_EQ(toHex(answer.data()), "01 02 00 40") << "query version";
    // The pins of the description's timer: at 100 ms, then every second.
    auto pins = [this] { return _net.calls([](const CallRecord& r) { return r.event == CallRecord::SERVICE_PIN; }).size(); };
    EXPECT_EQ(pins(), 0u);
    // Each press is waited for up to 10 s of real time: the timer thread may be slow to
    // run on a loaded machine.
    for (size_t expected = 1; expected <= 3; ++expected) {
        // The clock goes to 100, 1100 and 2100 ms after the start of this loop, one press each.
        // Every press is awaited before the next advance, so each can be tied to its own step.
        _clock.clock().advance(expected == 1 ? 100 : 1000);
        EXPECT_TRUE(_net.log().waitForCount([](const CallRecord& r) { return r.event == CallRecord::SERVICE_PIN; },
                                            expected, 10000));
    }
    std::string seen;
    // The clock stands still now, so a fourth press must not come. The wait is just 20 ms of real
    // time, as it is meant to run out, and it fills the text with the records it saw.
    EXPECT_FALSE(_net.log().waitForCount([](const CallRecord& r) { return r.event == CallRecord::SERVICE_PIN; }, 4, 20,
                                         &seen));
    EXPECT_NE(seen.find("servicePin"), std::string::npos) << "what it saw: " << seen;
}

// The losses of a description are the same in every run.
class DropFaultTest : public SimFixture {
protected:
    // Runs one whole life of the network, from start to stop, so that a second call begins from
    // the same state as the first. It returns one character for each of 12 requests, '1' for
    // answered and '0' for lost.
    std::string lossPattern()
    {
        startNetwork(kTp1);
        startHost();
        std::string error;
        EXPECT_TRUE(_net.setFault("fcu1", R"({"code": "0x51", "do": "dropPct", "value": 50})", error)) << error;
        std::string pattern;
        // Sent with no retries, so one lost frame shows directly as a '0' and is not hidden by a
        // repeat that gets through.
        for (int i = 0; i < 12; ++i)
            pattern += _nm->request(0x51, {}, NmTestHost::to(idOf("0A0000000001"), 64, 0)).ok() ? '1' : '0';
        // Taken down in the reverse order of use: the test helper works on the host, the host on
        // the channel, and the channel on the network.
        _nm.reset();
        _host.reset();
        _channel.reset();
        _net.stop();
        return pattern;
    }
};

TEST_F(DropFaultTest, aDescriptionLosesTheSameFramesInEveryRun)
{
    const std::string first = lossPattern();
    EXPECT_EQ(lossPattern(), first);
    // Both outcomes have to occur. Without this a fault that loses nothing, or everything, would
    // give equal patterns and pass the comparison above.
    EXPECT_NE(first.find('0'), std::string::npos);
    EXPECT_NE(first.find('1'), std::string::npos);
}

} // namespace
