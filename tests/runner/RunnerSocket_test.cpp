// The runner behind a TCP port on the loopback address and behind a local socket: the
// host's requests and the driver's answers travel as JSON texts, each ended by a NUL.

#include "kest/TempDir.h"
#include "kest/connector/ConnectorTestSupport.h"
#include "runner/RunnerTestSupport.h"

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
