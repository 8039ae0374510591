// The bus half of data points behind the default strategy and a bus that answers from
// its own thread: priorities, what comes back, the value cache and the timed rules
// (poll, heartbeat, throttle, maximum receive time, threshold).
//
// Timed cases use short periods and check lower bounds and orderings only: a loaded
// machine delays timers, it never makes them early.

#include "kest/driver/BusTestSupport.h"

#include "kest/LogCapture.h"
#include "kest/schema/fragment/dp/Dat.h"

#include <algorithm>
#include <functional>

using namespace kest;
using namespace kest::testing;
using driver::Dp;
using driver::Driver;

namespace {

// Timer events carry whole milliseconds: measured from a stamp taken before the timer
// started, a period is never shorter by more than this.
constexpr int64_t kSlackMs = 1;

class DpBusTest : public BusFixture {};

// The closing brace is left off on purpose: a test appends either "}" or further members and then
// the brace. Used alone it is not valid JSON.
const std::string kNumber = R"({"type":"/~/type/dpCfg","valueType":"number")";

// ---------------------------------------------------------------- priorities

TEST_F(DpBusTest, HostCallsGoHighAndTimedCallsLow)
{
    struct Case {
        const char* what;
        std::string cfg;
        std::function<void(Dp&)> act;
        std::string expected; // the first call of the data point the strategy saw
    };
    // The actions read "last" when they run, not when the table is built, so they address the
    // device the loop has just created for their case.
    const Case cases[] = {
        {"host read", kNumber + "}", [this](Dp&) { read("", last); }, "hi read"},
        {"host write", kNumber + "}", [this](Dp&) { write("4", last); }, "hi write"},
        {"poll", kNumber + R"(,"pollRate":0.02})", [](Dp&) {}, "lo read"},
        {"heartbeat", kNumber + R"(,"propagationHeartbeat":0.02})",
         [this](Dp&) {
             // The host's own write goes out high. Its entry is thrown away so that the first one
             // seen afterwards belongs to the heartbeat timer.
             write("4", last);
             priorities->take();
         },
         "lo write"},
        {"throttled write", kNumber + R"(,"propagationThrottle":0.05})",
         [this](Dp&) {
             // The first write passes at once and starts the throttle, the second is held back.
             // Dropping the entries so far leaves the late write of the timer to be checked.
             write("4", last);
             write("5", last);
             priorities->take();
         },
         "lo write"},
        {"read re-issued for going online", kNumber + "}",
         [this](Dp& d) {
             // The reply is a failure, which takes the device offline and leaves the read pending.
             // Going online again issues that read a second time, now with low priority although
             // the host had asked for it.
             bus->setReply(d.getRID(), RecordingBusInterface::Reply{false, {}, false});
             read("", last);
             settle();
             ASSERT_FALSE(d.getDevice()->getOnline());
             priorities->take();
             d.getDevice()->tryGoOnline();
         },
         "lo read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new number per case gives each one its own device and data point, so nothing carries
        // over from the case before.
        Dp* d = putDp(++last, c.cfg);
        c.act(*d);
        // The timed calls come about only while events are being processed, hence the pumping. For
        // the host calls the entry is expected without a period to wait for.
        ASSERT_TRUE(pumpUntil([&] { return !firstEntry(d).empty(); }));
        EXPECT_EQ(c.expected, firstEntry(d));
        // The device goes first, so that its poll or heartbeat can add no more entries, and then
        // the list is emptied for the next case.
        removeDevice(last);
        priorities->take();
    }
}

// ---------------------------------------------------------------- results from the bus

TEST_F(DpBusTest, ResultsFromTheBusThreadUpdateTheDatAndAreReported)
{
    // This is the byte 0x2a as JSON shows it when it stays bytes: a text of hexadecimal digits.
    // The string must outlive the table, which keeps just a pointer into it.
    const std::string raw42 = "\"2A\"";
    struct Case {
        const char* what;
        std::string cfg;
        bool formatting;
        RecordingBusInterface::Reply reply;
        const char* value;                  // "dat" "value" afterwards
        std::vector<std::string> statuses;  // "dat" flags afterwards
    };
    auto value = [](const json::Value& v, bool invalid = false) {
        return RecordingBusInterface::Reply{true, v, invalid};
    };
    base::Buffer byte(1);
    byte[0] = 0x2a;
    // Scaling multiplies and then adds: 3 * 2 + 1 gives 7.0. An invalid value skips it, so 3 stays
    // 3 despite the factor 2. A value of the wrong kind is stored all the same and flagged, while
    // a failed read or an impossible conversion leaves the 1 from before.
    const Case cases[] = {
        {"a number", kNumber + "}", false, value(json::Value(4)), "4", {}},
        {"scaled", kNumber + R"(,"factor":2,"offset":1})", false, value(json::Value(3)), "7.0", {}},
        {"raw bytes in the configured type", R"({"type":"/~/type/dpCfg","valueType":"/~/type/test/byte"})", true,
         value(json::Value(byte)), "42", {}},
        {"raw bytes without formatting stay bytes", R"({"type":"/~/type/dpCfg","valueType":"/~/type/test/byte"})",
         false, value(json::Value(byte)), raw42.c_str(), {}},
        {"raw bytes the bus cannot convert keep the old value",
         R"({"type":"/~/type/dpCfg","valueType":"/~/type/test/other"})", true, value(json::Value(byte)), "1", {}},
        {"the wrong kind", kNumber + "}", false, value(json::Value("text")), "\"text\"", {"type-mismatch"}},
        {"invalid: kept unscaled", kNumber + R"(,"factor":2})", false, value(json::Value(3), true), "3",
         {"invalid"}},
        {"failed", kNumber + "}", false, RecordingBusInterface::Reply{false, {}, false}, "1", {"offline"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Formatting is switched in the driver and in the bus together, since the raw bytes become
        // 42 only in the row where both are on.
        driver->setDriverFlag(Driver::DF_EnableFormatting, c.formatting);
        bus->setConvert(c.formatting);
        Dp* d = putDp(++last, c.cfg);
        bus->setReply(d->getRID(), c.reply);
        // What was sent while the data point was set up is dropped, so that the counts below see
        // nothing but the report of this read.
        forget();
        read("", last);
        ASSERT_TRUE(settle());
        EXPECT_EQ(c.value, datOf(d));
        // Flags that are present but false are left out, so a cleared flag counts the same as one
        // that was never set.
        std::vector<std::string> flags;
        for (const auto& flag : d->getCfg()->getDat().getStatus())
            if (flag.second) flags.push_back(flag.first);
        EXPECT_EQ(c.statuses, flags);
        EXPECT_EQ(c.reply.success ? Dp::PendingAction_None : Dp::PendingAction_Read, d->getPendingAction())
            << "a failed read stays pending";
        // The blank after the URL ends it there; without it, longer URLs below "dat" would be
        // counted too.
        EXPECT_EQ(1u, count("PUT " + datUrl(last) + " ")) << "reported once";
        // A failure is also reported on the device, as its "offline" status, beside the report of
        // the data point.
        EXPECT_EQ(c.reply.success ? 0u : 1u, count("PUT /~/" + std::to_string(last) + "/meta/status/offline"));
    }
}

TEST_F(DpBusTest, AReadWhileAWriteIsPendingIsDiscardedAndTheAcknowledgeEndsBoth)
{
    Dp* d = putDp(5, kNumber + "}");
    // The bus keeps its answers back, so the read is still open when the write is issued. With
    // answers coming at once the two would never overlap.
    bus->setHold(true);
    bus->setValue(d->getRID(), json::Value(9));
    read();
    write("5");
    EXPECT_EQ(Dp::PendingAction_ReadWrite, d->getPendingAction());
    bus->release();
    ASSERT_TRUE(settle());
    // The extra parentheses are needed because the preprocessor would take the comma between the
    // braces as one between macro arguments.
    EXPECT_EQ((std::vector<std::string>{"read " + rid(d), "write " + rid(d) + " 5"}), bus->take());
    EXPECT_EQ("5", datOf(d)) << "the value read meanwhile does not overwrite the one written";
    EXPECT_EQ(Dp::PendingAction_None, d->getPendingAction());
}

TEST_F(DpBusTest, AValueForADeletedDataPointIsDropped)
{
    Dp* d = putDp(5, kNumber + "}");
    // The number is saved before the delete, because the pointer must not be used once the data
    // point is gone. The late value is then addressed by that number alone.
    const int64_t gone = d->getRID();
    host("DELETE", "/~/5/fb/f/dp/d");
    forget();
    std::thread other([gone] { driver::BusCallbacks::valueReceived(gone, true, new json::Value(3), false); });
    // Waiting for the thread makes sure the value has been handed over before the events are
    // drained. Otherwise the count of zero could simply mean that it had not arrived yet.
    other.join();
    drain();
    EXPECT_EQ(0u, count("PUT"));
}

// ---------------------------------------------------------------- value cache

TEST_F(DpBusTest, AFreshValueIsAnsweredFromTheCache)
{
    struct Case {
        const char* what;
        const char* requestAge;  // the header's "maxAge" (seconds); null: none
        const char* channelAge;  // the channel's "maxAge" (seconds); null: none
        bool readFirst;          // a value came from the bus just before
        int waitMs;              // then this long
        bool fromBus;
    };
    // The row that waits 80 ms settles the unit: an age of 60 taken as milliseconds would have run
    // out by then and caused a read. The request's own 0 beats the channel's 60, and a negative
    // default acts like none.
    const Case cases[] = {
        {"maxAge 0 always reads", "0", nullptr, true, 0, true},
        {"a fresh value", "60", nullptr, true, 0, false},
        {"no value yet", "60", nullptr, false, 0, true},
        {"the channel's default, in seconds", nullptr, "60", true, 80, false},
        {"without any maximum age", nullptr, nullptr, true, 0, true},
        {"the request's own 0 wins", "0", "60", true, 0, true},
        {"a negative channel default", nullptr, "-1", true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        putChannel(c.channelAge ? std::string(R"("maxAge":)") + c.channelAge : std::string());
        Dp* d = putDp(++last, kNumber + "}");
        // This read fills the cache. Without it even a generous maximum age has no value to offer,
        // and the bus is asked.
        if (c.readFirst) {
            read("", last);
            ASSERT_TRUE(settle());
        }
        if (c.waitMs) pumpFor(c.waitMs);
        // Both records are cleared, so that the read which filled the cache is not mistaken for
        // the one under test.
        bus->take();
        forget();
        const std::string header =
            c.requestAge ? std::string(R"("headers":{"X-kest":{"maxAge":)") + c.requestAge + "}}" : std::string();
        read(header, last);
        if (c.fromBus) {
            EXPECT_EQ(std::vector<std::string>{"read " + rid(d)}, bus->take());
            // The answer is let in before the next case starts, so that it does not land among
            // that case's records.
            settle();
        } else {
            EXPECT_TRUE(bus->take().empty());
            EXPECT_EQ(1u, count("PUT " + datUrl(last) + " ")) << "answered at once";
            // An answer from the cache completes the request, so no read may be left marked as
            // requested.
            EXPECT_FALSE(d->getReadRequested());
        }
    }
}

// ---------------------------------------------------------------- timed rules

TEST_F(DpBusTest, PollsComeOnePeriodAfterTheLastValue)
{
    // The rate is in seconds, so 0.03 makes a period of 30 ms. Three polls give two gaps to
    // measure.
    Dp* d = putDp(5, kNumber + R"(,"pollRate":0.03})");
    ASSERT_TRUE(pumpUntil([&] { return callsOf(d, false).size() >= 3; }));
    settle();
    const auto polls = callsOf(d, false);
    // Gaps are checked from below only, 29 ms after the slack is taken off. Late polls on a busy
    // machine are fine.
    for (size_t i = 1; i < polls.size(); ++i) EXPECT_GE(polls[i].atMs - polls[i - 1].atMs, 30 - kSlackMs);
    for (const std::string& entry : priorities->take()) EXPECT_EQ("lo read " + rid(d), entry);
}

TEST_F(DpBusTest, HeartbeatPeriodsAreMillisecondsOfTheSecondsConfigured)
{
    struct Case {
        const char* heartbeat;
        bool hidden;
        int32_t ms; // 0: no heartbeat
    };
    // Fractions of a millisecond are cut off, not rounded: 0.0015 s gives 1 ms, and 0.0009 s gives
    // 0 and with it no heartbeat. Zero, a negative period and a hidden data point have none
    // either.
    const Case cases[] = {{"60", false, 60000}, {"0.05", false, 50}, {"0.0015", false, 1}, {"0.0009", false, 0},
                          {"0", false, 0},      {"-1", false, 0},    {"60", true, 0}};
    for (const Case& c : cases) {
        Dp* d = putDp(++last, kNumber + R"(,"propagationHeartbeat":)" + c.heartbeat +
                                  (c.hidden ? R"(,"hidden":true})" : "}"));
        // The heartbeat is counted from a write, so the timer is examined after one.
        write("4", last);
        EXPECT_EQ(c.ms != 0, d->getHeartbeatTimer().getRunning()) << c.heartbeat;
        if (c.ms) {
            EXPECT_EQ(c.ms, d->getHeartbeatTimer().getMillis()) << c.heartbeat;
        }
        removeDevice(last);
    }
}

TEST_F(DpBusTest, AHeartbeatRepeatsTheValueAPeriodAfterTheLastWrite)
{
    Dp* d = putDp(5, kNumber + R"(,"propagationHeartbeat":0.04})");
    // The stamp is taken before the write, so the measured time can be longer than the real period
    // but not shorter by more than the slack.
    const int64_t start = util::DateTimeUtils::nowMs();
    write("3");
    // Three writes are the host's own and two repetitions.
    ASSERT_TRUE(pumpUntil([&] { return callsOf(d, true).size() >= 3; }));
    const int64_t moved = util::DateTimeUtils::nowMs();
    write("4");
    // The place of the host's second write is taken from the list because further repetitions may
    // have come in before it. This works since a host write reaches the bus within the call,
    // before other events are handled.
    const size_t hostWrite = callsOf(d, true).size() - 1;
    ASSERT_TRUE(pumpUntil([&] { return callsOf(d, true).size() >= hostWrite + 2; }));
    settle();
    const auto writes = callsOf(d, true);
    EXPECT_GE(writes[1].atMs - start, 40 - kSlackMs);
    // A repetition restarts its timer just before it reaches the bus: half a period is
    // a bound that no delay in between can break.
    EXPECT_GE(writes[2].atMs - writes[1].atMs, 20);
    // Everything between the two host writes repeats the old value; from the second one on, the
    // repetitions carry the new value.
    for (size_t i = 1; i < hostWrite; ++i) EXPECT_EQ("write " + rid(d) + " 3", writes[i].text);
    EXPECT_EQ("write " + rid(d) + " 4", writes[hostWrite].text) << "the host's write";
    EXPECT_EQ("write " + rid(d) + " 4", writes[hostWrite + 1].text);
    EXPECT_GE(writes[hostWrite + 1].atMs - moved, 40 - kSlackMs) << "the host's write moved the next repetition";
    const auto entries = priorities->take();
    // The two host writes are the only high ones. At least three low ones follow from the waits
    // above: two repetitions of 3 and one of 4.
    EXPECT_EQ(2, std::count(entries.begin(), entries.end(), "hi write " + rid(d)));
    EXPECT_GE(std::count(entries.begin(), entries.end(), "lo write " + rid(d)), 3);
}

TEST_F(DpBusTest, AThrottleHoldsWritesBackAndThenWritesTheNewestValueOnce)
{
    Dp* d = putDp(5, kNumber + R"(,"propagationThrottle":0.1})");
    // The stamp lies before the first write, which passes at once and starts the 100 ms period.
    const int64_t first = util::DateTimeUtils::nowMs();
    write("1");
    ASSERT_EQ(1u, callsOf(d, true).size());
    write("2");
    // This replaces the 2 that is waiting, so the timer later writes 3 and the 2 never reaches the
    // bus.
    write("3");
    EXPECT_EQ(1u, callsOf(d, true).size()) << "held back";
    EXPECT_TRUE(d->getThrottleTimer().getRunning());
    ASSERT_TRUE(pumpUntil([&] { return callsOf(d, true).size() >= 2; }));
    // Another 150 ms is more than a whole period, time enough for a second late write to show up
    // if the 2 had been queued separately.
    pumpFor(150);
    settle();
    const auto writes = callsOf(d, true);
    ASSERT_EQ(2u, writes.size()) << "the held-back writes end in one";
    EXPECT_EQ("write " + rid(d) + " 3", writes[1].text);
    EXPECT_GE(writes[1].atMs - first, 100 - kSlackMs);
    EXPECT_EQ((std::vector<std::string>{"hi write " + rid(d), "lo write " + rid(d)}), priorities->take());
}

TEST_F(DpBusTest, WithoutValuesForTheMaximumReceiveTimeTheDefaultTakesOver)
{
    for (Driver::DriverInterfaceMode mode : {Driver::DIM_Standard, Driver::DIM_Corvex}) {
        SCOPED_TRACE(mode);
        setMode(mode);
        if (mode == Driver::DIM_Corvex) driver->setDriverInited();
        // The three values differ so that each stage can be recognised: 1 at the start, 5 from the
        // bus and 0 as the default after 50 ms of silence.
        Dp* d = putDp(++last, kNumber + R"(,"maxRcvTime":0.05,"default":0})", R"({"value":1})");
        EXPECT_FALSE(d->getMaxReceiveTimer().getRunning()) << "not before the first value";
        bus->setValue(d->getRID(), json::Value(5));
        // The time is taken before the read whose answer starts the timer, so the lower bound
        // below holds whatever the delay of that answer.
        const int64_t start = util::DateTimeUtils::nowMs();
        read("", last);
        ASSERT_TRUE(settle());
        ASSERT_EQ("5", datOf(d));
        forget();
        // The default's write is held, so that its acknowledgement changes nothing yet.
        bus->setHold(true);
        ASSERT_TRUE(pumpUntil([&] { return !callsOf(d, true).empty(); }));
        EXPECT_GE(callsOf(d, true).front().atMs - start, 50 - kSlackMs);
        EXPECT_EQ("write " + rid(d) + " 0", callsOf(d, true).front().text) << "the default goes to the bus";
        EXPECT_EQ("0", datOf(d));
        // The device is offline at this point because the default's write has not been
        // acknowledged; the release further down brings it back.
        EXPECT_FALSE(d->getDevice()->getOnline());
        const std::string device = "/~/" + std::to_string(last) + "/meta/status";
        EXPECT_GE(count("PUT " + device), 1u) << "offline";
        // Counted by hand, since a report has to match in two places: the URL at the start of the
        // line and the value 0 somewhere in it. Other reports of the same data point are passed
        // over.
        size_t reports = 0;
        for (const std::string& line : lines())
            if (line.rfind("PUT " + datUrl(last) + " ", 0) == 0 && line.find("\"value\":0") != std::string::npos)
                ++reports;
        EXPECT_EQ(1u, reports) << "the host hears of the fallback, once";
        bus->setHold(false);
        bus->release();
        settle();
        EXPECT_TRUE(d->getDevice()->getOnline()) << "the write went through";
        removeDevice(last);
    }
}

TEST_F(DpBusTest, WithoutDefaultTheMaximumReceiveTimeOnlyTakesTheDeviceOffline)
{
    Dp* d = putDp(5, kNumber + R"(,"maxRcvTime":0.03})");
    // With no default configured, running out of time leaves the 5 from the bus in place and
    // writes nothing. The offline flag is what tells the host that the value is old.
    bus->setValue(d->getRID(), json::Value(5));
    read();
    ASSERT_TRUE(settle());
    ASSERT_TRUE(pumpUntil([&] { return !d->getDevice()->getOnline(); }));
    EXPECT_EQ("5", datOf(d));
    EXPECT_TRUE(hasStatus(d, "offline"));
    EXPECT_TRUE(callsOf(d, true).empty());
}

TEST_F(DpBusTest, TheThresholdDecidesWhichHostWritesReachTheBus)
{
    struct Case {
        const char* threshold; // null: none
        const char* first;
        const char* second;
        bool written;
    };
    // Without a threshold an equal value is held back, but with an explicit 0 it is written. At
    // 2.0 the step from 10 to 11.5 is too small, while 10 to 12 equals the threshold and passes.
    // Texts have no distance, so a different text is written whatever the threshold.
    const Case cases[] = {
        {nullptr, "5", "5", false}, {"0", "5", "5", true},      {"2.0", "10", "11.5", false},
        {"2.0", "10", "12", true},  {"2.0", "\"a\"", "\"b\"", true}, {nullptr, "5", "6", true},
    };
    for (const Case& c : cases) {
        // Unlike kNumber this names no value type, because the rows write numbers and texts alike.
        const std::string cfg = std::string(R"({"type":"/~/type/dpCfg")") +
                                (c.threshold ? std::string(R"(,"propagationThreshold":)") + c.threshold : "") + "}";
        Dp* d = putDp(++last, cfg);
        write(c.first, last);
        write(c.second, last);
        settle();
        EXPECT_EQ(c.written ? 2u : 1u, callsOf(d, true).size())
            << (c.threshold ? c.threshold : "none") << ": " << c.first << " then " << c.second;
    }
    // With this flag even an equal value is written when no threshold is configured, the opposite
    // of the first row of the table.
    driver->setDriverFlag(Driver::DF_DisableMinPropagationThreshold, true);
    Dp* d = putDp(++last, R"({"type":"/~/type/dpCfg"})");
    write("5", last);
    write("5", last);
    settle();
    EXPECT_EQ(2u, callsOf(d, true).size()) << "without the minimum threshold";
}

TEST_F(DpBusTest, AnUnchangedValueFromAPollIsNotReportedButOneAskedForIs)
{
    Dp* d = putDp(5, kNumber + "}");
    bus->setValue(d->getRID(), json::Value(1));
    // The first read makes sure that the data point already holds the bus's value, so the next one
    // brings no change.
    read();
    settle();
    forget();
    // Called directly, this reads from the bus without a request of the host, just as a poll does,
    // and needs no timer.
    d->getValueFromBus(true, 0, nullptr);
    settle();
    EXPECT_EQ(0u, count("PUT " + datUrl() + " ")) << "a poll with the same value";
    read();
    settle();
    EXPECT_EQ(1u, count("PUT " + datUrl() + " ")) << "the host asked";
}

// ---------------------------------------------------------------- refusals

TEST_F(DpBusTest, AfterARefusalTheContinueTimerResumesWithTheRefusedCall)
{
    Dp* a = putDp(5, kNumber + "}");
    Dp* b = putDp(6, kNumber + "}");
    driver->setContinueCallsTimeout(20);
    // The bus refuses the next call. The refused read has to be kept and starts the continue timer
    // of 20 ms.
    bus->setAccept(false);
    const int64_t refused = util::DateTimeUtils::nowMs();
    read("", 5);
    EXPECT_TRUE(driver->getContinueTimer().getRunning());
    bus->setAccept(true);
    // The bus would take calls again, yet these two have to wait as well: until the timer fires,
    // calls are collected behind the refused one.
    read("", 6);
    write("3", 6);
    // Taking the list also empties it, so the counts that follow begin with the calls made after
    // the timer.
    EXPECT_EQ(std::vector<std::string>{"read " + rid(a) + " refused"}, bus->take()) << "not even host calls go out";
    ASSERT_TRUE(pumpUntil([&] { return bus->callCount() >= 2; }));
    settle();
    // Three calls were waiting and two go out: the refused read of a comes first, and of b only
    // the write is left.
    const auto calls = bus->calls();
    ASSERT_EQ(2u, calls.size()) << "the write superseded the read of b";
    EXPECT_EQ("read " + rid(a), calls[0].text);
    EXPECT_GE(calls[0].atMs - refused, 20 - kSlackMs);
    EXPECT_EQ("write " + rid(b) + " 3", calls[1].text);
}

TEST_F(DpBusTest, AnInterfaceThatPromisesTheContinueGetsNoTimer)
{
    Dp* a = putDp(5, kNumber + "}");
    // Here the interface itself announces when it can take calls again, so the driver starts no
    // timer of its own.
    bus->setWillCallContinue(true);
    bus->setAccept(false);
    read();
    EXPECT_FALSE(driver->getContinueTimer().getRunning());
    bus->setAccept(true);
    // Although the bus accepts again, 40 ms pass without a new attempt. The refused read goes out
    // only once the interface has posted its continue.
    pumpFor(40);
    EXPECT_EQ(std::vector<std::string>{"read " + rid(a) + " refused"}, bus->take());
    bus->postContinue();
    ASSERT_TRUE(pumpUntil([&] { return bus->callCount() >= 1; }));
    EXPECT_EQ(std::vector<std::string>{"read " + rid(a)}, bus->take());
    settle();
}

} // namespace

namespace {

// ---------------------------------------------------------------- secrets

TEST_F(DpBusTest, TheValueOfASecretDataPointReachesNoLogLine)
{
    // Both data points have the same configuration and differ in name alone, and it is the name
    // "authenticationKey" that makes one a secret. The other shows what the log says about an
    // ordinary value.
    putDevice(5, R"({"f":{"dp":{"authenticationKey":{"cfg":{"type":"/~/type/dpCfg","valueType":"string"},)"
                 R"("dat":{"value":"s3cret-0"}},"d":{"cfg":{"type":"/~/type/dpCfg","valueType":"string"},)"
                 R"("dat":{"value":"plain-0"}}}}})");
    Dp* secret = dp(5, "f", "authenticationKey");
    Dp* plain = dp(5, "f", "d");
    ASSERT_TRUE(secret && plain);
    EXPECT_TRUE(secret->holdsSecret());
    EXPECT_FALSE(plain->holdsSecret());
    // The bus values differ from the written ones, so the log can be checked for both directions.
    // All secret texts share the beginning "s3cret", so a single search covers them.
    bus->setValue(secret->getRID(), json::Value("s3cret-bus"));
    bus->setValue(plain->getRID(), json::Value("plain-bus"));
    // The most detailed level is captured, because values are likeliest to appear there. The
    // capture starts after the setup and covers the requests below.
    LogCapture log(base::Logger::TRACE);
    for (const char* name : {"authenticationKey", "d"}) {
        const std::string url = "/~/5/fb/f/dp/" + std::string(name) + "/dat";
        // The write takes a value from the host to the bus, and the GET brings one back from the
        // bus. The name is compared as a string, since comparing the pointers would not compare
        // the text.
        host("PUT", url + "/value", name == std::string("d") ? "\"plain-1\"" : "\"s3cret-1\"");
        settle();
        host("GET", url);
        settle();
    }
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("plain-bus")) << "the same lines show a value that is no secret";
    EXPECT_NE(std::string::npos, text.find("plain-1"));
    EXPECT_EQ(std::string::npos, text.find("s3cret")) << text;
    // The value is withheld from the log alone; the data point still holds the full text that came
    // from the bus.
    EXPECT_EQ("\"s3cret-bus\"", secret->getCurrentValue().stringify(0)) << "the value itself is kept";
}

} // namespace
