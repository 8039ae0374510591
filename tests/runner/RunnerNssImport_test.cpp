// The runner with the LON plug-in in driver mode "nss" over a network database file, a real
// mosquitto broker and a client playing the host: the networks reach the host at start, and
// the host's "import" on one of them is answered and brings its objects.

#include "kest/JsonTestText.h"
#include "kest/TempDir.h"
#include "kest/json/Value.h"
#include "runner/RunnerTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using namespace kest;
using namespace kest::testing;

namespace {

// Plant, and Office with channel TP1 holding d10 and the network interface d11.
std::string database(bool registered)
{
    return std::string(R"({"platform":{"lcaRegistered":)") + (registered ? "true" : "false") +
           R"(,"registry":{"HKLM\\SOFTWARE\\LonWorks":{"LonWorks Path":"C:\\LonWorks"}}},
  "networks":[
    {"name":"Plant","handle":3,"systems":[{"domainId":"11","subsystems":[]}]},
    {"name":"Office","handle":12,"systems":[{"domainId":"2A","subsystems":[]}],"niDevices":[{"deviceHandle":11}],
     "channels":[{"name":"TP1","transceiverId":4,"handle":1,
                  "devices":[{"name":"d10","handle":10,"neuronId":"05001a2b3c4d"},{"name":"d11","handle":11}]}]}]})";
}

class RunnerNssImport : public ::testing::Test {
protected:
    // The runner against the host, in mode "nss" over the database.
    void run(bool registered)
    {
        const std::string file = _dir.file("office.json");
        std::ofstream(file) << database(registered);
        _host.subscribeTo("lon/response/#");
        _runner = std::make_unique<RunnerProcess>(
            std::vector<std::string>{"--lib", "OXA_driver", "--socket", _broker.url(), "--mode", "kest", "--mqttPrefix",
                                     "lon", "--driverMode", "nss", "--dbDir", _dir.path() + "/", "--logLevel", "debug",
                                     "--flush", "on"},
            _dir.path(), std::vector<std::string>{"NSS_DATABASE=" + file});
        waitConnected(*_runner);
    }
    void TearDown() override
    {
        if (!_runner) return;
        _runner->signal(SIGINT);
        EXPECT_EQ(_runner->exitCode(), 0) << _runner->all();
    }

    // The body of the first document the driver sent with that label; null-typed without.
    json::Value posted(const std::string& label, int ms = 15000)
    {
        HostClient::Received found;
        const bool ok = _host.waitFor(
            [&](const HostClient::Received& m) {
                if (m.topic.compare(0, 14, "lon/response/-") != 0) return false;
                const json::Value document = parse(m.payload);
                const json::Value& meta = document["body"]["meta"];
                return meta["label"].isString() && meta["label"].asString() == label;
            },
            found, ms);
        return ok ? parse(found.payload)["body"] : json::Value();
    }
    // The host's service command on the document and the driver's answer.
    json::Value command(int id, const std::string& name)
    {
        const std::string topic = "cmd/" + std::to_string(id) + "/service/" + name;
        EXPECT_TRUE(_host.publishAndWait("lon/request/" + topic, R"({"method":"PUT","body":{"processingState":"request"}})"));
        HostClient::Received answer;
        if (!_host.waitForTopic("lon/response/" + topic, answer)) return json::Value();
        return parse(answer.payload)["body"];
    }

    Broker _broker;
    TempDir _dir{"kest_runner_nss"};
    HostClient _host{_broker.port()};
    std::unique_ptr<RunnerProcess> _runner;
};

TEST_F(RunnerNssImport, TheHostsImportIsAnsweredAndItsObjectsReachTheHost)
{
    run(true);
    const json::Value office = posted("Office");
    ASSERT_TRUE(office.isObject()) << _runner->all();
    EXPECT_EQ(office["meta"]["type"].asString(), "/~/type/network/LON");
    ASSERT_TRUE(posted("Plant").isObject()) << _runner->all();

    const json::Value answer = command(office["meta"]["id"].asInt32(), "import");
    EXPECT_EQ(answer["processingState"].asString(), "done") << answer.stringify(0) << "\n" << _runner->all();
    const json::Value channel = posted("TP1");
    ASSERT_TRUE(channel.isObject()) << _runner->all();
    EXPECT_EQ(channel["meta"]["hardwareType"].asString(), "FTT");
    const json::Value d10 = posted("d10");
    ASSERT_TRUE(d10.isObject()) << _runner->all();
    EXPECT_EQ(d10["meta"]["uniqueId"].asString(), "05 00 1A 2B 3C 4D");
    const json::Value d11 = posted("d11");
    ASSERT_TRUE(d11.isObject()) << _runner->all();
    EXPECT_EQ(d11["meta"]["type"].asString(), "/~/type/dev/LON/NSSNetworkInterface");
}

TEST_F(RunnerNssImport, WithoutTheObjectServerTheImportIsAnErrorAndMakesNothing)
{
    run(false);
    ASSERT_TRUE(_runner->waitFor("[LonDriver::onDriverInitialized]Enter")) << _runner->all();
    // Without the object server the driver has no networks: the host brings its own.
    ASSERT_TRUE(_host.publishAndWait(
        "lon/request/1", R"({"method":"PUT","body":{"meta":{"id":1,"type":"/~/type/driver/LON"}}})"));
    ASSERT_TRUE(_host.publishAndWait(
        "lon/request/7", R"({"method":"PUT","body":{"meta":{"id":7,"type":"/~/type/network/LON","label":"Office"}}})"));
    const json::Value answer = command(7, "import");
    EXPECT_EQ(answer["processingState"].asString(), "error") << answer.stringify(0) << "\n" << _runner->all();
    EXPECT_EQ(answer["result"].stringify(0), R"({"error":"the NSS object server did not start"})");
    EXPECT_FALSE(posted("TP1", 500).isObject()) << "nothing is made";
    EXPECT_FALSE(posted("Plant", 0).isObject());
}

} // namespace
