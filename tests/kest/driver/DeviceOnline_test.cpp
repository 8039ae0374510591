// Devices going offline and coming back: the channel's offline delay and minimum offline
// time, the status flags the host sees, and the work re-issued on the way back. The bus
// answers from its own thread; timed cases check lower bounds and orderings only.

#include "kest/driver/BusTestSupport.h"

#include "kest/driver/BusCommunicationStrategy.h"

#include <limits>

using namespace kest;
using namespace kest::testing;
using driver::Device;
using driver::Dp;

namespace {

// Taken off every lower bound on elapsed time, so a 60 ms delay passes when 59 ms are measured:
// whole-millisecond clock readings can make a span look one shorter than it was.
constexpr int64_t kSlackMs = 1;

// kTwo is joined from this string when the program starts, so this one must stay above it: objects
// of one file are initialised in the order they are written.
const std::string kNumber = R"({"type":"/~/type/dpCfg","valueType":"number"})";
// Two data points "a" and "b" in block "f".
const std::string kTwo = R"({"f":{"dp":{"a":{"cfg":)" + kNumber + R"(,"dat":{"value":1}},"b":{"cfg":)" + kNumber +
                         R"(,"dat":{"value":2}}}}})";

// The reply that makes a bus call fail. A default-constructed Reply stands for success wherever a
// test lets the device come back.
const RecordingBusInterface::Reply kFailure{false, {}, false};

// Most tests here follow one pattern: choose the bus reply for a data point, cause a read, let
// settle() wait until the answer from the bus thread has been handled, then look at the device and
// at the lines sent to the host.
class DeviceOnlineTest : public BusFixture {
protected:
    // The bare URI. Tests put "PUT " before it to count reports of offline and "DELETE " to count
    // reports of the return.
    std::string offlineFlag(int device = 5) { return "/~/" + std::to_string(device) + "/meta/status/offline"; }
    int64_t now() { return util::DateTimeUtils::nowMs(); }
    // Data point 5 on a channel with the settings, after one read that failed.
    Dp* afterAFailedRead(const std::string& channelSettings)
    {
        // The channel comes before the device, so its settings are in place when the first failure
        // is handled.
        putChannel(channelSettings);
        Dp* d = putDp(5, kNumber);
        bus->setReply(d->getRID(), kFailure);
        read();
        // EXPECT and not ASSERT: an ASSERT returns without a value, which does not compile in a
        // function that returns a pointer.
        EXPECT_TRUE(settle());
        return d;
    }
};

TEST_F(DeviceOnlineTest, WithoutChannelSettingsAFailureIsReportedAtOnceAndASuccessClearsIt)
{
    Dp* d = putDp(5, kNumber);
    Device* device = d->getDevice();
    bus->setReply(d->getRID(), kFailure);
    read();
    ASSERT_TRUE(settle());
    EXPECT_FALSE(device->getOnline());
    EXPECT_EQ(1u, count("PUT " + offlineFlag()));
    EXPECT_TRUE(hasStatus(d, "offline"));
    // With neither timer running nothing would retry by itself, so the device stays offline until
    // the next read below succeeds.
    EXPECT_FALSE(device->getOfflineDelayTimer().getRunning());
    EXPECT_FALSE(device->getMinOfflineTimer().getRunning());
    // Only new bus traffic brings it back.
    bus->setReply(d->getRID(), RecordingBusInterface::Reply());
    read();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(device->getOnline());
    EXPECT_EQ(1u, count("DELETE " + offlineFlag()));
    EXPECT_FALSE(hasStatus(d, "offline"));
}

TEST_F(DeviceOnlineTest, AnOfflineDelayHoldsTheReportBackUntilOneMoreAttemptFailed)
{
    // The setting is in seconds: 0.06 is the 60 ms checked further down.
    putChannel(R"("offlineDelay":0.06)");
    Dp* d = putDp(5, kNumber);
    Device* device = d->getDevice();
    bus->setReply(d->getRID(), kFailure);
    // Taken before the read, so the measured span contains the whole delay. A slow machine can
    // only lengthen it, which a lower bound tolerates.
    const int64_t start = now();
    read();
    ASSERT_TRUE(settle());
    // Two states are kept apart here: the device already counts as offline inside the driver,
    // while the host has not been told and the data point has no offline status.
    EXPECT_FALSE(device->getOnline());
    EXPECT_TRUE(device->isInOfflineIhb());
    EXPECT_EQ(0u, count("PUT " + offlineFlag()));
    EXPECT_FALSE(hasStatus(d, "offline")) << "not within the delay";
    // Drops the entry of the first read, so that firstEntry() below finds the attempt made at the
    // end of the delay.
    priorities->take();
    ASSERT_TRUE(pumpUntil([&] { return count("PUT " + offlineFlag()) > 0; }));
    EXPECT_GE(now() - start, 60 - kSlackMs);
    // The failed read and the attempt after the delay. Both are on the bus by the time the host
    // has its flag.
    EXPECT_EQ(2u, callsOf(d, false).size()) << "the attempt came first";
    EXPECT_EQ("lo read", firstEntry(d));
    // The flag can go out before the attempt is answered; the data point gets its status only from
    // that second failure, so it has to be waited for.
    ASSERT_TRUE(settle());
    EXPECT_TRUE(hasStatus(d, "offline")) << "the attempt failed after the delay";
    EXPECT_EQ(1u, count("PUT " + offlineFlag()));
}

// A delay or rate beyond what a timer runs is the longest a timer runs, or none; nothing
// converts out of range on the way.
TEST_F(DeviceOnlineTest, HostGivenTimesOfAnySizeAreRangeChecked)
{
    // 1e19 is above the largest 64-bit signed integer, about 9.2e18, even before seconds become
    // milliseconds. The range has to be checked while the value is still floating point.
    Dp* d = afterAFailedRead(R"("offlineDelay":1e19)");
    Device* device = d->getDevice();
    EXPECT_FALSE(device->getOnline());
    ASSERT_TRUE(device->isInOfflineIhb());
    // The delay is cut to 2147483647 ms, nearly 25 days, and not dropped: the device is still
    // within its delay and a second failure reports nothing.
    EXPECT_EQ(std::numeric_limits<int32_t>::max(), device->getOfflineDelayTimer().getMillis());
    read();
    ASSERT_TRUE(settle());
    EXPECT_EQ(0u, count("PUT " + offlineFlag())) << "held back all the while";

    // Unlike the delay, a rate out of range starts no timer at all, whether it is too large or
    // negative. Each rate is tried as poll rate and as heartbeat on a data point of its own.
    for (const char* rate : {"1e19", "1e300", "-1e19"}) {
        Dp* polled = putDp(++last, std::string(R"({"type":"/~/type/dpCfg","valueType":"number","pollRate":)") + rate +
                                       R"(,"propagationHeartbeat":)" + rate + "}");
        EXPECT_FALSE(polled->getPollRateTimer().getRunning()) << rate;
        write("4", last);
        EXPECT_FALSE(polled->getHeartbeatTimer().getRunning()) << rate;
    }
}

TEST_F(DeviceOnlineTest, ASuccessWithinTheDelayKeepsOfflineFromTheHost)
{
    Dp* d = afterAFailedRead(R"("offlineDelay":0.1)");
    Device* device = d->getDevice();
    // A copy, to be compared after the second failure. Seconds and nanoseconds are both checked,
    // since a restarted delay would mostly fall within the same second.
    const timespec since = device->getOfflineSince();
    read();
    ASSERT_TRUE(settle());
    EXPECT_EQ(since.tv_sec, device->getOfflineSince().tv_sec) << "a second failure starts no new delay";
    EXPECT_EQ(since.tv_nsec, device->getOfflineSince().tv_nsec);
    EXPECT_TRUE(device->isInOfflineIhb());
    bus->setReply(d->getRID(), RecordingBusInterface::Reply());
    read();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(device->getOnline());
    EXPECT_FALSE(device->isInOfflineIhb());
    // 150 ms is past the 100 ms delay, so a delay timer left running by the success would have
    // fired and sent the flag.
    pumpFor(150);
    EXPECT_EQ(0u, count("PUT " + offlineFlag()));
    // The host was never told of the offline state, so it must not be told of its end either.
    EXPECT_EQ(0u, count("DELETE " + offlineFlag()));
}

TEST_F(DeviceOnlineTest, TheMinimumOfflineTimeHoldsRequestsBackRetriesAndReissuesOnTheWayBack)
{
    // One second, seen below as a timer of 1000 ms. No offline delay is set, so the first failure
    // is reported and starts this time at once.
    putChannel(R"("minOfflineTime":1)");
    putDevice(5, kTwo);
    Dp* a = dp(5, "f", "a");
    Dp* b = dp(5, "f", "b");
    Device* device = a->getDevice();
    bus->setReply(a->getRID(), kFailure);
    const int64_t start = now();
    host("GET", "/~/5/fb/f/dp/a/dat");
    ASSERT_TRUE(settle());
    EXPECT_EQ(1u, count("PUT " + offlineFlag())) << "at once without delay";
    ASSERT_TRUE(device->isInMinOffline());
    EXPECT_EQ(1000, device->getMinOfflineTimer().getMillis());
    // Meanwhile requests only mark the data points.
    host("GET", "/~/5/fb/f/dp/a/dat");
    host("PUT", "/~/5/fb/f/dp/b/dat/value", "7");
    // Still the one call of the first GET: the second GET and the PUT reached no bus. The write is
    // kept as the pending action of "b", which turns offline although it never failed itself.
    EXPECT_EQ(1u, bus->callCount());
    EXPECT_TRUE(hasStatus(b, "offline"));
    EXPECT_EQ(Dp::PendingAction_Write, b->getPendingAction());
    bus->setReply(a->getRID(), RecordingBusInterface::Reply());
    // Clears the entry of the first read, so the list compared at the end holds only what was
    // issued on the way back.
    priorities->take();
    ASSERT_TRUE(pumpUntil([&] { return bus->callCount() >= 2; }));
    EXPECT_GE(now() - start, 1000 - kSlackMs);
    // Index 0 is the read that failed, index 1 the retry. The retry uses the read pending on "a",
    // not the write waiting on "b".
    EXPECT_EQ("read " + rid(a), bus->calls()[1].text) << "the first block's pending read is the attempt";
    ASSERT_TRUE(settle());
    EXPECT_TRUE(device->getOnline());
    EXPECT_EQ(1u, count("DELETE " + offlineFlag()));
    EXPECT_FALSE(device->isInMinOffline());
    // Back online, the write held back goes out, at low priority.
    const auto calls = bus->calls();
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ("write " + rid(b) + " 7", calls[2].text);
    EXPECT_EQ((std::vector<std::string>{"lo read " + rid(a), "lo write " + rid(b)}), priorities->take());
    EXPECT_EQ(Dp::PendingAction_None, b->getPendingAction());
}

TEST_F(DeviceOnlineTest, WithBothSettingsTheMinimumOfflineTimeStartsWithTheFirstReportAfterTheDelay)
{
    putChannel(R"("offlineDelay":0.04,"minOfflineTime":1)");
    Dp* d = putDp(5, kNumber);
    Device* device = d->getDevice();
    bus->setReply(d->getRID(), kFailure);
    // The attempt at the end of the delay waits, so the moment in between can be seen: the
    // hold is on before the delay runs, however slowly the first failure is handled.
    bus->setHold(true);
    read();
    ASSERT_EQ(1u, bus->callCount());
    // Lets only the first read fail. The hold stays on, so the attempt at the end of the 40 ms
    // delay is kept waiting as well.
    bus->release();
    ASSERT_TRUE(settle());
    EXPECT_FALSE(device->isInMinOffline()) << "within the delay";
    // The report goes out while the attempt is still held, which opens the gap where the minimum
    // time must not have started yet.
    ASSERT_TRUE(pumpUntil([&] { return count("PUT " + offlineFlag()) > 0; }));
    EXPECT_FALSE(device->isInMinOffline()) << "not armed by the delay's end";
    bus->setHold(false);
    bus->release();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(device->isInMinOffline()) << "armed by the failed attempt";
}

TEST_F(DeviceOnlineTest, StatusFlagsOfTheConfigurationSetTheState)
{
    struct Case {
        const char* status;
        bool online;
        bool error;
        bool condition;
        bool maintenance; // sent as a flag of its own
    };
    // An error takes the device offline and adds the maintenance flag; a condition leaves it
    // online.
    const Case cases[] = {
        {"{}", true, false, false, false},
        {R"({"offline":true})", false, false, false, false},
        {R"({"condition":true})", true, false, true, false},
        {R"({"error":true})", false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        forget();
        // A new device for each row, so no state is carried over from the row before.
        ++last;
        host("PUT", "/~/" + std::to_string(last),
             docText(kDeviceType, last, std::string(R"("link":{"channel":"/~/20"},"status":)") + c.status));
        Device* device = driver->getDevice(last);
        ASSERT_NE(nullptr, device);
        EXPECT_EQ(c.online, device->getOnline());
        EXPECT_EQ(c.error, device->hasError());
        EXPECT_EQ(c.condition, device->hasCondition());
        EXPECT_EQ(c.maintenance ? 1u : 0u, count("PUT /~/" + std::to_string(last) + "/meta/status/maintenance"));
    }
    // An address error keeps the device offline; clearing it waits for the bus.
    Device* device = driver->getDevice(last);
    // The id is still that of the final row, the device with the error, so that row must stay
    // last. Setting it online has no effect while the error stands.
    device->setOnline(true);
    EXPECT_FALSE(device->getOnline());
    device->setAddressError(false);
    EXPECT_FALSE(device->getOnline());
    EXPECT_EQ(1u, count("DELETE /~/" + std::to_string(last) + "/meta/status/maintenance"));
    device->setOnline(true);
    EXPECT_TRUE(device->getOnline());
    EXPECT_EQ(1u, count("DELETE /~/" + std::to_string(last) + "/meta/status/offline"));
    device->setCondition(true);
    EXPECT_EQ(1u, count("PUT /~/" + std::to_string(last) + "/meta/status/condition"));
}

TEST_F(DeviceOnlineTest, GoingOfflineCancelsQueuedCallsAndReportsThemAsFailures)
{
    putDevice(5, kTwo);
    Dp* a = dp(5, "f", "a");
    Dp* b = dp(5, "f", "b");
    // The refused read stays queued. The write that follows does not reach the bus either,
    // although calls are accepted again by then.
    bus->setAccept(false);
    host("GET", "/~/5/fb/f/dp/a/dat");
    bus->setAccept(true);
    host("PUT", "/~/5/fb/f/dp/b/dat/value", "7");
    a->getDevice()->setOnline(false);
    // Would run whatever is still queued. The bus record then shows the refused read alone, so
    // going offline has emptied the queue.
    driver->getBusCommunicationStrategy()->continueCalls();
    ASSERT_TRUE(settle());
    EXPECT_EQ(std::vector<std::string>{"read " + rid(a) + " refused"}, bus->take()) << "nothing left to execute";
    EXPECT_TRUE(hasStatus(a, "offline"));
    EXPECT_TRUE(hasStatus(b, "offline"));
    EXPECT_EQ(Dp::PendingAction_Read, a->getPendingAction()) << "kept for the way back";
    EXPECT_EQ(Dp::PendingAction_Write, b->getPendingAction());
}

} // namespace
