// The runner with the LON plug-in as users start it: served over a real mosquitto broker
// in both MQTT run modes with a second client playing the host, and stand-alone in driver
// mode "nss", where the driver initialises itself.

#include "kest/JsonTestText.h"
#include "kest/TempDir.h"
#include "kest/json/Value.h"
#include "runner/RunnerTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include <string>
#include <vector>

using namespace kest;
using namespace kest::testing;

namespace {

const std::string kEnter = "[LonDriver::onDriverInitialized]Enter";
const std::string kDriverDocument =
    R"({"method":"PUT","body":{"meta":{"id":1,"type":"/~/type/driver/LON"},"requiredHardware":"Unknown"}})";
const std::string kRequest = R"({"method":"PUT","body":{"processingState":"request"}})";

// The database folder as the runner's users give it: the stack's folder is joined to it.
std::string dbDir(const TempDir& dir) { return dir.path() + "/"; }

bool exists(const std::string& path)
{
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0;
}

TEST(RunnerLonDriver, KestModeTheHostInitialisesTheDriverOnce)
{
    Broker broker;
    TempDir dir("kest_runner");
    HostClient host(broker.port());
    host.subscribeTo("lon/response/#");
    RunnerProcess runner({"--lib", "OXA_driver", "--socket", broker.url(), "--mode", "kest", "--mqttPrefix", "lon",
                          "--dbDir", dbDir(dir), "--logLevel", "debug", "--flush", "on"},
                         dir.path());
    waitConnected(runner);
    EXPECT_TRUE(runner.waitFor("LonDriver::LonDriver: Start checkLtLinkTimer")) << runner.all();
    EXPECT_EQ(runner.countOf(kEnter), 0u);

    ASSERT_TRUE(host.publishAndWait("lon/request/1", kDriverDocument));
    ASSERT_TRUE(host.publishAndWait("lon/request/cmd/1/service/driverInited", kRequest));
    ASSERT_TRUE(host.publishAndWait("lon/request/cmd/1/service/driverInited", kRequest));
    ASSERT_TRUE(host.publishAndWait("lon/request/cmd/1/service/ping", kRequest));
    HostClient::Received answer;
    ASSERT_TRUE(host.waitForTopic("lon/response/cmd/1/service/ping", answer)) << runner.all();
    EXPECT_EQ(parse(answer.payload)["body"]["processingState"].asString(), "done") << answer.payload;
    // The answer can overtake the runner's log on its way to the test.
    EXPECT_TRUE(runner.waitFor("Driver initialization complete", 10000, 2)) << runner.all();
    EXPECT_EQ(runner.countOf("Driver initialization complete"), 2u) << runner.all();
    EXPECT_EQ(runner.countOf(kEnter), 1u) << runner.all();

    runner.signal(SIGINT);
    EXPECT_EQ(runner.exitCode(), 0) << runner.all();
}

TEST(RunnerLonDriver, CorvexModeThePersistenceTaskInitialisesTheDriverAndStoresWhatItSends)
{
    Broker broker(true);
    TempDir dir("kest_runner");
    HostClient host(broker.port());
    host.subscribeTo("oxa/0/lon/0/response/#");
    RunnerProcess runner({"--lib", "OXA_driver", "--socket", broker.url(), "--mqttPrefix", "oxa/0/lon/0", "--dbDir",
                          dbDir(dir), "--logLevel", "debug", "--flush", "on"},
                         dir.path());
    waitConnected(runner);
    ASSERT_TRUE(runner.waitFor(kEnter)) << runner.all();
    EXPECT_NE(runner.out().find("[kest::lon_driver::LonDriver::createDatabase]Driver Mode: \n"), std::string::npos);
    // Once initialised the driver tells the host what it is.
    HostClient::Received answer;
    ASSERT_TRUE(host.waitForTopic("oxa/0/lon/0/response/about", answer)) << runner.all();
    const json::Value about = parse(answer.payload)["body"];
    EXPECT_EQ(about.stringify(0), R"({"version":"0.3-000","oxaVersion":0,"productName":"Corvex LonTalk Engine"})");

    ASSERT_TRUE(host.publishAndWait("oxa/0/lon/0/request/77", R"({"method":"DELETE"})"));
    ASSERT_TRUE(host.waitForTopic("oxa/0/lon/0/response/77", answer)) << runner.all();
    EXPECT_EQ(parse(answer.payload)["status"].asInt32(), 404) << answer.payload;
    EXPECT_TRUE(storeEmptied(dir.file("persistency.sqlite"))) << runner.all();

    runner.signal(SIGINT);
    EXPECT_EQ(runner.exitCode(), 0) << runner.all();
    EXPECT_EQ(runner.countOf(kEnter), 1u);
    // Both went through the store and were acknowledged by the broker, so a clean stop leaves
    // no unsent row behind.
    EXPECT_NE(runner.out().find("[PersistencyTask] stored 2 messages in "), std::string::npos) << runner.all();
    EXPECT_TRUE(storedMessages(dir.file("persistency.sqlite")).empty());
}

TEST(RunnerLonDriver, ModeNssInitialisesItselfStandaloneAndTowardsACorvexHost)
{
    const std::string selfRequest = "[kest::lon_driver::LonDriver::sendDriverInitiated]   PUT '/~/cmd/";
    {
        TempDir dir("kest_runner");
        RunnerProcess runner({"--lib", "OXA_driver", "--driverMode", "nss", "--dbDir", dbDir(dir), "--logLevel",
                              "debug", "--flush", "on"},
                             dir.path());
        // By itself first; the stand-alone host's own "driverInited" follows its (empty)
        // configuration and starts nothing again.
        ASSERT_TRUE(runner.waitFor(kEnter)) << runner.all();
        ASSERT_TRUE(runner.waitFor("[Driver::processRestPut] '/~/cmd/0/service/driverInited'")) << runner.all();
        // The driver ends after what its queue holds.
        runner.signal(SIGINT);
        EXPECT_EQ(runner.exitCode(), 0) << runner.all();
        const std::string log = runner.out();
        EXPECT_NE(log.find("][setDriverMode]Driver mode: nss\n"), std::string::npos) << log;
        EXPECT_NE(log.find("[src/OXA_driver/Starter:"), std::string::npos) << log;
        EXPECT_NE(log.find(selfRequest), std::string::npos) << log;
        EXPECT_LT(log.find(selfRequest), log.find(kEnter));
        EXPECT_EQ(runner.countOf(kEnter), 1u) << log;
    }
    {
        Broker broker;
        TempDir dir("kest_runner");
        RunnerProcess runner({"--lib", "OXA_driver", "--socket", broker.url(), "--mqttPrefix", "oxa/0/lon/0",
                              "--driverMode", "nss", "--dbDir", dbDir(dir), "--logLevel", "debug", "--flush", "on"},
                             dir.path());
        ASSERT_TRUE(runner.waitFor(kEnter)) << runner.all();
        EXPECT_NE(runner.out().find("[kest::lon_driver::LonDriver::createDatabase]Driver Mode: nss\n"),
                  std::string::npos);
        runner.signal(SIGINT);
        EXPECT_EQ(runner.exitCode(), 0) << runner.all();
        EXPECT_EQ(runner.countOf(kEnter), 1u);
        // No persistence task: nothing is stored.
        EXPECT_FALSE(exists(dir.file("persistency.sqlite")));
    }
}

// The host's computer with its Ethernet interface and the LON interface LON1 of the virtual
// network, as the host sends them.
TEST(RunnerLonDriver, TheHostsInterfacesBecomeTheDriversInitialObjects)
{
    Broker broker;
    TempDir dir("kest_runner");
    const std::string description = dir.file("lonstack.json");
    {
        std::ofstream out(description);
        out << R"({"segments":{"tp1":{}},"interfaces":{"LON1":{"segment":"tp1","xcvrId":4}},"nodes":[]})";
    }
    HostClient host(broker.port());
    host.subscribeTo("lon/#");
    RunnerProcess runner({"--lib", "OXA_driver", "--socket", broker.url(), "--mode", "kest", "--mqttPrefix", "lon",
                          "--dbDir", dbDir(dir), "--logLevel", "debug", "--flush", "on"},
                         dir.path(), {"LONSTACK_NET=" + description});
    waitConnected(runner);
    ASSERT_TRUE(host.publishAndWait("lon/request/1", kDriverDocument));
    ASSERT_TRUE(host.publishAndWait("lon/request/cmd/1/service/driverInited", kRequest));
    ASSERT_TRUE(runner.waitFor("Driver initialization complete")) << runner.all();

    const auto put = [&](int id, const std::string& meta, const std::string& more = std::string()) {
        return host.publishAndWait("lon/request/" + std::to_string(id),
                                   R"({"method":"PUT","body":{"meta":{"id":)" + std::to_string(id) + "," + meta + "}" +
                                       more + "}}");
    };
    ASSERT_TRUE(put(3, R"("type":"/~/type/host","hostType":"local","address":"10.0.0.2","niface":{"/~/5":"10.0.0.2"})"));
    ASSERT_TRUE(put(5, R"("type":"/~/type/niface","iface":"/~/9")", R"(,"inet":{"address":"10.0.0.2"})"));
    const std::string iface =
        R"("type":"/~/type/iface","class":"tty","label":"LON USB","hardwarePath":"LON1","uniqueId":"U6",)"
        R"("usb":{"port":"1-1.2"})";
    ASSERT_TRUE(put(6, iface));
    const auto posted = [&](const std::string& label) {
        HostClient::Received found;
        // A new document reaches the host under its temporary (negative) id.
        return host.waitFor(
            [&](const HostClient::Received& m) {
                if (m.topic.compare(0, 14, "lon/response/-") != 0) return false;
                const json::Value document = parse(m.payload);
                const json::Value& meta = document["body"]["meta"];
                return meta["label"].isString() && meta["label"].asString() == label;
            },
            found, 15000);
    };
    for (const char* label : {"LON", "IP-70", "LON NI", "TP_FT-10[1]", "Router 1"})
        EXPECT_TRUE(posted(label)) << label << "\n" << runner.all();
    // The documents can overtake the runner's log on their way to the test.
    EXPECT_TRUE(runner.waitFor("LonDriver::addNewDevice, add NEW device", 10000, 3)) << runner.all();
    const size_t added = runner.countOf("LonDriver::addNewDevice, add NEW device");
    EXPECT_EQ(3u, added) << runner.all();

    // The same interface again: its check runs and finds everything.
    const size_t checks = runner.countOf("[LonDriver::checkInitialObjects]Enter");
    ASSERT_TRUE(put(6, iface));
    ASSERT_TRUE(runner.waitFor("[LonDriver::checkInitialObjects]Enter", 10000, checks + 1)) << runner.all();
    ASSERT_TRUE(host.publishAndWait("lon/request/cmd/1/service/ping", kRequest));
    HostClient::Received answer;
    ASSERT_TRUE(host.waitForTopic("lon/response/cmd/1/service/ping", answer)) << runner.all();
    EXPECT_EQ(added, runner.countOf("LonDriver::addNewDevice, add NEW device")) << runner.all();
    EXPECT_EQ(1u, runner.countOf("create new channel")) << "the channel was made in the first run only";

    runner.signal(SIGINT);
    EXPECT_EQ(runner.exitCode(), 0) << runner.all();
}

} // namespace
