// The runner behind a TCP port on the loopback address and behind a local socket: the
// host's requests and the driver's answers travel as JSON texts, each ended by a NUL.

#include "kest/LogCapture.h"
#include "kest/TempDir.h"
#include "kest/connector/ConnectorTestSupport.h"
#include "runner/RunnerTestSupport.h"
#include "runner/SecretForms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kest::testing;

namespace {

const std::string kDriverDocument =
    R"({"method":"PUT","url":"/~/1","body":{"meta":{"id":1,"type":"/~/type/driver/example"},"requiredHardware":"Unknown"}})";
const std::string kPing = R"({"method":"PUT","url":"/~/cmd/1/service/ping","body":{"processingState":"request"}})";
const std::string kUnknownDevice = R"({"method":"GET","url":"/~/5/fb/0/rest/x/dat/value","msgID":7,"reqID":7})";

std::string framed(const std::string& text) { return text + std::string(1, '\0'); }

// Reads framed texts until one contains every part, at most `ms` milliseconds in all.
bool receiveWith(Peer& peer, const std::vector<std::string>& parts, std::string& found, int ms = 10000)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        const std::vector<std::string> texts = peer.receive(1, std::max(left, 1));
        if (texts.empty()) return false;
        bool all = true;
        for (const std::string& part : parts) all = all && texts[0].find(part) != std::string::npos;
        if (all) {
            found = texts[0];
            return true;
        }
    }
    return false;
}

// The host tells the driver its document, pings it and asks for a device that is not there.
void exchange(Peer& peer)
{
    ASSERT_TRUE(peer.send(framed(kDriverDocument) + framed(kPing)));
    std::string answer;
    EXPECT_TRUE(receiveWith(peer, {R"("url":"/~/cmd/1/service/ping")", R"("processingState":"done")"}, answer))
        << answer;
    // One message arriving in pieces is joined.
    ASSERT_TRUE(peer.send(kUnknownDevice.substr(0, 20)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(peer.send(framed(kUnknownDevice.substr(20))));
    EXPECT_TRUE(receiveWith(peer, {R"("reqID":7)", R"("url":"/~/5/fb/0/rest/x/dat/value")"}, answer)) << answer;
}

TEST(RunnerSocket, TcpPortOnTheLoopbackAddress)
{
    TempDir dir("kest_runner");
    const int port = freePort();
    RunnerProcess runner({"--lib", "example_driver", "--port", std::to_string(port), "--flush", "on"}, dir.path());
    ASSERT_TRUE(runner.waitFor("listening on 127.0.0.1:" + std::to_string(port))) << runner.all();
    EXPECT_NE(runner.out().find("[Runner::initRunMode] run mode 'TCP'"), std::string::npos);
    {
        Peer peer = Peer::connectTcp(port);
        ASSERT_TRUE(peer.valid());
        exchange(peer);
    }
    // The host goes and comes back: the runner takes the next connection.
    ASSERT_TRUE(runner.waitFor("Lost connection to main process - trying to reconnect")) << runner.all();
    Peer again = Peer::connectTcp(port);
    ASSERT_TRUE(again.valid());
    ASSERT_TRUE(again.send(framed(kPing)));
    std::string answer;
    EXPECT_TRUE(receiveWith(again, {R"("url":"/~/cmd/1/service/ping")", R"("processingState":"done")"}, answer));
    runner.signal(SIGINT);
    EXPECT_EQ(runner.exitCode(), 0) << runner.all();
}

TEST(RunnerSocket, AHostThatNeverReadsIsDisconnectedAndTheNextOneServed)
{
    TempDir dir("kest_runner");
    const int port = freePort();
    const size_t bound = 64 * 1024;
    RunnerProcess runner({"--lib", "example_driver", "--port", std::to_string(port), "--logLevel", "info", "--flush",
                          "on", "--maxUnsentBytes", std::to_string(bound)},
                         dir.path());
    ASSERT_TRUE(runner.waitFor("listening on 127.0.0.1:" + std::to_string(port))) << runner.all();
    {
        // Sends far more requests than the bound and the connection's buffers hold answers
        // (each echoes its long URI), and reads none.
        Peer deaf = Peer::connectTcp(port, "127.0.0.1", 4096);
        ASSERT_TRUE(deaf.valid());
        const std::string request =
            R"({"method":"GET","url":"/~/5/fb/0/rest/)" + std::string(2000, 'x') + R"(/dat/value","reqID":8})";
        std::string burst;
        for (int i = 0; i < 4000; ++i) burst += framed(request);
        // Its sending ends when the runner closes the connection.
        std::thread sender([&deaf, &burst] { deaf.send(burst); });
        const bool warned =
            runner.waitFor("bytes unread (more than " + std::to_string(bound) + ") - closing the connection", 30000);
        sender.join();
        ASSERT_TRUE(warned) << runner.all().substr(0, 4000);
    }
    const std::string log = runner.out();
    EXPECT_EQ(LogCapture::count(log, "- closing the connection"), 1u) << "one warning";
    EXPECT_EQ(log.find("cannot write to the host - message lost"), std::string::npos) << "and only one";
    const size_t at = log.find("the host left ");
    ASSERT_NE(at, std::string::npos);
    const size_t unsent = std::stoul(log.substr(at + 14));
    EXPECT_GT(unsent, bound);
    EXPECT_LT(unsent, bound + 4096) << "the bound holds: no more than one answer above it";
    // The slot is free again.
    Peer next;
    ASSERT_TRUE(eventually([&] {
        next = Peer::connectTcp(port);
        return next.valid() && next.send(framed(kUnknownDevice));
    }));
    std::string answer;
    EXPECT_TRUE(receiveWith(next, {R"("reqID":7)"}, answer, 20000)) << runner.all().substr(0, 4000);
    runner.signal(SIGTERM);
    EXPECT_EQ(runner.exitCode(), 0) << runner.all().substr(0, 4000);
}

// A URI far deeper than any body may nest is refused, and the driver goes on answering.
TEST(RunnerSocket, DeepUrisBelowADataPointAreRefused)
{
    TempDir dir("kest_runner");
    const int port = freePort();
    RunnerProcess runner(
        {"--lib", "example_driver", "--port", std::to_string(port), "--flush", "on", "--logLevel", "info"}, dir.path());
    ASSERT_TRUE(runner.waitFor("listening on 127.0.0.1:" + std::to_string(port))) << runner.all();
    Peer peer = Peer::connectTcp(port);
    ASSERT_TRUE(peer.valid());
    const std::string device =
        R"({"method":"PUT","url":"/~/5","body":{"meta":{"id":5,"type":"/~/type/dev/example/room",)"
        R"("link":{"channel":"/~/20"}},"fb":{"f":{"meta":{"type":"/~/type/fb/test"},"dp":{"a":{"cfg":)"
        R"({"type":"/~/type/dpCfg","valueType":"number"},"dat":{"value":1}}}}}}})";
    ASSERT_TRUE(peer.send(
        framed(kDriverDocument) +
        framed(R"({"method":"PUT","url":"/~/20","body":{"meta":{"id":20,"type":"/~/type/channel/example"}}})") +
        framed(device)));
    std::string answer;
    ASSERT_TRUE(receiveWith(peer, {R"("url":"/~/5/meta")"}, answer)) << runner.all();
    for (const size_t segments : {60000u, 100000u}) {
        std::string url = "/~/5/fb/f/dp/a/dat/value";
        for (size_t i = 0; i < segments; ++i) url += "/x";
        ASSERT_TRUE(peer.send(framed(R"({"method":"PUT","url":")" + url + R"(","body":1})") + framed(kPing)));
        EXPECT_TRUE(receiveWith(peer, {R"("url":"/~/cmd/1/service/ping")", R"("processingState":"done")"}, answer))
            << segments << " segments: " << runner.all().substr(0, 4000);
    }
    EXPECT_EQ(runner.countOf("Cannot process message: Unexpected URI"), 2u) << runner.all().substr(0, 4000);
    runner.signal(SIGINT);
    EXPECT_EQ(runner.exitCode(), 0) << runner.all().substr(0, 4000);
}

// The same secrets over TCP, where the URI is a member of the text.
TEST(RunnerSocket, NoSecretReachesTheLogAtAnyLevel)
{
    TempDir dir("kest_runner");
    const int port = freePort();
    RunnerProcess runner(
        {"--lib", "example_driver", "--port", std::to_string(port), "--flush", "on", "--logLevel", "trace2"},
        dir.path());
    ASSERT_TRUE(runner.waitFor("listening on 127.0.0.1:" + std::to_string(port))) << runner.all();
    Peer peer = Peer::connectTcp(port);
    ASSERT_TRUE(peer.valid());
    std::string texts =
        framed(kDriverDocument) +
        framed(R"({"method":"PUT","url":"/~/20","body":{"meta":{"id":20,"type":"/~/type/channel/example"}}})") +
        framed(R"({"method":"PUT","url":"/~/5","body":{"meta":{"id":5,"type":"/~/type/dev/example/room",)"
               R"("link":{"channel":"/~/20"}}}})");
    for (const SecretForm& form : secretForms()) texts += framed(withUrl(form));
    texts += framed(R"({"url":"/~/5/meta/label",)" + forgingPayload().substr(1));
    ASSERT_TRUE(peer.send(texts + framed(kPing)));
    std::string answer;
    ASSERT_TRUE(receiveWith(peer, {R"("url":"/~/cmd/1/service/ping")", R"("processingState":"done")"}, answer))
        << runner.all().substr(0, 8000);

    const std::string log = runner.all();
    expectNoSecretOrForgedLine(log);
    // The framer takes the message and leaves the rest as bytes outside any message.
    EXPECT_NE(log.find("\\u001B[2Jforged"), std::string::npos) << log.substr(0, 4000);
    runner.signal(SIGINT);
    EXPECT_EQ(runner.exitCode(), 0) << runner.all().substr(0, 4000);
}

TEST(RunnerSocket, LocalSocketAndItsLossEndTheRunner)
{
    TempDir dir("kest_runner");
    UnixListener host(dir.file("host.sock"));
    RunnerProcess runner({"--lib", "example_driver", "--socket", dir.file("host.sock"), "--flush", "on"}, dir.path());
    Peer peer = host.accept(10000);
    ASSERT_TRUE(peer.valid()) << runner.all();
    exchange(peer);
    EXPECT_NE(runner.out().find("[Runner::initRunMode] run mode 'socket'"), std::string::npos);
    // A local connection cannot be made again: the runner stops, and says it failed.
    peer.close();
    EXPECT_EQ(runner.exitCode(), 1) << runner.all();
    EXPECT_NE(runner.out().find("No connection to main process - terminating"), std::string::npos) << runner.all();
    EXPECT_NE(runner.out().find("exiting with 1"), std::string::npos);
}

} // namespace
