// The runner with the LON plug-in runs a device of the host inside the driver: over a real
// mosquitto broker, the host's device document with an interface file in the resource folder
// becomes a host device on LON1 whose variables the host receives as data points, and the
// host's write of an output goes into it.

#include "TestData.h"
#include "kest/JsonTestText.h"
#include "kest/TempDir.h"
#include "kest/json/Value.h"
#include "runner/RunnerTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace kest;
using namespace kest::testing;

namespace {

const std::string kDescription = R"({
    "segments": {"a": {}},
    "interfaces": {"LON1": {"segment": "a", "xcvrId": 4}},
    "nodes": []
})";

std::string put(const std::string& body) { return R"({"method":"PUT","body":)" + body + "}"; }

std::string resourceFolder(const TempDir& dir)
{
    const std::string res = dir.path() + "/res";
    std::filesystem::create_directories(res + "/type/dev/LON");
    std::filesystem::copy_file(testData("OXA_driver/host_device.xif"), res + "/type/dev/LON/host_device.xif");
    return res + "/";
}

class RunnerLonInternal : public ::testing::Test {
protected:
    RunnerLonInternal()
        : runner({"--lib", "OXA_driver", "--socket", broker.url(), "--mode", "kest", "--mqttPrefix", "lon", "--dbDir",
                  dir.path() + "/", "--resDir", resourceFolder(dir), "--logLevel", "debug", "--flush", "on"},
                 dir.path(), {"LONSTACK_NET=" + dir.write("lonstack.json", kDescription)})
    {
    }
    void SetUp() override
    {
        host.subscribeTo("lon/response/#");
        waitConnected(runner);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(host.publishAndWait(
            "lon/request/1", put(R"({"meta":{"id":1,"type":"/~/type/driver/LON"},"requiredHardware":"Unknown"})")));
    }
    void TearDown() override
    {
        runner.signal(SIGINT);
        EXPECT_EQ(runner.exitCode(), 0) << runner.all();
    }

    Broker broker;
    TempDir dir{"kest_runner"};
    HostClient host{broker.port()};
    RunnerProcess runner;
};

TEST_F(RunnerLonInternal, TheHostsDeviceRunsFromItsInterfaceFileAndTakesTheHostsWrites)
{
    ASSERT_TRUE(host.publishAndWait("lon/request/4",
                                    put(R"({"meta":{"id":4,"type":"/~/type/iface/tty","hardwarePath":"LON1"}})")));
    ASSERT_TRUE(host.publishAndWait(
        "lon/request/20", put(R"({"meta":{"id":20,"type":"/~/type/channel/LON/TP_FT-10","link":{"iface":"/~/4"}}})")));
    ASSERT_TRUE(host.publishAndWait(
        "lon/request/30", put(R"({"meta":{"id":30,"type":"/~/type/dev/LON/field","interface":"lon","label":"lta",)"
                              R"("uniqueId":"0A 00 00 00 00 30","programId":"9000010203040530",)"
                              R"("link":{"channel":"/~/20"}}})")));
    ASSERT_TRUE(runner.waitFor("Start an Lta Device with the following parameter:", 10000)) << runner.all();
    EXPECT_TRUE(runner.waitFor("NeuronId:\t0A 00 00 00 00 30")) << runner.all();
    EXPECT_TRUE(runner.waitFor("XIF File:\t'" + dir.path() + "/res//type/dev/LON/host_device.xif'")) << runner.all();

    // The variables reach the host as data points of the virtual block.
    HostClient::Received point;
    ASSERT_TRUE(host.waitFor(
        [](const HostClient::Received& m) {
            return m.topic.rfind("lon/response/30/fb/VirtualFb", 0) == 0 &&
                   m.payload.find("nvoTemp[0]") != std::string::npos;
        },
        point, 10000))
        << runner.all();

    ASSERT_TRUE(host.publishAndWait("lon/request/30/fb/VirtualFb/dp/nvoTemp[0]/dat", put(R"({"value":"0867"})")));
    EXPECT_TRUE(runner.waitFor("Get WriteAck for internal DP Index: '1', Name: 'nvoTemp[0]', success: true", 10000))
        << runner.all();
}

} // namespace
