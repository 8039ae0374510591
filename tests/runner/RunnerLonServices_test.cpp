// The runner with the LON plug-in on a virtual network, over a real mosquitto broker with a
// second client playing the host: service commands on a field device are answered on their
// own topic, and an explicit message the host writes to the network interface's block reaches
// the bus and its outcome comes back as the block's response value.

#include "kest/JsonTestText.h"
#include "kest/TempDir.h"
#include "kest/json/Value.h"
#include "TestData.h"
#include "runner/RunnerTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

using namespace kest;
using namespace kest::testing;

namespace {

const std::string kDescription = R"({
    "segments": {"a": {}},
    "interfaces": {"LON1": {"segment": "a", "xcvrId": 4}},
    "nodes": [
        {"name": "fcu1", "neuronId": "0A0000000001", "programId": "9000010203040501", "attach": {"segment": "a"},
         "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 5}]},
        {"name": "dev39", "neuronId": "0A0000000039", "programId": "9000010203040539", "attach": {"segment": "a"},
         "state": 4, "domains": [{"id": "11", "subnet": 3, "node": 9}]}
    ]
})";
const std::string kRequest = R"({"method":"PUT","body":{"processingState":"request"}})";
const std::string kMsgOut = "/~/type/value/LON/8001030000000000-3/UCPTmsgOut";
const std::string kResponse = "/~/type/value/LON/8001030000000000-3/UCPTresponse";

std::string put(const std::string& body) { return R"({"method":"PUT","body":)" + body + "}"; }

class RunnerLonServices : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The block's value types where the plug-in looks for them below the resource folder.
        ASSERT_EQ(0, ::mkdir(dir.file("res").c_str(), 0700));
        ASSERT_EQ(0, ::mkdir(dir.file("res/driver").c_str(), 0700));
        ASSERT_EQ(0, ::mkdir(dir.file("res/driver/LON").c_str(), 0700));
        ASSERT_EQ(0, ::symlink(testData("OXA_driver/nvdefs").c_str(), dir.file("res/driver/LON/nvdefs").c_str()));
        runner.reset(new RunnerProcess({"--lib", "OXA_driver", "--socket", broker.url(), "--mode", "kest",
                                        "--mqttPrefix", "lon", "--dbDir", dir.path() + "/", "--resDir",
                                        dir.path() + "/", "--logLevel", "debug", "--flush", "on"},
                                       dir.path(), {"LONSTACK_NET=" + dir.write("lonstack.json", kDescription)}));
        host.subscribeTo("lon/response/#");
        waitConnected(*runner);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(request("/1", R"({"meta":{"id":1,"type":"/~/type/driver/LON"},"requiredHardware":"Unknown"})"));
        ASSERT_TRUE(request("/4", R"({"meta":{"id":4,"type":"/~/type/iface/tty","hardwarePath":"LON1"}})"));
        ASSERT_TRUE(
            request("/20", R"({"meta":{"id":20,"type":"/~/type/channel/LON/TP_FT-10","link":{"iface":"/~/4"}}})"));
        const std::string dps = R"("out":{"cfg":{"type":"/~/type/dpCfg","handle":0,"valueType":")" + kMsgOut +
                                R"("}},"resp":{"cfg":{"type":"/~/type/dpCfg","handle":1,"valueType":")" + kResponse +
                                "\"}}";
        ASSERT_TRUE(request("/60", R"({"meta":{"id":60,"type":"/~/type/dev/LON/NI/local.json","interface":"lon",)"
                                   R"("uniqueId":"0A 00 00 00 00 FE","link":{"channel":"/~/20"},)"
                                   R"("address":{"domain":[{"domainId":"11","domainLength":1,"subnet":1,"nodeId":126}]}},)"
                                   R"("fb":{"em":{"meta":{"type":"/~/type/fb/LON/explicitMessaging"},"dp":{)" +
                                       dps + "}}}}"));
        ASSERT_TRUE(request("/5", R"({"meta":{"id":5,"type":"/~/type/dev/LON/field","uniqueId":"0A 00 00 00 00 01",)"
                                  R"("link":{"channel":"/~/20"}}})"));
        // The interface goes on the bus by its start timer.
        ASSERT_TRUE(runner->waitFor("Start an NI with the following parameter:", 10000)) << runner->all();
    }
    void TearDown() override
    {
        if (!runner) return;
        runner->signal(SIGINT);
        EXPECT_EQ(runner->exitCode(), 0) << runner->all();
    }
    bool request(const std::string& uri, const std::string& body)
    {
        return host.publishAndWait("lon/request" + uri, put(body));
    }
    // The answer's body of the service command on the device (5 unless given); null when none
    // came.
    json::Value service(const std::string& name, const std::string& args = "", int device = 5)
    {
        const std::string topic = "/cmd/" + std::to_string(device) + "/service/" + name;
        std::string body = R"({"processingState":"request")";
        if (!args.empty()) body += R"(,"arg":)" + args;
        if (!request(topic, body + "}")) return json::Value();
        HostClient::Received answer;
        if (!host.waitForTopic("lon/response" + topic, answer, 10000)) return json::Value();
        return parse(answer.payload)["body"];
    }

    Broker broker;
    TempDir dir{"kest_runner"};
    HostClient host{broker.port()};
    std::unique_ptr<RunnerProcess> runner;
};

TEST_F(RunnerLonServices, ServiceCommandsAreAnsweredOnTheirTopic)
{
    json::Value answer = service("getNvTable");
    EXPECT_EQ("done", answer["processingState"].asString()) << runner->all();
    EXPECT_EQ(R"({"NvCount":0,"AliasCount":0})", answer["result"].stringify(0));

    answer = service("setTransceiverType");
    EXPECT_EQ("error", answer["processingState"].asString());

    answer = service("noSuchCommand", R"({"a":"b"})");
    EXPECT_EQ("request", answer["processingState"].asString()) << answer.stringify(0);
    EXPECT_EQ("b", answer["arg"]["a"].asString()) << answer.stringify(0);

    answer = service("queryStatus");
    EXPECT_EQ("done", answer["processingState"].asString()) << answer.stringify(0) << runner->all();
    EXPECT_TRUE(answer["result"].hasProperty("resetCause")) << answer.stringify(0);

    answer = service("wink");
    EXPECT_EQ("done", answer["processingState"].asString()) << answer.stringify(0);

    answer = service("getBindings");
    EXPECT_EQ("{}", answer["result"].stringify(0));

    // The network interface answers from its own host node.
    answer = service("queryStatus", "", 60);
    EXPECT_EQ("done", answer["processingState"].asString()) << answer.stringify(0);
    EXPECT_TRUE(answer["result"].hasProperty("resetCause")) << answer.stringify(0);
    EXPECT_NE(std::string::npos, runner->out().find("[LonNI::onServiceCommand]Enter (queryStatus)")) << runner->all();
}

TEST_F(RunnerLonServices, AnExplicitRequestThatNobodyAnswersComesBackFailed)
{
#if defined(__SANITIZE_THREAD__)
    // The runner under ThreadSanitizer often dies here of the sanitizer's own shadow mapping
    // (errno 12, no report); the in-process explicit-messaging tests cover this road there.
    GTEST_SKIP();
#endif
    host.clear();
    // Request/response to 3/9, 3 retries of 200 ms, code 0x40 with 11 22.
    ASSERT_TRUE(host.publishAndWait(
        "lon/request/60/fb/em/dp/out/dat",
        R"({"method":"PUT","body":{"value":"00 07 03 00 03 00 C8 00 00 01 00 00 00 00 03 09 00 00 00 00 00 00 00 40 00 02 11 22"},)"
        R"("headers":{"X-kest":{"valueType":"/~/type/value/rawHex"}}})"));
    HostClient::Received outcome;
    ASSERT_TRUE(host.waitFor(
        [](const HostClient::Received& m) {
            return m.topic == "lon/response/60/fb/em/dp/resp/dat" &&
                   parse(m.payload)["body"]["value"]["trackingId"].asInt32() == 7;
        },
        outcome, 10000))
        << runner->all();
    const json::Value value = parse(outcome.payload)["body"]["value"];
    EXPECT_EQ(0, value["success"].asInt32()) << outcome.payload;
    EXPECT_EQ(1, value["length"].asInt32()) << outcome.payload;
    EXPECT_NE(std::string::npos, runner->out().find("ExplicitMessagingTask::process: send request")) << runner->all();
}

} // namespace
