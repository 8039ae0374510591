// A host-started scan of a LON channel on the virtual network: the network interface on the
// bus with the zero-length domain in its host node, respond-to-query for every device, the
// Query ID cycles, each device proposed with what the driver read of it, routers with their
// far sides, existing devices, and the end after three empty cycles.

#include "OXA_driver/LonBusTestSupport.h"
#include "OXA_driver/LonScanTestSupport.h"

#include "OXA_driver/DriverChannel.h"
#include "OXA_driver/LonScanner.h"
#include "kest/LogCapture.h"
#include "kest/base/TimerService.h"
#include "kest/driver/CommandTable.h"
#include "kest/util/SchemaUtil.h"
#include "platform/lonstack/channel/LtNetworkDescription.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace kest;
using namespace kest::testing;

namespace {

// On the segment of LON1: a device in domain 11 that names the channel of handle 1, one that
// has no domain yet and another in domain 11; on "tp2" behind nothing, a device no query
// reaches.
constexpr const char* kScanNet = R"({
    "segments": {"tp1": {}, "tp2": {}},
    "interfaces": {"LON1": {"segment": "tp1", "xcvrId": 4}},
    "nodes": [
        {"name": "d1", "neuronId": "0A0000000001", "programId": "9000010203040501", "attach": {"segment": "tp1"},
         "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 5}], "channelId": 1},
        {"name": "d2", "neuronId": "0A0000000002", "programId": "9000010203040502", "attach": {"segment": "tp1"},
         "state": 2},
        {"name": "d3", "neuronId": "0A0000000003", "programId": "9000010203040503", "attach": {"segment": "tp1"},
         "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 7}]},
        {"name": "far", "neuronId": "0A0000000009", "programId": "9000010203040509", "attach": {"segment": "tp2"},
         "state": 2}
    ]
})";

// A router with its far side on "tp2", a device behind it, and one device beside it.
constexpr const char* kRouterNet = R"({
    "segments": {"tp1": {}, "tp2": {}},
    "interfaces": {"LON1": {"segment": "tp1", "xcvrId": 4}},
    "nodes": [
        {"name": "rtr1", "neuronId": "0A0000000010", "programId": "8000010101010401", "attach": {"segment": "tp1"},
         "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 9}],
         "router": {"type": 3, "far": {"neuronId": "0A0000000011", "programId": "8000010101010402",
                                       "attach": {"segment": "tp2"}}}},
        {"name": "d1", "neuronId": "0A0000000001", "programId": "9000010203040501", "attach": {"segment": "tp1"},
         "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 5}]}
    ]
})";

// The segment of the IP-70 interface 10.0.0.2, with one device.
constexpr const char* kIp70Net = R"({
    "segments": {"tp1": {}, "ip70:10.0.0.2": {}},
    "interfaces": {"LON1": {"segment": "tp1", "xcvrId": 4}},
    "nodes": [
        {"name": "d9", "neuronId": "0A0000000009", "programId": "9000010203040509",
         "attach": {"segment": "ip70:10.0.0.2"}, "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 9}]}
    ]
})";

const std::string kNiAddress = R"("address":{"domain":[{"domainId":"11","domainLength":1,"subnet":1,"nodeId":126}]})";

class LonScan : public LonSimFixture {
protected:
    void SetUp() override
    {
        LonSimFixture::SetUp();
        // The driver's timers fire when a test says so (fire()), never from the timer
        // service while a drain takes the queue: a 1 ms step between the two domains would
        // otherwise run inside the firing before it whenever that drain takes a millisecond.
        base::TimerService::getInstance()->stop();
        holdLowLevelTask();
        startNetwork(network());
        driver->setInterfaceMode(driver::Driver::DIM_Corvex);
        host("PUT", "/~/cmd/1/service/driverInited", R"({"processingState":"request"})");
        putIface(4, "LON1");
        host("PUT", "/~/20", docText(kLonChannelType, 20, R"("handle":1,"link":{"iface":"/~/4"})"));
        drain();
    }
    void TearDown() override
    {
        LonSimFixture::TearDown();
        base::TimerService::getInstance()->init();
    }
    virtual const char* network() const { return kScanNet; }
    // The network interface, started on LON1: the driver's own host node on the bus.
    void putNi(const std::vector<std::string>& flags = {"", "true", "true"})
    {
        host("PUT", "/~/60", lonNiDoc(60, R"("uniqueId":"01 00 00 00 00 01",)" + kNiAddress, flags));
        drain();
        // Started here rather than by its start timer a second after its creation.
        networkInterface()->getStartTimer().stop();
        networkInterface()->setStartPending(false);
        networkInterface()->start();
        drain();
        router.clear();
        dropRequests();
    }
    lon_driver::DriverDevice* networkInterface() { return dynamic_cast<lon_driver::DriverDevice*>(driver->getDevice(60)); }
    lon_driver::DriverChannel* channel() { return dynamic_cast<lon_driver::DriverChannel*>(driver->getChannel("20")); }
    lon_driver::LonScanner* scanner()
    {
        return dynamic_cast<lon_driver::LonScanner*>(networkInterface()->getFbByName("scanner"));
    }
    HostNI* node() { return dynamic_cast<HostNI*>(networkInterface()->getInternalApp()); }
    std::string value(const std::string& dp)
    {
        const json::Value* v = scanner()->getDpValueObj(dp);
        return v ? v->stringify(0) : "none";
    }
    // What the driver does on the host's "scan" (true or false), with the stack's clock moving.
    void scan(bool on)
    {
        withClockRunning([&] {
            host("PUT", "/~/60/fb/scanner/dp/scan/dat/value", on ? "true" : "false");
            drain();
        });
    }
    // One firing of the scan timer, as the timer service delivers it.
    void fire()
    {
        withClockRunning([&] {
            channel()->onTimer(channel()->getScanTimer());
            drain();
        });
    }
    // One cycle: its two domains are asked at two firings.
    void cycle()
    {
        fire();
        while (channel()->getScanTimer().getRunning() &&
               channel()->getScanTimer().getMillis() == lon_driver::DriverChannel::betweenDomainsMs)
            fire();
    }
    // Cycles until the scan ends; how many ran.
    int cycles()
    {
        int count = 0;
        while (scanner()->isScanning(lon_driver::LonDriver::str_fbScanner) && count < 20) {
            cycle();
            ++count;
        }
        return count;
    }
    std::string firstReceived(const std::string& node, int code)
    {
        const auto records = received(node, code);
        return records.empty() ? "none" : records.front().service + " " + records.front().data;
    }
    // The last message the node took: the repeats of a broadcast it took before, which go
    // on arriving for seconds of the clock, are not new ones.
    std::string lastReceived(const std::string& node, int code)
    {
        return lastTaken(received(node, code));
    }
    bool waitLastReceived(const std::string& node, int code, const std::string& text)
    {
        return net.log().waitFor(
            [&](const std::vector<lonstack::sim::CallRecord>& records) {
                std::vector<lonstack::sim::CallRecord> mine;
                for (const auto& r : records)
                    if (r.node == node && r.direction == "rx" && r.event == lonstack::sim::CallRecord::MESSAGE &&
                        r.code == code)
                        mine.push_back(r);
                return lastTaken(mine) == text;
            },
            5000);
    }
    static std::string lastTaken(std::vector<lonstack::sim::CallRecord> records)
    {
        records.erase(std::remove_if(records.begin(), records.end(),
                                     [](const lonstack::sim::CallRecord& r) { return r.duplicate; }),
                      records.end());
        return records.empty() ? "none" : records.back().service + " " + records.back().data;
    }
    // Runs the call while the clock moves in steps of stepMs, each once the host node has
    // done what it was given: a node held up under load does not see the clock run ahead
    // of it, so the times it sends at keep their spacing.
    void withClockInStep(const std::function<void()>& call, uint64_t stepMs = 16)
    {
        HostNI* host = node();
        ASSERT_NE(nullptr, host);
        std::atomic<bool> done{false};
        std::thread ticker([&] {
            for (uint64_t moved = 0; !done.load() && moved < 600000; moved += stepMs) {
                lonstack_test::passedThrough([host](std::function<void()> f) { return host->runAfterPending(f); });
                clock.clock().advance(stepMs);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        call();
        done = true;
        ticker.join();
    }
    // The clock's time of every respond-to-query frame the host node sends, by transaction
    // id, from now on; taken as the node sends it.
    void watchRespondToQuery()
    {
        node()->setTrafficObserver([this](const lonstack::LtTrafficEvent& e) {
            if (e.kind != lonstack::LtTrafficEvent::TRANSMITTED || e.pdu != lonstack::LtTrafficEvent::MESSAGE ||
                e.code != 0x62)
                return;
            std::lock_guard<std::mutex> lock(_sendsMutex);
            _sends[e.tid].push_back(clock.clock().monotonicMs());
        });
    }
    std::map<int, std::vector<uint64_t>> respondToQuerySends()
    {
        std::lock_guard<std::mutex> lock(_sendsMutex);
        return _sends;
    }
    const json::Value& found(const std::string& neuronId)
    {
        static json::Value none;
        _found = scanner()->getDpValueObj("found") ? *scanner()->getDpValueObj("found") : none;
        return _found[neuronId]["meta"];
    }

    json::Value _found;
    std::mutex _sendsMutex;
    std::map<int, std::vector<uint64_t>> _sends;
};

class LonRouterScan : public LonScan {
protected:
    const char* network() const override { return kRouterNet; }
};

class LonIp70Scan : public LonScan {
protected:
    const char* network() const override { return kIp70Net; }
};

TEST_F(LonScan, TheNetworkInterfaceRunsItsHostNodeOnItsInterface)
{
    putNi();
    HostNI* started = node();
    ASSERT_NE(nullptr, started);
    EXPECT_EQ(lonstack::LT_NO_ERROR, started->getRegistrationResult());
    EXPECT_EQ("01 00 00 00 00 01", lon_driver::NeuronId(started->getOwnUniqueId()).toString());
    EXPECT_EQ(lonstack::LtStatus::STATE_CONFIGURED, started->getModeAndState() & 0x0F) << "configured and online";
    lonstack::LtDomainConfiguration domain(0);
    ASSERT_EQ(lonstack::LT_NO_ERROR, started->getDomainConfiguration(0, domain));
    EXPECT_EQ(126, domain.getNode()) << "the interface's own domain entry";
    {
        CMutexLock guard;
        EXPECT_EQ(started, HostNI::getHostNI(guard));
    }
    EXPECT_EQ("LON1", networkInterface()->getStartedInterface());
    EXPECT_TRUE(networkInterface()->getOnline());
    // Stopped: the node goes before its channel.
    networkInterface()->stop();
    EXPECT_EQ(nullptr, node());
    CMutexLock guard;
    EXPECT_EQ(nullptr, HostNI::getHostNI(guard));
    EXPECT_TRUE(driver->getLtChannels().empty());
}

TEST_F(LonScan, StoppingTheInterfaceWakesACallerWaitingForAnAnswer)
{
    putNi();
    setFault("d1", R"({"code": "0x51", "do": "silence"})");
    // The stack's clock stands: only the stop can end the wait.
    std::atomic<int> answer{-1};
    std::thread caller([&] {
        const lonstack::LtUniqueId d1 = lon_driver::NeuronId("0A0000000001").toLtUniqueId();
        lonstack::LtStatus status;
        answer = callHostNi([&](HostNI& n) { return n.queryStatus(&d1, 512, 3, status, false); }) ? 1 : 0;
    });
    ASSERT_TRUE(waitReceived("d1", 0x51));
    networkInterface()->stop();
    caller.join();
    EXPECT_EQ(0, answer.load());
    EXPECT_EQ(nullptr, node());
}

TEST_F(LonScan, TheInterfaceGoesOnTheBusByItsStartTimerWithAnIdentityOfItsOwn)
{
    // Without handle and Neuron ID; started as its start timer does it.
    host("PUT", "/~/60", lonNiDoc(60, kNiAddress));
    drain();
    lon_driver::DriverDevice* ni60 = networkInterface();
    EXPECT_TRUE(ni60->getStartTimer().getRunning());
    EXPECT_EQ(1000, ni60->getStartTimer().getMillis());
    EXPECT_TRUE(ni60->isStartPending());
    EXPECT_EQ(nullptr, node());
    ni60->getStartTimer().stop();
    ni60->onTimer(ni60->getStartTimer());
    ASSERT_NE(nullptr, node());
    EXPECT_EQ(1, ni60->getHandle()) << "the first device number";
    EXPECT_TRUE(ni60->getUniqueId().isValid());
    EXPECT_EQ(ni60->getUniqueId(), lon_driver::NeuronId(node()->getOwnUniqueId()));
    EXPECT_FALSE(util::SchemaUtil::isStatus(ni60->getMeta()->getStatus(), "disabled", true));
}

TEST_F(LonScan, AnInterfaceThatCannotStartTriesAgain)
{
    ASSERT_TRUE(lonstack::LtNetworkDescription::setStartError("LON1", 7));
    putNi();
    EXPECT_EQ(nullptr, node());
    EXPECT_TRUE(networkInterface()->getStartTimer().getRunning());
    EXPECT_EQ(5000, networkInterface()->getStartTimer().getMillis());
    EXPECT_FALSE(networkInterface()->getOnline());
}

TEST_F(LonScan, AnIndexAnotherNodeHoldsIsAConflictAndNotTriedAgain)
{
    startNi();
    putNi();
    EXPECT_EQ(nullptr, node());
    EXPECT_TRUE(util::SchemaUtil::isStatus(networkInterface()->getMeta()->getStatus(), "portConflict", true));
    EXPECT_FALSE(networkInterface()->getStartTimer().getRunning());
    EXPECT_FALSE(networkInterface()->getOnline());
    CMutexLock guard;
    EXPECT_EQ(ni.get(), HostNI::getHostNI(guard)) << "the other node stays";
}

TEST_F(LonScan, ADisabledInterfaceRunsAndShowsItIsDisabled)
{
    host("PUT", "/~/60", lonNiDoc(60, R"("uniqueId":"01 00 00 00 00 01",)" + kNiAddress));
    drain();
    // Created after the driver's start it would be enabled again: it is disabled later.
    dynamic_cast<schema::Device::Meta*>(networkInterface()->getMetaChangeable())->setEnabled(false);
    networkInterface()->getStartTimer().stop();
    networkInterface()->start();
    ASSERT_NE(nullptr, node());
    EXPECT_TRUE(util::SchemaUtil::isStatus(networkInterface()->getMeta()->getStatus(), "disabled", true));
    EXPECT_TRUE(networkInterface()->getOnline());
}

TEST_F(LonScan, AScanAskedForAtCreationRunsOnceTheInterfaceIsOnTheBus)
{
    std::string doc = lonNiDoc(60, R"("uniqueId":"01 00 00 00 00 01",)" + kNiAddress);
    const std::string off = R"("scan":{"cfg":{"type":"/~/type/dpCfg","valueType":"boolean"},"dat":{"value":false}})";
    const size_t at = doc.find(off);
    ASSERT_NE(std::string::npos, at);
    doc.replace(at, off.size(), R"("scan":{"cfg":{"type":"/~/type/dpCfg","valueType":"boolean"},"dat":{"value":true}})");
    host("PUT", "/~/60", doc);
    drain();
    EXPECT_FALSE(channel()->getScanTimer().getRunning()) << "no interface on the bus yet";
    networkInterface()->getStartTimer().stop();
    withClockRunning([this] {
        networkInterface()->start();
        drain();
    });
    EXPECT_TRUE(channel()->getScanTimer().getRunning());
    EXPECT_EQ(5000, channel()->getScanTimer().getMillis());
    cycles();
    EXPECT_TRUE(found("0A 00 00 00 00 02").isObject()) << value("found");
    // Once only: a restart of the interface starts nothing.
    networkInterface()->stop();
    networkInterface()->start();
    EXPECT_FALSE(channel()->getScanTimer().getRunning());
}

TEST_F(LonScan, AHostStartedScanProposesEachDeviceOnce)
{
    putNi();
    watchRespondToQuery();
    LogCapture log(base::Logger::INFO);
    withClockInStep([this] {
        host("PUT", "/~/60/fb/scanner/dp/scan/dat/value", "true");
        drain();
    });
    // Every device is to answer, in the zero-length domain and in the own one; the second
    // broadcast follows the first one's repeats.
    withClockInStep([this] { ASSERT_TRUE(waitReceived("d1", 0x62)); });
    lonstack::LtDomainConfiguration second(1);
    ASSERT_EQ(lonstack::LT_NO_ERROR, node()->getDomainConfiguration(1, second));
    EXPECT_TRUE(second.getDomain().isZeroLength());
    EXPECT_EQ("unackdRpt 01", firstReceived("d2", 0x62));
    EXPECT_EQ("unackdRpt 01", firstReceived("d1", 0x62));
    // A broadcast goes out six times, one per 512 ms timer; the configured device takes the
    // own domain's only, the unconfigured one both. The devices take a frame on threads of
    // their own, in no set order, and under load many clock steps late: the spacing is
    // measured where the host node sends, the clock's steps allowing for a step or two.
    withClockInStep([this] {
        ASSERT_TRUE(waitReceived("d2", 0x62, 12));
        ASSERT_TRUE(waitReceived("d1", 0x62, 6));
    });
    const auto copies = received("d1", 0x62);
    ASSERT_EQ(6u, copies.size());
    for (size_t i = 1; i < copies.size(); ++i) EXPECT_EQ(copies[0].tid, copies[i].tid) << "repeats of one message";
    const std::map<int, std::vector<uint64_t>> sends = respondToQuerySends();
    ASSERT_EQ(2u, sends.size()) << "one broadcast per domain";
    for (const auto& broadcast : sends) {
        SCOPED_TRACE("tid " + std::to_string(broadcast.first));
        const std::vector<uint64_t>& at = broadcast.second;
        ASSERT_EQ(6u, at.size());
        for (size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], 512u - 192u);
        EXPECT_GE(at.back() - at.front(), 5 * 512u - 192u);
    }
    EXPECT_TRUE(received("d1", 0x61).empty()) << "no query before the first cycle";
    EXPECT_TRUE(channel()->getScanTimer().getRunning());
    EXPECT_EQ(5000, channel()->getScanTimer().getMillis());

    // A cycle asks the zero-length domain, lets the driver take its queue, then asks the
    // own domain.
    fire();
    EXPECT_FALSE(received("d2", 0x61).empty());
    EXPECT_TRUE(received("d1", 0x61).empty());
    EXPECT_EQ(lon_driver::DriverChannel::betweenDomainsMs, channel()->getScanTimer().getMillis());
    fire();
    EXPECT_FALSE(received("d1", 0x61).empty());
    EXPECT_EQ(200, channel()->getScanTimer().getMillis()) << "the next cycles follow quickly";
    const int more = cycles();
    EXPECT_EQ(3, channel()->getFailedQueries()) << "three empty cycles end it";
    EXPECT_GE(more, 3);

    // Each proposed with what it answered, then told to stop answering.
    const struct {
        const char* id;
        const char* node;
        const char* domainId;
        int subnet;
        int nodeId;
    } devices[] = {
        {"0A 00 00 00 00 01", "d1", "11", 1, 5},
        {"0A 00 00 00 00 02", "d2", "", 0, 0},
        {"0A 00 00 00 00 03", "d3", "11", 1, 7},
    };
    std::vector<int> ids;
    for (const auto& d : devices) {
        SCOPED_TRACE(d.id);
        const json::Value& meta = found(d.id);
        ASSERT_TRUE(meta.isObject()) << value("found");
        EXPECT_EQ(d.id, meta["label"].asString());
        EXPECT_EQ(d.id, meta["uniqueId"].asString());
        EXPECT_EQ(std::string("900001020304050") + d.id[16], meta["programId"].asString());
        EXPECT_TRUE(meta["hardwareType"].isString());
        EXPECT_TRUE(meta["hardwareSubType"].isString());
        const json::Value& entry = meta["address"]["domain"]["0"];
        EXPECT_EQ(d.domainId, entry["domainId"].asString());
        EXPECT_EQ(d.subnet, entry["subnet"].asInt32());
        EXPECT_EQ(d.nodeId, entry["nodeId"].asInt32());
        ids.push_back(meta["id"].asInt32());
        EXPECT_EQ("ackd 00", lastReceived(d.node, 0x62));
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ((std::vector<int>{-4, -3, -2}), ids);
    EXPECT_EQ(1, found("0A 00 00 00 00 01")["address"]["channelId"].asInt32());
    EXPECT_EQ("/~/20", found("0A 00 00 00 00 01")["link"]["channel"].asString()) << "by the channel's handle";
    EXPECT_TRUE(received("far", 0x61).empty());
    const std::string logged = log.text();
    EXPECT_NE(std::string::npos, logged.find("scan started in Domain: 11 and zero length domain\n"));
    EXPECT_NE(std::string::npos, logged.find("add device: Nid: 0A 00 00 00 00 02, Pid: 9000010203040502\n"));

    // The end: the zero-length domain goes, the progress says done.
    EXPECT_EQ("false", value("scan"));
    EXPECT_FALSE(node()->getDomainConfiguration(1, second) == lonstack::LT_NO_ERROR &&
                 second.getDomain().inUse());
    const json::Value progress = parse(value("progress"));
    EXPECT_EQ("done", progress["status"].asString()) << value("progress");
    EXPECT_EQ(100, progress["asPercentage"].asInt32());
}

TEST_F(LonScan, DevicesTheDriverHoldsAreCheckedAndToldNotToAnswer)
{
    putNi();
    lon_driver::DriverDevice* d3 = putDevice(63, lonAddress("0A 00 00 00 00 03"), "");
    ASSERT_NE(nullptr, d3);
    scan(true);
    // The driver does not wait for the message's acknowledgement.
    withClockRunning([this] { ASSERT_TRUE(waitLastReceived("d3", 0x62, "ackd 00")); });
    EXPECT_EQ("ackd 00", lastReceived("d3", 0x62)) << "respond-to-query off before the first cycle";
    withClockRunning([this] { ASSERT_TRUE(waitReceived("d1", 0x62)); });
    // Its domain was read and taken over.
    EXPECT_EQ(7, d3->getNodeId(0));
    EXPECT_EQ("11", d3->getDomainId(0).toString());
    cycles();
    EXPECT_TRUE(found("0A 00 00 00 00 03").isNull()) << value("found");
    EXPECT_TRUE(found("0A 00 00 00 00 01").isObject());
    EXPECT_TRUE(found("0A 00 00 00 00 02").isObject());
    EXPECT_TRUE(received("d3", 0x61).size() > 0 && lastReceived("d3", 0x62) == "ackd 00") << "never answered a query";
}

TEST_F(LonScan, StoppingTheScanResetsTheZeroLengthDomainAndAsksForProgramIds)
{
    putNi();
    lon_driver::DriverDevice* field = putDevice(63, lonAddress("0A 00 00 00 00 03") + R"(,"label":"valve")", "");
    lon_driver::DriverDevice* off = putDevice(64, lonAddress("0A 00 00 00 00 07"), "");
    // Created after the start it would be enabled again; disabled later, it stays so.
    dynamic_cast<schema::Device::Meta*>(off->getMetaChangeable())->setEnabled(false);
    scan(true);
    cycle();
    LogCapture log(base::Logger::INFO);
    scan(false);
    lonstack::LtDomainConfiguration second(1);
    ASSERT_EQ(lonstack::LT_NO_ERROR, node()->getDomainConfiguration(1, second));
    EXPECT_FALSE(second.getDomain().inUse());
    EXPECT_EQ("done", parse(value("progress"))["status"].asString());
    EXPECT_EQ(100, parse(value("progress"))["asPercentage"].asInt32());
    // A timer event after the stop ends the cycles without a word.
    const size_t queries = received("d1", 0x61).size();
    cycle();
    EXPECT_EQ(queries, received("d1", 0x61).size());
    // Without the management service, the enabled devices but the interface fetch their
    // program ids.
    const std::string logged = log.text();
    EXPECT_NE(std::string::npos, logged.find("Set fetchProgramIdcoomand on device valve type: " + kLonFieldType));
    driver::CmdTableWrapper fieldCommands(&field->getCommandTable());
    EXPECT_TRUE(fieldCommands[lon_driver::DriverDevice::cmdFetchProgramId].isRequest());
    EXPECT_FALSE(driver::CmdTableWrapper(&off->getCommandTable()).hasCommand(lon_driver::DriverDevice::cmdFetchProgramId));
    EXPECT_FALSE(driver::CmdTableWrapper(&networkInterface()->getCommandTable())
                     .hasCommand(lon_driver::DriverDevice::cmdFetchProgramId));
}

TEST_F(LonScan, WithTheManagementServiceNoProgramIdIsAskedFor)
{
    putNi();
    lon_driver::DriverDevice* field = putDevice(63, lonAddress("0A 00 00 00 00 03"), "");
    driver->SetManagementService(true);
    driver->requestFetchProgramId();
    EXPECT_FALSE(driver::CmdTableWrapper(&field->getCommandTable()).hasCommand(lon_driver::DriverDevice::cmdFetchProgramId));
}

TEST_F(LonScan, OnlyTheDomainsTheFlagsNameAreQueried)
{
    // Only the own domain, and there only the unconfigured devices.
    putNi({"true", "false", "true"});
    scan(true);
    cycles();
    EXPECT_EQ("request 02", lastReceived("d1", 0x61));
    lonstack::LtDomainConfiguration second(1);
    node()->getDomainConfiguration(1, second);
    EXPECT_FALSE(second.getDomain().inUse()) << "no zero-length domain";
    EXPECT_TRUE(found("0A 00 00 00 00 02").isObject()) << value("found");
    EXPECT_TRUE(found("0A 00 00 00 00 01").isNull()) << value("found");
    EXPECT_TRUE(found("0A 00 00 00 00 03").isNull()) << value("found");
}

TEST_F(LonScan, WithoutHostNodeOrWithAnotherScannerTheScanFails)
{
    // The interface does not start: no host node.
    host("PUT", "/~/60", lonNiDoc(60, R"("uniqueId":"01 00 00 00 00 01",)" + kNiAddress));
    drain();
    scan(true);
    EXPECT_EQ("true", value("error"));
    EXPECT_FALSE(channel()->getScanTimer().getRunning());
    // A scanner the channel does not know.
    driver::app::ScannerApp other;
    channel()->onScanDevicesStart(other);
    drain();
    EXPECT_FALSE(channel()->getScanTimer().getRunning());
}

TEST_F(LonIp70Scan, AnInterfaceOnAnIp70ChannelRunsOnItsSegmentAndFindsItsDevices)
{
    host("PUT", "/~/5", docText("/~/type/niface", 5, "", R"("inet":{"address":"10.0.0.2"})"));
    host("PUT", "/~/21",
         docText("/~/type/channel/LON/IP-70", 21, R"("hardwareType":"Ethernet","link":{"niface":"/~/5"})"));
    host("PUT", "/~/61",
         docText("/~/type/dev/LON/NI/local.json", 61,
                 R"("interface":"lon","uniqueId":"01 00 00 00 00 01","link":{"channel":"/~/21"},)" + kNiAddress,
                 "\"fb\":{" + lonScannerFb({"", "false", "true"}) + "}"));
    drain();
    auto* ni61 = dynamic_cast<lon_driver::DriverDevice*>(driver->getDevice(61));
    ASSERT_NE(nullptr, ni61);
    ni61->getStartTimer().stop();
    const int32_t stops = ni61->getRecordedCalls().stops;
    ni61->start();
    EXPECT_EQ(stops, ni61->getRecordedCalls().stops) << "an IP-70 interface is not stopped first";
    EXPECT_EQ("10.0.0.2", ni61->getStartedInterface());
    ASSERT_NE(nullptr, ni61->getInternalApp());
    EXPECT_TRUE(driver->getLtChannels().empty()) << "the channel is the interface's own";
    const lonstack::LtUniqueId d9 = lon_driver::NeuronId("0A0000000009").toLtUniqueId();
    lonstack::LtStatus status;
    CMutexLock guard;
    HostNI* started = HostNI::getHostNI(guard);
    ASSERT_NE(nullptr, started);
    EXPECT_TRUE(started->queryStatus(&d9, 512, 3, status, false));
    EXPECT_EQ(lonstack::LtStatus::STATE_CONFIGURED, status.getNodeState() & 7);
}

TEST_F(LonRouterScan, ARouterIsProposedWithItsFarSideReadThroughItsNearSide)
{
    putNi();
    LogCapture log(base::Logger::INFO);
    scan(true);
    cycles();
    const json::Value near = found("0A 00 00 00 00 10");
    const json::Value far = found("0A 00 00 00 00 11");
    ASSERT_TRUE(near.isObject()) << value("found");
    ASSERT_TRUE(far.isObject()) << value("found");
    EXPECT_EQ("Near", near["address"]["routerSide"].asString());
    EXPECT_EQ("Far", far["address"]["routerSide"].asString());
    EXPECT_EQ("0A 00 00 00 00 10", far["label"].asString()) << "the near side's label";
    EXPECT_EQ("8000010101010402", far["programId"].asString());
    EXPECT_EQ("/~/" + std::to_string(near["id"].asInt32()), far["link"]["router"].asString());
    EXPECT_EQ("/~/" + std::to_string(far["id"].asInt32()), near["link"]["router"].asString());
    EXPECT_EQ(-1, far["address"]["channelId"].asInt32()) << "the same channel id as the near side";
    EXPECT_FALSE(received("rtr1", 0x7E).empty()) << "the far side is read through the near side";
    EXPECT_NE(std::string::npos, log.text().find("add device: Nid: 0A 00 00 00 00 11, Pid: 8000010101010402\n"));
}

TEST_F(LonRouterScan, WithoutTheInterfacesScannerNoFarSideIsRead)
{
    lon_driver::DriverDevice found;
    found.setDriver(driver.get());
    driver->createDevice(lon_driver::NeuronId("0A0000000010"), base::ProgId("8000010101010401"), found,
                         lon_driver::NeuronId("0A0000000010"));
    ASSERT_TRUE(found.isRouter());
    driver->addRouterFarSide(found);
    EXPECT_EQ(-1, static_cast<int>(found.lon_driver::DriverDeviceProperties::getRouterSide()));
    EXPECT_TRUE(received("rtr1", 0x7E).empty());
}

TEST_F(LonRouterScan, ARouterWithAPartnerGivesOneProposal)
{
    putNi();
    putDevice(70, lonAddress("0A 00 00 00 00 10") + R"(,"programId":"8000010101010401","link":{"channel":"/~/20","router":"/~/71"})",
              "", "/~/type/dev/LON/RouterLt");
    putDevice(71, lonAddress("0A 00 00 00 00 11") + R"(,"programId":"8000010101010401","address":{"routerSide":"Far"},"link":{"channel":"/~/20","router":"/~/70"})",
              "", "/~/type/dev/LON/RouterLt");
    scan(true);
    cycles();
    EXPECT_TRUE(found("0A 00 00 00 00 11").isNull()) << value("found");
    EXPECT_TRUE(found("0A 00 00 00 00 10").isNull()) << "the driver holds it";
}

} // namespace
