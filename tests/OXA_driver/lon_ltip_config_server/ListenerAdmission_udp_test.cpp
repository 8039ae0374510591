// The listener on a real socket: its set-up, what it lets in, and how a registration finds or
// makes its member.

#include "OXA_driver/lon_ltip_config_server/ListenerTestSupport.h"

#include "OXA_driver/lon_ltip_config_server/CLtipNATDevice.h"
#include "OXA_driver/lon_ltip_config_server/CSReport.h"

#include <sys/resource.h>

namespace {

using namespace cs_test;
using kest::lon_ltip_config_server::UpdateMsg;

// Set as the channel's key and used by the peer to sign its datagrams in the authentication test,
// whose second key differs from it in one bit only.
const uint8_t kKey[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                          0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};

// These tests call SetupListener themselves instead of going through start(), because the set-up
// and its result are what they examine.
class ListenerSetup : public ListenerFixture {};

TEST_F(ListenerSetup, BindsASystemChosenPortReadsItBackAndAnnouncesIt)
{
    CChannelListener* l = listener();
    // The sink is attached before set-up, while no listener thread runs yet that could have
    // something to post.
    l->m_pMessageSink = &sink;
    ASSERT_TRUE(l->SetupListener(channel.get()));
    EXPECT_TRUE(l->IsRunning());
    CString address;
    unsigned int bound = 0;
    // The port is asked of the socket itself, so that the comparison below shows the channel holds
    // the port really bound and not one it was merely given.
    ASSERT_EQ(1, l->Socket().GetSockName(address, bound));
    EXPECT_STREQ("127.0.0.10", address.c_str());
    EXPECT_NE(0u, bound);
    // The listener's thread runs from here on, so channel fields are read through locked. It hands
    // back what its callable returns, which is why callables with nothing to tell end in return 0.
    locked([&] {
        EXPECT_EQ(bound, channel->m_u16Port);
        // Every member hears of the new port a quarter of a second later.
        EXPECT_NE(0u, channel->m_u32BroadcastDeadline);
        return 0;
    });
    EXPECT_TRUE(logged("Leave (Result: 0)"));
}

// A peer occupies the server's address on some port first, and the listener is then told to use
// exactly that port, so the bind has to fail.
TEST_F(ListenerSetup, AnEndpointInUseIsReportedAndNoThreadRuns)
{
    UdpPeer taken(kServer);
    // The flag is cleared because the listener must take the port given in m_u16Port. With a port
    // chosen by the system there would be no clash with the peer.
    channel->m_u32PortFlag = 0;
    listener()->m_u16Port = taken.port();
    EXPECT_FALSE(listener()->SetupListener(channel.get()));
    EXPECT_FALSE(listener()->IsRunning());
    // Error 98 is EADDRINUSE on Linux, so the expected text holds for that platform. Exactly one
    // report is wanted, not one for each attempt or layer.
    EXPECT_EQ(1u, debug.count(0, "UDP: Socket creation error: 98"));
}

// Without a socket the channel would serve nothing, silently: set-up fails and says so.
TEST_F(ListenerSetup, NoSocketIsReportedAndSetUpFails)
{
    // In this style the death test starts the test program afresh for the child instead of
    // continuing from a bare fork, which matters in a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in the child process only. Expectations that failed there would not reach the parent,
    // so the outcome is folded into the exit code: 0 when set-up failed and the error was reported
    // once, 1 otherwise.
    auto withoutDescriptors = [this] {
        // The same calls once with descriptors, so the sanitizers have what they need already.
        {
            CLtipChannel other;
            other.m_u32IpAddress = kServer;
            other.m_u32PortFlag = 1;
            dynamic_cast<CChannelListener*>(other.m_pListener.get())->SetupListener(&other);
            CSReportError("UDP: Socket creation error: %d", 0);
        }
        // Drops what the practice run reported, so that the count at the end sees the real attempt
        // alone.
        debug.clear();
        CChannelListener* served = listener();
        DebugLines& lines = debug;
        lines.count(0, "");
        rlimit limit{0, 0};
        // The present limits are read first because the hard limit has to be handed back unchanged
        // when the soft one is lowered.
        getrlimit(RLIMIT_NOFILE, &limit);
        // No descriptor is left for a socket: every one below the limit is taken.
        int lowestFree = 0;
        while (fcntl(lowestFree, F_GETFD) >= 0) ++lowestFree;
        // The limit is one more than the highest descriptor number allowed. With 0, 1 and 2 open,
        // lowestFree is 3 and so is the new limit: the next socket would need number 3 and fails
        // with error 24, EMFILE on Linux.
        const rlimit tight{static_cast<rlim_t>(lowestFree), limit.rlim_max};
        setrlimit(RLIMIT_NOFILE, &tight);
        const bool started = served->SetupListener(channel.get());
        // Nothing of the process is torn down here: that is the parent's.
        _exit(!started && lines.count(0, "UDP: Socket creation error: 24") == 1 ? 0 : 1);
    };
    EXPECT_EXIT(withoutDescriptors(), ::testing::ExitedWithCode(0), "");
}

// The listener runs and has one enabled member, R1, at the peer's own address and port. Datagrams
// from the peer therefore come from a known sender, and what happens to them depends on their
// content.
class ListenerAdmission : public ListenerFixture {
protected:
    void SetUp() override
    {
        start();
        // The peer must be bound before the member is made, since member() takes the address and
        // port from it.
        peer = std::make_unique<UdpPeer>(loopbackAddress(2));
        r1 = member("R1", *peer);
    }
    // What the server answers a statistics request asking it nothing: an unknown type.
    Bytes unknownType() { return wire::dated(200, 0); }
    std::string from() const { return "127.0.57.2:" + std::to_string(peer->port()); }

    std::unique_ptr<UdpPeer> peer;
    // Not deleted here: the pointer only refers to the member that member() made.
    CLtipDev* r1 = nullptr;
};

// Four malformed or foreign datagrams, each with a report of its own naming the sender. None may
// be answered, which the last line checks for all four together.
TEST_F(ListenerAdmission, RuntsAndUnknownTypesAreReportedWithTheSender)
{
    // Nineteen bytes are one short of the smallest size accepted, the twenty bytes of a plain
    // header.
    ASSERT_TRUE(send(*peer, Bytes(19, 0)));
    EXPECT_TRUE(logged("Runt packet (19 bytes) received from " + from()));
    // Twenty bytes pass the size check; the type is the member's trouble.
    ASSERT_TRUE(send(*peer, unknownType()));
    EXPECT_TRUE(logged("Received invalid or unknown packet from \"R1\" (" + from() + ")"));
    // A size claiming more than came.
    Bytes claims = unknownType();
    // The length stands big-endian in the first two bytes, so byte 1 is its low half and the
    // header now claims 40 bytes. The datagram itself keeps its old, smaller size.
    claims[1] = 40;
    ASSERT_TRUE(send(*peer, claims));
    EXPECT_TRUE(logged("Unknown packet type received from " + from()));
    // The type alone does not make a packet foreign: a 247 built by wire::dated is answered in the
    // next test, while this one carries other vendor data.
    ASSERT_TRUE(send(*peer, wire::packet(247, {0, 0, 0, 1}, 7)));
    EXPECT_TRUE(logged("Foreign vendor-specific packet received from " + from()));
    EXPECT_TRUE(stays([&] { return peer->received().empty(); }, 200));
}

// Each case sends the same request, signed differently. Only a missing digest or a wrong key leads
// to a drop; the other variant and a missing secure flag are reported, yet the request is still
// answered with a 246.
TEST_F(ListenerAdmission, AuthenticationDropsWhatFailsAndAcceptsTheOtherVariant)
{
    // Authentication is switched on while the listener is already running, so flag and key change
    // together under the lock and no packet is judged with one but not the other.
    locked([&] {
        channel->m_bAuthentication = 1;
        std::memcpy(channel->m_authenticationKey, kKey, 16);
        return 0;
    });
    const Bytes request = wire::dated(247);
    uint8_t otherKey[16];
    std::memcpy(otherKey, kKey, 16);
    // The first byte goes from 0x10 to 0x11. One differing bit must be enough for the digest to
    // fail.
    otherKey[0] ^= 1;
    struct Case {
        const char* name;
        Bytes datagram;
        const char* report; // "" for none
        bool answered;
    } cases[] = {
        {"no digest", request, "Runt or Missing authentication code on packet from ", false},
        {"another key", wire::signedWith(request, otherKey, 1), "Failed authentication on packet from ", false},
        {"the other variant", wire::signedWith(request, kKey, 0), "Wrong authentication algorithm used by ", true},
        {"no secure flag", wire::signedWith(request, kKey, 1, false), "Missing secure bit in header", true},
        {"right", wire::signedWith(request, kKey, 1), "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The peer keeps the answers of earlier cases, so each case counts from where it starts.
        // The third is the first to be answered and waits for one 246, the fourth then waits for
        // two.
        const size_t answers = peer->count(246);
        debug.clear();
        ASSERT_TRUE(send(*peer, c.datagram));
        if (c.answered) {
            EXPECT_TRUE(peer->waitFor(246, answers + 1));
        } else {
            // A drop shows only as silence, so the count has to stay unchanged for 300 ms.
            EXPECT_TRUE(stays([&] { return peer->count(246) == answers; }, 300));
        }
        if (*c.report != '\0') {
            EXPECT_TRUE(logged(c.report));
        }
    }
    // A failed digest is shown, the key never.
    const Bytes failed = wire::signedWith(request, otherKey, 1);
    char digits[33];
    // The digest is the last 16 bytes of the datagram. Each call writes two digits and a
    // terminator that the next call overwrites; the last one, at offset 30, fills the buffer to
    // its 33rd byte.
    for (int i = 0; i < 16; ++i) std::snprintf(digits + 2 * i, 3, "%02X", failed[failed.size() - 16 + static_cast<size_t>(i)]);
    debug.clear();
    ASSERT_TRUE(send(*peer, failed));
    EXPECT_TRUE(logged("Failed authentication on packet from " + from() + " " + digits));
    char key[33];
    for (int i = 0; i < 16; ++i) std::snprintf(key + 2 * i, 3, "%02X", kKey[i]);
    // The log was cleared before the failed packet was sent and uses the same upper-case digits
    // for the digest, so a key printed that way would be found here.
    EXPECT_EQ(std::string::npos, debug.all().find(key));
    // Answers are signed with the channel's variant.
    const Bytes answer = peer->received(246).back().bytes;
    ASSERT_GT(answer.size(), 16u);
    // The length in the header leaves out the digest: the datagram is 16 bytes longer than it
    // says.
    EXPECT_EQ(wire::be16(answer, 0) + 16u, answer.size());
    EXPECT_EQ(0x20, answer[5] & 0x20);
    // The digest is computed over everything before the last 16 bytes. The final 1 picks the same
    // variant as m_bAuthentication and as the case named "right".
    EXPECT_TRUE(lonstack::LtMD5::checkDigest(kKey, 16, answer.data(), static_cast<int>(answer.size()) - 16,
                                             answer.data() + answer.size() - 16, 1));
}

TEST_F(ListenerAdmission, AnUnknownSendersOtherPacketsAreDroppedSilently)
{
    UdpPeer stranger(loopbackAddress(3));
    ASSERT_TRUE(send(stranger, wire::dated(247)));
    ASSERT_TRUE(send(stranger, wire::request(100, 5)));
    // The known member's request goes out last on purpose. The listener reads one socket in order
    // of arrival, so its answer proves that both packets of the stranger have been dealt with and
    // the checks below need no waiting time.
    ASSERT_TRUE(send(*peer, wire::dated(247)));
    ASSERT_TRUE(peer->waitFor(246)); // handled after the stranger's
    EXPECT_TRUE(stranger.received().empty());
    // No report either, unlike a registration that finds no new member channel, which is logged
    // with these words.
    EXPECT_EQ(0u, debug.count(0, "unknown address/port"));
    EXPECT_EQ(0, orphans->m_members.GetSize());
}

// There is no SetUp that starts the listener, because the tests differ in that: one starts it
// without the new member channel and one fills the orphans beforehand.
class NewRouters : public ListenerFixture {
protected:
    // A registration whose address and port match the socket it is sent from, and which names a
    // server other than this one. Without withId the unique id stays at its default.
    wire::Registration registration(const UdpPeer& from, const char* name, bool withId)
    {
        wire::Registration r;
        r.port = from.port();
        r.address = from.address();
        r.csAddress = loopbackAddress(20);
        r.csPort = 1629;
        r.name = name;
        if (withId) r.uniqueId = {1, 2, 3, 4, 5, 6};
        return r;
    }
};

// An unknown sender is not taken into the channel it wrote to. A member is made from the
// registration, put among the orphans as disabled, and announced through the sink with the data
// the router gave.
TEST_F(NewRouters, ARegistrationFromAnUnknownAddressMakesADisabledMemberOfTheOrphans)
{
    start();
    UdpPeer router(loopbackAddress(2));
    ASSERT_TRUE(send(router, wire::registration(3, registration(router, "R1", true))));
    ASSERT_TRUE(sink.waitFor(UpdateMsg::eNewRouter));
    const UpdateMsg made = sink.of(UpdateMsg::eNewRouter).front();
    // The update carries the id of the channel that heard the router, although the member itself
    // is kept in orphans.
    EXPECT_EQ(kChannelId, made.m_nChannelId);
    EXPECT_EQ("R1", made.m_strName);
    EXPECT_EQ(router.address(), made.m_u32IpAddress);
    EXPECT_EQ(router.port(), made.m_u16Port);
    EXPECT_EQ(lonstack::LtUniqueId(Bytes{1, 2, 3, 4, 5, 6}.data()), made.m_uniqueId);
    EXPECT_EQ(loopbackAddress(20), made.m_u32CsAddress);
    EXPECT_EQ(1629u, made.m_u32CsPort);
    locked([&] {
        EXPECT_EQ(1, orphans->m_members.GetSize());
        CLtipDev* d = orphans->m_members.GetAt(0);
        EXPECT_TRUE(d->IsDisabled());
        // A disabled orphan stands in two lists at once, m_members and m_disabledRouters.
        EXPECT_TRUE(orphans->m_disabledRouters.Contains(d));
        EXPECT_EQ("R1", d->m_strName.str());
        EXPECT_EQ(router.address(), d->m_u32IpAddress);
        EXPECT_EQ(router.port(), d->m_u16Port);
        EXPECT_EQ(0, channel->m_members.GetSize());
        return 0;
    });
    EXPECT_TRUE(logged("Device \"R1\" (127.0.57.2:" + std::to_string(router.port()) +
                       ") moved to the disabled router list by channel CS1"));
    // Registered again it is the same member; the server answers nothing.
    ASSERT_TRUE(send(router, wire::registration(3, registration(router, "R1", true))));
    // The count includes the first update, so 2 means that the repeated registration was announced
    // again, while the list below still holds one member.
    ASSERT_TRUE(sink.waitFor(UpdateMsg::eNewRouter, 2));
    EXPECT_EQ(1, orphans->m_members.GetSize());
    EXPECT_TRUE(stays([&] { return router.received().empty(); }, 300));
}

TEST_F(NewRouters, ARegistrationBehindANatBoxNamesTheAddressTheRouterReports)
{
    start();
    UdpPeer router(loopbackAddress(2));
    wire::Registration r = registration(router, "Inner", true);
    r.address = 0x0A000005; // its own, behind the box
    ASSERT_TRUE(send(router, wire::registration(3, r)));
    ASSERT_TRUE(sink.waitFor(UpdateMsg::eNewRouter));
    const UpdateMsg made = sink.of(UpdateMsg::eNewRouter).front();
    EXPECT_EQ(0x0A000005u, made.m_u32IpAddress);
    EXPECT_EQ(router.address(), made.m_u32NatAddress);
}

TEST_F(NewRouters, WithoutAUniqueIdTheMemberIsMadeAndNothingPosted)
{
    start();
    UdpPeer router(loopbackAddress(2));
    wire::Registration r = registration(router, "", false);
    ASSERT_TRUE(send(router, wire::registration(3, r)));
    // No update will come for this member, so the list itself is polled instead of the sink.
    ASSERT_TRUE(eventually([&] { return orphans->m_members.GetSize() == 1; }));
    EXPECT_EQ("(unknown device)", locked([&] { return orphans->m_members.GetAt(0)->m_strName.str(); }));
    EXPECT_TRUE(stays([&] { return sink.size() == 0; }, 300));
}

TEST_F(NewRouters, AFirstNameByteOf0xEEReadsAsI)
{
    start();
    UdpPeer router(loopbackAddress(2));
    // The hexadecimal escape ends at the R, which is no hex digit. A name going on with a letter
    // from A to F would be swallowed into the escape.
    ASSERT_TRUE(send(router, wire::registration(3, registration(router, "\xEERouter7", true))));
    ASSERT_TRUE(sink.waitFor(UpdateMsg::eNewRouter));
    EXPECT_EQ("iRouter7", sink.of(UpdateMsg::eNewRouter).front().m_strName);
}

TEST_F(NewRouters, WithoutANewMemberChannelTheRegistrationIsDropped)
{
    // With false the listener has no channel for new members, so the router can be neither found
    // nor stored.
    start(false);
    UdpPeer router(loopbackAddress(2));
    ASSERT_TRUE(send(router, wire::registration(3, registration(router, "R1", true))));
    EXPECT_TRUE(logged("Packet received from unknown address/port 127.0.57.2:"));
    EXPECT_TRUE(stays([&] { return sink.size() == 0 && orphans->m_members.GetSize() == 0; }, 300));
}

// Strangers must not grow the orphans without bound.
TEST_F(NewRouters, TheNewMemberChannelStopsAtItsMaximum)
{
    for (uint32_t i = 0; i < CLtipChannel::MAX_MEMBERS; ++i) {
        CLtipDev* d = new CLtipDev(orphans.get());
        d->m_u32IpAddress = loopbackAddress(200);
        // All fillers share one address and differ by port, 1000 to 1255 for the 256 members, so
        // each is an endpoint of its own and none matches a peer of this test.
        d->m_u16Port = static_cast<uint16_t>(1000 + i);
        d->m_bDisabled = 1;
        orphans->m_members.Add(d);
        orphans->m_disabledRouters.Add(d);
    }
    // Started only after the lists are filled, so they can be built without the lock.
    start();
    UdpPeer router(loopbackAddress(2));
    ASSERT_TRUE(send(router, wire::registration(3, registration(router, "R257", true))));
    // A refused registration is neither answered nor announced. The drop counter is the one sign
    // that it was handled, and the checks that follow rely on that.
    ASSERT_TRUE(eventually([&] { return listener()->m_nNewMembersDropped.load() == 1; }));
    EXPECT_EQ(256, orphans->m_members.GetSize());
    EXPECT_EQ(0u, sink.count(UpdateMsg::eNewRouter));
    // One already there is still found.
    UdpPeer known(loopbackAddress(3));
    // One of the 256 is given the address and port of a live peer. The maximum holds back new
    // members only; looking up an existing one must still work in a full list.
    locked([&] {
        orphans->m_members.GetAt(0)->m_u32IpAddress = known.address();
        orphans->m_members.GetAt(0)->m_u16Port = known.port();
        return 0;
    });
    ASSERT_TRUE(send(known, wire::registration(3, registration(known, "Back", true))));
    EXPECT_TRUE(sink.waitFor(UpdateMsg::eNewRouter));
}

class KnownRouters : public ListenerFixture {};

// The whole exchange for a healthy member: its registration names this server, and the server
// replies with one configuration packet, posts its updates and stores what the router told about
// itself.
TEST_F(KnownRouters, ARegistrationNamingTheServerIsAnsweredWithItsConfiguration)
{
    start();
    UdpPeer router(loopbackAddress(2));
    member("R1", router);
    wire::Registration r;
    r.port = router.port();
    r.address = router.address();
    r.csAddress = kServer;
    r.csPort = port;
    r.uniqueId = {9, 8, 7, 6, 5, 4};
    r.name = "R1";
    ASSERT_TRUE(send(router, wire::registration(3, r)));
    ASSERT_TRUE(router.waitFor(113));
    ASSERT_TRUE(sink.waitFor(UpdateMsg::eCheckRouterConfig));
    EXPECT_TRUE(stays([&] { return router.count(113) == 1; }, 300));
    const Bytes configure = router.received(113).front().bytes;
    // The fields below are counted from the end of the header, whose size is read from the packet
    // because an extended header would move them.
    const size_t body = wire::headerSize(configure);
    EXPECT_EQ(0u, configure[4]) << "no extended header in standard mode";
    EXPECT_EQ(1200u, wire::be16(configure, body + 10)) << "the channel time-out";
    EXPECT_EQ(kServer, wire::be32(configure, body + 28));
    EXPECT_EQ(port, wire::be16(configure, body + 40));
    // With a header of 20 bytes the name field starts at 20 + 48 + 6 = 74: a length byte of 3 that
    // counts the terminator, then 'R', '1' and 0, which end the packet at 78 bytes.
    const size_t nameAt = body + 48 + 6; // after the unique id
    ASSERT_LT(nameAt, configure.size());
    EXPECT_EQ(3u, configure[nameAt]);
    EXPECT_EQ(Bytes({'R', '1', 0}), Bytes(configure.begin() + static_cast<long>(nameAt) + 1, configure.end()));
    EXPECT_EQ(1u, sink.count(UpdateMsg::eUpdateRouterCS));
    EXPECT_EQ(1u, sink.count(UpdateMsg::eUpdateRouterNid));
    locked([&] {
        CLtipDev* d = channel->m_members.GetAt(0);
        EXPECT_EQ(1u, d->m_bRegistered);
        EXPECT_EQ(kServer, d->m_u32CsAddress);
        EXPECT_EQ(lonstack::LtUniqueId(r.uniqueId.data()), d->m_uniqueId);
        EXPECT_EQ(1u, channel->m_nRegistrations);
        return 0;
    });
}

TEST_F(KnownRouters, AMemberThatMovedIsFollowedAndReported)
{
    start();
    UdpPeer router(loopbackAddress(2));
    // Same address, other port: the member is recognised by its address although the endpoint does
    // not match, and its stored port is then corrected from the sender's.
    CLtipDev* d = member("R1", loopbackAddress(2), 1); // it used another port before
    ASSERT_TRUE(send(router, wire::dated(247)));
    ASSERT_TRUE(sink.waitFor(UpdateMsg::eUpdateRouterIP));
    const UpdateMsg moved = sink.of(UpdateMsg::eUpdateRouterIP).front();
    EXPECT_EQ(router.port(), moved.m_u16Port);
    EXPECT_EQ(router.address(), moved.m_u32IpAddress);
    EXPECT_EQ(router.port(), locked([&] { return d->m_u16Port; }));
}

TEST_F(KnownRouters, ADisabledMembersPacketsAreIgnoredButItsNameIsTaken)
{
    start();
    UdpPeer router(loopbackAddress(2));
    // The false makes the member disabled. It is known, so nothing is added to the orphans' side;
    // of its registration only the name is expected to be taken over.
    CLtipDev* d = member("Old", router, false);
    wire::Registration r;
    r.port = router.port();
    r.address = router.address();
    r.name = "New";
    ASSERT_TRUE(send(router, wire::registration(3, r)));
    ASSERT_TRUE(sink.waitFor(UpdateMsg::eUpdateRouterName));
    EXPECT_EQ("New", sink.of(UpdateMsg::eUpdateRouterName).front().m_strName);
    EXPECT_EQ("New", locked([&] { return d->m_strName.str(); }));
    EXPECT_TRUE(logged("Packet received from disabled device"));
    // Its membership request gets an empty list.
    ASSERT_TRUE(send(router, wire::request(100, 3)));
    ASSERT_TRUE(router.waitFor(4));
    EXPECT_EQ(0u, wire::entriesOf(router.received(4).back().bytes).size());
    EXPECT_EQ(0u, router.count(113));
}

} // namespace

namespace {

using namespace cs_test;
using kest::lon_ltip_config_server::UpdateMsg;

// R1 is a known, enabled member of a running channel, and the tests send what a router reports
// about itself: its configuration, and its vendor and version.
class RouterReports : public ListenerFixture {
protected:
    void SetUp() override
    {
        start();
        router = std::make_unique<UdpPeer>(loopbackAddress(2));
        r1 = member("R1", *router);
    }
    // By default the configuration names this server. Tests that need a member following another
    // one overwrite csAddress and, if need be, csPort before sending.
    wire::Registration registration(uint32_t date)
    {
        wire::Registration r;
        r.date = date;
        r.port = router->port();
        r.address = router->address();
        r.csAddress = kServer;
        r.csPort = port;
        r.name = "R1";
        return r;
    }
    std::string name() const { return "\"R1\" (127.0.57.2:" + std::to_string(router->port()) + ")"; }

    std::unique_ptr<UdpPeer> router;
    CLtipDev* r1 = nullptr;
};

// A member that supports only compatible mode keeps its own dates: older ones from a member
// that follows another server are stale until the third in a row.
TEST_F(RouterReports, OlderConfigurationsOfACompatibleModeMemberAreStaleThreeTimes)
{
    locked([&] {
        // Only a compatible-mode channel keeps it enabled.
        channel->m_bCompatibleMode = 1;
        channel->m_bStandardMode = 0;
        r1->m_nDeviceMode = 1;
        // The server's stored date is 0xE1000100. The packets below carry 0xE1000001, which is 255
        // less and therefore older.
        r1->m_u32ConfigDateTime = 0xE1000100u;
        return 0;
    });
    const char* reports[] = {"Received stale device Configuration packet from ",
                             "Received stale device Configuration packet from ",
                             "Accepting stale device Configuration packet from "};
    for (const char* report : reports) {
        SCOPED_TRACE(report);
        // The first two rounds expect the same text, so without clearing the second would be
        // satisfied by the report of the first.
        debug.clear();
        wire::Registration r = registration(0xE1000001u);
        r.csAddress = loopbackAddress(77);
        ASSERT_TRUE(send(*router, wire::registration(113, r)));
        ASSERT_TRUE(logged(report + name()));
    }
    // Acceptance means the stored date goes backwards, to the older one the member insists on.
    EXPECT_EQ(0xE1000001u, locked([&] { return r1->m_u32ConfigDateTime; }));
}

TEST_F(RouterReports, ACheckOfTheDeviceConfigurationFindsAForeignServer)
{
    locked([&] {
        // Set by hand to put the member where it would be with a check pending. The answer must
        // clear it again, or later configurations would still be treated as answers to a check.
        r1->m_bCheckDevConfig = 1;
        return 0;
    });
    wire::Registration r = registration(0xE1000001u);
    r.csAddress = loopbackAddress(77);
    r.csPort = 1629;
    ASSERT_TRUE(send(*router, wire::registration(113, r)));
    ASSERT_TRUE(logged(name() + " MISMATCH Device CS IP address: 127.0.57.77:1629, Channel IP address: 127.0.0.10:" +
                       std::to_string(port)));
    locked([&] {
        EXPECT_EQ(CLtipDev::STATUS_FOREIGN_SERVER, r1->m_nStatusCode);
        EXPECT_EQ(0u, r1->m_bCheckDevConfig);
        EXPECT_TRUE(r1->m_status.contains("cfgSrvMaintenance"));
        return 0;
    });
    EXPECT_EQ(0u, router->count(113)) << "a check sends nothing";
}

TEST_F(RouterReports, AMemberOnlyForCompatibleModeIsDisabledInAStandardChannel)
{
    // The closing 1 is the value m_nDeviceMode has for a member that knows compatible mode only,
    // and the 17 is found again as the third part of the firmware version.
    ASSERT_TRUE(send(*router, wire::vendorVersion("GW 1000", 2, 5, 17, 1)));
    ASSERT_TRUE(logged("Detected an incompatible device " + name() + " (type: GW 1000) in channel CS1"));
    EXPECT_TRUE(logged("Device (" + name() + ") is automatically put into disabled mode!"));
    // The member is told at once by a membership list without entries, and a broadcast is
    // scheduled for the rest of the channel.
    ASSERT_TRUE(router->waitFor(4));
    EXPECT_EQ(0u, wire::entriesOf(router->received(4).front().bytes).size());
    locked([&] {
        EXPECT_TRUE(r1->IsDisabled());
        EXPECT_TRUE(r1->m_status.contains("incompatible"));
        EXPECT_EQ(2u, r1->m_nDeviceType);
        EXPECT_EQ(17, r1->m_firmwareVersion[2]);
        EXPECT_NE(0u, channel->m_u32BroadcastDeadline);
        return 0;
    });
}

TEST_F(RouterReports, TheProductTextGivesTheDeviceType)
{
    struct Case {
        // The first four texts have a type of their own; a product not among them falls into type
        // 5.
        const char* product;
        uint32_t type;
    } cases[] = {{"GW 1000", 2}, {"XGW", 1}, {"VNI", 3}, {"LonTalkStack", 4}, {"Other", 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        debug.clear();
        ASSERT_TRUE(send(*router, wire::vendorVersion(c.product, 1, 0, 0, 2)));
        ASSERT_TRUE(logged("Received Vendor Version packet from "));
        // Polled, because the report may be logged before the type is stored.
        EXPECT_TRUE(eventually([&] { return locked([&] { return r1->m_nDeviceType; }) == c.type; }));
    }
}

} // namespace
