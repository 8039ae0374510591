// A LON device's state commands as the host sets them: which one a command tick runs, the
// queries carried out at once over the virtual network, and commissioning through the
// driver's own commissioning task, with the stack's clock moved by the test.

#include "OXA_driver/LonBusTestSupport.h"
#include "OXA_driver/LonDriverTestSupport.h"
#include "OXA_driver/LonScanTestSupport.h"

#include "OXA_driver/DeviceApplicationDownloadMessage.h"
#include "OXA_driver/DeviceApplicationStateMessage.h"
#include "OXA_driver/DeviceCommissionMessage.h"
#include "OXA_driver/DeviceCommissionTask.h"
#include "OXA_driver/DeviceQueryBindingMessage.h"
#include "OXA_driver/RouterCommissionMessage.h"
#include "kest/JsonTestText.h"
#include "kest/LogCapture.h"
#include "kest/base/TimerService.h"
#include "kest/driver/Command.h"
#include "kest/driver/CommandTable.h"
#include "platform/lonstack/values/LtAddressConfiguration.h"
#include "platform/lonstack/values/LtDomainConfiguration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace kest;
using namespace kest::testing;
using lon_driver::DriverDevice;
using schema::fragment::Cmd;

namespace {

// dev1 answers in domain 11 (its second entry) until it is commissioned there; a router
// pair; nobody answers for 0A00000000EE.
constexpr const char* kNet = R"({
    "segments": {"tp1": {}, "tp2": {}},
    "interfaces": {"LON1": {"segment": "tp1", "xcvrId": 4}},
    "nodes": [
        {"name": "dev1", "neuronId": "0A0000000021", "programId": "9000010203040506", "attach": {"segment": "tp1"},
         "state": 4, "addressTable": 4, "aliases": 3,
         "domains": [{"id": "22", "subnet": 9, "node": 9}, {"id": "11", "subnet": 1, "node": 41}],
         "nvs": [{"index": 0, "name": "nviA", "dir": "in", "len": 2, "value": "0000", "selector": "3FFF"},
                 {"index": 1, "name": "nvoB", "dir": "out", "len": 2, "value": "0000", "selector": "0011"}]},
        {"name": "dev2", "neuronId": "0A0000000022", "programId": "9000010203040507", "attach": {"segment": "tp1"},
         "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 42}]},
        {"name": "rtr1", "neuronId": "0A0000000010", "programId": "8000010101010401", "attach": {"segment": "tp1"},
         "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 9}],
         "router": {"type": 3, "far": {"neuronId": "0A0000000011", "programId": "8000010101010401",
                                       "attach": {"segment": "tp2"}}}}
    ]
})";

// Domain 11, subnet 1, node 41 is dev1's second domain entry in kNet, not its first (22, 9/9). A
// test that later finds 9/9 in the driver therefore knows it was read from the device.
const std::string kDev1Meta = R"("uniqueId":"0A0000000021","programId":"9000010203040506",)"
                              R"("address":{"domain":[{"domainId":"11","domainLength":1,"subnet":1,"nodeId":41}]})";
// Compared with the whole text that result() returns, so the key, spacing and quotes must match
// the driver's error object exactly.
const std::string kNotStandalone = R"({"error":"ManagementService is not set to standalone"})";

// Ticks come from the test, not from the devices' retry timers; the host sets commands.
class CommandTicks : public LonSimFixture {
protected:
    void SetUp() override
    {
        LonSimFixture::SetUp();
        // Stopped only after the base has set up, so from here on a device's retry logic runs when
        // a test calls tick() and at no other time. Without this a background tick could take a
        // requested command first and the state checks would depend on timing.
        base::TimerService::getInstance()->stop();
    }
    void TearDown() override
    {
        LonSimFixture::TearDown();
        // The timer service is one shared instance for the whole process, so it is started again
        // for the tests that follow, and only once the fixture is down.
        base::TimerService::getInstance()->init();
    }
    // The host sets the command to request with the arguments ({"name":"text",...}).
    void request(int id, const std::string& name, const std::string& args = "")
    {
        // The arguments are pasted in as raw JSON and must be a complete object. request(30,
        // "commission", {"desired":"commission"}) puts
        // {"processingState":"request","arg":{"desired":"commission"}} to
        // /~/cmd/30/state/commission; with empty arguments the "arg" key is left out altogether.
        host("PUT", "/~/cmd/" + std::to_string(id) + "/state/" + name,
             R"({"processingState":"request")" + (args.empty() ? "" : R"(,"arg":)" + args) + "}");
        // The host's message is handled before returning, so the command is in the device's table
        // when tick() looks. Some commands react already here: waitForServicePin is pending or
        // failed without any tick.
        drain();
    }
    // One command-retry tick of the device, with the stack's clock running.
    void tick(DriverDevice& target)
    {
        // The clock has to move during the tick because queries are carried out inside it: one to
        // a node that does not answer can end with an error only when its waiting time passes. The
        // drain inside the same block handles what the tick has queued.
        withClockRunning([&] {
            driver::CmdTableWrapper commands(&target.getCommandTable());
            target.onCommandTimer(commands);
            drain();
        }, 8);
    }
};

class LonDeviceCommands : public CommandTicks {
protected:
    void SetUp() override
    {
        CommandTicks::SetUp();
        startHeldWithNi(kNet);
        // The document for device 60 carries the id that the held interface itself reports rather
        // than a fixed one, so the host's view and the running interface agree.
        const std::string own = lon_driver::NeuronId(ni->getOwnUniqueId()).toString();
        host("PUT", "/~/60",
             lonNiDoc(60, R"("uniqueId":")" + own + R"(","programId":"9000010203040599)" +
                              R"(","address":{"domain":[{"domainId":"11","domainLength":1,"subnet":1,"nodeId":126}]})"));
        drain();
        dropScheduledStarts();
        // Switched on after device 60 exists, as the driver's own manager is the normal case for
        // these tests; those about another manager switch it off again themselves.
        driver->SetManagementService(true);
        // Setting up and switching the service produce messages and requests of their own. They
        // are thrown away last, so a test that counts what was sent starts from zero.
        router.clear();
        dropRequests();
    }
    // Gives null when there is no such device or it is of another class. Tests use the result for
    // 60 unchecked, since SetUp has put that one.
    DriverDevice* device(int id) { return dynamic_cast<DriverDevice*>(driver->getDevice(id)); }
    DriverDevice* putDev1() { return putDevice(30, kDev1Meta, ""); }
    // rtr1's sides as /~/42 (near, with more address keys) and /~/43 (far), linked.
    std::pair<DriverDevice*, DriverDevice*> putRouterPair(const std::string& moreNearAddress = "")
    {
        // The near side names /~/43 before that device exists; the link is complete once the far
        // side is put and names /~/42 in return. moreNearAddress is pasted behind
        // "routerSide":"Near", so it must begin with a comma, as in ,"routerMode":"Configured".
        DriverDevice* nearSide =
            putDevice(42, R"("uniqueId":"0A0000000010",)" + kLonRouterProgId + R"(,"address":{"routerSide":"Near")" +
                              moreNearAddress + R"(},"link":{"channel":"/~/20","router":"/~/43"})",
                      "", kLonRouterLtType);
        DriverDevice* farSide =
            putDevice(43, R"("uniqueId":"0A0000000011",)" + kLonRouterProgId +
                              R"(,"address":{"routerSide":"Far"},"link":{"channel":"/~/20","router":"/~/42"})",
                      "", kLonRouterLtType);
        return {nearSide, farSide};
    }
    // The text is the processing state, followed by a blank and the desired value where the
    // command has one: "request commission", "done online". Tests that care only for the state
    // compare a prefix, 7 characters for "pending" and 4 for "done".
    std::string state(DriverDevice& target, const std::string& name) { return commandState(target, name); }
    std::string result(DriverDevice& target, const std::string& name)
    {
        // A missing command, one without content and one without a result all read "none", so a
        // failed comparison prints text instead of the test running into a null pointer.
        const driver::Command* found = target.getCommandTable().getCommand(name);
        const json::Value* value = found && found->getCmd() ? found->getCmd()->getResult() : nullptr;
        return value ? value->stringify(0) : "none";
    }
    // The commissioning task stops taking messages: they wait in its queue for the test.
    void holdCommissionTask() { driver->getCommissionTask()->stop(); }
    template <class M>
    std::vector<std::unique_ptr<M>> takePosted()
    {
        // Empties the whole queue, not only the messages of type M: those of another type are
        // popped and destroyed on the way. A later call therefore sees only what was posted after
        // this one, which is why tests can expect a count of 1 in each round.
        std::vector<std::unique_ptr<M>> out;
        base::MessageQueue* queue = driver->getCommissionTask()->getMessageQueue();
        while (queue->getSize() > 0) {
            std::unique_ptr<base::Message> message(queue->pop());
            if (auto* posted = dynamic_cast<M*>(message.get())) {
                // The message now belongs to the typed pointer in the list. Without the release
                // both owners would delete it.
                message.release();
                out.emplace_back(posted);
            }
        }
        return out;
    }
    // The driver's loop runs until the command left pending, with the clock moving.
    std::string untilFinished(DriverDevice& target, const std::string& name)
    {
        withClockRunning([&] {
            // Waits for pending to end, whatever comes after it, so the caller must still check
            // for done. If the command stays pending beyond the limit, the returned text begins
            // with "pending" and the caller's comparison shows it. A command that is not pending
            // at the call ends the wait at once.
            pumpUntil([&] { return !target.isCommandInState(name, {Cmd::PS_Pending}); }, 10000);
        }, 8);
        return state(target, name);
    }
};

TEST_F(LonDeviceCommands, OneLongCommandRunsATickInItsOrderAndTheQueriesBesideIt)
{
    // Held so that the download stays pending after it is posted, which is what keeps the
    // commission and the reset waiting.
    holdCommissionTask();
    DriverDevice* dev1 = putDev1();
    ASSERT_NE(nullptr, dev1);
    request(30, "applicationDownload", R"({"applicationimage":"app.apb"})");
    request(30, "commission", R"({"desired":"commission"})");
    request(30, "reset");
    request(30, "queryStatus");
    LogCapture log(base::Logger::INFO);
    tick(*dev1);
    EXPECT_NE(std::string::npos,
              log.text().find("[DriverDevice::kest::lon_driver::DriverDevice::onCommandTimer]Start Application Download"));
    // The posted download occupies the place of the one long command, so commission and reset keep
    // the state the host gave them. They are neither failed nor dropped, and a later tick takes
    // them up.
    EXPECT_EQ("pending", state(*dev1, "applicationDownload"));
    EXPECT_EQ("request commission", state(*dev1, "commission"));
    EXPECT_EQ("request", state(*dev1, "reset"));
    EXPECT_EQ("done", state(*dev1, "queryStatus")) << "a query runs in the same tick";
    auto posted = takePosted<lon_driver::DeviceApplicationDownloadMessage>();
    ASSERT_EQ(1u, posted.size());
    // The name from the host is put behind the resource directory, here the fixture's temporary
    // folder; the file itself was never created.
    EXPECT_EQ(_temp.path() + "/app.apb", posted[0]->imagePath);
    EXPECT_EQ(lon_driver::NeuronId("0A0000000021"), posted[0]->neuronId);

    // The download finished: the commission is next, the reset still waits.
    driver::CmdTableWrapper(&dev1->getCommandTable())["applicationDownload"].setDone();
    // With the task held nothing would end the download, so the test has set it done by hand. That
    // frees the place for exactly one more long command, and the reset is passed over a second
    // time.
    tick(*dev1);
    EXPECT_EQ("pending commission", state(*dev1, "commission"));
    EXPECT_EQ("request", state(*dev1, "reset"));
    // The download message was removed by the earlier takePosted, so this counts only what the
    // second tick posted.
    EXPECT_EQ(1u, takePosted<lon_driver::DeviceCommissionMessage>().size());
}

TEST_F(LonDeviceCommands, WithoutTheManagementServiceTheLongCommandsFailButTheInterfaceManagesItself)
{
    DriverDevice* dev1 = putDev1();
    ASSERT_NE(nullptr, dev1);
    // Other than during a scan, where a long command keeps waiting, a missing management service
    // makes it fail in the tick with an error result.
    driver->SetManagementService(false);
    request(30, "reset");
    tick(*dev1);
    EXPECT_EQ("error", state(*dev1, "reset"));
    EXPECT_EQ(kNotStandalone, result(*dev1, "reset"));
    EXPECT_TRUE(dev1->hasStatus(DriverDevice::statusCommandFailed, true));
    EXPECT_EQ(0u, received("dev1", 0x6C).size()) << "no reset went out";

    // A download fails on every device, the interface's own commissioning still runs.
    DriverDevice* niDevice = device(60);
    request(60, "applicationDownload", R"({"applicationimage":"app.apb"})");
    tick(*niDevice);
    EXPECT_EQ(kNotStandalone, result(*niDevice, "applicationDownload"));
    // The failed download is taken out of the table so that the next tick decides on the
    // commission without it.
    driver::CmdTableWrapper(&niDevice->getCommandTable()).deleteCommand("applicationDownload");
    request(60, "commission", R"({"desired":"commission"})");
    tick(*niDevice);
    EXPECT_EQ("error commission", state(*niDevice, "commission")) << "the test's interface has no stack of its own";
    // This text comes from a later step than the management check. That it is not kNotStandalone
    // is the proof that the interface was let past the check.
    EXPECT_EQ(R"({"error":"cannot install domain on local LON Network Interface"})", result(*niDevice, "commission"));
    driver::CmdTableWrapper(&niDevice->getCommandTable()).deleteCommand("commission");
    request(60, "applicationState", R"({"desired":"online"})");
    tick(*niDevice);
    EXPECT_EQ("done online", state(*niDevice, "applicationState")) << "set inside the driver";

    // A device without Neuron ID cannot wait for a service pin either.
    DriverDevice* waiting = putDevice(35, "", "");
    ASSERT_NE(nullptr, waiting);
    // No tick follows: the command is examined while the host's request is drained, so the error
    // is there when request() returns.
    request(35, "waitForServicePin");
    EXPECT_EQ(kNotStandalone, result(*waiting, "waitForServicePin"));
}

TEST_F(LonDeviceCommands, ADecommissionClearsTheAddressBeforeItIsSent)
{
    holdCommissionTask();
    DriverDevice* dev1 = putDev1();
    ASSERT_NE(nullptr, dev1);
    request(30, "commission", R"({"desired":"decommission"})");
    tick(*dev1);
    EXPECT_EQ("pending decommission", state(*dev1, "commission"));
    // Started at -1 so that the zeros checked below must have been written by the call.
    int32_t subnet = -1;
    int32_t node = -1;
    dev1->getSubnetAndNode(0, subnet, node);
    // dev1 was put with subnet 1, node 41. Both are already 0 in the driver while the command is
    // still pending, and the message carries the same zeros, so the old address is gone before the
    // device has answered anything.
    EXPECT_EQ(0, subnet);
    EXPECT_EQ(0, node);
    auto posted = takePosted<lon_driver::DeviceCommissionMessage>();
    ASSERT_EQ(1u, posted.size());
    EXPECT_FALSE(posted[0]->commission);
    EXPECT_EQ(0, posted[0]->subnet);
    EXPECT_EQ(0, posted[0]->node);
}

TEST_F(LonDeviceCommands, AResetGoesOutAndTheDeviceIsAskedForItsStatus)
{
    DriverDevice* dev1 = putDev1();
    ASSERT_NE(nullptr, dev1);
    request(30, "reset");
    tick(*dev1);
    EXPECT_EQ("done", state(*dev1, "reset"));
    // The command being done does not show that the node has the message yet, so the test waits
    // for it to arrive before looking at its data.
    ASSERT_TRUE(waitReceived("dev1", 0x6C));
    EXPECT_EQ("0200", received("dev1", 0x6C).back().data) << "the node mode reset";
    EXPECT_TRUE(dev1->getOnline());
}

TEST_F(LonDeviceCommands, TheQueriesReportWhatTheDeviceAnswers)
{
    DriverDevice* dev1 = putDev1();
    // Three cases in one test: dev1 matches its node, this one has an id that no node in kNet
    // owns, and the next one has dev2's id but a program id ending in 0599 where the node holds
    // 0507.
    DriverDevice* silent = putDevice(31, R"("uniqueId":"0A00000000EE","programId":"9000010203040506")", "");
    DriverDevice* other = putDevice(32, R"("uniqueId":"0A0000000022","programId":"9000010203040599")", "");
    ASSERT_NE(nullptr, dev1);
    ASSERT_NE(nullptr, silent);
    ASSERT_NE(nullptr, other);
    // Both queries are requested for each device before its single tick, so the results below also
    // show that several queries run in one tick, unlike the long commands.
    for (int id : {30, 31, 32}) request(id, "queryStatus");
    for (int id : {30, 31, 32}) request(id, "fetchProgramId");
    request(30, "queryDomain");
    for (DriverDevice* d : {dev1, silent, other}) tick(*d);

    EXPECT_EQ("done", state(*dev1, "queryStatus"));
    EXPECT_TRUE(dev1->hasStatus(DriverDevice::statusConfigured, true));
    EXPECT_EQ("done", state(*dev1, "fetchProgramId"));
    EXPECT_EQ("done", state(*dev1, "queryDomain"));
    EXPECT_EQ("error", state(*silent, "queryStatus"));
    EXPECT_EQ(R"({"error":"Device does not respond!"})", result(*silent, "queryStatus"));
    EXPECT_FALSE(silent->getOnline());
    EXPECT_EQ(R"({"error":"Cannot communicate with device"})", result(*silent, "fetchProgramId"));
    EXPECT_EQ(R"({"error":"Program Id don't match"})", result(*other, "fetchProgramId"));
    // On a mismatch the device keeps the id the host gave and only the command fails; the node's
    // own 9000010203040507 is not taken over.
    EXPECT_EQ("9000010203040599", other->getProgId().toString()) << "the host's id stays";
}

TEST_F(LonDeviceCommands, ARouterTakesOnlyARoutersProgramIdAndAnotherManagerGetsTheTablesRead)
{
    holdCommissionTask();
    const std::string nearMeta = kLonRouterProgId + R"(,"address":{"routerSide":"Near"})";
    DriverDevice* rtr = putDevice(44, R"("uniqueId":"0A0000000010",)" + nearMeta, "", kLonRouterLtType);
    // Described as a router, but its id belongs to dev2, which answers with 9000010203040507. It
    // is the device that must fail the router check.
    DriverDevice* wrong = putDevice(45, R"("uniqueId":"0A0000000022",)" + nearMeta, "", kLonRouterLtType);
    DriverDevice* dev1 = putDev1();
    ASSERT_TRUE(rtr && wrong && dev1);
    // Changes what a fetched program id leads to: the driver also reads the device's own domain
    // entry and asks for its tables, as the checks on dev1 show.
    driver->SetManagementService(false);
    // The switch asks the interface to commission itself again; the test's interface runs no
    // stack that could, so its requests go, and the path is clear.
    driver::CmdTableWrapper interfaceCommands(&device(60)->getCommandTable());
    for (const char* name : {"commission", "applicationState"}) interfaceCommands.deleteCommand(name);
    for (int id : {44, 45, 30}) request(id, "fetchProgramId");
    for (DriverDevice* d : {rtr, wrong, dev1}) tick(*d);
    EXPECT_EQ("done", state(*rtr, "fetchProgramId"));
    EXPECT_EQ(R"({"error":"Router Program Id don't match"})", result(*wrong, "fetchProgramId"));
    EXPECT_EQ("done", state(*dev1, "fetchProgramId"));
    // Another tool manages the network: the device's own domain entry 0 and tables count.
    EXPECT_EQ("22", dev1->getDomainId(0).toString());
    int32_t subnet = 0;
    int32_t node = 0;
    dev1->getSubnetAndNode(0, subnet, node);
    // kDev1Meta put dev1 at 1/41, while entry 0 of the node's own domain table is domain 22 with
    // 9/9. The host's address has been replaced by what was read.
    EXPECT_EQ(9, subnet);
    EXPECT_EQ(9, node);
    auto queries = takePosted<lon_driver::DeviceQueryBindingMessage>();
    // The count includes the device whose program id did not match: its command ends in an error,
    // but its tables are asked for all the same.
    ASSERT_EQ(3u, queries.size()) << "one for each device read";
    // The messages lie in the order of the ticks (rtr, wrong, dev1), so dev1's is at index 2.
    EXPECT_EQ(lon_driver::NeuronId("0A0000000021"), queries[2]->neuronId);
}

TEST_F(LonDeviceCommands, ADomainQueryOfARouterReadsBothSides)
{
    const auto [nearSide, farSide] = putRouterPair();
    ASSERT_TRUE(nearSide && farSide);
    request(42, "queryDomain");
    request(43, "queryDomain");
    // The far side is never ticked, and its command is cancelled beforehand. The "done" found on
    // it below can therefore only have been set by the near side's query.
    driver::CmdTableWrapper(&farSide->getCommandTable())["queryDomain"].setCancel();
    tick(*nearSide);
    EXPECT_EQ("done", state(*nearSide, "queryDomain"));
    EXPECT_EQ("11", nearSide->getDomainId(0).toString());
    // Node 9 is what rtr1 holds in kNet; the documents of the pair name no domain, so the value
    // must come from the node.
    EXPECT_EQ(9, nearSide->getNodeId(0));
    EXPECT_EQ("done", state(*farSide, "queryDomain")) << "the other side's own command follows its answer";
    EXPECT_TRUE(farSide->getOnline());
    EXPECT_FALSE(received("rtr1", 0x7E).empty()) << "the far side through the near side";
}

TEST_F(LonDeviceCommands, ACommissionWithoutProgramIdFetchesItFirst)
{
    holdCommissionTask();
    // Only the Neuron ID is given. The missing program id is what makes the commission wait.
    DriverDevice* dev = putDevice(33, R"("uniqueId":"0A0000000022")", "");
    ASSERT_NE(nullptr, dev);
    request(33, "commission", R"({"desired":"commission"})");
    tick(*dev);
    // The test never asked for fetchProgramId: the first tick has added it as a request of its own
    // and put the commission off without failing it.
    EXPECT_EQ("request", state(*dev, "fetchProgramId"));
    EXPECT_EQ("request commission", state(*dev, "commission"));
    EXPECT_TRUE(takePosted<lon_driver::DeviceCommissionMessage>().empty());

    // The second tick does both steps. The fetch is a query and is finished within the tick, and
    // the commission then finds the id it lacked and is posted.
    tick(*dev);
    EXPECT_EQ("done", state(*dev, "fetchProgramId"));
    EXPECT_EQ("9000010203040507", dev->getProgId().toString());
    EXPECT_EQ("pending commission", state(*dev, "commission"));
    EXPECT_EQ(1u, takePosted<lon_driver::DeviceCommissionMessage>().size());
}

TEST_F(LonDeviceCommands, ACommissionedDeviceHoldsTheDriversTablesAndItsBindingsAreSynced)
{
    driver->onDriverInitialized();
    drain();
    // Builds the configuration of one two-byte network variable. What is passed as more goes in
    // before the closing brace, so it must begin with a comma or be empty.
    const auto nv = [](int handle, const char* direction, const std::string& more) {
        return R"({"type":"/~/type/dpCfg","direction":")" + std::string(direction) + R"(","handle":)" +
               std::to_string(handle) +
               R"(,"length":2,"valueType":"/~/type/value/LON/0000000000000000-0/SNVT_lev_percent")" + more + "}";
    };
    // dev2 is put first because dev1's connection will name its data point under /~/34.
    DriverDevice* dev2 = putDevice(34, R"("uniqueId":"0A0000000022","programId":"9000010203040507",)"
                                       R"("address":{"domain":[{"domainId":"11","domainLength":1,"subnet":1,"nodeId":42}]})",
                                   lonFb({{"in", nv(0, "in", "")}}));
    DriverDevice* dev1 = putDevice(30, kDev1Meta, lonFb({{"out", nv(1, "out", "")}}));
    ASSERT_NE(nullptr, dev1);
    ASSERT_NE(nullptr, dev2);
    // No interface file here tells the table sizes.
    dev1->addressTableSize = 4;
    request(30, "commission", R"({"desired":"commission"})");
    // Marked done by hand before the connection exists, so dev1 counts as commissioned and the new
    // binding becomes a change to a finished device.
    driver::CmdTableWrapper(&dev1->getCommandTable())["commission"].setDone();
    // The host connects dev1's output to dev2's input.
    putDevice(30, kDev1Meta,
              lonFb({{"out", nv(1, "out", R"(,"forward":{"/dat/value":{"/~/34/fb/f/dp/in/dat/value":true}})")}}));
    // The one connection takes one address entry, the one for dev2 at subnet 1, node 42.
    ASSERT_EQ(1u, dev1->addressEntries.size());
    ASSERT_TRUE(dev1->hasStatus("BindingNotSynced", true));

    // Nobody requests the commission again. It was done, and with the binding not synced this tick
    // starts it once more by itself. The commissioning task is not held in this test, so the
    // message is really worked off.
    tick(*dev1);
    EXPECT_EQ("pending", state(*dev1, "commission").substr(0, 7));
    EXPECT_EQ("done", untilFinished(*dev1, "commission").substr(0, 4)) << result(*dev1, "commission");
    EXPECT_FALSE(dev1->hasStatus("BindingNotSynced", true));
    const lonstack::LtAddressConfiguration* expected = dev1->addressTable.getEntry(0);
    ASSERT_NE(nullptr, expected);
    lonstack::LtUniqueId id = lon_driver::NeuronId("0A0000000021").toLtUniqueId();
    lonstack::LtAddressConfiguration back(0);
    // Reads entry 0 back from the node over the bus, to compare the device's own table with the
    // driver's.
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.queryAddress(&id, 512, 3, back, false); }));
    EXPECT_EQ(expected->getSubnet(), back.getSubnet());
    EXPECT_EQ(expected->getNode(), back.getNode());
    // The comparison with the driver's entry alone would also hold if both were wrong in the same
    // way. 1 and 42 are dev2's address, so these two lines tie the entry to the real target.
    EXPECT_EQ(1, back.getSubnet());
    EXPECT_EQ(42, back.getNode());
}

TEST_F(LonDeviceCommands, ARouterOnTheBusNeedsBothSides)
{
    holdCommissionTask();
    const std::string nearMeta = kLonRouterProgId + R"(,"uniqueId":"0A0000000010")";
    // Both sides of rtr1 are put, with the right ids, but neither document has a link to the
    // other. It is the link that counts, so each side fails on its own.
    DriverDevice* nearOnly = putDevice(40, nearMeta + R"(,"address":{"routerSide":"Near"})", "", kLonRouterLtType);
    DriverDevice* farOnly =
        putDevice(41, R"("uniqueId":"0A0000000011",)" + kLonRouterProgId + R"(,"address":{"routerSide":"Far"})", "",
                  kLonRouterLtType);
    ASSERT_NE(nullptr, nearOnly);
    ASSERT_NE(nullptr, farOnly);
    for (int id : {40, 41}) request(id, "commission", R"({"desired":"commission"})");
    for (DriverDevice* side : {nearOnly, farOnly}) {
        tick(*side);
        EXPECT_EQ(R"({"error":"Cannot find other router side"})", result(*side, "commission")) << side->getId();
    }
    EXPECT_TRUE(takePosted<lon_driver::RouterCommissionMessage>().empty());
}

TEST_F(LonDeviceCommands, BothSidesOfARouterGoInOneMessage)
{
    holdCommissionTask();
    const auto [nearSide, farSide] = putRouterPair();
    ASSERT_NE(nullptr, nearSide);
    ASSERT_NE(nullptr, farSide);
    // Only the far side is asked and ticked. The near side's command becomes pending with it, so
    // the pair goes out once, whichever side the host chose.
    request(43, "commission", R"({"desired":"commission"})");
    tick(*farSide);
    EXPECT_EQ("pending", state(*farSide, "commission").substr(0, 7));
    EXPECT_EQ("pending", state(*nearSide, "commission").substr(0, 7));
    auto posted = takePosted<lon_driver::RouterCommissionMessage>();
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ(lon_driver::NeuronId("0A0000000010"), posted[0]->neuronId) << "named by its near side";
    EXPECT_TRUE(posted[0]->commission);
}

TEST_F(LonDeviceCommands, WhileTheChannelScansOnlyTheQueriesRun)
{
    holdCommissionTask();
    DriverDevice* dev1 = putDev1();
    ASSERT_NE(nullptr, dev1);
    host("PUT", "/~/60/fb/scanner/dp/scan/dat/value", "true");
    drain();
    // Makes sure the scan has really begun; without it the commission would simply be posted and
    // the failure below would point to the wrong place.
    ASSERT_TRUE(dev1->getChannel()->isScanning(lon_driver::LonDriver::str_fbScanner));
    request(30, "commission", R"({"desired":"commission"})");
    request(30, "queryStatus");
    tick(*dev1);
    // The commission keeps its request and is not turned into an error, so it can still run in a
    // tick after the scan.
    EXPECT_EQ("request commission", state(*dev1, "commission"));
    EXPECT_EQ("done", state(*dev1, "queryStatus"));
}

TEST_F(LonDeviceCommands, ThePropertyCommandsReachTheConfigurationPropertiesOnly)
{
    const auto cp = [](int handle) {
        return R"({"type":"/~/type/cpCfg","valueType":"/~/type/value/rawHex","handle":)" + std::to_string(handle) +
               R"(,"address":3})";
    };
    const std::string fb = R"({"f":{"meta":{"type":"/~/type/fb/test","handle":0},"dp":{)"
                           R"("c":{"cfg":)" + cp(0) + R"(,"dat":{"value":"0102"}},)"
                           R"("empty":{"cfg":)" + cp(2) + R"(},)"
                           R"("v":{"cfg":)" + lonDp(1, 16, "/~/type/value/rawHex") + R"(,"dat":{"value":"0304"}}}}})";
    // "c" and "empty" are properties, "v" is not; only "c" has a value. Each command on a
    // device of its own: the bus takes one request of a device at a time, the others wait
    // as the data point's pending action.
    using driver::Dp;
    // Each row gives the action expected on the three data points. "empty" tells the commands
    // apart: it has no value to write, so updateCpValues leaves it at None, but it can be read, so
    // both read commands reach it. "v" stays at None in all rows.
    const struct {
        const char* command;
        Dp::PendingAction c, empty, v;
    } cases[] = {
        {"updateCpValues", Dp::PendingAction_Write, Dp::PendingAction_None, Dp::PendingAction_None},
        {"readCpValues", Dp::PendingAction_Read, Dp::PendingAction_Read, Dp::PendingAction_None},
        {"readDpValues", Dp::PendingAction_Read, Dp::PendingAction_Read, Dp::PendingAction_None},
    };
    // The number is both the device id and the last two digits of the Neuron ID: 50 gives
    // 0A0000000050. It must keep two digits, or the id would have the wrong length.
    int id = 50;
    for (const auto& c : cases) {
        DriverDevice* target =
            putDevice(id, R"("uniqueId":"0A00000000)" + std::to_string(id) + R"(","programId":"9000010203040506")", fb);
        ASSERT_NE(nullptr, target);
        request(id, c.command);
        tick(*target);
        // Done means that the command has handed its work to the data points, not that the values
        // have been transferred: the actions are still pending in the next lines.
        EXPECT_EQ("done", state(*target, c.command)) << c.command;
        EXPECT_EQ(c.c, dp(id, "c")->getPendingAction()) << c.command;
        EXPECT_EQ(c.empty, dp(id, "empty")->getPendingAction()) << c.command;
        EXPECT_EQ(c.v, dp(id, "v")->getPendingAction()) << c.command;
        ++id;
    }
}

TEST_F(LonDeviceCommands, ApplicationStateIsOnlineUnlessExactlyOffline)
{
    holdCommissionTask();
    DriverDevice* dev1 = putDev1();
    ASSERT_NE(nullptr, dev1);
    const struct {
        const char* args;
        // The comparison is exact: "Offline" with a capital letter counts as online, and so does a
        // request without arguments.
        bool online;
    } cases[] = {{R"({"desired":"Offline"})", true}, {R"({"desired":"offline"})", false}, {"", true}};
    for (const auto& c : cases) {
        // The round before leaves the command pending because the task is held. The new request
        // sets it back, so this tick posts again, and the emptied queue makes the count 1 each
        // time.
        request(30, "applicationState", c.args);
        tick(*dev1);
        EXPECT_EQ("pending", state(*dev1, "applicationState").substr(0, 7)) << c.args;
        auto posted = takePosted<lon_driver::DeviceApplicationStateMessage>();
        ASSERT_EQ(1u, posted.size()) << c.args;
        EXPECT_EQ(c.online, posted[0]->online) << c.args;
        EXPECT_FALSE(posted[0]->farSide);
    }
}

TEST_F(LonDeviceCommands, TheImageNameMustNameAFileBelowTheResources)
{
    holdCommissionTask();
    DriverDevice* dev1 = putDev1();
    ASSERT_NE(nullptr, dev1);
    const std::string outside = R"({"error":"Application image outside the resource directory"})";
    const std::string none = R"({"error":"No application file given"})";
    const struct {
        const char* args;
        std::string error;
    } cases[] = {
        {"", none},
        {R"({"applicationimage":""})", none},
        {R"({"applicationimage":"/etc/passwd"})", outside},
        {R"({"applicationimage":"../x.apb"})", outside},
    };
    for (const auto& c : cases) {
        // The command is still in error from the last round; requesting it again replaces
        // arguments and state, so each row is judged afresh.
        request(30, "applicationDownload", c.args);
        tick(*dev1);
        EXPECT_EQ("error", state(*dev1, "applicationDownload")) << c.args;
        EXPECT_EQ(c.error, result(*dev1, "applicationDownload")) << c.args;
    }
    // The name is examined before anything is posted, so a refused one never reaches the
    // commissioning task.
    EXPECT_TRUE(takePosted<lon_driver::DeviceApplicationDownloadMessage>().empty());
}

// The network interface started by the driver on LON1: its host node is the application
// its commands act on.
class LonInterfaceCommands : public CommandTicks {
protected:
    // Unlike the other fixture, the interface is started through the host's documents. They go in
    // the order of their links: the interface port 4, the channel 20 that uses it, then device 60
    // on that channel.
    void SetUp() override
    {
        CommandTicks::SetUp();
        holdLowLevelTask();
        startNetwork(kNet);
        putIface(4, "LON1");
        host("PUT", "/~/20", docText(kLonChannelType, 20, R"("handle":1,"link":{"iface":"/~/4"})"));
        host("PUT", "/~/60",
             lonNiDoc(60, R"("uniqueId":"01 00 00 00 00 01","programId":"9000010203040599",)"
                          R"("address":{"domain":[{"domainId":"11","domainLength":1,"subnet":1,"nodeId":126}]})"));
        drain();
        niDevice = dynamic_cast<DriverDevice*>(driver->getDevice(60));
        ASSERT_NE(nullptr, niDevice);
        // The start is made directly instead of waiting for the start timer. The timer is stopped
        // and the pending mark cleared first, so that the device is not started a second time
        // later.
        niDevice->getStartTimer().stop();
        niDevice->setStartPending(false);
        niDevice->start();
        drain();
        // The tests use the internal application without checking it. A fatal failure in SetUp
        // makes the framework skip the test body, so they are not reached with null.
        ASSERT_NE(nullptr, niDevice->getInternalApp());
        driver->SetManagementService(true);
        router.clear();
        dropRequests();
    }
    DriverDevice* niDevice = nullptr;
};

TEST_F(LonInterfaceCommands, TheInterfaceInstallsItsDomainAndSetsItsApplicationState)
{
    request(60, "commission", R"({"desired":"commission"})");
    tick(*niDevice);
    // Done within the tick without a pending state in between: the domain goes into the
    // interface's own stack, and no message to another node is waited for.
    EXPECT_EQ("done commission", commandState(*niDevice, "commission"));
    lonstack::LtDomainConfiguration installed(0);
    ASSERT_EQ(lonstack::LT_NO_ERROR, niDevice->getInternalApp()->getDomainConfiguration(0, installed));
    EXPECT_EQ(1, installed.getSubnet());
    // 1 and 126 are the address from the host's document for device 60, now read out of the stack
    // rather than out of the driver's device.
    EXPECT_EQ(126, installed.getNode());

    // Ends with "online", so the status query that follows reads an application that was left
    // online.
    for (const char* desired : {"offline", "online"}) {
        request(60, "applicationState", std::string(R"({"desired":")") + desired + "\"}");
        tick(*niDevice);
        EXPECT_EQ(std::string("done ") + desired, commandState(*niDevice, "applicationState"));
    }
    request(60, "queryStatus");
    tick(*niDevice);
    EXPECT_EQ("done", commandState(*niDevice, "queryStatus"));
    EXPECT_TRUE(niDevice->hasStatus(DriverDevice::statusConfigured, true)) << "read from its own application";
}

TEST(ApplicationImagePath, OnlyPathsBelowTheResourceDirectoryAreTaken)
{
    TempDir dir{"image_path"};
    // Ends with a slash because the accepted results are compared as this text with the name
    // directly behind it.
    const std::string res = dir.path() + "/res/";
    std::filesystem::create_directories(res + "sub");
    // "etc/passwd" looks like a path below the folder, but through this link it leads to
    // /etc/passwd. Comparing the text alone would accept it, so the link has to be resolved.
    std::filesystem::create_symlink("/etc", res + "etc");
    const struct {
        const char* name;
        const char* below; // the path after the resource directory, or null for the error
    } cases[] = {
        {"app.apb", "app.apb"},
        {"sub/app.apb", "sub/app.apb"},
        {"sub/new/app.apb", "sub/new/app.apb"},
        {"./app.apb", "./app.apb"},
        {"/etc/passwd", nullptr},
        {"../x.apb", nullptr},
        {"sub/../../x.apb", nullptr},
        {"sub/../app.apb", nullptr},
        {"sub//app.apb", nullptr},
        {"etc/passwd", nullptr}, // a link out of the folder
        {"sub/", nullptr},
        {".", nullptr},
        {"a\nb", nullptr},
    };
    // None of the .apb files exists, nor does sub/new, so a path is accepted without its file
    // being there. Accepted names come back unchanged, "./app.apb" included. "sub/../app.apb"
    // would end up inside the folder and is refused all the same, as is the doubled slash.
    for (const auto& c : cases) {
        std::string error;
        const std::string path = DriverDevice::applicationImagePath(res, c.name, error);
        if (c.below) {
            EXPECT_EQ(res + c.below, path) << c.name;
            EXPECT_EQ("", error) << c.name;
        } else {
            EXPECT_EQ("", path) << c.name;
            EXPECT_EQ("Application image outside the resource directory", error) << c.name;
        }
    }
    std::string error;
    EXPECT_EQ("", DriverDevice::applicationImagePath(res, "", error));
    EXPECT_EQ("No application file given", error);
    // Emptied so that the last check can succeed only through an error set by the call in between.
    error.clear();
    EXPECT_EQ("", DriverDevice::applicationImagePath("", "app.apb", error)) << "no resource directory";
    EXPECT_FALSE(error.empty());
}

TEST_F(LonDeviceCommands, AConfigurationServerNeedsANumericAddressAndAPort)
{
    DriverDevice* niDevice = device(60);
    DriverDevice* dev1 = putDev1();
    ASSERT_NE(nullptr, dev1);
    const std::string invalid = R"({"error":"Port or IP address is invalid"})";
    // The one accepted row must stay last: the refused rows expect configServerIP to be empty, and
    // after a success device 60 keeps its address. Among the refused ones are a host name without
    // an address, a missing port, and 70000, which is above the highest port 65535.
    const struct {
        DriverDevice* target;
        const char* args;
        std::string error; // empty: taken
    } cases[] = {
        {niDevice, R"({"configServerHostName":"gw.local","configServerPort":"1629"})", invalid},
        {niDevice, R"({"configServerIP":"10.0.0.9"})", invalid},
        {niDevice, R"({"configServerIP":"10.0.0.9","configServerPort":"x"})", invalid},
        {niDevice, R"({"configServerIP":"10.0.0.9","configServerPort":"70000"})", invalid},
        {niDevice, R"({"configServerIP":"0.0.0.0","configServerPort":"1629"})", invalid},
        {dev1, R"({"configServerIP":"10.0.0.9","configServerPort":"1629"})", invalid}, // runs on no interface
        {niDevice, R"({"configServerIP":"10.1","configServerPort":"1629"})", ""},
    };
    for (const auto& c : cases) {
        request(c.target->getId(), "setConfigServer", c.args);
        LogCapture log(base::Logger::INFO);
        tick(*c.target);
        if (c.error.empty()) {
            EXPECT_EQ("done", state(*c.target, "setConfigServer")) << c.args;
            // "10.1" is the short form of an IPv4 address, in which the last part fills the
            // remaining bytes: 10, then 0.0.1. The device stores the full form, and the same text
            // becomes its host name.
            EXPECT_EQ("10.0.0.1", c.target->getAddressString("configServerIP"));
            EXPECT_EQ(1629, c.target->getAddressInt("configServerPort"));
            EXPECT_EQ("10.0.0.1", c.target->getAddressString("configServerHostName"));
            // Taken once: the next ticks leave it alone.
            tick(*c.target);
            tick(*c.target);
            // The capture was opened before the first tick and spans all three, so one occurrence
            // means the two extra ticks did not set the address again.
            EXPECT_EQ(1u, occurrences(log.text(), "Set ConfigServer Address to")) << log.text();
        } else {
            EXPECT_EQ("error", state(*c.target, "setConfigServer")) << c.args;
            EXPECT_EQ(c.error, result(*c.target, "setConfigServer")) << c.args;
            EXPECT_EQ("", c.target->getAddressString("configServerIP")) << c.args;
        }
    }
}

TEST_F(LonDeviceCommands, AServicePinGivesAWaitingDeviceItsIdentityAndTemplate)
{
    // Templates are loaded once the driver runs for its host.
    driver->setInterfaceMode(driver::Driver::DIM_Corvex);
    host("PUT", "/~/cmd/1/service/driverInited", R"({"processingState":"request"})");
    drain();
    DriverDevice* waiting = putDevice(35, "", "");
    ASSERT_NE(nullptr, waiting);
    request(35, "waitForServicePin");
    EXPECT_EQ("pending", state(*waiting, "waitForServicePin")) << "looked at as soon as the host asked";

    // dev2 is known already: its pin is skipped; dev1 is new.
    putDevice(36, R"("uniqueId":"0A0000000022")", "");
    // The pin message comes in from the simulated bus, so the helper waits until it is queued
    // before draining; a drain made too early would find nothing. A failed ASSERT leaves only this
    // lambda, not the test.
    auto press = [this](const char* node) {
        ASSERT_TRUE(net.pressServicePin(node));
        ASSERT_TRUE(waitQueued(1));
        withClockRunning([this] { drain(); }, 8);
    };
    // Device 36 already has this Neuron ID. The waiting device must not take it over, and goes on
    // waiting for the next pin.
    press("dev2");
    tick(*waiting);
    EXPECT_EQ("pending", state(*waiting, "waitForServicePin"));
    EXPECT_FALSE(waiting->getUniqueId().isValid());
    press("dev1");
    tick(*waiting);
    EXPECT_EQ("done", state(*waiting, "waitForServicePin"));
    EXPECT_EQ(lon_driver::NeuronId("0A0000000021"), waiting->getUniqueId());
    EXPECT_EQ("9000010203040506", waiting->getProgId().toString());
    EXPECT_TRUE(waiting->hasStatus(DriverDevice::statusNoTemplate, true)) << "its template was looked for";
    EXPECT_NE(nullptr, waiting->getFbByName(DriverDevice::virtualFbName)) << "no interface file: the virtual block";
    // Nobody asked for this query: it was added when the device got its identity, and it is left
    // for a coming tick to carry out.
    EXPECT_EQ("request", state(*waiting, "queryStatus"));
}

TEST_F(LonDeviceCommands, ADecommissionGoesOutOnlyWhileTheDriverManages)
{
    holdCommissionTask();
    DriverDevice* dev1 = putDev1();
    ASSERT_NE(nullptr, dev1);
    // Called directly, without a command from the host and without a tick, so the posted message
    // is the only thing to look at.
    dev1->sendDecommission();
    auto posted = takePosted<lon_driver::DeviceCommissionMessage>();
    ASSERT_EQ(1u, posted.size());
    EXPECT_FALSE(posted[0]->commission);

    // A router pair goes as one router message in repeater mode without forwarding.
    const auto sides = putRouterPair(R"(,"routerMode":"Configured")");
    ASSERT_NE(nullptr, sides.first);
    ASSERT_NE(nullptr, sides.second);
    // Asked for on the far side, yet the message is named by the near side's id, as with a
    // commission.
    device(43)->sendDecommission();
    auto routers = takePosted<lon_driver::RouterCommissionMessage>();
    ASSERT_EQ(1u, routers.size());
    EXPECT_FALSE(routers[0]->commission);
    EXPECT_EQ(lon_driver::NeuronId("0A0000000010"), routers[0]->neuronId);
    // The near side was put with the mode "Configured", so the mode in the message is not simply
    // the one from the document.
    EXPECT_EQ(3, routers[0]->routerMode);
    for (uint8_t byte : routers[0]->routingTables) EXPECT_EQ(0, byte);

    // sendDecommission belongs to no command that could be set to error, so without the management
    // service it just posts nothing.
    driver->SetManagementService(false);
    dev1->sendDecommission();
    device(43)->sendDecommission();
    EXPECT_TRUE(takePosted<lon_driver::DeviceCommissionMessage>().empty());
    EXPECT_TRUE(takePosted<lon_driver::RouterCommissionMessage>().empty());
}

} // namespace
