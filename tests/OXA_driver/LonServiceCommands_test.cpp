// The service commands of a LON device, as the host sends them on "/~/cmd/<id>/service/<name>"
// and reads their answers: against the simulated devices of the virtual network, against a
// device that stays silent, without a network interface, and on internal devices whose
// application runs on a native or an IP-852 channel.

#include "OXA_driver/LonBusTestSupport.h"

#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/ServiceAnswers.h"
#include "kest/json/Value.h"
#include "platform/lonstack/IpChannelFuzzRig.h"
#include "platform/lonstack/channel/LtIpLogicalChannel.h"
#include "platform/lonstack/stack/LtDeviceStack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace kest;
using namespace kest::testing;

namespace {

// Requests to this id get no answer, so a test that uses it has to let the stack's clock run: with
// a standing clock the timeout that ends the request would not come.
const std::string kSilentId = "0A 00 00 00 00 99";

// Each test plays the host: service() sends a command to one device, lets the driver work it off
// and hands back the answer found in the router. The three devices stand for the three cases the
// commands have to tell apart: one that answers, one that stays silent and one whose neuron id is
// not known.
class LonServiceCommands : public LonSimFixture {
protected:
    void SetUp() override
    {
        LonSimFixture::SetUp();
        startHeldWithNi();
        fcu1 = putDevice(5, lonAddress("0A 00 00 00 00 01"), "");
        silent = putDevice(6, lonAddress(kSilentId), "");
        // With no address in its document this device has no neuron id. Commands that need one end
        // in an error at once, even while the clock stands.
        noId = putDevice(9, "", "");
        ASSERT_NE(nullptr, fcu1);
        ASSERT_NE(nullptr, silent);
        ASSERT_NE(nullptr, noId);
    }
    // Sends the command; args a JSON object of texts, or empty.
    json::Value service(int id, const std::string& name, const std::string& args = "")
    {
        // The same URI is used more than once in a test, so older answers must go first; otherwise
        // the search below could return the answer to an earlier command.
        router.clear();
        const std::string uri = "/~/cmd/" + std::to_string(id) + "/service/" + name;
        // The object stays open until the send so that the argument can be added. With args
        // {"x":"1"} the body becomes {"processingState":"request","arg":{"x":"1"}}; without args
        // it is just the state.
        std::string body = R"({"processingState":"request")";
        if (!args.empty()) body += R"(,"arg":)" + args;
        host("PUT", uri, body + "}");
        // The command is worked off here, so the answer may only be looked up afterwards.
        drain();
        return ServiceAnswers::find(router, uri);
    }
    // The same while the stack's clock runs, for requests that must time out.
    json::Value serviceWithClock(int id, const std::string& name)
    {
        // The answer leaves the lambda through this captured variable, and the call is over before
        // it is returned.
        json::Value answer;
        withClockRunning([&] { answer = service(id, name); });
        return answer;
    }
    bool online(const lon_driver::DriverDevice& device) { return device.getOnline(); }

    // SetUp fills these pointers and nothing here deletes them. They stay null when SetUp stops
    // early.
    lon_driver::DriverDevice* fcu1 = nullptr;
    lon_driver::DriverDevice* silent = nullptr;
    lon_driver::DriverDevice* noId = nullptr;
};

// Every row goes to device 5 with the clock standing, so none of these answers may depend on a
// timeout. The expected result "none" means that the answer carries no result at all, which
// differs from an empty object such as the "{}" of getBindings.
TEST_F(LonServiceCommands, TablesBindingsAndUnknownNamesAnswerAtOnce)
{
    const struct {
        const char* name;
        const char* args;
        const char* state;
        const char* result;
    } cases[] = {
        {"getNvTable", "", "done", R"({"NvCount":0,"AliasCount":0})"},
        {"getAddressTable", "", "done", R"({"AddressCount":0})"},
        {"getBindings", "", "done", "{}"},
        // A name the device does not know leaves the command as it came.
        {"noSuchCommand", R"({"x":"1"})", "request", "none"},
        {"setTransceiverType", "", "error", "none"},
        // A device the driver does not run has no transceiver of its own to set.
        {"setTransceiverType", R"({"transceiverType":"TP/FT-10"})", "error", "none"},
        // A device without an interface is not started and keeps the state it had.
        {"startDevice", "", "request", "none"},
        {"servicePin", "", "done", "none"},
        {"getStatistic", "", "error", R"({"error":"No local device or ConfigServer device found!"})"},
        {"clearStatistic", "", "error", R"({"error":"No local device or ConfigServer device found!"})"},
    };
    for (const auto& c : cases) {
        const json::Value answer = service(5, c.name, c.args);
        // An answer must exist even where the state stays "request", because the comparisons below
        // read from it.
        ASSERT_FALSE(answer.isNull()) << c.name;
        EXPECT_EQ(c.state, ServiceAnswers::state(answer)) << c.name;
        EXPECT_EQ(c.result, ServiceAnswers::result(answer)) << c.name;
        // For the unknown name the argument has to survive too: x was sent as "1" and must still
        // be "1" in the command.
        if (std::string(c.name) == "noSuchCommand") {
            EXPECT_EQ("1", answer["arg"]["x"].asString());
        }
    }
    // A service pin of a device that does not run here sends nothing.
    EXPECT_TRUE(net.calls([](const lonstack::sim::CallRecord& r) { return r.code == 0x7F; }).empty());
}

// Both names lead to the same request and the same result keys. Besides the answer, the query has
// an effect on the device object, which must be online and configured afterwards.
TEST_F(LonServiceCommands, QueryStatusAndDiagnoseAnswerTheNodeStatus)
{
    for (const char* name : {"queryStatus", "diagnose"}) {
        const json::Value answer = service(5, name);
        EXPECT_EQ("done", ServiceAnswers::state(answer)) << name;
        const json::Value& result = answer["result"];
        for (const char* key : {"transmissionErrors", "transmitTimeouts", "receiveTransactionFulls", "lostMessages",
                                "missedMessages", "resetCause"})
            EXPECT_TRUE(result.hasProperty(key)) << name << " " << key << " in " << result.stringify(0);
        EXPECT_TRUE(online(*fcu1)) << name;
        EXPECT_TRUE(fcu1->hasStatus(lon_driver::DriverDevice::statusConfigured, true)) << name;
    }
    // One status request for each of the two names: a command answered from stored values would
    // leave the count at 1.
    EXPECT_TRUE(waitReceived("fcu1", 0x51, 2));
}

// Two different failures have to be told apart by their text: device 9 cannot be addressed, while
// device 6 can be asked but does not reply.
TEST_F(LonServiceCommands, AStatusQueryWithoutAnAnswerableDeviceSaysWhy)
{
    EXPECT_EQ(R"({"error":"NeuronId must be set first!"})", ServiceAnswers::result(service(9, "queryStatus")));
    // Set online first, so that the offline state checked at the end is the result of the failed
    // query and not the state the device began with.
    silent->setOnline(true);
    const json::Value answer = serviceWithClock(6, "queryStatus");
    EXPECT_EQ("error", ServiceAnswers::state(answer));
    EXPECT_EQ(R"({"error":"Device does not respond!"})", ServiceAnswers::result(answer));
    EXPECT_FALSE(online(*silent));
}

// A wink and a cleared status are judged by the state and by what the simulated device received,
// because their answers have no result. The failure loop then runs all three commands against the
// silent device, and the last line runs two of them against the one without a neuron id.
TEST_F(LonServiceCommands, WinkClearStatusAndQueryDomainReportThroughTheStateAlone)
{
    const json::Value wink = service(5, "wink");
    EXPECT_EQ("done", ServiceAnswers::state(wink));
    EXPECT_EQ("none", ServiceAnswers::result(wink));
    // The stack acknowledges before the device's log has the message.
    ASSERT_TRUE(waitReceived("fcu1", 0x70));
    const auto winks = received("fcu1", 0x70);
    // The clock stands during the command, so the stack does not repeat the message and exactly
    // one wink is expected.
    ASSERT_EQ(1u, winks.size());
    // The message is its code alone, with no data bytes behind it.
    EXPECT_EQ("", winks.front().data);
    EXPECT_TRUE(online(*fcu1));

    EXPECT_EQ("done", ServiceAnswers::state(service(5, "clearStatus")));
    EXPECT_TRUE(waitReceived("fcu1", 0x53));

    // Here success does bring a result. The domain "11" is two hex digits, one byte, hence the
    // length 1, and the device sits at subnet 1, node 5.
    const json::Value domain = service(5, "queryDomain");
    EXPECT_EQ("done", ServiceAnswers::state(domain));
    EXPECT_EQ(R"({"DoaminId":"11","DomainLength":"1","Subnet":"1","NodeId":"5"})",
              ServiceAnswers::result(domain));

    // Failures go offline and carry no text.
    for (const char* name : {"wink", "clearStatus", "queryDomain"}) {
        // Needed in every round: the failure of the round before left the device offline, and
        // without this the check below would pass on that old state.
        silent->setOnline(true);
        const json::Value failed = serviceWithClock(6, name);
        EXPECT_EQ("error", ServiceAnswers::state(failed)) << name;
        EXPECT_EQ("none", ServiceAnswers::result(failed)) << name;
        EXPECT_FALSE(online(*silent)) << name;
    }
    // No clock is needed for device 9, as there is no reply to wait for.
    for (const char* name : {"wink", "clearStatus"}) EXPECT_EQ("error", ServiceAnswers::state(service(9, name))) << name;
}

// The answer only says "done"; the effect is in the device object. Its domain entry 0 must hold
// what the bus device reports: subnet 1, node 5, domain 11.
TEST_F(LonServiceCommands, AStatusQueryTakesTheDomainWhileNobodyManagesTheNetwork)
{
    // This has to come before the command, because the setting decides whether the status query
    // also takes over the domain.
    driver->SetManagementService(false);
    EXPECT_EQ("done", ServiceAnswers::state(service(5, "queryStatus")));
    EXPECT_EQ(1, fcu1->getSubnet(0));
    EXPECT_EQ(5, fcu1->getNodeId(0));
    EXPECT_EQ("11", fcu1->getDomainId(0).toString());
}

// The tables are filled by hand, and the command has to join them: output entry 1 of device 15
// names address entry 0, that entry names subnet 1, node 6, which is device 16, and there the
// input entry with the same selector closes the binding.
TEST_F(LonServiceCommands, TheBindingsAreThoseTheDevicesTablesHold)
{
    // 15's output (index 1) goes with selector 0x11 through its address entry 0 to 1/6, whose
    // input (index 0) listens to that selector.
    lon_driver::DriverDevice* source =
        putDevice(15, lonAddress("0A 00 00 00 00 15", 1, 5) + R"(,"label":"src")", lonFb({{"out", lonDp(1, 17, "")}}));
    lon_driver::DriverDevice* target =
        putDevice(16, lonAddress("0A 00 00 00 00 16", 1, 6) + R"(,"label":"dst")", lonFb({{"in", lonDp(0, 17, "")}}));
    ASSERT_NE(nullptr, source);
    ASSERT_NE(nullptr, target);
    lonstack::LtNetworkVariableConfiguration out;
    out.init(lonstack::LtNetworkVariableConfiguration::NV_KIND);
    out.setIndex(1);
    out.setOutput(true);
    out.setSelector(0x11);
    out.setAddressTableIndex(0);
    // Two entries, because the output uses index 1 and the table must therefore reach from 0 to 1.
    source->nvConfigTable.setCounts(2, 0);
    source->nvConfigTable.addEntry(1, out);
    lonstack::LtAddressConfiguration address(0);
    address.setAddressType(lonstack::LT_ADDRESS_SUBNET_NODE);
    address.setSubnet(1);
    address.setNode(6);
    source->addressTable.setMaxCount(15);
    source->addressTable.addEntry(0, address);
    // The direction is not set here: the entry stays an input, as opposed to the output above.
    // Only the equal selector ties the two together.
    lonstack::LtNetworkVariableConfiguration in;
    in.init(lonstack::LtNetworkVariableConfiguration::NV_KIND);
    in.setIndex(0);
    in.setSelector(0x11);
    target->nvConfigTable.setCounts(1, 0);
    target->nvConfigTable.addEntry(0, in);

    const json::Value answer = service(15, "getBindings");
    EXPECT_EQ("done", ServiceAnswers::state(answer));
    // The record lies one level deeper, under a key the test leaves open, so it is taken as the
    // first property of this object.
    const json::Value& binding = answer["result"]["0"];
    ASSERT_TRUE(binding.isObject()) << answer.stringify(0);
    const json::Value& record = binding.getPropertyMap().begin()->second;
    // The selector is reported in decimal: 0x11 is 17.
    EXPECT_EQ(17, record["Selector"].asInt32()) << record.stringify(0);
    EXPECT_EQ("subnet_node", record["AddressType"].asString()) << record.stringify(0);
    // Position 0 means that the text begins with the device's label and a slash; what follows is
    // not checked. A label further inside the text would fail.
    EXPECT_EQ(0u, record["Source"].asString().find("src/")) << record.stringify(0);
    EXPECT_EQ(0u, record["Destination"].asString().find("dst/")) << record.stringify(0);
}

// The two documents name each other through their router links, 7 to 8 and 8 to 7, and the second
// marks itself as the far side. A command to 8 must therefore arrive at the simulated router
// wrapped in the escape code 0x7E, with the real request as its data.
TEST_F(LonServiceCommands, ARoutersFarSideIsAskedThroughItsNearSide)
{
    const std::string routerType = "/~/type/dev/LON/RouterLt";
    putDevice(7, lonAddress("0A 00 00 00 00 10") + R"(,"programId":"8000010101010401",)" +
                     R"("link":{"channel":"/~/20","router":"/~/8"})",
              "", routerType);
    lon_driver::DriverDevice* far =
        putDevice(8, lonAddress("0A 00 00 00 00 11") + R"(,"programId":"8000010101010401",)" +
                         R"("address":{"routerSide":"Far"},"link":{"channel":"/~/20","router":"/~/7"})",
                  "", routerType);
    ASSERT_NE(nullptr, far);
    // The router's log may already hold messages from before the command. The two counts let the
    // test look only at what the command adds.
    const size_t before = received("rtr1", 0x7E).size();
    const size_t direct = received("rtr1", 0x51).size();
    const json::Value answer = service(8, "queryStatus");
    EXPECT_EQ("done", ServiceAnswers::state(answer)) << answer.stringify(0);
    const auto escaped = received("rtr1", 0x7E);
    // The status, then (nobody manages the network) the domain, both through the escape.
    std::string asked;
    // Joining the new messages checks their number, content and order in one comparison: "51" is
    // the bare status request, "6A00" the domain request 0x6A followed by one data byte 00.
    for (size_t i = before; i < escaped.size(); ++i) asked += escaped[i].data + " ";
    EXPECT_EQ("51 6A00 ", asked);
    // An unchanged count shows that the near side was not asked for its own status in place of the
    // far side's.
    EXPECT_EQ(direct, received("rtr1", 0x51).size());
    EXPECT_EQ("done", ServiceAnswers::state(service(8, "wink")));
    // The wait is for one message more than the snapshot held. Without it, the last entry read
    // below could still be the domain request "6A00".
    ASSERT_TRUE(waitReceived("rtr1", 0x7E, escaped.size() + 1));
    EXPECT_EQ("70", received("rtr1", 0x7E).back().data);
}

// Without a network interface nothing can be asked.
class LonServiceCommandsWithoutNi : public LonBusFixture {};

// The device has a neuron id, so the missing interface is the only reason left for the error. This
// fixture has no service() helper, hence the command is sent and its answer looked up step by
// step.
TEST_F(LonServiceCommandsWithoutNi, TheStatusQuerySaysTheNetworkInterfaceIsMissing)
{
    putDevice(5, lonAddress("0A 00 00 00 00 01"), "");
    const std::string uri = "/~/cmd/5/service/queryStatus";
    host("PUT", uri, R"({"processingState":"request"})");
    drain();
    const json::Value answer = ServiceAnswers::find(router, uri);
    EXPECT_EQ("error", ServiceAnswers::state(answer));
    EXPECT_EQ(R"({"error":"Network Interface must be created first!"})", ServiceAnswers::result(answer));
}

// Internal devices: a device with an interface whose application the driver runs.
class LonServiceCommandsInternal : public LonServiceCommands {
protected:
    // Builds two devices whose applications are put in by hand: one on the simulated native
    // channel, started and configured, and one on an IP-852 channel that is never started. The
    // base has to run first, since its channel carries the native application.
    void SetUp() override
    {
        LonServiceCommands::SetUp();
        native = putDevice(11, R"("interface":"LON1")", "");
        ip = putDevice(12, R"("interface":"LON1")", "");
        ASSERT_NE(nullptr, native);
        ASSERT_NE(nullptr, ip);
        // Starts that the two documents left waiting must not run later, when they could interfere
        // with the applications set below.
        dropScheduledStarts();
        ipChannel.reset(new lonstack::LtIpLogicalChannel(
            7, 0x7F000002u, 1628, std::unique_ptr<lonstack::LtIpSocket>(new lonstack_test::FakeIpSocket()), nullptr));
        // The native one in domain 11 as 1/100, so that its broadcasts reach the devices.
        auto app = std::make_unique<lonstack_test::TestApp>("native", channel.get());
        // The id is given to index 5 before the application starts with that same index.
        giveUniqueId(5, 0x0100000005ull);
        ASSERT_EQ(lonstack::LT_NO_ERROR, app->start(5));
        // The domain entry is written before the application goes configured. Its subnet 1 and
        // node 100 are the values queryDomain has to report later.
        app->updateDomainConfiguration(0, lonstack_test::domainEntry(0, "11", 1, 100), false, false);
        app->goConfigured();
        // The device takes over ownership here, and app is empty from now on; everything that
        // needs it has to be done above.
        native->setInternalApp(std::move(app));
        ip->setInternalApp(std::make_unique<lonstack::LtDeviceStack>(ipChannel.get()));
    }
    // The null checks matter when an assertion ended SetUp early: the teardown still runs, perhaps
    // without the devices.
    void TearDown() override
    {
        // The applications go before their channels.
        if (native) native->setInternalApp(nullptr);
        if (ip) ip->setInternalApp(nullptr);
        ipChannel.reset();
        // The base comes last, because the native application must be gone before the channel it
        // was built on.
        LonServiceCommands::TearDown();
    }

    lon_driver::DriverDevice* native = nullptr;
    lon_driver::DriverDevice* ip = nullptr;
    // Has to outlive the application of the IP device, which holds a plain pointer to it.
    std::unique_ptr<lonstack::LtIpLogicalChannel> ipChannel;
};

// The native device must give exactly the eight labels, for reading and for clearing alike. The
// IP-852 device also has an application, but its answer is an error with an empty text.
TEST_F(LonServiceCommandsInternal, StatisticsAreTheNativeLinksOrNoneOnIp852)
{
    const std::vector<std::string> labels = {"Transmitted Packets", "Received Packets", "Received Priority Packets",
                                             "Transmission Errors", "Missed Packets",   "Collisions",
                                             "Backlog Overflows",   "Backoffs"};
    for (const char* name : {"getStatistic", "clearStatistic"}) {
        const json::Value answer = service(11, name);
        EXPECT_EQ("done", ServiceAnswers::state(answer)) << name;
        const json::Value& result = answer["result"];
        ASSERT_TRUE(result.isObject()) << name;
        std::vector<std::string> keys;
        for (const auto& entry : result.getPropertyMap()) keys.push_back(entry.first);
        // Both lists are sorted, so the order of the properties does not count, while a missing,
        // extra or renamed label still fails.
        std::vector<std::string> sorted = labels;
        std::sort(sorted.begin(), sorted.end());
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(sorted, keys) << name << " " << result.stringify(0);

        const json::Value none = service(12, name);
        EXPECT_EQ("error", ServiceAnswers::state(none)) << name;
        EXPECT_EQ(R"({"error":""})", ServiceAnswers::result(none)) << name;
    }
}

// The checks build on each other. The service pin puts traffic on the link before the statistics
// are read, and the start comes near the end because it takes away the application that the
// earlier commands need.
TEST_F(LonServiceCommandsInternal, TheApplicationAnswersForItsDevice)
{
    // Unlike the clearStatus of a device on the bus, this one comes back with the status figures.
    const json::Value status = service(11, "clearStatus");
    EXPECT_EQ("done", ServiceAnswers::state(status));
    EXPECT_TRUE(status["result"].hasProperty("resetCause")) << status.stringify(0);
    EXPECT_EQ(R"({"DoaminId":"11","DomainLength":"1","Subnet":"1","NodeId":"100"})",
              ServiceAnswers::result(service(11, "queryDomain")));
    // Its own service pin goes out on the channel.
    EXPECT_EQ("done", ServiceAnswers::state(service(11, "servicePin")));
    // The pin reaches fcu1 because both are in domain 11.
    EXPECT_TRUE(waitReceived("fcu1", 0x7F));
    // It went over the native link: counted there until cleared.
    EXPECT_NE("\"0\"", service(11, "getStatistic")["result"]["Transmitted Packets"].stringify(0));
    // The answer to the clearing already shows the zero, not the count from before it.
    EXPECT_EQ("\"0\"", service(11, "clearStatistic")["result"]["Transmitted Packets"].stringify(0));
    // A start begins with a stop; its interface link names no channel here, so it ends
    // without an application.
    EXPECT_EQ("error", ServiceAnswers::state(service(11, "startDevice")));
    // The native pointer itself stays valid: only the application is gone, and the teardown
    // setting it to null again changes nothing.
    EXPECT_EQ(nullptr, native->getInternalApp());
    EXPECT_EQ("error", ServiceAnswers::state(service(11, "setTransceiverType")));
}

} // namespace
