// The user's commands, the resend schedule of requests, the router verification, the pause
// after a server change and the member diagnostics, against members on loopback.

#include "OXA_driver/lon_ltip_config_server/ListenerTestSupport.h"

#include "OXA_driver/lon_ltip_config_server/CDevTrans.h"

#include <chrono>

namespace {

using namespace cs_test;
using kest::lon_ltip_config_server::UpdateMsg;

// The listener runs with one enabled member, A, whose peer records what it gets but answers only
// if a test tells it to. Requests to A therefore stay open until the test sends something itself.
class ListenerCommands : public ListenerFixture {
protected:
    void SetUp() override
    {
        start();
        peer = std::make_unique<UdpPeer>(loopbackAddress(2));
        a = member("A", *peer);
    }
    // True once the listener has worked off its commands. Tests use it where a command leaves no
    // packet to wait for.
    bool idle()
    {
        return eventually([&] { return listener()->IsIdle(); });
    }
    // Types the peer received, leaving out the ones named.
    std::vector<int> typesBut(const UdpPeer& p, std::initializer_list<int> left) const
    {
        std::vector<int> out;
        for (int t : p.types())
            if (std::find(left.begin(), left.end(), t) == left.end()) out.push_back(t);
        return out;
    }
    // The member's registration as the server keeps it.
    void registered(CLtipDev* d, uint16_t memberPort)
    {
        wire::Registration r;
        r.port = memberPort;
        r.name = "A";
        // The copy is a complete type 3 packet. Bytes and length are stored under one lock because
        // the length field has to match the buffer.
        const Bytes copy = wire::registration(3, r);
        locked([&] {
            d->m_registration = copy;
            d->m_nRegistrationLength = static_cast<uint32_t>(copy.size());
            return 0;
        });
    }

    std::unique_ptr<UdpPeer> peer;
    CLtipDev* a = nullptr;
};

TEST_F(ListenerCommands, ACommandQueuedWhileAnotherRunsFollowsInOrder)
{
    // Holding the lock keeps the first command from finishing before the others are queued, which
    // would make the return values below depend on timing.
    channel->Lock(); // no pass runs while they are queued
    EXPECT_TRUE(listener()->QueueCommand(CChannelListener::eCmdEmptyMembership, a));
    // False is not a refusal. It says that another command is ahead and this one waits; all three
    // are carried out, as the types 4, 247 and 4 show.
    EXPECT_FALSE(listener()->QueueCommand(CChannelListener::eCmdVendorVersion, a));
    EXPECT_FALSE(listener()->QueueCommand(CChannelListener::eCmdEmptyMembership, a));
    channel->Unlock();
    // The second 4 belongs to the last command, so waiting for two of them covers the whole queue.
    ASSERT_TRUE(peer->waitFor(4, 2));
    ASSERT_TRUE(idle());
    EXPECT_EQ((std::vector<int>{4, 247, 4}), peer->types());
}

TEST_F(ListenerCommands, UnknownCommandsAreDropped)
{
    // The queue takes any number and returns true. Only when the command is run does it turn out
    // to be unknown, and it must not block the ones after it.
    ASSERT_TRUE(listener()->QueueCommand(99, a));
    EXPECT_TRUE(logged("DoUICommand: Unknown Command."));
    EXPECT_TRUE(idle());
    EXPECT_TRUE(stays([&] { return peer->received().empty(); }, 200));
}

// Most commands need an enabled member; a few act on a disabled one too.
TEST_F(ListenerCommands, ADisabledTargetGetsOnlyWhatIsMeantForIt)
{
    // The field is set directly, so no packet of the disabling itself mixes with those being
    // counted.
    locked([&] {
        a->m_bDisabled = 1;
        return 0;
    });
    // Of the fourteen commands three still reach a disabled member: the empty membership list, the
    // request for its configuration and the one for its device information.
    struct Case {
        CSTCMDItem command;
        int sent; // type, 0 for nothing
    } cases[] = {
        {CChannelListener::eCmdNotify, 0},           {CChannelListener::eCmdTimeSync, 0},
        {CChannelListener::eCmdDiagnose, 0},         {CChannelListener::eCmdPerfsDevice, 0},
        {CChannelListener::eCmdStatistics, 0},       {CChannelListener::eCmdClearStatistics, 0},
        {CChannelListener::eCmdVendorConfig, 0},     {CChannelListener::eCmdChannelRouting, 0},
        {CChannelListener::eCmdReboot, 0},           {CChannelListener::eCmdVendorVersion, 0},
        {CChannelListener::eCmdVendorMode, 0},       {CChannelListener::eCmdEmptyMembership, 4},
        {CChannelListener::eCmdDevConfigure, 99},    {CChannelListener::eCmdDevInfo, 247},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        peer->clear();
        ASSERT_TRUE(listener()->QueueCommand(c.command, a));
        // The next command may be queued only when this one is done, since QueueCommand returns
        // false while another is pending and the ASSERT would end the test.
        ASSERT_TRUE(idle());
        if (c.sent != 0) {
            EXPECT_TRUE(peer->waitFor(c.sent));
        } else {
            EXPECT_TRUE(stays([&] { return peer->received().empty(); }, 150));
        }
    }
}

TEST_F(ListenerCommands, EnabledTargetsGetTheirRequests)
{
    // The member is enabled here. Each command must bring at least the named type; other packets
    // sent along with it are not looked at.
    struct Case {
        CSTCMDItem command;
        int sent;
    } cases[] = {
        {CChannelListener::eCmdStatistics, 96},    {CChannelListener::eCmdVendorConfig, 244},
        {CChannelListener::eCmdChannelRouting, 104}, {CChannelListener::eCmdReboot, 245},
        {CChannelListener::eCmdVendorMode, 249},   {CChannelListener::eCmdPerfsDevice, 243},
        {CChannelListener::eCmdTimeSync, 241},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        peer->clear();
        ASSERT_TRUE(listener()->QueueCommand(c.command, a));
        EXPECT_TRUE(peer->waitFor(c.sent));
    }
    // A cleared count asks with reason 8.
    peer->clear();
    ASSERT_TRUE(listener()->QueueCommand(CChannelListener::eCmdClearStatistics, a));
    ASSERT_TRUE(peer->waitFor(96));
    // Offset 20 is the end of the plain header, so the reason is the fifth byte of the body.
    EXPECT_EQ(8u, peer->received(96).front().bytes[20 + 4]);
}

// Removal works in a fixed order towards the member: first an empty membership list, then a
// configuration with no server in it. The driver hears of it through eDeleteRouter.
TEST_F(ListenerCommands, RemovingAMemberTellsItAndTheDriver)
{
    // The stored registration is put in place first, as a member that had registered would have it
    // when it is removed.
    registered(a, peer->port());
    ASSERT_TRUE(listener()->QueueCommand(CChannelListener::eCmdRemove, a));
    ASSERT_TRUE(sink.waitFor(UpdateMsg::eDeleteRouter));
    const UpdateMsg removed = sink.of(UpdateMsg::eDeleteRouter).front();
    EXPECT_EQ(kChannelId, removed.m_nChannelId);
    EXPECT_EQ(100, removed.m_nDeviceId);
    ASSERT_TRUE(peer->waitFor(113));
    EXPECT_EQ((std::vector<int>{4, 113}), peer->types());
    EXPECT_EQ(0u, wire::entriesOf(peer->received(4).front().bytes).size());
    const Bytes configure = peer->received(113).front().bytes;
    // Body offsets 28 and 40 hold the server's address and port in a configuration packet. Both at
    // zero release the router from this server.
    EXPECT_EQ(0u, wire::be32(configure, 20 + 28)) << "no server";
    EXPECT_EQ(0u, wire::be16(configure, 20 + 40));
    // Without a target nothing happens.
    sink.clear();
    peer->clear();
    // A command without a target is still accepted into the queue; it is dropped when its turn
    // comes.
    ASSERT_TRUE(listener()->QueueCommand(CChannelListener::eCmdRemove, nullptr));
    ASSERT_TRUE(idle());
    EXPECT_TRUE(stays([&] { return sink.size() == 0 && peer->received().empty(); }, 200));
}

// The driver may remove a member while a command for it waits.
TEST_F(ListenerCommands, AMemberRemovedBeforeItsCommandRanIsNoTarget)
{
    registered(a, peer->port());
    // The lock is held over both steps, so the command cannot run before the member is gone.
    channel->Lock();
    listener()->QueueCommand(CChannelListener::eCmdRemove, a);
    // RemoveDev takes the address of a pointer, so it is given a copy. After the call the member
    // must not be used through either pointer, and the waiting command must not use it either.
    CLtipDev* gone = a;
    channel->RemoveDev(&gone);
    channel->Unlock();
    ASSERT_TRUE(idle());
    EXPECT_TRUE(stays([&] { return sink.count(UpdateMsg::eDeleteRouter) == 0 && peer->received().empty(); }, 200));
}

// The clock is moved by advance, so the schedule runs without real waiting. One send and four
// resends make five packets, and the member is given up 2 + 3 + 4 + 5 + 6 = 20 seconds after the
// first.
TEST_F(ListenerCommands, AnUnansweredRequestIsResentOnScheduleThenTheMemberIsNotResponding)
{
    ASSERT_TRUE(listener()->QueueCommand(CChannelListener::eCmdDevInfo, a));
    ASSERT_TRUE(peer->waitFor(247));
    // 2, 3, 4 and 5 s after each previous send.
    const uint64_t waits[] = {2000, 3000, 4000, 5000};
    // The first send is already counted, so each round waits for one packet more than have been
    // seen so far.
    size_t sent = 1;
    for (uint64_t wait : waits) {
        SCOPED_TRACE(wait);
        // One millisecond beyond the wait, so that the deadline has passed for certain.
        advance(wait + 1);
        ASSERT_TRUE(peer->waitFor(247, ++sent));
    }
    EXPECT_EQ(4u, debug.count(0, "Re-sending request to \"A\""));
    EXPECT_FALSE(locked([&] { return a->m_status.contains("notResponding"); }));
    // Status updates may have been posted before, so the later waits count on from this number.
    const size_t published = sink.count(UpdateMsg::eUpdateDeviceStatus);
    // Given up 6 s after the last send.
    advance(6001);
    ASSERT_TRUE(sink.waitFor(UpdateMsg::eUpdateDeviceStatus, published + 1));
    EXPECT_TRUE(locked([&] { return a->m_status.contains("notResponding"); }));
    EXPECT_EQ(CLtipDev::STATUS_NOT_RESPONDING, locked([&] { return a->m_nStatusCode; }));
    // Half a minute more brings no sixth packet: giving up ends the resends for good.
    advance(30000);
    EXPECT_TRUE(stays([&] { return peer->count(247) == 5; }, 200));
    // Any packet from it brings it back.
    ASSERT_TRUE(send(*peer, wire::dated(247)));
    ASSERT_TRUE(sink.waitFor(UpdateMsg::eUpdateDeviceStatus, published + 2));
    EXPECT_EQ(0u, locked([&] { return a->m_nStatusCode; }));
}

TEST_F(ListenerCommands, ANotificationThatIsNotAnsweredAsksForTheConfigurationAtItsFirstResend)
{
    // Given without a target, the command is meant for the channel, and A as its enabled member
    // receives the packets.
    ASSERT_TRUE(listener()->QueueCommand(CChannelListener::eCmdCommission, nullptr));
    ASSERT_TRUE(peer->waitFor(247));
    EXPECT_EQ(3u, peer->count(243)) << "the performance settings, in three forms";
    // A notification waits 6 s between sends.
    advance(4001);
    EXPECT_TRUE(stays([&] { return peer->count(247) == 1; }, 200));
    // Together 6001 ms. The notification is repeated, and a request for the configuration, type
    // 99, goes out with it.
    advance(2000);
    ASSERT_TRUE(peer->waitFor(247, 2));
    ASSERT_TRUE(peer->waitFor(99));
}

// Members are asked one after another, the next when the one before is settled. The two that
// cannot be asked stand between A and B, so the pass has to step over them to reach the end.
TEST_F(ListenerCommands, ATimeSyncPassAsksEveryUsableMemberInTurn)
{
    auto second = std::make_unique<UdpPeer>(loopbackAddress(3));
    member("Off", loopbackAddress(4), 1628, false);
    member("Nowhere", 0, 1628);
    member("B", *second);
    for (UdpPeer* p : {peer.get(), second.get()})
        p->answer([p](const UdpPeer::Datagram& d) {
            if (wire::typeOf(d.bytes) != 241) return;
            // The server's stamp is at offset 8 of the body. Sent back together with stamp + 7, it
            // makes the server work out an offset of 7 ms for both members.
            const uint32_t stamp = wire::be32(d.bytes, 20 + 8);
            p->send(wire::timeSyncResponse(stamp, stamp + 7), d.from, d.fromPort);
        });
    ASSERT_TRUE(listener()->QueueCommand(CChannelListener::eCmdTimeSyncAll, nullptr));
    // B is the last member, so once it has been asked the earlier members have had their turn.
    ASSERT_TRUE(second->waitFor(241));
    EXPECT_EQ(1u, peer->count(241));
    EXPECT_TRUE(logged("# # # Unable to Diagnose device \"Off\""));
    EXPECT_TRUE(logged("# # # Unable to Diagnose device \"Nowhere\" (0.0.0.0:1628). (IP not configured!) # # #"));
    EXPECT_TRUE(logged("Time offset: 7 ms", 2));
    EXPECT_TRUE(stays([&] { return peer->count(241) == 1 && second->count(241) == 1; }, 200));
    locked([&] {
        // Both members are 7 ms off, so the largest and the smallest difference must agree. A
        // smallest value left at 0 would show that the pass did not start from the first result.
        EXPECT_EQ(7, channel->m_nLargestTimeDiff);
        EXPECT_EQ(7, channel->m_nSmallestTimeDiff);
        return 0;
    });
}

class RouterVerification : public ListenerFixture {};

// "normal" shows as "out" until the router answered a configuration request half a second later.
TEST_F(RouterVerification, ANewlyNormalMemberIsCheckedBeforeItShowsNormal)
{
    start();
    // Unlike a plain peer, the scripted router answers requests for its configuration, without
    // which the verification could not succeed.
    ScriptedRouter router(loopbackAddress(2), "R1");
    CLtipDev* d = member("R1", router.peer);
    // The router must name this very server, or the answer would count as a mismatch and the
    // member would not become normal.
    router.setServer(kServer, port);
    ASSERT_TRUE(send(router.peer, router.registration()));
    ASSERT_TRUE(router.peer.waitFor(113));
    auto statusIs = [&](const char* name) { return locked([&] { return d->m_status.contains(name); }); };
    ASSERT_TRUE(eventually([&] { return statusIs("out"); }));
    // Transactions settle, the member is registered: "normal" is held back.
    for (int i = 0; i < 8 && locked([&] { return d->m_nVerifyState; }) != CChannelListener::eVrsDelay; ++i)
        advance(250);
    // The steps above stop as soon as the state is reached, so the half second measured below
    // starts here. Without that the 499 and 1 ms would prove nothing.
    ASSERT_EQ(CChannelListener::eVrsDelay, locked([&] { return d->m_nVerifyState; }));
    EXPECT_TRUE(statusIs("out"));
    // The router was asked before, so only a request beyond this count belongs to the
    // verification.
    const size_t asked = router.peer.count(99);
    // One millisecond before the half second nothing may be sent; the single millisecond further
    // down completes it.
    advance(499);
    EXPECT_TRUE(stays([&] { return router.peer.count(99) == asked; }, 200));
    advance(1);
    ASSERT_TRUE(router.peer.waitFor(99, asked + 1));
    ASSERT_TRUE(sink.waitFor(UpdateMsg::eTimeSyncDevice));
    EXPECT_EQ(CChannelListener::eVrsVerified, locked([&] { return d->m_nVerifyState; }));
    // Its answer keeps it "out" a little longer (its routing, asked for 2 s after it registered,
    // makes the channel notify everyone once more), then it is "normal".
    for (int i = 0; i < 48 && !statusIs("normal"); ++i) advance(250);
    // The loop above allows up to 48 steps of 250 ms, 12 s on the test's clock, and ends early
    // once the status shows.
    EXPECT_TRUE(statusIs("normal"));
}

class ServerChange : public ListenerFixture {};

// A member told to change its server gets a moment; the driver task does not wait for it.
TEST_F(ServerChange, ThePauseAfterAServerChangeHoldsNoLock)
{
    start();
    ScriptedRouter router(loopbackAddress(2), "R1");
    member("R1", router.peer);
    // It has no server yet: it gets this one.
    ASSERT_TRUE(send(router.peer, router.registration()));
    // The three waits follow the registration to its last packet, so that the command is queued
    // into the pause and not ahead of it.
    ASSERT_TRUE(router.peer.waitFor(113));
    ASSERT_TRUE(logged("Config Server IP/Port to 127.0.0.10:"));
    ASSERT_TRUE(router.peer.waitFor(248)); // the last of what the registration brings
    const auto before = std::chrono::steady_clock::now();
    // Measured with the real clock, because the question is whether the caller is blocked. If the
    // pause were spent holding the channel's lock, queueing would last as long as the pause.
    listener()->QueueCommand(CChannelListener::eCmdPerfsChannel, nullptr);
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_LT(waited, std::chrono::milliseconds(300));
    // The command waits for the end of the pause.
    const size_t settings = router.peer.count(243);
    EXPECT_TRUE(stays([&] { return router.peer.count(243) == settings; }, 200));
    EXPECT_TRUE(router.peer.waitFor(243, settings + 3));
}

class Diagnostics : public ListenerFixture {};

// Two reasons exclude a member, being disabled and having no address. Each is named in the report,
// and the diagnostics do not start at all.
TEST_F(Diagnostics, MembersThatCannotBeDiagnosedAreNamed)
{
    start();
    CLtipDev* off = member("Off", loopbackAddress(4), 1628, false);
    CLtipDev* nowhere = member("Nowhere", 0, 1628);
    listener()->QueueCommand(CChannelListener::eCmdDiagnose, off);
    EXPECT_TRUE(logged("# # # Unable to Diagnose device \"Off\" (127.0.57.4:1628). (Device is disabled!) # # #"));
    listener()->QueueCommand(CChannelListener::eCmdDiagnose, nowhere);
    EXPECT_TRUE(logged("# # # Unable to Diagnose device \"Nowhere\" (0.0.0.0:1628). (IP not configured!) # # #"));
    EXPECT_EQ(0u, debug.count(0, "Starting Diagnostics"));
}

// The router is first brought up to date by ordinary traffic and then diagnosed. As it knows
// exactly what the server knows, each step reports a match and the run ends without a mismatch.
TEST_F(Diagnostics, AMatchingMemberPassesEveryStepWithOneRoutingRequestPerOtherMember)
{
    start();
    ScriptedRouter router(loopbackAddress(2), "R1");
    UdpPeer bPeer(loopbackAddress(3)), cPeer(loopbackAddress(4));
    CLtipDev* r1 = member("R1", router.peer);
    CLtipDev* b = member("B", bPeer);
    CLtipDev* c = member("C", cPeer);
    locked([&] {
        for (CLtipDev* d : {b, c}) {
            // The date takes the last byte of the address, giving 0xE2000003 for B and 0xE2000004
            // for C, so that each routing can be told from the other.
            const Bytes routing = wire::routing(0xE2000000u + (d->m_u32IpAddress & 0xFF), d->m_u32IpAddress,
                                                d->m_u16Port, {0x0C, 0, 0, 0, 0, static_cast<uint8_t>(d->m_u32IpAddress)},
                                                {0, 5, 0, 0}, {});
            d->m_routing = routing;
            // Packet, size and date describe the same routing and have to agree. The date is the
            // one written into the packet above.
            d->m_iChnlRoutingPktSize = static_cast<uint32_t>(routing.size());
            d->m_u32RoutingDateTime = 0xE2000000u + (d->m_u32IpAddress & 0xFF);
        }
        // Built last, after the routing of both members is in place, and still under the same
        // lock.
        channel->BuildMembersPacket();
        return 0;
    });
    // The router learns its configuration, the membership and the others' routing from the server.
    router.setServer(kServer, port);
    ASSERT_TRUE(send(router.peer, router.registration()));
    ASSERT_TRUE(router.peer.waitFor(113));
    // Type 100 asks for the membership and is answered with a 4; type 104 asks for one member's
    // routing and is answered with an 8.
    ASSERT_TRUE(send(router.peer, wire::request(100, 1)));
    ASSERT_TRUE(router.peer.waitFor(4));
    for (const UdpPeer* p : {&bPeer, &cPeer}) ASSERT_TRUE(send(router.peer, wire::request(104, 2, p->address())));
    ASSERT_TRUE(router.peer.waitFor(8, 2));
    // Routing requests from before the diagnostics are left out of the comparison further down.
    const size_t askedBefore = router.routingAskedFor().size();

    // The lines are counted exactly below, so earlier reports about the same router must go.
    debug.clear();
    ASSERT_TRUE(listener()->QueueCommand(CChannelListener::eCmdDiagnose, r1));
    const std::string name = "\"R1\" (127.0.57.2:" + std::to_string(router.peer.port()) + ")";
    ASSERT_TRUE(logged("# # # Completed Diagnostics for device " + name + " # # #"));
    EXPECT_EQ(1u, debug.count(0, "# # # Starting Diagnostics for device " + name + " # # #"));
    EXPECT_EQ(1u, debug.count(0, "Received correct Device Configuration packet from " + name));
    EXPECT_EQ(1u, debug.count(0, "Received correct Channel Membership packet from " + name));
    EXPECT_EQ(1u, debug.count(0, "Received correct Channel Routing packet from " + name + " for \"B\""));
    EXPECT_EQ(1u, debug.count(0, "Received correct Channel Routing packet from " + name + " for \"C\""));
    EXPECT_EQ(0u, debug.count(0, "MISMATCH"));
    const std::vector<uint32_t> asked = router.routingAskedFor();
    // One request for each other member, and C before B: the list is worked through from its end.
    EXPECT_EQ((std::vector<uint32_t>{cPeer.address(), bPeer.address()}),
              std::vector<uint32_t>(asked.begin() + static_cast<long>(askedBefore), asked.end()));
    EXPECT_EQ(CChannelListener::eDiagNone, locked([&] { return r1->m_nDiagState; }));
}

// A mismatch does not stop the diagnostics, which go on to the next step. A request without an
// answer does, once its resends are used up.
TEST_F(Diagnostics, DifferencesAreReportedAndATimeoutCancels)
{
    start();
    ScriptedRouter router(loopbackAddress(2), "R1");
    UdpPeer bPeer(loopbackAddress(3));
    CLtipDev* r1 = member("R1", router.peer);
    CLtipDev* b = member("B", bPeer);
    const Bytes routing = wire::routing(0xE2000001u, bPeer.address(), bPeer.port(), {1, 2, 3, 4, 5, 6}, {}, {});
    locked([&] {
        b->m_routing = routing;
        b->m_iChnlRoutingPktSize = static_cast<uint32_t>(routing.size());
        channel->BuildMembersPacket();
        return 0;
    });
    // It names another server and never heard the membership nor B's routing.
    router.setServer(loopbackAddress(77), 1629);
    const std::string name = "\"R1\" (127.0.57.2:" + std::to_string(router.peer.port()) + ")";
    ASSERT_TRUE(listener()->QueueCommand(CChannelListener::eCmdDiagnose, r1));
    ASSERT_TRUE(logged(name + " MISMATCH Device CS IP address: 127.0.57.77:1629, Channel IP address: 127.0.0.10:"));
    EXPECT_TRUE(logged(name + " MISMATCH Device Config Channel Membership date/time: "));
    // The membership request stays unanswered: the diagnostics end with the transaction.
    ASSERT_TRUE(router.peer.waitFor(100));
    const std::string cancelled = "# # # Cancelling Diagnostics due to timeout for device " + name + " # # #";
    // Each step is longer than any wait of the schedule: four resends, then given up.
    for (int i = 0; i < 10 && debug.count(0, cancelled) == 0; ++i) advance(6001);
    // Each step of 6001 ms outlasts the longest wait, 6 s, so five steps are enough: four for the
    // resends and one to give up. That makes five requests of type 100 in all.
    EXPECT_EQ(1u, debug.count(0, cancelled));
    EXPECT_EQ(5u, router.peer.count(100));
    // The state must be back at none, or the member would be left in diagnostics that nobody
    // continues.
    EXPECT_EQ(CChannelListener::eDiagNone, locked([&] { return r1->m_nDiagState; }));
}

} // namespace

namespace {

using namespace cs_test;

class ChannelDeadlines : public ListenerFixture {
protected:
    void SetUp() override
    {
        start();
        peer = std::make_unique<UdpPeer>(loopbackAddress(2));
        a = member("A", *peer);
        // A disabled member without a socket behind it stands beside A, so each deadline meets a
        // channel with both kinds.
        member("Off", loopbackAddress(4), 1628, false);
    }
    std::unique_ptr<UdpPeer> peer;
    CLtipDev* a = nullptr;
};

// The channel's deferred work: the mode, a notification of all, the performance settings.
TEST_F(ChannelDeadlines, EachDeadlineBringsItsPacketsToTheEnabledMembers)
{
    // The table holds pointers to the channel's deadline fields, so one loop can set and read any
    // of the three. The copies are how many packets of the type one deadline brings.
    struct Case {
        const char* name;
        uint32_t CLtipChannel::*deadline;
        int type;
        size_t copies;
    } cases[] = {
        {"vendor mode", &CLtipChannel::m_u32VendorModeDeadline, 248, 3},
        {"broadcast", &CLtipChannel::m_u32BroadcastDeadline, 247, 1},
        {"performance", &CLtipChannel::m_u32PerfDeadline, 243, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer->clear();
        locked([&] {
            (*channel).*c.deadline = CChannelListener::DeadlineIn(1000);
            return 0;
        });
        // At 999 ms of the 1000 nothing may go out yet; the one millisecond below makes the
        // deadline due.
        advance(999);
        EXPECT_TRUE(stays([&] { return peer->count(c.type) == 0; }, 150));
        advance(1);
        ASSERT_TRUE(peer->waitFor(c.type, c.copies));
        // Zero means that no deadline is set. It has to be cleared when served, or the same work
        // would be done again on the next pass.
        EXPECT_EQ(0u, locked([&] { return (*channel).*c.deadline; }));
    }
}

// The server asks the member for the membership list that the member holds, takes the addresses
// from the answer, ends the recovery and schedules a notification of the channel.
TEST_F(ChannelDeadlines, ARecoveryTakesTheAddressesTheMemberLists)
{
    ASSERT_TRUE(listener()->QueueCommand(CChannelListener::eCmdRecovery, a));
    ASSERT_TRUE(peer->waitFor(100));
    EXPECT_TRUE(peer->waitFor(247));
    // The list names one member, the peer itself with its real address and port, dated 0xE1000005.
    ASSERT_TRUE(send(*peer, wire::members(0xE1000005u, {{peer->address(), peer->port(), 1}})));
    // The flag going back to 0 marks the answer as processed, so the deadline can be checked right
    // after it.
    ASSERT_TRUE(eventually([&] { return locked([&] { return a->m_bRecovery; }) == 0; }));
    EXPECT_NE(0u, locked([&] { return channel->m_u32BroadcastDeadline; }));
}

} // namespace
