// The runner served over a real mosquitto broker on the loopback address, in both MQTT run
// modes, with a second client in the test playing the host.

#include "TestData.h"
#include "kest/JsonTestText.h"
#include "kest/LogCapture.h"
#include "kest/TempDir.h"
#include "kest/database/DatabaseMsg.h"
#include "kest/driver/DriverTestSupport.h"
#include "kest/json/Value.h"
#include "kest/rest/RestRequest.h"
#include "platform/kestdb/PersistencyTask.h"
#include "runner/RunnerTestSupport.h"
#include "runner/SecretForms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace kest;
using namespace kest::testing;

namespace {

// Most broker tests below follow one path: the host client publishes a document such as this under
// the runner's request topic, then waits on the matching response topic or for a log line, and
// finally ends the runner and checks its exit code. This document creates driver 1, which the ping
// command addresses, so it has to be published before the ping.
const std::string kDriverDocument =
    R"({"method":"PUT","body":{"meta":{"id":1,"type":"/~/type/driver/example"},"requiredHardware":"Unknown"}})";
const std::string kPing = R"({"method":"PUT","body":{"processingState":"request"}})";

// The payload as compact JSON, for comparing.
std::string compact(const std::string& payload) { return parse(payload).stringify(0); }

// Options for the Kest run mode, with no database directory. The prefix is a parameter because two
// runners can share one broker, as in the password test, where "k" and "k2" keep their request
// topics apart.
std::vector<std::string> kestOptions(const Broker& broker, const std::string& prefix)
{
    return {"--lib", "example_driver", "--socket", broker.url(), "--mode", "kest", "--mqttPrefix", prefix, "--flush",
            "on"};
}

// Options for the Corvex run mode, which is chosen here by leaving out --mode. The directory holds
// persistency.sqlite, so two runners given the same TempDir work on the same store, and a test can
// read or fill that store from outside the process.
std::vector<std::string> corvexOptions(const Broker& broker, const TempDir& dir)
{
    return {"--lib",   "example_driver", "--socket", broker.url(), "--mqttPrefix", "oxa/0/lon/0",
            "--dbDir", dir.path(),       "--flush",  "on"};
}

// Returns the first of the longest lines, since a later line of equal length does not replace it.
// Empty text gives an empty string, and a last line without a line end still counts.
std::string longestLine(const std::string& text)
{
    std::string longest;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.size() > longest.size()) longest = line;
    return longest;
}

// Follows a Kest-mode runner from connection to the loss of its broker. An answer arrives under
// k/response with the same URI that the request had under k/request, which is how each wait below
// finds its message.
TEST(RunnerMqtt, KestModeServesRequestsAndEndsWithTheBroker)
{
    Broker broker;
    TempDir dir("kest_runner");
    HostClient host(broker.port());
    host.subscribeTo("k/response/#");
    host.subscribeTo("k/event/#");
    RunnerProcess runner(kestOptions(broker, "k"), dir.path());
    waitConnected(runner);
    EXPECT_NE(runner.out().find("[Runner::initRunMode] run mode 'MQTT-Kest'"), std::string::npos);

    ASSERT_TRUE(host.publishAndWait("k/request/1", kDriverDocument));
    ASSERT_TRUE(host.publishAndWait("k/request/cmd/1/service/ping", kPing));
    HostClient::Received answer;
    ASSERT_TRUE(host.waitForTopic("k/response/cmd/1/service/ping", answer)) << runner.all();
    const json::Value ping = parse(answer.payload);
    EXPECT_EQ(ping["status"].asInt32(), 200) << answer.payload;
    EXPECT_EQ(ping["method"].asString(), "PUT");
    EXPECT_EQ(ping["body"]["processingState"].asString(), "done") << answer.payload;

    // The request's URI and ids reach the driver, whose answer carries them back.
    ASSERT_TRUE(host.publishAndWait("k/request/5/fb/0/rest/x/dat/value", R"({"method":"GET","msgID":7,"reqID":7})"));
    ASSERT_TRUE(host.waitForTopic("k/response/5/fb/0/rest/x/dat/value", answer)) << runner.all();
    // No document 5 was created in this test, so the lookup has to fail: status 404 with a
    // non-empty error text, and reqID 7 copied from the request so that the host can match the
    // two.
    const json::Value missing = parse(answer.payload);
    EXPECT_EQ(missing["reqID"].asInt64(), 7) << answer.payload;
    EXPECT_EQ(missing["status"].asInt32(), 404) << answer.payload;
    EXPECT_FALSE(missing["error"].asString().empty()) << answer.payload;
    EXPECT_NE(runner.out().find("[Driver::process] GET /~/5/fb/0/rest/x/dat/value --> start"), std::string::npos);

    // A lost broker is a failure for a supervisor to see.
    broker.stop();
    EXPECT_EQ(runner.exitCode(), 1) << runner.all();
    EXPECT_NE(runner.out().find("lost connection to MQTT 127.0.0.1:" + std::to_string(broker.port()) +
                                " - terminating now"),
              std::string::npos)
        << runner.all();
    EXPECT_NE(runner.out().find("exiting with 1"), std::string::npos);
}

// At the most verbose level no secret of any form reaches a log line or an answer, and a
// payload that holds a line end and an escape byte shows as one escaped line.
TEST(RunnerMqtt, NoSecretReachesTheLogAtAnyLevel)
{
    Broker broker;
    TempDir dir("kest_runner");
    HostClient host(broker.port());
    host.subscribeTo("k/response/#");
    host.subscribeTo("k/event/#");
    std::vector<std::string> options = kestOptions(broker, "k");
    // The level is appended to the shared options because a secret could show up in a detailed
    // trace line that the default level would not print.
    options.insert(options.end(), {"--logLevel", "trace2"});
    RunnerProcess runner(options, dir.path());
    waitConnected(runner);
    ASSERT_TRUE(host.publishAndWait("k/request/1", kDriverDocument));
    // Channel 20 comes before device 5, because the device's link names "/~/20". The label request
    // further down is in turn addressed to device 5.
    ASSERT_TRUE(host.publishAndWait("k/request/20",
                                    R"({"method":"PUT","body":{"meta":{"id":20,"type":"/~/type/channel/example"}}})"));
    ASSERT_TRUE(host.publishAndWait(
        "k/request/5",
        R"({"method":"PUT","body":{"meta":{"id":5,"type":"/~/type/dev/example/room","link":{"channel":"/~/20"}}}})"));
    for (const SecretForm& form : secretForms())
        ASSERT_TRUE(host.publishAndWait("k/request/" + form.path, form.payload));
    ASSERT_TRUE(host.publishAndWait("k/request/5/meta/label", forgingPayload()));
    // Published last, so its answer shows that the runner is still serving after the
    // secret-bearing and forging payloads.
    ASSERT_TRUE(host.publishAndWait("k/request/cmd/1/service/ping", kPing));
    HostClient::Received answer;
    ASSERT_TRUE(host.waitForTopic("k/response/cmd/1/service/ping", answer, 20000)) << runner.all().substr(0, 8000);
    // The log comes through a pipe and may trail the answer that came over the broker.
    runner.waitFor("[MqttConnector::on_message] dropped a message on 'k/request/1", 10000, 3);

    const std::string log = runner.all();
    expectNoSecretOrForgedLine(log);
    // Compares each secret form with each message the host has received, events included, because
    // both topics were subscribed to before the runner started.
    for (const SecretForm& form : secretForms())
        for (const HostClient::Received& sent : host.received())
            EXPECT_EQ(sent.payload.find(form.secret), std::string::npos) << sent.topic << " " << sent.payload;
    EXPECT_NE(log.find("\\n2026-01-01T00:00:00.000+00:00 ERROR - \\u001B[2Jforged"), std::string::npos)
        << log.substr(0, 4000);
    runner.signal(SIGINT);
    EXPECT_EQ(runner.exitCode(), 0) << runner.all().substr(0, 4000);
}

// With nothing listening on the port, Kest mode gives up by itself: the runner gets no signal
// here, yet must end with 1 and log both the connect error and the termination.
TEST(RunnerMqtt, KestModeWithoutBrokerEnds)
{
    TempDir dir("kest_runner");
    const int nobody = freePort();
    RunnerProcess runner({"--lib", "example_driver", "--socket", "mqtt://127.0.0.1:" + std::to_string(nobody), "--mode",
                          "kest", "--mqttPrefix", "k", "--flush", "on"},
                         dir.path());
    EXPECT_EQ(runner.exitCode(), 1) << runner.all();
    EXPECT_NE(runner.out().find("[MQTT] connect: "), std::string::npos) << runner.all();
    EXPECT_NE(runner.out().find(" - terminating now"), std::string::npos);
}

TEST(RunnerMqtt, BadInputIsLoggedMaskedAndTheNextRequestIsServed)
{
    Broker broker;
    TempDir dir("kest_runner");
    HostClient host(broker.port());
    host.subscribeTo("k/response/#");
    RunnerProcess runner(kestOptions(broker, "k"), dir.path());
    waitConnected(runner);
    ASSERT_TRUE(host.publishAndWait("k/request/1", kDriverDocument));

    // Valid JSON with a blob of 10 * 1024 * 1024 = 10,485,760 characters. The password stands in
    // front of the blob, so cutting the text to length for the log would not by itself remove it.
    const std::string huge =
        R"({"method":"PUT","body":{"password":"hunter2","blob":")" + std::string(10 * 1024 * 1024, 'x') + R"("}})";
    // Each entry is bad in its own way: no JSON at all, an array in place of an object, an unknown
    // method, a URI that names no document, an oversized body, and JSON that breaks off before its
    // closing braces. Several carry the password, so the error paths have to mask it too, even
    // where the text cannot be parsed.
    const struct {
        const char* topic;
        std::string payload;
    } bad[] = {
        {"k/request/1", R"(no json "password":"hunter2")"},
        {"k/request/1", "[1,2,3]"},
        {"k/request/1", R"({"method":"FETCH","body":{"password":"hunter2"}})"},
        {"k/request/not/a/document/uri", R"({"method":"PUT","body":{"password":"hunter2"}})"},
        {"k/request/1/meta", huge},
        {"k/request/1", R"({"method":"PUT","body":{"authenticationKey":"hunter2")"},
    };
    for (const auto& b : bad) ASSERT_TRUE(host.publishAndWait(b.topic, b.payload)) << b.topic;
    ASSERT_TRUE(host.publishAndWait("k/request/cmd/1/service/ping", kPing));
    HostClient::Received answer;
    ASSERT_TRUE(host.waitForTopic("k/response/cmd/1/service/ping", answer, 20000)) << runner.all().substr(0, 8000);
    // The log comes through a pipe and may trail the answer that came over the broker.
    runner.waitFor("[MqttConnector::on_message] dropped a message on 'k/request/1", 10000, 3);

    const std::string log = runner.all();
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << log.substr(log.find("hunter2") - 200, 400);
    // The 10 MiB payload must not be written out in full: any log line, whatever it quotes, stays
    // below 4096 characters.
    EXPECT_LT(longestLine(log).size(), 4096u) << longestLine(log).substr(0, 300);
    // The searched text has no closing quote, so it matches the topic k/request/1 as well as
    // k/request/1/meta. Five of the six bad messages have such a topic, and exactly three of them
    // must be dropped at this point.
    EXPECT_EQ(LogCapture::count(log, "[MqttConnector::on_message] dropped a message on 'k/request/1"), 3u);
    runner.signal(SIGINT);
    EXPECT_EQ(runner.exitCode(), 0) << runner.all().substr(0, 4000);
}

TEST(RunnerMqtt, PasswordNeitherInTheProcessListNorInTheLog)
{
    Broker broker;
    TempDir dir("kest_runner");
    std::vector<std::string> options = kestOptions(broker, "k");
    options.insert(options.end(), {"--username", "driver", "--password", "hunter2", "--logLevel", "trace"});
    RunnerProcess runner(options, dir.path());
    waitConnected(runner);
    // Read after the connection is up, when the runner has had time to overwrite its own
    // arguments. The option name must remain while its value is replaced by seven stars, the
    // length of "hunter2".
    const std::string cmdline = fileText("/proc/" + std::to_string(runner.pid()) + "/cmdline");
    EXPECT_NE(cmdline.find("--password"), std::string::npos);
    EXPECT_EQ(cmdline.find("hunter2"), std::string::npos);
    EXPECT_NE(cmdline.find("*******"), std::string::npos);

    // From the environment as well, and an authenticate command is masked in every line.
    RunnerProcess second(kestOptions(broker, "k2"), dir.path(), {"KEST_PASSWORD=hunter3"});
    waitConnected(second);
    HostClient host(broker.port(), "host-2");
    ASSERT_TRUE(host.publishAndWait("k2/request/cmd/1/service/authenticate",
                                    R"({"method":"PUT","body":{"processingState":"request","arg":{"password":"hunter4"}}})"));
    // Waiting for this line makes sure that the authenticate request was processed and logged
    // before the runners are stopped. Without it, the absence of "hunter4" from the log would
    // prove nothing.
    ASSERT_TRUE(second.waitFor("[Driver::process] PUT /~/cmd/1/service/authenticate")) << second.all();
    runner.signal(SIGINT);
    second.signal(SIGINT);
    // The second runner has the first one's client id: the broker gave it the session,
    // and the first lost its broker.
    EXPECT_EQ(runner.exitCode(), 1);
    EXPECT_EQ(second.exitCode(), 0);
    for (const char* secret : {"hunter2", "hunter3", "hunter4"}) {
        EXPECT_EQ(runner.all().find(secret), std::string::npos) << secret;
        EXPECT_EQ(second.all().find(secret), std::string::npos) << secret;
    }
}

TEST(RunnerMqtt, CorvexModeAnswersStoresAndClosesTheDatabaseOnCtrlC)
{
    Broker broker(true);
    TempDir dir("kest_runner");
    HostClient host(broker.port());
    // Subscribes to the whole prefix, so the host also receives its own requests. The wait below
    // therefore names the full response topic.
    host.subscribeTo("oxa/0/lon/0/#");
    RunnerProcess runner(corvexOptions(broker, dir), dir.path());
    waitConnected(runner);
    EXPECT_NE(runner.out().find("[Runner::initRunMode] run mode 'MQTT-Corvex'"), std::string::npos);
    ASSERT_TRUE(runner.waitFor("Driver initialization complete")) << runner.all();

    // Document 77 does not exist, so the smallest possible request brings a predictable 404. It
    // carries no reqID, and the comparison of the whole payload shows that the answer has none
    // either.
    ASSERT_TRUE(host.publishAndWait("oxa/0/lon/0/request/77", R"({"method":"DELETE"})"));
    HostClient::Received answer;
    ASSERT_TRUE(host.waitForTopic("oxa/0/lon/0/response/77", answer)) << runner.all();
    EXPECT_EQ(compact(answer.payload), R"({"status":404,"method":"PUT"})");
    // Checked while the runner is still up, so that the emptying is due to normal delivery and not
    // to the shutdown that follows.
    EXPECT_TRUE(storeEmptied(dir.file("persistency.sqlite"))) << runner.all();

    runner.signal(SIGINT);
    EXPECT_EQ(runner.exitCode(), 0) << runner.all();
    const std::string log = runner.out();
    // Shutdown takes two steps: the router sends a close to the database and exits once the
    // database reports that it is closed. Both lines are needed to show that the process did not
    // leave early.
    EXPECT_NE(log.find("[MessageRouterImpl_Driver::handleTerminated] send close to DB"), std::string::npos) << log;
    EXPECT_NE(log.find("[MessageRouterImpl_Driver::send] DB was closed - exiting"), std::string::npos) << log;
    // Everything the driver sent (its about document once initialised, then the answer)
    // was acknowledged by the broker, so the store holds nothing more.
    EXPECT_TRUE(storedMessages(dir.file("persistency.sqlite")).empty());
}

TEST(RunnerMqtt, CorvexCtrlCRightAtTheStartStillOpensAndClosesTheDatabase)
{
    Broker broker;
    TempDir dir("kest_runner");
    std::vector<std::string> options = corvexOptions(broker, dir);
    RunnerProcess runner(options, dir.path());
    // Printed once the driver is known to Ctrl-C, before any task runs (a Ctrl-C before
    // that ends the process at once).
    ASSERT_TRUE(runner.waitFor("[MqttConnector::initMqtt]Enter")) << runner.all();
    runner.signal(SIGINT);
    EXPECT_EQ(runner.exitCode(), 0) << runner.all();
    const std::string log = runner.out();
    const size_t opened = log.find("[PersistencyTask] storing outgoing messages in");
    const size_t closed = log.find("[MessageRouterImpl_Driver::send] DB was closed - exiting");
    // Both positions are checked before they are compared, because npos is the largest size_t: if
    // the closing line were missing, opened < closed would still hold.
    EXPECT_NE(opened, std::string::npos) << log;
    EXPECT_NE(closed, std::string::npos) << log;
    EXPECT_LT(opened, closed);
    EXPECT_EQ(log.find("nowhere to send DatabaseClosed"), std::string::npos) << log;
}

TEST(RunnerMqtt, CorvexRequestSentWhileTheRunnerIsDownIsAnsweredAfterItsRestart)
{
    Broker broker(true);
    TempDir dir("kest_runner");
    HostClient host(broker.port());
    host.subscribeTo("oxa/0/lon/0/response/#");
    {
        // The first run leaves the persistent session at the broker.
        RunnerProcess first(corvexOptions(broker, dir), dir.path());
        waitConnected(first);
        first.signal(SIGINT);
        ASSERT_EQ(first.exitCode(), 0) << first.all();
    }
    // Nobody is connected to take this request, so the broker has to keep it for the persistent
    // session. The second runner receives it on resuming that session, and the host, subscribed
    // all along, sees the answer.
    ASSERT_TRUE(host.publishAndWait("oxa/0/lon/0/request/78", R"({"method":"DELETE"})"));
    RunnerProcess second(corvexOptions(broker, dir), dir.path());
    HostClient::Received answer;
    ASSERT_TRUE(host.waitForTopic("oxa/0/lon/0/response/78", answer)) << second.all();
    EXPECT_EQ(compact(answer.payload), R"({"status":404,"method":"PUT"})");
    second.signal(SIGINT);
    EXPECT_EQ(second.exitCode(), 0);
}

// The counterpart of Kest mode, where a lost broker ends the process: here the runner has to stay
// alive, reconnect and serve again.
TEST(RunnerMqtt, CorvexModeOutlivesTheBroker)
{
    Broker broker(true);
    TempDir dir("kest_runner");
    RunnerProcess runner(corvexOptions(broker, dir), dir.path());
    waitConnected(runner);
    broker.stop();
    // The line end directly after the port is part of the check. In Kest mode the same message
    // goes on with " - terminating now", which this text would not match.
    ASSERT_TRUE(runner.waitFor("lost connection to MQTT 127.0.0.1:" + std::to_string(broker.port()) + "\n"))
        << runner.all();
    broker.start();
    // The log still holds the line of the first connection, so the wait is for the second one.
    // Waiting for one would succeed at once, before the runner was back.
    waitConnected(runner, 2);
    // The host is created only now, since a client connected earlier would have lost its own
    // connection when the broker stopped.
    HostClient host(broker.port());
    host.subscribeTo("oxa/0/lon/0/response/#");
    ASSERT_TRUE(host.publishAndWait("oxa/0/lon/0/request/79", R"({"method":"DELETE"})"));
    HostClient::Received answer;
    EXPECT_TRUE(host.waitForTopic("oxa/0/lon/0/response/79", answer)) << runner.all();
    EXPECT_EQ(runner.out().find("terminating now"), std::string::npos);
    runner.signal(SIGINT);
    EXPECT_EQ(runner.exitCode(), 0);
}

} // namespace

namespace {

TEST(RunnerMqtt, CorvexModeRefusesToStartWithoutAStore)
{
    TempDir dir("kest_runner");
    {
        // An empty regular file, closed at the end of the scope. No directory can be created below
        // a regular file, whatever rights the user running the test has, so the path "file/below"
        // is sure to be unusable.
        std::ofstream blocker(dir.file("file"));
    }
    const int nobody = freePort();
    RunnerProcess runner({"--lib", "example_driver", "--socket", "mqtt://127.0.0.1:" + std::to_string(nobody),
                          "--mqttPrefix", "oxa/0/lon/0", "--dbDir", dir.file("file") + "/below", "--flush", "on"},
                         dir.path());
    EXPECT_EQ(runner.exitCode(), 1) << runner.all();
    const std::string log = runner.out();
    // Exit code 1 alone would not tell this refusal from a failed connection, as no broker listens
    // on the port either, so the message is checked too. It shows the directory with a trailing
    // slash that the option did not have.
    EXPECT_NE(log.find("Cannot use the database directory '" + dir.file("file") + "/below/' - not starting"),
              std::string::npos)
        << log;
    // Refused before anything could be taken from the broker.
    EXPECT_EQ(log.find("[MqttConnector::connectToBroker]"), std::string::npos) << log;
}

TEST(RunnerMqtt, CorvexModeSendsWhatTheStoreHeldFirst)
{
    Broker broker(true);
    TempDir dir("kest_runner");
    {
        // What a run that was killed left: three answers the broker never acknowledged.
        kest::testing::CapturingRouter reports;
        // The store is filled by running the persistency task directly in the test process. The
        // init message has to come first, as it tells the task which directory to use, and it must
        // be the one the runner is given later.
        kest::db::PersistencyTask task;
        task.setMessageRouter(&reports);
        kest::database::InitDatabaseMsg init(dir.path(), &reports);
        task.process(init);
        for (int id = 1; id <= 3; ++id) {
            auto* answer = new kest::rest::RestRequest();
            // The reqIDs 1, 2 and 3 make three otherwise equal answers distinguishable, so that
            // their order can be checked on arrival.
            ASSERT_TRUE(answer->parse(R"({"method":"PUT","url":"/~/77","reqID":)" + std::to_string(id) + "}"));
            answer->setHttpStatus(404);
            kest::database::PersistMsg persist(answer, true);
            task.process(persist);
        }
        // The precondition of the whole test: without three messages in the store, the runner
        // would have nothing left over to send.
        ASSERT_EQ(storedMessages(dir.file("persistency.sqlite")).size(), 3u);
    }
    HostClient host(broker.port());
    // Subscribed before the runner starts, so that the host misses none of the early messages and
    // its list shows the true order of arrival.
    host.subscribeTo("oxa/0/lon/0/#");
    RunnerProcess runner(corvexOptions(broker, dir), dir.path());
    ASSERT_TRUE(runner.waitFor("[PersistencyTask] 3 stored messages were not delivered: sending them first"))
        << runner.all();
    HostClient::Received about;
    // The about document belongs to the new run, so its arrival marks the point by which the three
    // stored answers must already be there: three plus one gives the minimum of four asserted
    // below.
    ASSERT_TRUE(host.waitForTopic("oxa/0/lon/0/response/about", about)) << runner.all();
    const std::vector<HostClient::Received> received = host.received();
    std::string arrived;
    for (const HostClient::Received& message : received) arrived += message.topic + " " + message.payload + "\n";
    // This has to be an assertion that ends the test, because the loop below indexes the first
    // three elements.
    ASSERT_GE(received.size(), 4u) << arrived << runner.all();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(received[static_cast<size_t>(i)].topic, "oxa/0/lon/0/response/77");
        // Index 0 must hold reqID 1, index 1 reqID 2 and index 2 reqID 3, which is the order in
        // which they were stored.
        EXPECT_EQ(compact(received[static_cast<size_t>(i)].payload),
                  R"({"reqID":)" + std::to_string(i + 1) + R"(,"status":404,"method":"PUT"})")
            << "oldest first, before anything of the new run";
    }
    EXPECT_TRUE(storeEmptied(dir.file("persistency.sqlite"))) << runner.all();
    // SIGTERM must lead to the same orderly end with exit code 0 as the SIGINT used in the other
    // tests.
    runner.signal(SIGTERM);
    EXPECT_EQ(runner.exitCode(), 0) << runner.all();
    EXPECT_TRUE(storedMessages(dir.file("persistency.sqlite")).empty());
}

} // namespace
