// The runner with the LON plug-in on the virtual network its users point it at
// (LONSTACK_NET), over a real mosquitto broker with a second client playing the host: the
// host's interface documents lead the driver's devices to their LonStack channel, and the
// driver's own questions about the host's documents are asked and answered over MQTT.

#include "kest/JsonTestText.h"
#include "kest/TempDir.h"
#include "kest/json/Value.h"
#include "runner/RunnerTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace kest;
using namespace kest::testing;

namespace {

// One segment with one interface on it and no nodes. The name LON1 is the same text that the tests
// later send as "hardwarePath" and look for in the log, so a rename here has to be made there too.
const std::string kDescription = R"({
    "segments": {"a": {}},
    "interfaces": {"LON1": {"segment": "a", "xcvrId": 4}},
    "nodes": []
})";
const std::string kRequest = R"({"method":"PUT","body":{"processingState":"request"}})";
// Log text of an interface's first opening. The tests count it to tell how often the channel was
// really opened. If the driver's wording changes, the checks for a count of 0 still pass, so only
// the checks for a count of 1 would notice.
const std::string kCreated = "LonDriver::openLtChannel, Create interface LON1 with RefCount: 1";

// `body` is pasted in unescaped and must already be JSON text: put("{}") gives
// {"method":"PUT","body":{}}.
std::string put(const std::string& body) { return R"({"method":"PUT","body":)" + body + "}"; }

// The runner in kest mode under the prefix "lon", on the description in `dir`.
class RunnerLonInterface : public ::testing::Test {
protected:
    // The arguments use `broker` and `dir`, which works because both are declared, and so
    // constructed, before `runner`. The description is written while the arguments are evaluated,
    // so the file is there before the process starts.
    RunnerLonInterface()
        : runner({"--lib", "OXA_driver", "--socket", broker.url(), "--mode", "kest", "--mqttPrefix", "lon", "--dbDir",
                  dir.path() + "/", "--logLevel", "debug", "--flush", "on"},
                 dir.path(), {"LONSTACK_NET=" + dir.write("lonstack.json", kDescription)})
    {
    }
    void SetUp() override
    {
        // Subscribed before the first document goes out, so that no response of the driver can be
        // missed.
        host.subscribeTo("lon/response/#");
        waitConnected(runner);
        // A fatal assertion inside a helper ends only that helper. This check stops the set-up,
        // and with it the test body, when the runner never connected.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(host.publishAndWait(
            "lon/request/1", put(R"({"meta":{"id":1,"type":"/~/type/driver/LON"},"requiredHardware":"Unknown"})")));
    }
    void TearDown() override
    {
        // Also runs after a failed assertion in the test body, so every test of this fixture
        // checks that the runner ends with exit code 0 on SIGINT.
        runner.signal(SIGINT);
        EXPECT_EQ(runner.exitCode(), 0) << runner.all();
    }
    // The driver's GET of `uri`, answered with `answer`; false when none came.
    bool answerGet(const std::string& uri, const std::string& answer)
    {
        HostClient::Received get;
        // substr(2) drops the leading "/~", so "/~/7/meta/iface" is awaited on
        // "lon/response/7/meta/iface". The `uri` must start with these two characters.
        if (!host.waitForTopic("lon/response" + uri.substr(2), get, 5000)) return false;
        const json::Value request = parse(get.payload);
        EXPECT_EQ(request["method"].asString(), "GET") << get.payload;
        EXPECT_EQ(request["body"].stringify(0), "{}") << get.payload;
        // The reply carries the msgID of the question, which ties the two together. `answer` is
        // inserted as raw JSON, so a string has to bring its own quotes, as in "LON1" with them
        // included.
        const std::string reply = R"({"msgID":)" + std::to_string(request["msgID"].asInt64()) +
                                  R"(,"status":200,"body":)" + answer + "}";
        return host.publishAndWait("lon/request" + uri.substr(2), reply);
    }

    // The order of these members matters: `host` needs the broker's port and `runner` needs both
    // the broker and the folder. Destruction runs the other way round, so the runner goes before
    // the folder and the broker it uses.
    Broker broker;
    TempDir dir{"kest_runner"};
    HostClient host{broker.port()};
    RunnerProcess runner;
};

TEST_F(RunnerLonInterface, TheHostsInterfaceOpensItsChannelOnceAfterTheStartTimer)
{
    // The channel names interface 4 and the devices name channel 20 before interface 4 has been
    // sent. The interface document comes last on purpose: its arrival is what restarts the waiting
    // devices.
    ASSERT_TRUE(host.publishAndWait(
        "lon/request/20", put(R"({"meta":{"id":20,"type":"/~/type/channel/LON/TP_FT-10","link":{"iface":"/~/4"}}})")));
    for (int id : {40, 41})
        ASSERT_TRUE(host.publishAndWait("lon/request/" + std::to_string(id),
                                        put(R"({"meta":{"id":)" + std::to_string(id) +
                                            R"(,"type":"/~/type/dev/LON/field","interface":"lon",)"
                                            R"("link":{"channel":"/~/20"}}})")));
    ASSERT_TRUE(host.publishAndWait("lon/request/4",
                                    put(R"({"meta":{"id":4,"type":"/~/type/iface/tty","hardwarePath":"LON1"}})")));
    // Both devices wait for their start timer: nothing is open yet.
    ASSERT_TRUE(runner.waitFor("[DriverChannel::restartAllDevices]")) << runner.all();
    // Each was started delayed when it was created and again when its interface came.
    EXPECT_EQ(runner.countOf("DriverDevice::startDelayed, stop device"), 4u) << runner.all();
    // Has to be checked before the start timers run out, since the count then rises to 1. Slow
    // steps put in front of it would make the test unreliable.
    EXPECT_EQ(runner.countOf(kCreated), 0u) << runner.all();

    // A count of 2 means the second device has joined the open interface. Waiting for it makes the
    // next check meaningful: both devices are through, yet the interface was created once.
    ASSERT_TRUE(runner.waitFor("LonDriver::openLtChannel, interface LON1 found RefCount: 2", 5000)) << runner.all();
    EXPECT_EQ(runner.countOf(kCreated), 1u) << runner.all();
    EXPECT_EQ(runner.countOf("could not be created"), 0u) << runner.all();

    ASSERT_TRUE(host.publishAndWait("lon/request/cmd/1/service/getLtChannelInfo", kRequest));
    HostClient::Received answer;
    ASSERT_TRUE(host.waitForTopic("lon/response/cmd/1/service/getLtChannelInfo", answer, 5000)) << runner.all();
    const json::Value body = parse(answer.payload)["body"];
    EXPECT_EQ(body["processingState"].asString(), "done") << answer.payload;
    EXPECT_EQ(body["result"]["1"]["USB Interface"].asString(), "LON1") << answer.payload;
    // The five trailing spaces belong to the key; they pad "RefCount" to the 13 characters of "USB
    // Interface". The value is compared as a string.
    EXPECT_EQ(body["result"]["1"]["RefCount     "].asString(), "2") << answer.payload;

    // A deleted device gives its reference back; the driver takes the host's messages in order.
    ASSERT_TRUE(host.publishAndWait("lon/request/41", R"({"method":"DELETE"})"));
    // Without this the wait below could match the earlier answer on the same topic, which still
    // says 2. It comes before the new request, so the new answer cannot be thrown away.
    host.clear();
    ASSERT_TRUE(host.publishAndWait("lon/request/cmd/1/service/getLtChannelInfo", kRequest));
    ASSERT_TRUE(host.waitForTopic("lon/response/cmd/1/service/getLtChannelInfo", answer, 5000)) << runner.all();
    EXPECT_EQ(parse(answer.payload)["body"]["result"]["1"]["RefCount     "].asString(), "1") << answer.payload;
    EXPECT_EQ(runner.countOf(kCreated), 1u) << runner.all();
}

TEST_F(RunnerLonInterface, AHostsQuestionsReachTheHostAndItsAnswersAreTaken)
{
    ASSERT_TRUE(host.publishAndWait(
        "lon/request/3", put(R"({"meta":{"id":3,"type":"/~/type/host","hostType":"local",)"
                             R"("niface":{"/~/5":"127.0.0.1","/~/7":"10.0.0.2"}}})")));
    // The questions form a chain: the host document leads to object 7, its "iface" to object 9,
    // and that one's "hardwarePath" to LON1. The second question depends on the first answer, so
    // the order is fixed.
    ASSERT_TRUE(answerGet("/~/7/meta/iface", R"("/~/9")")) << runner.all();
    ASSERT_TRUE(answerGet("/~/9/meta/hardwarePath", R"("LON1")")) << runner.all();
    EXPECT_TRUE(runner.waitFor("Network interface name: 'LON1'", 5000)) << runner.all();
    // The loopback interface is nobody's question.
    for (const HostClient::Received& message : host.received())
        EXPECT_EQ(message.topic.find("lon/response/5/"), std::string::npos) << message.topic;
}

} // namespace

namespace {

TEST_F(RunnerLonInterface, ADeviceWithTheNeuronIdOfAnotherIsDeletedAndReported)
{
    // The %d is a plain marker that documentOf replaces with the id, not a printf format. Both
    // documents therefore differ in their id alone and share the uniqueId.
    const std::string device = R"({"meta":{"id":%d,"type":"/~/type/dev/LON/field","uniqueId":"05 00 1A 2B 3C 4D"}})";
    auto documentOf = [&device](int id) {
        std::string text = device;
        text.replace(text.find("%d"), 2, std::to_string(id));
        return text;
    };
    // The order decides the outcome: 17 takes the uniqueId first, so 18 is the one deleted.
    ASSERT_TRUE(host.publishAndWait("lon/request/17", put(documentOf(17))));
    ASSERT_TRUE(host.publishAndWait("lon/request/18", put(documentOf(18))));
    HostClient::Received deleted;
    EXPECT_TRUE(host.waitFor(
        [](const HostClient::Received& m) {
            return m.topic == "lon/response/18" && parse(m.payload)["method"].asString() == "DELETE";
        },
        deleted, 5000))
        << runner.all();
    HostClient::Received report;
    ASSERT_TRUE(host.waitForTopic("lon/response/syslog", report, 5000)) << runner.all();
    const json::Value body = parse(report.payload)["body"];
    EXPECT_EQ(body["module"].asString(), "LON") << report.payload;
    EXPECT_EQ(body["message"].asString(),
              "Cannot create Device with UniqueId: 05 00 1A 2B 3C 4D UniqueId already present in device with Id: 17")
        << report.payload;
    size_t reports = 0;
    for (const HostClient::Received& message : host.received())
        if (message.topic == "lon/response/syslog") ++reports;
    EXPECT_EQ(reports, 1u);
    // Topic and method are joined to test both in one comparison: only a DELETE of device 17 gives
    // "lon/response/17DELETE".
    for (const HostClient::Received& message : host.received())
        EXPECT_NE(message.topic + parse(message.payload)["method"].asString(), "lon/response/17DELETE");
}

} // namespace

namespace {

// What the driver last PUT of device `id`'s meta member `key`; null when nothing came.
json::Value lastMetaPut(const std::vector<HostClient::Received>& received, int id, const std::string& key)
{
    json::Value found;
    for (const HostClient::Received& message : received) {
        if (message.topic != "lon/response/" + std::to_string(id) + "/meta") continue;
        const json::Value request = parse(message.payload);
        if (request["method"].asString() != "PUT") continue;
        // Overwrites an earlier find, so the last matching PUT wins. A PUT without `key` leaves
        // the earlier value in place.
        if (const json::Value* value = request["body"].findProperty(key)) found = *value;
    }
    return found;
}

TEST_F(RunnerLonInterface, TheFirstDevicesTakeHandlesInTurnAndOnlyAnRniStaysDisabled)
{
    // The id doubles as the last byte of the uniqueId: 11 gives "0A 00 00 00 00 11". Ids must have
    // two digits and differ, or devices would clash as duplicates. `more` goes inside "meta" and
    // has to start with a comma.
    const auto field = [](int id, const std::string& more) {
        return R"({"meta":{"id":)" + std::to_string(id) + R"(,"type":"/~/type/dev/LON/field","uniqueId":"0A 00 00 00 00 )" +
               std::to_string(id) + "\"" + more + "}}";
    };
    for (int id : {11, 12, 13}) ASSERT_TRUE(host.publishAndWait("lon/request/" + std::to_string(id), put(field(id, ""))));
    ASSERT_TRUE(host.publishAndWait("lon/request/cmd/1/service/driverInited", kRequest));
    ASSERT_TRUE(runner.waitFor("Driver initialization complete")) << runner.all();
    ASSERT_TRUE(host.publishAndWait("lon/request/22", put(field(22, R"(,"enabled":false)"))));
    std::string rni = field(23, R"(,"enabled":false)");
    // 21 is the length of "/~/type/dev/LON/field"; a different type text needs a different number.
    rni.replace(rni.find("/~/type/dev/LON/field"), 21, "/~/type/dev/LON/RNI");
    ASSERT_TRUE(host.publishAndWait("lon/request/23", put(rni)));

    HostClient::Received last;
    // Device 23 was sent last, so its "enabled" marks the point where the messages about the
    // earlier devices are expected to be in. The list is copied after this wait.
    ASSERT_TRUE(host.waitFor(
        [](const HostClient::Received& m) {
            return m.topic == "lon/response/23/meta" && m.payload.find("\"enabled\"") != std::string::npos;
        },
        last, 5000))
        << runner.all();
    const std::vector<HostClient::Received> received = host.received();
    EXPECT_EQ(lastMetaPut(received, 11, "handle").asInt32(), 1);
    EXPECT_EQ(lastMetaPut(received, 12, "handle").asInt32(), 2);
    EXPECT_EQ(lastMetaPut(received, 13, "handle").asInt32(), 3);
    // Written out, not just absent.
    EXPECT_EQ(lastMetaPut(received, 22, "enabled").stringify(0), "true");
    EXPECT_EQ(lastMetaPut(received, 23, "enabled").stringify(0), "false");
}

} // namespace
