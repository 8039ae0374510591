// The runner with the LON plug-in on a virtual network, its network interface on the bus: the
// stand-alone IP-70 demo (examples/lon-standalone.json) scans the devices of its interface; towards a corvex
// host over a real mosquitto broker, a scan the host starts finds a device that the lonsim
// tool serves behind its IP-852 router, and a value the host writes to that device's data
// point reaches it and comes back. Each takes the scan's seconds of real time.

#include "kest/JsonTestText.h"
#include "OXA_driver/LonsimNets.h"
#include "kest/TempDir.h"
#include "kest/json/Value.h"
#include "TestData.h"
#include "runner/RunnerTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace kest;
using namespace kest::testing;

namespace {

TEST(RunnerLonScan, TheDemoPutsItsInterfaceOnTheBusAndProposesTheDevicesThere)
{
    TempDir dir("kest_runner");
    RunnerProcess runner({"--lib", "OXA_driver", "--cfgFile", KEST_LON_EXAMPLE_CONFIG, "--dbDir", dir.path() + "/",
                          "--flush", "on"},
                         dir.path(), {std::string("LONSTACK_NET=") + KEST_LON_EXAMPLE_NET});
    ASSERT_TRUE(runner.waitFor("Driver initialization complete")) << runner.all();
    ASSERT_TRUE(runner.waitFor("Start an NI with the following parameter:")) << runner.all();
    ASSERT_TRUE(runner.waitFor("scan started in Domain: 11 and zero length domain")) << runner.all();
    // One in its own domain, one that has none yet.
    EXPECT_TRUE(runner.waitFor("add device: Nid: 04 A1 B2 C3 00 01, Pid: 9FFFFF0501840401", 20000)) << runner.all();
    EXPECT_TRUE(runner.waitFor("add device: Nid: 04 A1 B2 C3 00 03, Pid: 9FFFFF0502110401", 20000)) << runner.all();
    runner.signal(SIGINT);
    EXPECT_EQ(runner.exitCode(), 0) << runner.all();
}

std::string put(const std::string& body) { return R"({"method":"PUT","body":)" + body + "}"; }

std::string scannerDp(const std::string& name, const std::string& valueType, const std::string& value)
{
    return "\"" + name + R"(":{"cfg":{"type":"/~/type/dpCfg","valueType":")" + valueType + R"("},"dat":{"value":)" +
           value + "}}";
}

TEST(RunnerLonScan, TowardsACorvexHostAScanFindsAToolsDeviceAndItsDataPointIsWrittenAndRead)
{
    Broker broker(true);
    TempDir dir("kest_runner");
    const std::string gateway = loopbackEndpoint(4);
    const std::string driverSide = loopbackEndpoint(2);
    const std::string calls = dir.file("calls.jsonl");
    ChildProcess tool({LONSIM_PATH, "--net", dir.write("tool.json", lonsimToolNet(gateway, driverSide)), "--log", calls},
                      dir.path());
    // The LON types where the plug-in looks for them below the resource folder.
    ASSERT_EQ(0, ::mkdir(dir.file("res").c_str(), 0700));
    ASSERT_EQ(0, ::mkdir(dir.file("res/driver").c_str(), 0700));
    ASSERT_EQ(0, ::mkdir(dir.file("res/driver/LON").c_str(), 0700));
    ASSERT_EQ(0, ::symlink(testData("fileimport/res/nvdefs").c_str(), dir.file("res/driver/LON/nvdefs").c_str()));
    HostClient host(broker.port());
    const std::string prefix = "oxa/0/lon/0";
    host.subscribeTo(prefix + "/response/#");
    RunnerProcess runner({"--lib", "OXA_driver", "--socket", broker.url(), "--mqttPrefix", prefix, "--dbDir",
                          dir.path() + "/", "--resDir", dir.path() + "/", "--logLevel", "debug", "--flush", "on"},
                         dir.path(), {"LONSTACK_NET=" + dir.write("lonstack.json", lonsimDriverNet(gateway, driverSide))});
    waitConnected(runner);
    ASSERT_TRUE(runner.waitFor("[LonDriver::onDriverInitialized]Enter")) << runner.all();
    const auto request = [&](const std::string& uri, const std::string& body) {
        return host.publishAndWait(prefix + "/request" + uri, put(body));
    };
    ASSERT_TRUE(request("/1", R"({"meta":{"id":1,"type":"/~/type/driver/LON"},"requiredHardware":"Unknown"})"));
    ASSERT_TRUE(request("/4", R"({"meta":{"id":4,"type":"/~/type/iface/tty","hardwarePath":"LON1"}})"));
    ASSERT_TRUE(request("/20", R"({"meta":{"id":20,"type":"/~/type/channel/LON/TP_FT-10","link":{"iface":"/~/4"}}})"));
    std::string dps = scannerDp("scan", "boolean", "false") + "," + scannerDp("found", "object", "{}") + "," +
                      scannerDp("progress", "object", "{}") + "," + scannerDp("existing", "object", "{}") + "," +
                      scannerDp("zeroLengthDomain", "boolean", "false") + "," + scannerDp("ownDomain", "boolean", "true");
    ASSERT_TRUE(request("/60", R"({"meta":{"id":60,"type":"/~/type/dev/LON/NI/local.json","interface":"lon",)"
                               R"("uniqueId":"0A 00 00 00 00 FE","link":{"channel":"/~/20"},)"
                               R"("address":{"domain":[{"domainId":"11","domainLength":1,"subnet":1,"nodeId":126}]}},)"
                               R"("fb":{"scanner":{"meta":{"type":"/~/type/fb/LON/scanner"},"dp":{)" +
                                   dps + "}}}}"));
    // The interface goes on the bus by its start timer.
    ASSERT_TRUE(runner.waitFor("Start an NI with the following parameter:", 10000)) << runner.all();
    ASSERT_TRUE(host.publishAndWait(prefix + "/request/60/fb/scanner/dp/scan/dat/value", put("true")));
    HostClient::Received found;
    ASSERT_TRUE(host.waitFor(
        [](const HostClient::Received& m) {
            return m.topic.find("/60/fb/scanner/dp/found/dat") != std::string::npos &&
                   m.payload.find("04 A1 B2 C3 00 01") != std::string::npos;
        },
        found, 20000))
        << runner.all();
    const json::Value proposal = parse(found.payload)["body"]["value"]["04 A1 B2 C3 00 01"]["meta"];
    EXPECT_EQ("9FFFFF0501840401", proposal["programId"].asString()) << found.payload;
    EXPECT_EQ(5, proposal["address"]["domain"]["0"]["nodeId"].asInt32()) << found.payload;

    // The device on the road of data points.
    const std::string dp = R"({"cfg":{"type":"/~/type/dpCfg","direction":"inout","handle":0,"address":16,)"
                           R"("valueType":"/~/type/value/LON/0000000000000000-0/SNVT_lev_percent"}})";
    ASSERT_TRUE(request("/5", R"({"meta":{"id":5,"type":"/~/type/dev/LON/field","uniqueId":"04 A1 B2 C3 00 01",)"
                              R"("link":{"channel":"/~/20"}},"fb":{"f":{"meta":{"type":"/~/type/fb/test","handle":0},)"
                              R"("dp":{"set":)" + dp + "}}}}"));
    host.clear();
    ASSERT_TRUE(host.publishAndWait(prefix + "/request/5/fb/f/dp/set/dat/value", put("25.0")));
    HostClient::Received written;
    // The new data point's first value (the zero of its type) may come before the written one.
    ASSERT_TRUE(host.waitFor(
        [](const HostClient::Received& m) {
            return m.topic.find("/5/fb/f/dp/set/dat") != std::string::npos &&
                   parse(m.payload)["body"].getPropertyAsString("value") != "0.0";
        },
        written, 10000))
        << runner.all();
    EXPECT_EQ("25.0", parse(written.payload)["body"].getPropertyAsString("value")) << written.payload;
    // The tool's call log shows the update of its variable.
    bool updated = false;
    for (int i = 0; i < 500 && !updated; ++i) {
        std::ifstream in(calls);
        std::stringstream text;
        text << in.rdbuf();
        updated = text.str().find(R"("event":"nvWrite")") != std::string::npos &&
                  text.str().find(R"("nv":"nviSetpoint")") != std::string::npos;
        if (!updated) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(updated);
    host.clear();
    ASSERT_TRUE(host.publishAndWait(prefix + "/request/5/fb/f/dp/set/dat", R"({"method":"GET"})"));
    HostClient::Received read;
    ASSERT_TRUE(host.waitFor(
        [](const HostClient::Received& m) { return m.topic.find("/5/fb/f/dp/set/dat") != std::string::npos; }, read,
        10000))
        << runner.all();
    EXPECT_EQ("25.0", parse(read.payload)["body"].getPropertyAsString("value")) << read.payload;

    runner.signal(SIGINT);
    EXPECT_EQ(runner.exitCode(), 0) << runner.all();
    tool.signal(SIGTERM);
    EXPECT_EQ(0, tool.exitCode());
}

} // namespace
