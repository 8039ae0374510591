// The configuration server's UDP socket on loopback: what its receive thread keeps, drops and
// counts, how it closes, and the link through which the stack's segmentor sends.

#include "OXA_driver/lon_ltip_config_server/CAsyncSocket.h"
#include "OXA_driver/lon_ltip_config_server/CChannelIpLink.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvFlags.h"
#include "OXA_driver/lon_ltip_config_server/CsUtils.h"

#include "OXA_driver/lon_ltip_config_server/CsTestSupport.h"
#include "kest/Eventually.h"
#include "kest/LogCapture.h"
#include "kest/StdoutCapture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace {

using kest::testing::eventually;

// Creates and binds the socket to a system-chosen port on 127.0.0.1; the port, 0 on failure.
unsigned int bindLoopback(CAsyncSocket& s)
{
    CString address;
    unsigned int port = 0;
    // Port 0 asks the system for a free port, which GetSockName then reads back. The conditions
    // run in order and stop at the first failure, so a socket that was never created is not bound,
    // and callers need only test for 0.
    if (!s.Socket() || !s.Bind(0, "127.0.0.1") || s.GetSockName(address, port) != 1) return 0;
    EXPECT_STREQ("127.0.0.1", address);
    return port;
}

// A socket bound to a system-chosen port on 127.0.0.1, and a plain sender aimed at it.
class BoundSocket : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = bindLoopback(socket);
        ASSERT_NE(0u, port);
        MakeSockAddrIn(INADDR_LOOPBACK, static_cast<uint16_t>(port), to);
        sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(sender, 0);
    }
    void TearDown() override
    {
        // SetUp may stop at its first assertion, before the sender exists. The sender is then
        // still -1 and there is nothing to close.
        if (sender >= 0) ::close(sender);
    }

    // It must return void because ASSERT_EQ leaves by a plain return. A failed send therefore ends
    // only this helper, and the calling test goes on.
    void send(size_t length, uint8_t fill = 0x5A)
    {
        std::vector<uint8_t> bytes(length, fill);
        ASSERT_EQ(static_cast<ssize_t>(length),
                  ::sendto(sender, bytes.data(), length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to));
    }
    // Waits until the receive thread has taken in this many datagrams in all.
    bool taken(uint32_t pushes)
    {
        // The pushes counter includes datagrams that the full queue dropped, so this waits for
        // arrivals and not for what is still queued.
        return eventually([&] { return socket.QueueStatistics().pushes >= pushes; });
    }

    CAsyncSocket socket;
    unsigned int port = 0;
    sockaddr_in to{};
    int sender = -1;
};

TEST_F(BoundSocket, DatagramsWaitInOrderWithTheirSender)
{
    send(3, 1);
    send(5, 2);
    // Both datagrams must be queued before reading, because ReceiveFrom answers 0 on an empty
    // queue instead of waiting for the next one.
    ASSERT_TRUE(taken(2));
    uint8_t buffer[2048];
    sockaddr_in from{};
    int fromLength = sizeof from;
    ASSERT_EQ(3, socket.ReceiveFrom(buffer, sizeof buffer, reinterpret_cast<sockaddr*>(&from), &fromLength));
    EXPECT_EQ(1, buffer[0]);
    EXPECT_EQ(static_cast<int>(sizeof from), fromLength);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), from.sin_addr.s_addr);
    ASSERT_EQ(5, socket.ReceiveFrom(buffer, sizeof buffer, nullptr, nullptr));
    EXPECT_EQ(2, buffer[4]);
    EXPECT_EQ(0, socket.ReceiveFrom(buffer, sizeof buffer, nullptr, nullptr));
}

TEST_F(BoundSocket, ADatagramLargerThanTheReadersBufferIsLost)
{
    send(100);
    ASSERT_TRUE(taken(1));
    uint8_t small[10];
    // The 100 bytes do not fit into 10, so the read gives 0, the same answer as for an empty
    // queue. The datagram is taken out all the same, which is why nothing is waiting afterwards.
    EXPECT_EQ(0, socket.ReceiveFrom(small, sizeof small, nullptr, nullptr));
    EXPECT_EQ(0u, socket.Waiting());
}

TEST_F(BoundSocket, EmptyAndOversizedDatagramsAreNotKept)
{
    send(0);
    send(3000);
    send(2048);
    send(1);
    // Only the 2048 and the 1 byte datagrams count as pushes. The single byte is sent last, so
    // once the second push is seen the thread has already dealt with the empty and the 3000 byte
    // ones, and the counters can be read.
    ASSERT_TRUE(taken(2));
    EXPECT_EQ(2u, socket.Waiting());
    // The 3000 bytes would have been cut to 2048: dropped, and counted.
    EXPECT_EQ(1u, socket.CutDatagrams());
    uint8_t buffer[4096];
    EXPECT_EQ(2048, socket.ReceiveFrom(buffer, sizeof buffer, nullptr, nullptr));
    EXPECT_EQ(1, socket.ReceiveFrom(buffer, sizeof buffer, nullptr, nullptr));
}

TEST_F(BoundSocket, TheDatagramAfter10000WaitingIsDroppedAndCounted)
{
    // In steps, so that the kernel's own buffer never overflows before the thread reads.
    for (uint32_t sent = 0; sent < 10001;) {
        // Each round sends at most 200 and then waits for the running total: fifty rounds make
        // 10000, and the last round sends the one datagram too many.
        for (int i = 0; i < 200 && sent < 10001; ++i, ++sent) send(4);
        ASSERT_TRUE(taken(sent)) << sent;
    }
    const auto counters = socket.QueueStatistics();
    // The dropped datagram is counted as a push as well: 10000 kept and 1 dropped make 10001. The
    // fill is in thousandths, so 10000 waiting of 10000 places reads as 1000.
    EXPECT_EQ(10001u, counters.pushes);
    EXPECT_EQ(1u, counters.drops);
    EXPECT_EQ(10000u, socket.Waiting());
    EXPECT_EQ(1000u, socket.FillPerMille());
    EXPECT_EQ(10000u, socket.HighWaterMark());
    // Emptying clears the drop counter together with the queue, and the socket goes on receiving
    // afterwards.
    socket.EmptyQueue();
    EXPECT_EQ(0u, socket.Waiting());
    EXPECT_EQ(0u, socket.QueueStatistics().drops);
    send(4);
    EXPECT_TRUE(taken(1));
}

TEST_F(BoundSocket, CloseWakesTheReceiveThreadAndWaitsForIt)
{
    ASSERT_TRUE(socket.IsReceiving());
    // The thread waits up to 2 s for a datagram; closing must not wait for that.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto before = std::chrono::steady_clock::now();
    socket.Close();
    // The limit lies well below the 2 s wait of the thread, so a Close that merely sat out the
    // wait would not pass.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));
    EXPECT_FALSE(socket.IsReceiving());
    EXPECT_FALSE(socket.IsOpen());
    CString address;
    unsigned int none = 7;
    EXPECT_EQ(0, socket.GetSockName(address, none));
    // On a closed socket GetSockName leaves its arguments alone: the port still holds the 7 it was
    // given.
    EXPECT_EQ(7u, none);
    socket.Close(); // twice is harmless
}

TEST_F(BoundSocket, SendToReachesAPeer)
{
    CAsyncSocket peer;
    const unsigned int peerPort = bindLoopback(peer);
    ASSERT_NE(0u, peerPort);
    sockaddr_in there;
    MakeSockAddrIn(INADDR_LOOPBACK, static_cast<uint16_t>(peerPort), there);
    const uint8_t bytes[] = {1, 2, 3};
    EXPECT_EQ(3, socket.SendTo(bytes, 3, reinterpret_cast<const sockaddr*>(&there), sizeof there));
    // The peer has a receive thread of its own, so the arrival shows up in its queue some time
    // after SendTo has returned.
    EXPECT_TRUE(eventually([&] { return peer.Waiting() == 1; }));
    int value = 0;
    int length = sizeof value;
    EXPECT_TRUE(socket.GetSockOpt(SO_TYPE, &value, &length));
    EXPECT_EQ(SOCK_DGRAM, value);
    const int size = 65536;
    EXPECT_TRUE(socket.SetSockOpt(SO_RCVBUF, &size, sizeof size));
}

TEST(CAsyncSocket, BindFailuresAreReportedByCause)
{
    kest::testing::LogCapture log(kest::base::Logger::ERROR);
    CAsyncSocket none;
    // Bind needs a socket made by Socket() before it; without one it fails.
    EXPECT_FALSE(none.Bind(0, "127.0.0.1"));

    CAsyncSocket first;
    const unsigned int port = bindLoopback(first);
    ASSERT_NE(0u, port);
    CAsyncSocket second;
    ASSERT_TRUE(second.Socket());
    // The first socket stays open to the end of the test and holds the port, so this Bind has to
    // collide. The system's error number is kept for GetLastError, and no receive thread is
    // started.
    EXPECT_FALSE(second.Bind(port, "127.0.0.1"));
    EXPECT_EQ(EADDRINUSE, second.GetLastError());
    EXPECT_FALSE(second.IsReceiving());
    // An address this host does not have; nothing is sent.
    CAsyncSocket third;
    ASSERT_TRUE(third.Socket());
    EXPECT_FALSE(third.Bind(port, "192.0.2.1"));
    EXPECT_EQ(EADDRNOTAVAIL, third.GetLastError());
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("Address 127.0.0.1:" + std::to_string(port) + " already in use\n"));
    EXPECT_NE(std::string::npos,
              text.find("Interface for address 192.0.2.1:" + std::to_string(port) + " not available\n"));
}

TEST(CAsyncSocket, LastErrorIsTracedWithItsText)
{
    cs_test::DebugLines debug;
    CAsyncSocket s;
    ASSERT_TRUE(s.Socket());
    ASSERT_TRUE(s.Bind(0, "127.0.0.1"));
    EXPECT_EQ(0, s.GetLastError());
    // The trace comes from the single GetLastError call above. Nothing has failed on this socket,
    // so the number is 0, followed by its text in parentheses.
    EXPECT_EQ(1u, debug.count(0, "m_iLastErrorNumber: 0 ("));
}

TEST(CServerSocket, TakePendingTakesWhatThereIs)
{
    struct Case {
        uint32_t pending;
        uint32_t asked;
        uint32_t taken;
    };
    // Asking for 0 means everything, so 5 pending gives 5. Any other request is cut to what is
    // there: 3 asked of 2 gives 2.
    for (const Case& c : {Case{10, 3, 3}, Case{3, 3, 3}, Case{2, 3, 2}, Case{5, 0, 5}, Case{0, 4, 0}}) {
        CServerSocket s;
        s.AddPending(c.pending);
        EXPECT_EQ(c.taken, s.TakePending(c.asked)) << c.pending << " " << c.asked;
        // Taking with 0 empties the rest and so shows what the first call left: 10 pending less 3
        // taken leaves 7.
        EXPECT_EQ(c.pending - c.taken, s.TakePending(0));
    }
}

TEST(CEvent, SignalledOnceAtCreation)
{
    CEvent e;
    // A new event is already signalled, and the first Lock uses that signal up. The second one
    // therefore waits its full 30 ms and fails.
    EXPECT_TRUE(e.Lock(0));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(e.Lock(30));
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(30));
    // Signals do not add up: two Unlocks in a row let just one Lock through.
    e.Unlock();
    e.Unlock();
    EXPECT_TRUE(e.Lock(0));
    EXPECT_FALSE(e.Lock(0));
    // The other thread has ended before Lock is called, so the signal must be kept until someone
    // waits for it. The 5000 is only an upper limit.
    std::thread([&e] { e.Unlock(); }).join();
    EXPECT_TRUE(e.Lock(5000));
}

TEST(CCriticalSection, ItsOwnerEntersAgain)
{
    CCriticalSection cs;
    EXPECT_TRUE(cs.Lock());
    // The same thread enters a second time without blocking on itself, and each Lock is paired
    // with its own Unlock.
    EXPECT_TRUE(cs.Lock());
    EXPECT_TRUE(cs.Unlock());
    EXPECT_TRUE(cs.Unlock());
    kest::lon_ltip_config_server::Lock list;
    list.Acquire();
    list.Release();
    list.Acquire();
    list.Release();
}

// A message reference that tells whether it was released.
class Reference : public lonstack::LtMsgRef {
public:
    void release() override { ++released; }
    int released = 0;
};

TEST_F(BoundSocket, TheLinkSendsThroughTheSocketAndReleasesOnSuccess)
{
    CChannelIpLink link;
    EXPECT_EQ(lonstack::LTSTS_NOSLOT, link.getTransmitStatus());
    link.releaseNetworkBuffers();
    const lonstack::byte bytes[] = {0, 20, 1, 3};
    Reference reference;
    // No socket yet: nothing went out, and the caller keeps its reference.
    EXPECT_EQ(lonstack::LTSTS_LINK_DOWN, link.sendPacketTo(&reference, INADDR_LOOPBACK, 1, bytes, 4));
    EXPECT_EQ(0, reference.released);

    CAsyncSocket out;
    ASSERT_NE(0u, bindLoopback(out));
    // The link sends through this second socket, while the fixture's socket is the receiver whose
    // queue is checked at the end.
    link.SetSocket(&out);
    EXPECT_EQ(lonstack::LTSTS_OK,
              link.sendPacketTo(&reference, INADDR_LOOPBACK, static_cast<uint16_t>(port), bytes, 4));
    // The count is exactly one: the successful send released the reference once, and the attempt
    // without a socket had not touched it. A caller must not release it again after LTSTS_OK.
    EXPECT_EQ(1, reference.released);
    ASSERT_TRUE(taken(1));
}

TEST(CChannelIpLink, AFailedSendIsReportedAndKeepsTheReference)
{
    kest::testing::LogCapture log(kest::base::Logger::ERROR);
    CAsyncSocket unbound; // never created: every send fails
    CChannelIpLink link;
    link.SetSocket(&unbound);
    Reference reference;
    const lonstack::byte bytes[] = {1};
    EXPECT_EQ(lonstack::LTSTS_ERROR, link.sendPacketTo(&reference, INADDR_LOOPBACK, 9, bytes, 1));
    EXPECT_EQ(0, reference.released);
    // There is no descriptor behind this socket, so the system's error in the log line is EBADF.
    EXPECT_NE(std::string::npos, log.text().find("UDP: Socket write error: " + std::to_string(EBADF)));
}

TEST_F(BoundSocket, TheLinkShowsItsPacketsWhilePacketLogIsOn)
{
    CChannelIpLink link;
    // The fixture's socket is sender and receiver here: the packets go to its own port.
    link.SetSocket(&socket);
    const lonstack::byte bytes[] = {0, 20, 1, 247, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    kest::testing::StdoutCapture quiet;
    // A null reference is allowed even when the send succeeds. The flag is still off, so this
    // packet must not appear in the captured output.
    EXPECT_EQ(lonstack::LTSTS_OK, link.sendPacketTo(nullptr, INADDR_LOOPBACK, static_cast<uint16_t>(port), bytes, 20));
    kest::lon_ltip_config_server::CfgSrvFlags::packetLog = true;
    EXPECT_EQ(lonstack::LTSTS_OK, link.sendPacketTo(nullptr, INADDR_LOOPBACK, static_cast<uint16_t>(port), bytes, 20));
    // The flag is static and outlives the test, so it is switched off again to keep later tests
    // from printing packets.
    kest::lon_ltip_config_server::CfgSrvFlags::packetLog = false;
    const std::string text = quiet.text();
    // Two packets went to the same port but only one line is expected, so the first, sent with the
    // flag off, was not shown.
    EXPECT_EQ(1u, kest::testing::LogCapture::count(text, "Send to 127.0.0.1:" + std::to_string(port) + "\n"));
    EXPECT_EQ(1u, kest::testing::LogCapture::count(text, "vendor version request (247)"));
}

} // namespace
