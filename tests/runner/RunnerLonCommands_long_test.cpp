// A LON device's state commands set by a corvex host over a real mosquitto broker, with the
// runner's network interface on a virtual network: the command tick runs one long command at
// a time, a commission reaches the simulated device, and without the standalone management
// service a reset is refused. Each tick is the driver's five seconds of real time.

#include "kest/JsonTestText.h"
#include "kest/TempDir.h"
#include "kest/json/Value.h"
#include "runner/RunnerTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace kest;
using namespace kest::testing;

namespace {

// dev1 stays reachable in domain 11 by its second entry while commissioning changes its state.
constexpr const char* kNet = R"({
    "segments": {"tp1": {}},
    "interfaces": {"LON1": {"segment": "tp1", "xcvrId": 4}},
    "nodes": [
        {"name": "dev1", "neuronId": "0A0000000021", "programId": "9000010203040506", "attach": {"segment": "tp1"},
         "state": 4, "domains": [{"id": "22", "subnet": 9, "node": 9}, {"id": "11", "subnet": 1, "node": 41}]}
    ]
})";

// The body is pasted in unparsed, so it must already be valid JSON: put("{}") gives
// {"method":"PUT","body":{}}. No reqID is sent; the test tells answers apart by topic and content.
std::string put(const std::string& body) { return R"({"method":"PUT","body":)" + body + "}"; }

// Failure text for the last wait. The match is a plain substring, so it takes in the device's own
// topics, such as /30/meta, as well as its commands under /cmd/30/.
std::string dump(HostClient& host)
{
    std::string text;
    for (const HostClient::Received& m : host.received())
        if (m.topic.find("/30") != std::string::npos) text += m.topic + " " + parse(m.payload).stringify(0) + "\n";
    return text;
}

// The three commands are queued together and then followed through the runner's log and the host's
// received messages. The steps build on each other: the commission can only be seen once the
// download has failed and been cancelled, and the refusal only after the network object is
// changed.
TEST(RunnerLonCommands, OneLongCommandATickACommissionDoneAndNoResetWithoutTheStandaloneService)
{
    Broker broker(true);
    TempDir dir("kest_runner");
    HostClient host(broker.port());
    const std::string prefix = "oxa/0/lon/0";
    // Subscribed before the runner starts, since the broker does not hand earlier unretained
    // answers to a later subscriber.
    host.subscribeTo(prefix + "/response/#");
    // Database and resources share the temporary folder. The test never writes app.apb there,
    // which is what makes the download fail later on.
    RunnerProcess runner({"--lib", "OXA_driver", "--socket", broker.url(), "--mqttPrefix", prefix, "--dbDir",
                          dir.path() + "/", "--resDir", dir.path() + "/", "--logLevel", "debug", "--flush", "on"},
                         dir.path(), {"LONSTACK_NET=" + dir.write("lonstack.json", kNet)});
    waitConnected(runner);
    ASSERT_TRUE(runner.waitFor("[LonDriver::onDriverInitialized]Enter")) << runner.all();
    const auto request = [&](const std::string& uri, const std::string& body) {
        return host.publishAndWait(prefix + "/request" + uri, put(body));
    };
    // Stops inside an open string, so each use supplies the value and the closing brackets:
    // appending standalone"}} completes the body, and managed"}} later rewrites the same object
    // 70.
    const std::string network = R"({"meta":{"id":70,"type":"/~/type/network/LON","networkManagementService":")";
    ASSERT_TRUE(request("/1", R"({"meta":{"id":1,"type":"/~/type/driver/LON"},"requiredHardware":"Unknown"})"));
    ASSERT_TRUE(request("/70", network + R"(standalone"}})"));
    ASSERT_TRUE(request("/4", R"({"meta":{"id":4,"type":"/~/type/iface/tty","hardwarePath":"LON1"}})"));
    // Objects are put before those that link to them: channel 20 names interface 4, and devices 60
    // and 30 both name channel 20.
    ASSERT_TRUE(request("/20", R"({"meta":{"id":20,"type":"/~/type/channel/LON/TP_FT-10","link":{"iface":"/~/4"}}})"));
    // Also left open, after "nodeId":. Appending 126}]}}} gives the number, then closes the domain
    // entry, the array, the address, the meta and the body.
    const std::string domain = R"("address":{"domain":[{"domainId":"11","domainLength":1,"subnet":1,"nodeId":)";
    ASSERT_TRUE(request("/60", R"({"meta":{"id":60,"type":"/~/type/dev/LON/NI/local.json","interface":"lon",)"
                               R"("uniqueId":"0A 00 00 00 00 FE","link":{"channel":"/~/20"},)" +
                                   domain + "126}]}}}"));
    // These values must agree with dev1 in kNet: the same neuron and program ids, and subnet 1,
    // node 41 in domain 11, which is its second domain entry.
    ASSERT_TRUE(request("/30", R"({"meta":{"id":30,"type":"/~/type/dev/LON/field","uniqueId":"0A 00 00 00 00 21",)"
                               R"("programId":"9000010203040506","link":{"channel":"/~/20"},)" +
                                   domain + "41}]}}}"));
    ASSERT_TRUE(runner.waitFor("Start an NI with the following parameter:", 10000)) << runner.all();

    ASSERT_TRUE(request("/cmd/30/state/applicationDownload",
                        R"({"processingState":"request","arg":{"applicationimage":"app.apb"}})"));
    ASSERT_TRUE(request("/cmd/30/state/commission", R"({"processingState":"request","arg":{"desired":"commission"}})"));
    ASSERT_TRUE(request("/cmd/30/state/reset", R"({"processingState":"request"})"));
    // With a tick every five seconds, 12 seconds leaves room for two.
    ASSERT_TRUE(runner.waitFor("[DriverDevice::kest::lon_driver::DriverDevice::onCommandTimer]Start Application Download",
                               12000))
        << runner.all();
    ASSERT_TRUE(runner.waitFor("Application image name: app.apb", 2000)) << runner.all();
    // Both counts are taken as soon as the image name is logged, well before the next tick could
    // start another command.
    EXPECT_EQ(runner.countOf("send commission msg"), 0u) << runner.all();
    EXPECT_EQ(runner.countOf("Start Application Download"), 1u) << "one tick";
    // The driver has nothing to tell of the other two: they are still as the host set them.
    for (const HostClient::Received& message : host.received()) {
        // Answers to the download are skipped, as that command has moved on. A message without a
        // processingState passes too; only one that carries a different state fails.
        if (message.topic.find("/cmd/30/state/commission") == std::string::npos &&
            message.topic.find("/cmd/30/state/reset") == std::string::npos)
            continue;
        const json::Value sent = parse(message.payload);
        const json::Value* state = sent["body"].findProperty("processingState");
        if (state) {
            EXPECT_EQ("request", state->asString()) << message.topic << message.payload;
        }
    }

    // There is no image: the download fails; given up, the commission is next and reaches
    // the simulated device.
    HostClient::Received downloadFailed;
    ASSERT_TRUE(host.waitFor(
        [](const HostClient::Received& m) {
            return m.topic.find("/cmd/30/state/applicationDownload") != std::string::npos &&
                   m.payload.find("Image not found") != std::string::npos;
        },
        downloadFailed, 10000))
        << runner.all();
    // Only the download is touched here. The commission is not requested again, so the one that
    // completes below is the request queued at the start.
    ASSERT_TRUE(request("/cmd/30/state/applicationDownload", R"({"processingState":"cancel"})"));
    HostClient::Received commissioned;
    // Other states may be published on this topic first; only "done" ends the wait. Fifteen
    // seconds spans three ticks.
    ASSERT_TRUE(host.waitFor(
        [](const HostClient::Received& m) {
            if (m.topic.find("/cmd/30/state/commission") == std::string::npos) return false;
            const json::Value sent = parse(m.payload);
            const json::Value* state = sent["body"].findProperty("processingState");
            return state && state->isString() && state->asString() == "done";
        },
        commissioned, 15000))
        << runner.all();
    // With the count of zero at the first tick, this shows that the commission went out after the
    // download, and just once.
    EXPECT_EQ(runner.countOf("send commission msg for NeuronId: 0A 00 00 00 00 21"), 1u) << runner.all();

    // Another tool manages the network: the long commands are cancelled, a new reset refused.
    ASSERT_TRUE(request("/70", network + R"(managed"}})"));
    ASSERT_TRUE(request("/cmd/30/state/reset", R"({"processingState":"request"})"));
    HostClient::Received refused;
    ASSERT_TRUE(host.waitFor(
        [](const HostClient::Received& m) {
            return m.topic.find("/cmd/30/state/reset") != std::string::npos &&
                   m.payload.find("not set to standalone") != std::string::npos;
        },
        refused, 12000))
        << runner.all();
    // The result is compared as compact text, so a further property beside "error" would fail the
    // test as well.
    const json::Value body = parse(refused.payload)["body"];
    EXPECT_EQ("error", body["processingState"].asString()) << refused.payload;
    EXPECT_EQ(R"({"error":"ManagementService is not set to standalone"})", body["result"].stringify(0)) << refused.payload;
    HostClient::Received failed;
    // The refusal must also show in the device's own meta object. Parsing and printing again evens
    // out the spacing before the search. As an EXPECT, a miss still lets the runner be stopped
    // below.
    EXPECT_TRUE(host.waitFor(
        [](const HostClient::Received& m) {
            return m.topic.find("/30/meta") != std::string::npos &&
                   parse(m.payload)["body"].stringify(0).find(R"("commandFailed":true)") != std::string::npos;
        },
        failed, 5000))
        << dump(host);

    // Zero means that the runner handled the signal and ended by itself; a process killed by a
    // signal reports 128 plus its number, which would be 130 here.
    runner.signal(SIGINT);
    EXPECT_EQ(runner.exitCode(), 0) << runner.all();
}

} // namespace
