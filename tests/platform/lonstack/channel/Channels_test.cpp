// Native channels on the in-process segments of the network description:
// opening, the link knobs and counters, the segment faults, and the loader.
#include "platform/lonstack/stack/StackTestHost.h"

#include <unistd.h>

using namespace lonstack_test;

namespace {

// Tests that skip startPair leave these pointers null, and the resets in TearDown then do nothing.
class ChannelsTest : public StackFixture {
protected:
    // A sender at 1/1 on LON1 and a receiver at 1/2 on LON2, both on s1.
    void startPair()
    {
        _a.reset(new LtLtLogicalChannel("LON1", nullptr, nullptr, 1, false));
        _b.reset(new LtLtLogicalChannel("LON2", nullptr, nullptr, 1, false));
        _sender.reset(new TestApp("sender", _a.get()));
        _receiver.reset(new TestApp("receiver", _b.get()));
        // A failed ASSERT leaves only this helper, not the test that called it. All four pointers
        // are set before the first check, so a test that carries on still dereferences live
        // objects.
        ASSERT_EQ(_sender->start(1), LT_NO_ERROR);
        ASSERT_EQ(_receiver->start(2), LT_NO_ERROR);
        configure(*_sender, 1, 1, false);
        configure(*_receiver, 1, 2, false);
    }
    void TearDown() override
    {
        // The apps hold raw pointers to the channels, so they must go first. The base fixture is
        // torn down last, once nothing built on it is left.
        _sender.reset();
        _receiver.reset();
        _a.reset();
        _b.reset();
        StackFixture::TearDown();
    }

    // Channels are declared before apps, so implicit destruction, which runs in reverse, also
    // destroys each app before its channel.
    std::unique_ptr<LtLtLogicalChannel> _a;
    std::unique_ptr<LtLtLogicalChannel> _b;
    std::unique_ptr<TestApp> _sender;
    std::unique_ptr<TestApp> _receiver;
};

TEST_F(ChannelsTest, interfacesOfTheDescriptionOpenTheirSegment)
{
    std::string error;
    // SHUT gives no xcvrId and the table below expects 4 for it, so 4 is the default. BAD opens
    // nothing: its startError of 5 is expected back as LT_NO_RESOURCES.
    ASSERT_TRUE(LtNetworkDescription::loadText(R"({
        "segments": {"s1": {}},
        "interfaces": {
            "LON1": {"segment": "s1", "xcvrId": 4},
            "BAD": {"segment": "s1", "startError": 5},
            "SHUT": {"segment": "s1", "linkOpen": false}
        }})",
                                               error))
        << error;
    // The last two fields are compared only when startError is LT_NO_ERROR; in the failing rows
    // they are fillers.
    struct Case {
        const char* name;
        LtErrorType startError;
        int xcvrId;
        bool linkOpen;
    };
    const Case cases[] = {
        {"LON1", LT_NO_ERROR, 4, true},
        {"BAD", LT_NO_RESOURCES, 0, false},
        {"SHUT", LT_NO_ERROR, 4, false},
        {"UNKNOWN", LT_NO_INTERFACE, 0, false},
        {"", LT_NO_INTERFACE, 0, false},
    };
    for (const Case& c : cases) {
        LtLtLogicalChannel channel(c.name, nullptr, nullptr, 1, false);
        EXPECT_EQ(channel.getStartError(), c.startError) << c.name;
        EXPECT_EQ(channel.getName(), c.name);
        // A channel that failed to open has a null link, so the checks that follow, which go
        // through the link, are left out for it.
        if (c.startError != LT_NO_ERROR) {
            EXPECT_EQ(channel.getLink(), nullptr) << c.name;
            continue;
        }
        EXPECT_EQ(channel.getXcvrId(), c.xcvrId) << c.name;
        ASSERT_NE(channel.getLink(), nullptr);
        // A link that is down is not a start error: SHUT starts with LT_NO_ERROR and has a link
        // object, which merely reports itself closed.
        EXPECT_EQ(channel.getLink()->isOpen(), c.linkOpen) << c.name;
    }
    // The probe form and the IP-70 form.
    LtLtLogicalChannel probe("LON1", static_cast<const char*>(nullptr), 0, nullptr);
    EXPECT_EQ(probe.getStartError(), LT_NO_ERROR);
    LtLtLogicalChannel ip70(LtLtLogicalChannel::IP70, "eth0", 0x8000, nullptr);
    EXPECT_EQ(ip70.getStartError(), LT_NO_ERROR);
    // The IP-70 form needs no entry in the description. Its name is the prefix "ip70:" plus the
    // interface, and opening it creates a segment of that same name with this channel as its
    // single port.
    EXPECT_EQ(ip70.getName(), "ip70:eth0");
    EXPECT_EQ(ip70.getXcvrId(), 25);
    ASSERT_NE(LtSegment::find("ip70:eth0"), nullptr);
    EXPECT_EQ(LtSegment::find("ip70:eth0")->portCount(), 1);
}

TEST_F(ChannelsTest, withoutADescriptionEveryNativeInterfaceFails)
{
    // Other tests of this fixture open LON1 without loading anything themselves, so a description
    // is already in force here and has to be removed to make the name unknown.
    LtNetworkDescription::clear();
    LtLtLogicalChannel channel("LON1", nullptr, nullptr, 1, false);
    EXPECT_EQ(channel.getStartError(), LT_NO_INTERFACE);
    // The channel object still exists after its failed open, and an app started on it gets the
    // channel's own start error back.
    TestApp app("app", &channel);
    EXPECT_EQ(app.start(1), LT_NO_INTERFACE);
}

TEST_F(ChannelsTest, selfTestAndLinkStateFollowTheKnobsWhileRunning)
{
    LtLtLogicalChannel channel("LON1", nullptr, nullptr, 1, false);
    auto* link = dynamic_cast<LtLinkBase*>(channel.getLink());
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->selfTest(), LTSTS_OK);
    std::mutex mutex;
    std::vector<std::string> seen;
    // The callback below captures nothing, so it reaches the test's locals through these static
    // pointers, which a lambda may use without a capture. The mutex covers reports that come from
    // another thread.
    static std::mutex* reportMutex = &mutex;
    static std::vector<std::string>* reportSeen = &seen;
    vxlSetReportCallback([](const char* text) {
        std::lock_guard<std::mutex> lock(*reportMutex);
        reportSeen->emplace_back(text);
    });
    // The knobs act on the link that is already open: the same pointer gives the new answer at
    // once, without reopening the channel.
    ASSERT_TRUE(LtNetworkDescription::setSelfTest("LON1", LTSTS_ERROR));
    EXPECT_EQ(link->selfTest(), LTSTS_ERROR);
    ASSERT_TRUE(LtNetworkDescription::setLinkOpen("LON1", false));
    EXPECT_FALSE(link->isOpen());
    // The callback must be taken off before mutex and seen go out of scope, as it writes to both
    // through the static pointers.
    vxlSetReportCallback(nullptr);
    EXPECT_FALSE(LtNetworkDescription::setSelfTest("NOPE", 1));
    std::lock_guard<std::mutex> lock(mutex);
    // Two knobs were turned but one report is expected: the failed self-test is silent, and only
    // the link going down is reported.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "Urgent: interface LON1 link down");
    // The text gives 16 bytes. The temporary that holds them lives to the end of this declaration,
    // so the pointer is valid just while params is constructed.
    LtCommParams params(hex("25 2E 08 05 0C 0E 0F 00 04 00 A4 00 00 00 00 01").data());
    EXPECT_EQ(link->setCommParams(params), LTSTS_OK);
    LtCommParams back;
    link->getCommParams(back);
    EXPECT_TRUE(back == params);
}

TEST_F(ChannelsTest, linkCountersAreRealCountsOfTheSegmentPort)
{
    startPair();
    TestApp& sender = *_sender;
    TestApp& receiver = *_receiver;
    LtLtLogicalChannel& a = *_a;
    LtLtLogicalChannel& b = *_b;
    ASSERT_TRUE(sender.sendTo(1, LT_ACKD, 0x10, {1}, toSubnetNode(1, 2)));
    // This message is built by hand because it must go out as priority. With the acknowledged one
    // before it, the sender transmits 2 frames and hears 1, the acknowledgement; the receiver
    // hears 2, one of them priority, and transmits 1.
    LtMsgOut* priority = sender.msgAllocPriority();
    priority->setTag(new LtMsgTag(2));
    priority->setServiceType(LT_UNACKD);
    priority->setCode(0x11);
    priority->getAddress() = toSubnetNode(1, 2);
    sender.send(priority);
    // Both sides must have finished before the counters are read, or a frame still under way would
    // be missing from them. The second argument is the number of calls to wait for.
    ASSERT_TRUE(sender.waitForKind("done", 2));
    ASSERT_TRUE(receiver.waitForKind("msg", 2));
    auto* linkA = dynamic_cast<LtLinkBase*>(a.getLink());
    auto* linkB = dynamic_cast<LtLinkBase*>(b.getLink());
    LtLinkStats statsA;
    LtLinkStats statsB(true); // read and clear
    linkA->getStatistics(statsA);
    linkB->getStatistics(statsB);
    EXPECT_EQ(statsA.getTransmitted(), 2u);
    EXPECT_EQ(statsA.getReceived(), 1u); // the acknowledgement
    EXPECT_EQ(statsB.getTransmitted(), 1u);
    EXPECT_EQ(statsB.getReceived(), 2u);
    EXPECT_EQ(statsB.getReceivedPriority(), 1u);
    // This object is made without the clearing flag. It reads 0 because the previous read of B
    // cleared the counters; A was read without clearing, so it needs the explicit clearStatistics
    // below.
    LtLinkStats again;
    linkB->getStatistics(again);
    EXPECT_EQ(again.getReceived(), 0u);
    linkA->clearStatistics();
    linkA->getStatistics(again);
    EXPECT_EQ(again.getTransmitted(), 0u);
    EXPECT_EQ(sender.getLink(), linkA);
}

TEST_F(ChannelsTest, segmentFaultsLoseDuplicateAndDelayFrames)
{
    startPair();
    TestApp& sender = *_sender;
    TestApp& receiver = *_receiver;
    LtLtLogicalChannel& b = *_b;
    TrafficLog log;
    log.attach(receiver);
    // This yields the segment both channels are attached to, so a fault set here applies to frames
    // between them at once.
    auto segment = LtSegment::obtain("s1");

    // Latency: nothing arrives before its time.
    segment->setLatency(30);
    ASSERT_TRUE(sender.sendTo(1, LT_UNACKD, 0x10, {1}, toSubnetNode(1, 2)));
    // The unacknowledged send completes while the clock stands still, so "done" says nothing about
    // arrival; the frame is still waiting out its 30 ms.
    ASSERT_TRUE(sender.waitForKind("done"));
    _clock.clock().advance(29);
    std::atomic<bool> probed{false};
    // Absence can't be waited for, so a timer due immediately serves as a marker. Once it has
    // fired, the timer service has run at 29 ms, and a count of 0 means the frame was held back.
    // One more millisecond makes 30 and releases it.
    TimerService::instance().schedule(now(), [&] { probed = true; });
    ASSERT_TRUE(eventually([&] { return probed.load(); }));
    EXPECT_EQ(log.count(LtTrafficEvent::RECEIVED, 0x10), 0);
    _clock.clock().advance(1);
    ASSERT_TRUE(log.waitCount(LtTrafficEvent::RECEIVED, 0x10, 1));
    // Each fault is switched off before the next is set, so the steps don't mix; with latency left
    // on, later frames would wait for a clock that nobody advances.
    segment->setLatency(0);

    // Duplicates: every frame twice; the receiver takes the repeat as one.
    segment->setDuplicatePercent(100);
    ASSERT_TRUE(sender.sendTo(2, LT_ACKD, 0x11, {2}, toSubnetNode(1, 2)));
    // Waiting for the duplicate first ensures that both copies have been handled before RECEIVED
    // is checked to be still 1.
    ASSERT_TRUE(log.waitCount(LtTrafficEvent::DUPLICATE, 0x11, 1));
    EXPECT_EQ(log.count(LtTrafficEvent::RECEIVED, 0x11), 1);
    segment->setDuplicatePercent(0);

    // Loss: counted as missed by the other ports.
    segment->setLossPercent(100);
    ASSERT_TRUE(sender.sendTo(3, LT_UNACKD, 0x12, {3}, toSubnetNode(1, 2)));
    // The count is cumulative: this is the third send, so the third "done" is awaited. An
    // unacknowledged message completes although its frame is lost.
    ASSERT_TRUE(sender.waitForKind("done", 3));
    LtLinkStats stats;
    // The counter is polled because it may rise after the sender is done. stats doesn't clear on
    // reading, so repeated polls can't erase the one missed frame.
    ASSERT_TRUE(eventually([&] {
        dynamic_cast<LtLinkBase*>(b.getLink())->getStatistics(stats);
        return stats.getMissed() == 1u;
    }));
    EXPECT_EQ(log.count(LtTrafficEvent::RECEIVED, 0x12), 0);
}

TEST_F(ChannelsTest, ownFramesAreNotHeardAndStacksOnOneChannelHearEachOther)
{
    // One channel carries both stacks here, so their frames must pass between apps that share a
    // link.
    LtLtLogicalChannel shared("LON1", nullptr, nullptr, 1, false);
    TestApp first("first", &shared);
    TestApp second("second", &shared);
    ASSERT_EQ(first.start(1), LT_NO_ERROR);
    ASSERT_EQ(second.start(2), LT_NO_ERROR);
    configure(first, 1, 1, false);
    configure(second, 1, 2, false);
    ASSERT_TRUE(first.sendTo(1, LT_ACKD, 0x10, {}, toSubnetNode(1, 2)));
    ASSERT_TRUE(first.waitForKind("done"));
    // Success of an acknowledged message shows both directions: second heard the message, and
    // first heard the acknowledgement.
    EXPECT_TRUE(first.callsOf("done")[0].success);
    ASSERT_TRUE(second.waitForKind("msg"));
    EXPECT_EQ(first.callsOf("msg").size(), 0u);
    // The same index twice is refused, and a missing Neuron ID.
    TestApp third("third", &shared);
    EXPECT_EQ(third.start(1), LT_IN_USE);
    // Index 3 is free, so the start gets past the LT_IN_USE check and fails on the missing ID
    // instead. The refused start on index 1 doesn't keep the same app from trying again.
    LtPlatform::clearUniqueId(3);
    EXPECT_EQ(third.start(3), LT_NOT_FOUND);
}

TEST(NetworkDescriptionTest, badDescriptionsChangeNothing)
{
    // These tests have no fixture, so each installs the simulated platform itself before touching
    // the description.
    lonstack::sim::install();
    std::string error;
    // KEEP is a marker: finding it after each refused text shows that a failed load leaves the
    // earlier description in place.
    ASSERT_TRUE(LtNetworkDescription::loadText(R"({"interfaces": {"KEEP": {"segment": "k"}}})", error)) << error;
    struct Case {
        const char* name;
        const char* json;
    };
    // Numbers sit just outside their range: -1 below 0, 101 above 100. "0102" is 2 bytes, while
    // the full record in the next test has 16.
    const Case cases[] = {
        {"not JSON", "{"},
        {"trailing text", "{} x"},
        {"not an object", "[]"},
        {"interface without segment", R"({"interfaces": {"A": {}}})"},
        {"negative latency", R"({"segments": {"s": {"latencyMs": -1}}})"},
        {"loss above 100", R"({"segments": {"s": {"lossPct": 101}}})"},
        {"fraction", R"({"interfaces": {"A": {"segment": "s", "xcvrId": 4.5}}})"},
        {"link state as text", R"({"interfaces": {"A": {"segment": "s", "linkOpen": "yes"}}})"},
        {"transceiver name with _", R"({"xcvrTable": [{"id": 200, "name": "TP_X"}]})"},
        {"transceiver name taken", R"({"xcvrTable": [{"id": 200, "name": "TP/FT-10"}]})"},
        {"short comm params", R"({"xcvrTable": [{"id": 200, "name": "X", "commParams": "0102"}]})"},
        {"bad address", R"({"localAddress": "300.1.1.1"})"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(LtNetworkDescription::loadText(c.json, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        EXPECT_NE(LtNetworkDescription::findInterface("KEEP"), nullptr) << c.name;
    }
    // Several refused texts defined transceiver 200. It must still be undefined, as the
    // transceiver table has to stay untouched as well.
    EXPECT_STREQ(LtXcvrId::getXcvrName(200), LtXcvrId::NOT_DEFINED);
}

TEST(NetworkDescriptionTest, transceiverTableOfTheDescriptionOverridesTheBuiltInOne)
{
    lonstack::sim::install();
    std::string error;
    ASSERT_TRUE(LtNetworkDescription::loadText(R"({
        "xcvrTable": [
            {"id": 200, "name": "SIM/200", "commParams": "000102030405060708090A0B0C0D0E0F"},
            {"id": 4, "name": "TP/FT-10X"}
        ]})",
                                               error))
        << error;
    EXPECT_STREQ(LtXcvrId::getXcvrName(200), "SIM/200");
    LtCommParams params;
    ASSERT_TRUE(LtXcvrId::getCommParams(200, params));
    // The 32 hex digits give 16 bytes, so index 15 is the last and holds 0x0F.
    EXPECT_EQ(params.getData()[15], 0x0F);
    EXPECT_STREQ(LtXcvrId::getXcvrName(4), "TP/FT-10X");
    // The new entry for 4 has no commParams, and the built-in ones aren't used to fill the gap, so
    // the lookup fails.
    EXPECT_FALSE(LtXcvrId::getCommParams(4, params)) << "the record was replaced whole";
    // The table is static and outlives the test; resetting it drops the added 200 and restores the
    // built-in name of 4.
    LtXcvrId::resetTable();
    EXPECT_STREQ(LtXcvrId::getXcvrName(4), "TP/FT-10");
    EXPECT_STREQ(LtXcvrId::getXcvrName(200), LtXcvrId::NOT_DEFINED);
}

TEST(NetworkDescriptionTest, descriptionIsReadFromAFile)
{
    lonstack::sim::install();
    // mkstemp writes the chosen name over the X characters, so this has to be a writable array,
    // not a pointer to a literal.
    char path[] = "/tmp/lonstack_net_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string json = R"({"interfaces": {"FROMFILE": {"segment": "f", "xcvrId": 7}}})";
    ASSERT_EQ(write(fd, json.data(), json.size()), static_cast<ssize_t>(json.size()));
    close(fd);
    std::string error;
    ASSERT_TRUE(LtNetworkDescription::loadFile(path, error)) << error;
    auto found = LtNetworkDescription::findInterface("FROMFILE");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->xcvrId, 7);
    EXPECT_FALSE(LtNetworkDescription::loadFile("/nonexistent/lonstack.json", error));
    unlink(path);
}

} // namespace
