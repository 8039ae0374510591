// The socket in and out tasks on real connections, with a capturing router in the
// driver's place.

#include "kest/LogCapture.h"
#include "kest/TempDir.h"
#include "kest/connector/ConnectorTestSupport.h"
#include "kest/connector/In.h"
#include "kest/connector/Out.h"
#include "kest/connector/Socket.h"
#include "kest/driver/ControlMessage.h"
#include "kest/driver/DriverTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

using namespace kest;
using namespace kest::testing;
using connector::In;
using connector::Out;

namespace {

using namespace std::string_literals;

// Runs the in and out tasks over real connections. What a Peer writes passes through the socket
// and the in task to a CapturingRouter, and what is pushed to the out task, or given to its
// processRest, goes back to the Peer; each text on the wire ends with a zero byte. The TCP fixture
// shares one listening socket between both tasks, and there a lost host is replaced by the next
// one. On a local connection, or without a socket, the in task sends a terminate message to the
// router instead, which countTerminates finds among the messages taken.
size_t countTerminates(const std::vector<std::unique_ptr<base::Message>>& messages)
{
    size_t n = 0;
    for (const auto& message : messages)
        if (dynamic_cast<const driver::ControlMessage_terminate*>(message.get())) ++n;
    return n;
}

// Messages that are not requests are left out, so a matching list does not rule out a terminate
// among them; tests that care also call countTerminates.
std::vector<std::string> uris(const std::vector<std::unique_ptr<base::Message>>& messages)
{
    std::vector<std::string> out;
    for (const auto& message : messages)
        if (const auto* request = dynamic_cast<const rest::RestRequest*>(message.get()))
            out.push_back(request->getUri().toString());
    return out;
}

class TcpTasksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 lets the system pick a free port, so tests do not collide. Peers ask getPort for
        // the real one.
        ASSERT_TRUE(socket.open(0));
        in.setSocket(&socket);
        in.setMessageRouter(&router);
        out.setSocket(&socket);
    }
    void TearDown() override
    {
        // This also runs after a failed ASSERT, so no task is left running. Some tests never start
        // a task or have stopped it already, so stop has to accept both.
        in.stop();
        out.stop();
    }

    connector::TcpServerSocket socket;
    CapturingRouter router;
    In in;
    Out out;
};

TEST_F(TcpTasksTest, RequestsReachTheRouterAndBadTextIsDroppedWithAWarning)
{
    LogCapture log(base::Logger::WARN);
    in.start("in");
    Peer peer = Peer::connectTcp(socket.getPort());
    ASSERT_TRUE(peer.valid());
    // The s suffix matters: adding '\0' to a plain literal would only move a pointer by zero and
    // send no terminator. The second text has balanced braces, so it is framed as a message and
    // fails only when parsed. The 5 bytes of "noise" come before any brace and are skipped, and
    // the "}" inside the string must not end the last message.
    ASSERT_TRUE(peer.send(R"({"method":"GET","url":"/~/1"})"s + '\0' + R"({"password":"hidden", no json})" + '\0' +
                          "noise" + R"({"method":"PUT","url":"/~/2","body":{"v":"}"}})" + '\0'));
    // The second good request comes last in the stream, so once it has arrived the bad text before
    // it has been dealt with and its warnings can be checked.
    ASSERT_TRUE(router.waitFor(2));
    EXPECT_EQ(uris(router.take()), (std::vector<std::string>{"/~/1", "/~/2"}));
    const std::string text = log.text();
    EXPECT_EQ(LogCapture::count(text, "In::run dropped a message: "), 1u) << text;
    EXPECT_NE(text.find("In::run dropped a message: malformed JSON; text {\"password\":\"***\""), std::string::npos)
        << text;
    EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
    EXPECT_NE(text.find("skipped 5 bytes outside any message: noise"), std::string::npos) << text;
}

TEST_F(TcpTasksTest, ALostHostIsReplacedByTheNextOneWithoutTerminating)
{
    in.start("in");
    {
        Peer first = Peer::connectTcp(socket.getPort());
        ASSERT_TRUE(first.send(R"({"method":"GET","url":"/~/1"})"s + '\0'));
        ASSERT_TRUE(router.waitFor(1));
    }
    Peer second = Peer::connectTcp(socket.getPort());
    ASSERT_TRUE(second.valid());
    ASSERT_TRUE(second.send(R"({"method":"GET","url":"/~/2"})"s + '\0'));
    // Nothing was taken from the router in between, so the count of 2 includes the request of the
    // first host.
    ASSERT_TRUE(router.waitFor(2));
    const auto messages = router.take();
    EXPECT_EQ(uris(messages), (std::vector<std::string>{"/~/1", "/~/2"}));
    EXPECT_EQ(countTerminates(messages), 0u);
}

TEST_F(TcpTasksTest, MessagesFlowBothWays)
{
    in.start("in");
    out.start("out");
    Peer peer = Peer::connectTcp(socket.getPort());
    ASSERT_TRUE(peer.send(R"({"method":"GET","url":"/~/5","reqID":9})"s + '\0'));
    ASSERT_TRUE(router.waitFor(1));
    auto messages = router.take();
    auto* request = dynamic_cast<rest::RestRequest*>(messages.front().get());
    ASSERT_NE(request, nullptr);
    rest::RestRequest* answer = request->createResponse();
    // The braces inside the string are unbalanced on purpose: a reader that counted them would cut
    // the answer short or wait for more.
    answer->setBody(parse(R"({"text":"a } and a {"})"));
    out.getMessageQueue()->push(answer);

    const std::vector<std::string> got = peer.receive(1);
    ASSERT_EQ(got.size(), 1u);
    rest::RestRequest back;
    ASSERT_TRUE(back.parse(got[0])) << got[0];
    // The number came in with the request and was carried over by createResponse, which is how a
    // host matches an answer to its question.
    EXPECT_EQ(back.getReqId(), 9);
    EXPECT_EQ(back.getBody()["text"].asString(), "a } and a {");
}

TEST_F(TcpTasksTest, WritesGoOnWhileTheReaderReplacesTheConnection)
{
    in.start("in");
    out.start("out");
    std::atomic<bool> writing{true};
    // The writer keeps pushing about every 200 microseconds, with a host or without, so writes
    // also fall into the gaps between two hosts. Each of the five hosts needs three whole
    // messages, and a tail left over from the previous host's connection would fail to parse.
    std::thread driverSide([&] {
        for (int i = 0; writing.load(); ++i) {
            out.getMessageQueue()->push(outgoing(rest::PUT, "/~/" + std::to_string(i), 200, R"({"v":"}{"})"));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Each host in turn gets only whole messages, whatever was written while the
    // connection changed hands.
    for (int round = 0; round < 5; ++round) {
        Peer host = Peer::connectTcp(socket.getPort());
        ASSERT_TRUE(host.valid());
        const std::vector<std::string> got = host.receive(3);
        ASSERT_EQ(got.size(), 3u) << "round " << round;
        for (const std::string& text : got) {
            rest::RestRequest message;
            EXPECT_TRUE(message.parse(text)) << text;
        }
        host.close();
    }
    writing = false;
    driverSide.join();
}

TEST_F(TcpTasksTest, ARequestTheRouterRefusesIsDropped)
{
    router.setRefuse(true);
    LogCapture log(base::Logger::WARN);
    in.start("in");
    Peer peer = Peer::connectTcp(socket.getPort());
    ASSERT_TRUE(peer.send(R"({"method":"GET","url":"/~/1"})"s + '\0'));
    // A refused message is never stored, so waitFor would not see it; the number of offers shows
    // that the router was asked.
    ASSERT_TRUE(eventually([&] { return router.offered() >= 1; }));
    // The warning is written after the router has refused, so the task is stopped before the log
    // is read.
    in.stop();
    EXPECT_NE(log.text().find("In::run message not taken - dropped"), std::string::npos);
    EXPECT_EQ(router.size(), 0u);
}

TEST_F(TcpTasksTest, OutWithoutHostLosesTheMessageWithAWarning)
{
    LogCapture log(base::Logger::WARN);
    std::unique_ptr<rest::RestRequest> message(outgoing(rest::PUT, "/~/5", 200, R"({"password":"hidden"})"));
    // The socket is listening but no host has connected. The write fails and the message is given
    // up with a warning that leaves out the password.
    out.processRest(*message);
    const std::string text = log.text();
    EXPECT_NE(text.find("[Out::processRest] cannot write to the host - message lost"), std::string::npos) << text;
    EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
}

TEST(SocketTasks, OutWithoutSocketDoesNothing)
{
    Out out;
    std::unique_ptr<rest::RestRequest> message(outgoing(rest::PUT, "/~/5"));
    LogCapture log(base::Logger::WARN);
    out.processRest(*message);
    // A task without a socket stays silent, unlike one whose socket has no host, which warns about
    // the loss.
    EXPECT_EQ(log.text(), "");
}

TEST(SocketTasks, ALostLocalConnectionTerminatesTheDriver)
{
    TempDir dir("kest_in");
    // The listener has to exist before open, since connecting to a local path that nobody listens
    // on fails.
    UnixListener host(dir.file("host.sock"));
    connector::UnixClientSocket socket;
    ASSERT_TRUE(socket.open(dir.file("host.sock")));
    Peer peer = host.accept();
    ASSERT_TRUE(peer.valid());

    CapturingRouter router;
    In in;
    in.setSocket(&socket);
    in.setMessageRouter(&router);
    LogCapture log(base::Logger::INFO);
    in.start("in");
    ASSERT_TRUE(peer.send(R"({"method":"GET","url":"/~/3"})"s + '\0'));
    ASSERT_TRUE(router.waitFor(1));
    peer.close();
    // The request counts as the first message and the terminate that follows the lost connection
    // as the second.
    ASSERT_TRUE(router.waitFor(2));
    // With the task stopped, the router's content is final, so a repeated terminate would show up
    // in the count.
    in.stop();
    const auto messages = router.take();
    EXPECT_EQ(uris(messages), std::vector<std::string>{"/~/3"});
    EXPECT_EQ(countTerminates(messages), 1u);
    EXPECT_NE(log.text().find("No connection to main process - terminating"), std::string::npos);
}

TEST(SocketTasks, WithoutSocketTheInTaskTerminatesAtOnce)
{
    CapturingRouter router;
    In in;
    in.setMessageRouter(&router);
    in.start("in");
    ASSERT_TRUE(router.waitFor(1));
    in.stop();
    EXPECT_EQ(countTerminates(router.take()), 1u);
}

} // namespace
