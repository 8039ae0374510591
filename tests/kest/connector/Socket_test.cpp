// The stream sockets on real connections: TCP on the loopback address and local
// sockets in a private folder.

#include "kest/LogCapture.h"
#include "kest/TempDir.h"
#include "kest/connector/ConnectorTestSupport.h"
#include "kest/connector/Socket.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

using namespace kest;
using namespace kest::testing;
using connector::Socket;
using connector::TcpServerSocket;
using connector::UnixClientSocket;

namespace {

using namespace std::string_literals;

// A listening TCP socket on a free port with one host connected.
class TcpSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(socket.open(0));
        ASSERT_GT(socket.getPort(), 0);
        connect();
    }
    // The system completes the peer's connection while the socket is only listening, so one thread
    // can connect first and accept with reconnect afterwards. A failed ASSERT in here leaves only
    // this helper, not the test that called it.
    void connect()
    {
        peer = Peer::connectTcp(socket.getPort());
        ASSERT_TRUE(peer.valid());
        ASSERT_TRUE(socket.reconnect());
    }

    TcpServerSocket socket;
    Peer peer;
};

TEST_F(TcpSocketTest, MessagesOfOneReceiveAreReadOneByOne)
{
    // The s suffix keeps the zero bytes inside the literal, which would otherwise end it at the
    // first one. The leading newline and the empty text between the two zeros must not come out as
    // messages.
    ASSERT_TRUE(peer.send("\n{\"a\":{\"b\":{}}}\0\0{\"c\":[1,{\"d\":2}]}\0"s));
    // Ending the stream lets the third read return empty instead of waiting for more.
    peer.finishSending();
    EXPECT_EQ(socket.read(), R"({"a":{"b":{}}})");
    EXPECT_EQ(socket.read(), R"({"c":[1,{"d":2}]})");
    EXPECT_EQ(socket.read(), "");
    EXPECT_FALSE(socket.isConnected());
    // Once the connection has ended, a further read returns empty at once, so a caller that loops
    // does not hang.
    EXPECT_EQ(socket.read(), "");
}

TEST_F(TcpSocketTest, LargeMessageArrivesWhole)
{
    // 5 MiB of text plus 8 bytes of JSON around it: far more than one receive delivers, but below
    // the limit of 16777216 bytes.
    const std::string big = "{\"v\":\"" + std::string(5 * 1024 * 1024, 'q') + "\"}";
    // Sending needs its own thread, because a send this large can block until the other side
    // reads.
    std::thread sender([&] {
        peer.send(big + '\0');
        peer.finishSending();
    });
    const std::string got = socket.read();
    sender.join();
    EXPECT_EQ(got.size(), big.size());
    // Compared as a bool so that a failure does not print megabytes of text.
    EXPECT_TRUE(got == big);
}

TEST_F(TcpSocketTest, ConnectionEndingInsideAMessageGivesThePartRead)
{
    ASSERT_TRUE(peer.send("{\"a\":{\"b\""));
    peer.finishSending();
    // When the stream ends inside a message, read hands out the incomplete text, so a non-empty
    // result is not proof of a whole message. Only the following read reports the end.
    EXPECT_EQ(socket.read(), R"({"a":{"b")");
    EXPECT_EQ(socket.read(), "");
}

TEST_F(TcpSocketTest, WritesReachTheHostAndFailQuietlyOnceItIsGone)
{
    ASSERT_TRUE(socket.write("{\"x\":1}"s + '\0'));
    EXPECT_EQ(peer.receive(1), std::vector<std::string>{R"({"x":1})"});
    peer.close();
    // The first writes after the close may still be buffered; a later one fails, and
    // no SIGPIPE ends the test program.
    bool failed = false;
    // At most 200 tries with 2 ms between them, so the test ends after roughly 400 ms of waiting
    // even if no write ever fails.
    for (int i = 0; i < 200 && !failed; ++i) {
        failed = !socket.write(std::string(4096, 'y'));
        if (!failed) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(failed);
}

TEST_F(TcpSocketTest, MessageOverTheLimitDropsTheConnection)
{
    const size_t limit = connector::MessageFramer::maxMessageSize;
    std::thread sender([&] {
        // The opening part has 26 bytes, so the text passes the limit by 26 without ever closing
        // its brace. The result of the send is not checked, as the reader drops the connection
        // while data may still be on its way.
        peer.send("{\"password\":\"hidden\",\"v\":\"" + std::string(limit, 'z'));
        peer.finishSending();
    });
    LogCapture log(base::Logger::WARN);
    EXPECT_EQ(socket.read(), "");
    const std::string text = log.text();
    sender.join();
    EXPECT_NE(text.find("message longer than 16777216 bytes - dropping the connection"), std::string::npos) << text;
    EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
    // The warning may quote only a short piece of the message, not its 16 MiB.
    EXPECT_LT(text.size(), 2000u);
    EXPECT_FALSE(socket.isConnected());
}

TEST_F(TcpSocketTest, HalfAMessageFollowedBySilenceClosesTheConnection)
{
    // The peer stays connected and silent, so without this limit the read below would wait for the
    // rest of the message indefinitely.
    socket.setIdleLimit(30);
    ASSERT_TRUE(peer.send("{\"password\":\"hidden\",\"a\":"));
    LogCapture log(base::Logger::WARN);
    // Unlike a stream that ends in the middle of a message, silence does not hand out the part
    // read; the result is empty.
    EXPECT_EQ(socket.read(), "");
    const std::string text = log.text();
    EXPECT_NE(text.find("in the middle of a message - closing the connection"), std::string::npos) << text;
    EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
    EXPECT_FALSE(socket.isConnected()) << "the slot is free for the next host";
    // The next host is served.
    connect();
    ASSERT_TRUE(peer.send("{\"b\":1}\0"s));
    EXPECT_EQ(socket.read(), R"({"b":1})");
}

TEST_F(TcpSocketTest, BytesOutsideMessagesAreReportedOnce)
{
    ASSERT_TRUE(peer.send("GET / HTTP/1.1\r\n\r\n{\"a\":1}\0"s));
    peer.finishSending();
    LogCapture log(base::Logger::WARN);
    EXPECT_EQ(socket.read(), R"({"a":1})");
    const std::string text = log.text();
    // Whitespace is neither counted nor shown: "GET" has 3 bytes, "/" has 1 and "HTTP/1.1" has 8,
    // which makes 12.
    EXPECT_EQ(LogCapture::count(text, "skipped 12 bytes outside any message: GET/HTTP/1.1"), 1u) << text;
}

TEST_F(TcpSocketTest, TheNextHostIsAcceptedAfterTheFirstLeft)
{
    peer.close();
    // This read notices that the host has left; only then does connect accept the next one.
    EXPECT_EQ(socket.read(), "");
    LogCapture log(base::Logger::INFO);
    connect();
    // The search stops at the colon because the peer's port differs from run to run.
    EXPECT_NE(log.text().find("connection from 127.0.0.1:"), std::string::npos);
    ASSERT_TRUE(peer.send("{\"n\":2}\0"s));
    EXPECT_EQ(socket.read(), R"({"n":2})");
}

TEST(TcpServerSocket, ListensOnTheLoopbackAddressOnlyUnlessToldOtherwise)
{
    TcpServerSocket socket;
    EXPECT_EQ(socket.getBindAddress(), "127.0.0.1");
    ASSERT_TRUE(socket.open(0));
    // 127.0.0.2 is a loopback address too, but not the one bound.
    EXPECT_FALSE(Peer::connectTcp(socket.getPort(), "127.0.0.2").valid());
    EXPECT_TRUE(Peer::connectTcp(socket.getPort(), "127.0.0.1").valid());

    TcpServerSocket any;
    any.setBindAddress("0.0.0.0");
    ASSERT_TRUE(any.open(0));
    EXPECT_TRUE(Peer::connectTcp(any.getPort(), "127.0.0.2").valid());
}

TEST(TcpServerSocket, RefusesWhatCannotBeBound)
{
    LogCapture log(base::Logger::ERROR);
    TcpServerSocket bad;
    bad.setBindAddress("localhost:x");
    EXPECT_FALSE(bad.open(0));

    TcpServerSocket first;
    ASSERT_TRUE(first.open(0));
    TcpServerSocket second;
    // The first socket still holds the port. The failed open leaves getPort at 0, so a caller
    // cannot mistake the refused port for an open one.
    EXPECT_FALSE(second.open(first.getPort()));
    EXPECT_EQ(second.getPort(), 0);
    // Port numbers end at 65535.
    EXPECT_FALSE(TcpServerSocket().open(70000));
    const std::string text = log.text();
    EXPECT_NE(text.find("invalid bind address 'localhost:x'"), std::string::npos) << text;
    EXPECT_NE(text.find("bind: "), std::string::npos) << text;
}

TEST(TcpServerSocket, ShutdownEndsAWaitForTheHost)
{
    TcpServerSocket socket;
    ASSERT_TRUE(socket.open(0));
    LogCapture log(base::Logger::ERROR);
    // -1 means still waiting, 1 that a host was accepted and 0 that the wait ended without one.
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = socket.reconnect() ? 1 : 0; });
    // Shut down while waiting or before: either way the accept ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    socket.shutdown();
    EXPECT_TRUE(eventually([&] { return result.load() != -1; }));
    // Should the shutdown not have ended the wait, a host does, so that the test ends.
    if (result.load() == -1) Peer::connectTcp(socket.getPort());
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_NE(log.text().find("reconnect: "), std::string::npos);
}

// ---------------------------------------------------------------- local sockets

class UnixSocketTest : public ::testing::Test {
protected:
    TempDir dir{"kest_unix"};
};

TEST_F(UnixSocketTest, ConnectsAndCarriesMessagesBothWays)
{
    UnixListener host(dir.file("host.sock"));
    UnixClientSocket socket;
    ASSERT_TRUE(socket.open(dir.file("host.sock")));
    // The client's open succeeds before this accept because the listener queues the connection, so
    // a single thread can play both sides.
    Peer peer = host.accept();
    ASSERT_TRUE(peer.valid());

    ASSERT_TRUE(peer.send("{\"m\":\"}{\"}\0"s));
    EXPECT_EQ(socket.read(), R"({"m":"}{"})");
    ASSERT_TRUE(socket.write("{\"r\":1}"s + '\0'));
    EXPECT_EQ(peer.receive(1), std::vector<std::string>{R"({"r":1})"});

    peer.close();
    EXPECT_EQ(socket.read(), "");
    // A client socket cannot wait for another host the way the TCP server does, so a lost local
    // connection is final.
    EXPECT_FALSE(socket.reconnect());
}

TEST_F(UnixSocketTest, PathsWithoutAListenerOrTooLongAreRefused)
{
    LogCapture log(base::Logger::ERROR);
    UnixClientSocket socket;
    EXPECT_FALSE(socket.open(dir.file("nobody.sock")));
    // A local socket address holds only about a hundred bytes of path, so 200 characters cannot
    // fit and must be refused, not cut off.
    EXPECT_FALSE(socket.open(dir.file(std::string(200, 'p'))));
    EXPECT_FALSE(socket.open(""));
    EXPECT_FALSE(socket.isConnected());
    const std::string text = log.text();
    EXPECT_NE(text.find("connect: "), std::string::npos) << text;
    EXPECT_NE(text.find("unusable socket path"), std::string::npos) << text;
}

TEST_F(UnixSocketTest, ShutdownEndsABlockedRead)
{
    UnixListener host(dir.file("host.sock"));
    UnixClientSocket socket;
    ASSERT_TRUE(socket.open(dir.file("host.sock")));
    Peer peer = host.accept();
    std::atomic<bool> done{false};
    std::thread reader([&] {
        // The peer sends nothing, so this blocks until the shutdown. Only its return matters, not
        // the text.
        socket.read();
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    socket.shutdown();
    EXPECT_TRUE(eventually([&] { return done.load(); }));
    if (!done) peer.close(); // lets the reader end when shutdown did not
    reader.join();
}

TEST(Socket, WithoutConnectionNothingIsReadOrWritten)
{
    Socket socket;
    EXPECT_EQ(socket.read(), "");
    EXPECT_FALSE(socket.write("{}"));
    EXPECT_FALSE(socket.reconnect());
    // Shutting down without a connection must be harmless, since a task may be stopped before it
    // ever had one.
    socket.shutdown();
}

} // namespace
