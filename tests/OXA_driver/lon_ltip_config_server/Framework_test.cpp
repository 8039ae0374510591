// The configuration server's framework classes: texts, the memory file, times, bounded queues,
// status sets, the progress estimate, the reports and the small helpers.

#include "OXA_driver/lon_ltip_config_server/CFile.h"
#include "OXA_driver/lon_ltip_config_server/CSReport.h"
#include "OXA_driver/lon_ltip_config_server/CString.h"
#include "OXA_driver/lon_ltip_config_server/CTime.h"
#include "OXA_driver/lon_ltip_config_server/CsUtils.h"
#include "OXA_driver/lon_ltip_config_server/ProgressCalculator.h"
#include "OXA_driver/lon_ltip_config_server/Status.h"
#include "OXA_driver/lon_ltip_config_server/TMessageQueue.h"

#include "OXA_driver/lon_ltip_config_server/CsTestSupport.h"
#include "kest/LogCapture.h"
#include "platform/lonstack/LonStackTestUtil.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using cs_test::DebugLines;
using kest::lon_ltip_config_server::Status;
using kest::testing::LogCapture;

TEST(CString, BuiltFromTextsAndByteRanges)
{
    EXPECT_STREQ("", CString());
    // The cast picks the text constructor; a null pointer counts as the empty text.
    EXPECT_STREQ("", CString(static_cast<const char*>(nullptr)));
    EXPECT_STREQ("abc", CString("abc"));
    // A byte range ends at its first NUL, else after n bytes.
    EXPECT_STREQ("ab", CString("ab\0cd", 5));
    EXPECT_STREQ("abc", CString("abcdef", 3));
    EXPECT_EQ(3u, CString("abcdef", 3).GetLength());
}

TEST(CString, FormatCutsAtTheFormatLengthPlus256)
{
    CString s;
    s.Format("%s(%d)", "R", 2);
    EXPECT_STREQ("R(2)", s);
    const std::string long_(1000, 'x');
    s.Format("%s", long_.c_str());
    // The format has 2 characters, so the buffer has 2 + 256 = 258 bytes. One is for the closing
    // NUL, which leaves 257 characters of the 1000.
    EXPECT_EQ(std::string(2 + 256 - 1, 'x'), s.str());
}

TEST(CString, ResourceTextsAreNotKept)
{
    DebugLines debug;
    CString s("kept");
    // An unsigned first argument selects the overload for resource IDs. It formats nothing, keeps
    // the old text and leaves a note on the debug log.
    s.Format(42u, 1, 2);
    EXPECT_STREQ("kept", s);
    EXPECT_EQ(1u, debug.count(0, " **** TBD ****"));
}

TEST(CString, LoadStringAKnowsTwoTexts)
{
    struct Case {
        unsigned id;
        int result;
        const char* text;
    };
    // The IDs 305 and 306 are known. For 307 and 0 the result is 0, the old text stays, and the ID
    // is logged once.
    for (const Case& c : {Case{305, 1, "Registration"}, Case{306, 1, "Configuration"}, Case{307, 0, "before"},
                          Case{0, 0, "before"}}) {
        DebugLines debug;
        CString s("before");
        EXPECT_EQ(c.result, s.LoadStringA(c.id)) << c.id;
        EXPECT_STREQ(c.text, s) << c.id;
        EXPECT_EQ(c.result == 0 ? 1u : 0u, debug.count(0, "Unknown string ID: " + std::to_string(c.id))) << c.id;
    }
}

TEST(CString, GetBufferIsACopyThatLeavesTheText)
{
    CString s("abc");
    // The size asked for is smaller than the text, yet the copy holds all of it.
    char* copy = s.GetBuffer(1);
    ASSERT_NE(nullptr, copy);
    EXPECT_STREQ("abc", copy);
    copy[0] = 'X';
    EXPECT_STREQ("abc", s);
    // Writing through the buffer has no effect on the string: ReleaseBuffer does not take the
    // changed copy back.
    s.ReleaseBuffer();
    EXPECT_STREQ("abc", s);
}

TEST(CFile, ReadsWholeOrNothing)
{
    CFile f;
    const uint8_t five[] = {1, 2, 3, 4, 5};
    f.Write(five, 5);
    uint8_t into[4] = {9, 9, 9, 9};
    // Reading starts at the first byte without a seek, so writing does not move the read position.
    EXPECT_EQ(4u, f.Read(into, 4));
    EXPECT_EQ(4, into[3]);
    uint8_t two[2] = {7, 7};
    // One byte is left and two are wanted. The read gives 0, copies nothing and stays at position
    // 4, so the single byte can still be read afterwards.
    EXPECT_EQ(0u, f.Read(two, 2));
    EXPECT_EQ(7, two[0]); // the target stays as it was
    EXPECT_EQ(4u, f.GetPosition());
    EXPECT_EQ(1u, f.Read(two, 1));
    EXPECT_EQ(5, two[0]);
    f.SeekToBegin();
    EXPECT_EQ(5u, f.Remaining());
    f.SetLength0();
    EXPECT_EQ(0u, f.GetLength());
    EXPECT_EQ(0u, f.Read(two, 1));
}

TEST(CFile, DumpsSixteenBytesALine)
{
    DebugLines debug;
    CFile f;
    std::vector<uint8_t> bytes(20);
    // The bytes run from A0 to B3: sixteen fill the first line up to AF, and four go on the
    // second. With the heading that makes three lines.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0xA0 + i);
    f.Write(bytes.data(), 20);
    f.Dump();
    const std::vector<std::string> lines = debug.of(0);
    ASSERT_EQ(3u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("Enter (Array Size: 20))"));
    EXPECT_NE(std::string::npos, lines[1].find("]A0A1A2A3A4A5A6A7A8A9AAABACADAEAF"));
    // Checking the last character shows that nothing, not even a newline, follows the bytes.
    EXPECT_EQ('F', lines[1].back());
    EXPECT_NE(std::string::npos, lines[2].find("]B0B1B2B3"));
    EXPECT_EQ('3', lines[2].back());
}

TEST(CTime, NowComesFromTheStackClock)
{
    // The second argument is the wall clock in milliseconds. GetCurrentTime cuts it to whole
    // seconds, so the 123 ms are lost.
    lonstack_test::ManualClockScope clock(0, 1700000000123ull);
    EXPECT_EQ(1700000000, CTime::GetCurrentTime().GetTime());
    EXPECT_EQ(0, CTime().GetTime());
    EXPECT_TRUE(CTime(2) > CTime(1));
    EXPECT_FALSE(CTime(1) > CTime(1));
    // Times compare as signed values; as unsigned ones, -1 would be the latest of all.
    EXPECT_TRUE(CTime(1) > CTime(-1));
}

TEST(TMessageQueue, AFullQueueDropsTheNewestAndCountsIt)
{
    TMessageQueue<std::string> q(10000);
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(q.push(std::make_unique<std::string>(std::to_string(i))));
    EXPECT_FALSE(q.push(std::make_unique<std::string>("late")));
    EXPECT_EQ(10000u, q.size());
    EXPECT_EQ(1000u, q.fillPerMille());
    auto counters = q.statistics();
    // A refused push counts as a push and as a drop: 10001 attempts, 1 dropped, 10000 held.
    EXPECT_EQ(10001u, counters.pushes);
    EXPECT_EQ(1u, counters.drops);
    EXPECT_EQ(0u, counters.pops);
    EXPECT_EQ("0", *q.pop());
    EXPECT_EQ(1u, q.statistics().pops);
    EXPECT_TRUE(q.push(std::make_unique<std::string>("room again")));
    // clear() empties the queue and also sets the three counters back to 0.
    q.clear();
    EXPECT_EQ(0u, q.size());
    EXPECT_EQ(nullptr, q.pop());
    counters = q.statistics();
    EXPECT_EQ(0u, counters.pushes + counters.drops + counters.pops);
}

TEST(TMessageQueue, CapacityZeroHasNoBound)
{
    TMessageQueue<int> q(0);
    for (int i = 0; i < 20000; ++i) ASSERT_TRUE(q.push(std::make_unique<int>(i)));
    // Without a bound there is no share to work out, so the fill level reads 0 however many
    // entries wait.
    EXPECT_EQ(0u, q.fillPerMille());
    for (int i = 0; i < 20000; ++i) ASSERT_EQ(i, *q.pop());
    EXPECT_EQ(nullptr, q.pop());
}

TEST(TMessageQueue, PushedFromManyThreads)
{
    TMessageQueue<int> q(1000);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&q] {
            for (int i = 0; i < 500; ++i) q.push(std::make_unique<int>(i));
        });
    for (std::thread& t : threads) t.join();
    // Four threads push 500 each, 2000 in all. Nothing is popped, so exactly 1000 fit and 1000 are
    // dropped, whatever the order of the threads.
    const auto counters = q.statistics();
    EXPECT_EQ(2000u, counters.pushes);
    EXPECT_EQ(1000u, counters.drops);
    EXPECT_EQ(1000u, q.size());
}

TEST(Status, ASetOfNames)
{
    Status a;
    a.add("out");
    a.add("normal");
    // Adding a name twice keeps one, so the set has two names after three calls.
    a.add("out");
    EXPECT_EQ(2u, a.names().size());
    EXPECT_TRUE(a.contains("normal"));
    Status b = a;
    EXPECT_FALSE(a != b);
    b.remove("out");
    EXPECT_TRUE(a != b);
    // b now holds "normal" and "timeout" against "normal" and "out" in a. A comparison by size
    // alone would call them equal.
    b.add("timeout");
    EXPECT_TRUE(a != b); // same size, other names
    b = a;
    EXPECT_TRUE(a == b);
    b.clear();
    EXPECT_TRUE(b.empty());
    b.remove("absent");
    EXPECT_TRUE(b.empty());
}

// The arguments of one onProgressReport call, in their order; RecordingProgress builds it by
// position, so the fields must keep that order.
struct Report {
    float percent;
    float rate;
    uint64_t total;
    int64_t remaining;
    uint32_t current;
    bool done;
};

// Records the callbacks and starts no real timer, so the tests call tick() themselves and decide
// when time passes.
class RecordingProgress : public kest::util::ProgressCalculator {
public:
    std::vector<Report> reports;
    std::vector<std::pair<uint32_t, uint32_t>> timers;

protected:
    void onProgressTimer(uint32_t period, uint32_t argument) override { timers.emplace_back(period, argument); }
    void onProgressReport(float percent, float rate, uint64_t total, int64_t remaining, uint32_t current,
                          bool done) override
    {
        reports.push_back(Report{percent, rate, total, remaining, current, done});
    }
};

TEST(ProgressCalculator, ReportsUntilPastTheLastValue)
{
    lonstack_test::ManualClockScope clock;
    RecordingProgress p;
    // The range 10 to 19 has 10 values; at 1000 per second they take 10 ms, which is the total.
    // The period 250 and the argument 7 come back with every timer call.
    ASSERT_TRUE(p.start(1000.0f, 10, 19, 250, 7));
    ASSERT_EQ(1u, p.reports.size());
    EXPECT_FLOAT_EQ(0.0f, p.reports[0].percent);
    EXPECT_EQ(10u, p.reports[0].total);
    EXPECT_EQ(10, p.reports[0].remaining);
    EXPECT_FALSE(p.reports[0].done);
    // Reaching 19 means 9 of 10 values are behind: 90 percent. 20 gives 100 percent but is not yet
    // the end; only 21 ends the run.
    p.update(19);
    EXPECT_FLOAT_EQ(90.0f, p.reports.back().percent);
    p.update(20);
    EXPECT_FLOAT_EQ(100.0f, p.reports.back().percent);
    EXPECT_FALSE(p.reports.back().done);
    EXPECT_EQ(3u, p.timers.size()); // armed again after every report so far
    p.update(21);
    EXPECT_FLOAT_EQ(100.0f, p.reports.back().percent);
    EXPECT_TRUE(p.reports.back().done);
    EXPECT_EQ(0, p.reports.back().remaining);
    // The final report does not arm the timer again, so the count stays at three: one from start
    // and one each from 19 and 20.
    EXPECT_EQ(3u, p.timers.size());
    for (const auto& t : p.timers) EXPECT_EQ(std::make_pair(250u, 7u), t);
}

TEST(ProgressCalculator, RefusesAnEmptyRateOrARangeBackwards)
{
    RecordingProgress p;
    // Rates of zero or less and a last value below the first are refused before any report or
    // timer call.
    EXPECT_FALSE(p.start(0.0f, 1, 2, 100, 0));
    EXPECT_FALSE(p.start(-5.0f, 1, 2, 100, 0));
    EXPECT_FALSE(p.start(10.0f, 3, 2, 100, 0));
    EXPECT_TRUE(p.reports.empty());
    EXPECT_TRUE(p.timers.empty());
}

TEST(ProgressCalculator, RateFollowsTheValuesReached)
{
    lonstack_test::ManualClockScope clock;
    RecordingProgress p;
    ASSERT_TRUE(p.start(1000.0f, 0, 99, 100, 0));
    clock.clock().advance(40);
    // 10 values in 40 ms are 4 ms each, or 250 per second. All 100 values then take 400 ms, of
    // which 360 remain.
    p.update(10); // 10 values in 40 ms
    EXPECT_FLOAT_EQ(250.0f, p.reports.back().rate);
    EXPECT_EQ(400u, p.reports.back().total);
    EXPECT_EQ(360, p.reports.back().remaining);
    const size_t before = p.reports.size();
    // A value not above the one reached is ignored: it changes nothing and sends no report.
    p.update(10); // nothing new
    p.update(5);
    EXPECT_EQ(before, p.reports.size());
}

TEST(ProgressCalculator, TickEstimatesButNeverPassesTheLast)
{
    lonstack_test::ManualClockScope clock;
    RecordingProgress p;
    ASSERT_TRUE(p.start(100.0f, 0, 9, 100, 0)); // 0.1 value per ms
    clock.clock().advance(30);
    // 30 ms at 0.1 value per ms give an estimate of 3.
    p.tick();
    EXPECT_EQ(3u, p.current());
    const size_t before = p.reports.size();
    p.tick(); // no new estimate
    EXPECT_EQ(before, p.reports.size());
    // By the rate alone this would be about 100000 values, but the estimate is held at the last
    // value, 9. It also does not end the run, as no update confirmed it.
    clock.clock().advance(1000000);
    p.tick();
    EXPECT_EQ(9u, p.current());
    EXPECT_FALSE(p.reports.back().done);
}

TEST(ProgressCalculator, StopStopsTheTimerAndEnds)
{
    lonstack_test::ManualClockScope clock;
    RecordingProgress p;
    ASSERT_TRUE(p.start(1000.0f, 1, 4, 100, 3));
    p.stop();
    // A period of 0 with argument 0 is the call that stops the timer.
    EXPECT_EQ(std::make_pair(0u, 0u), p.timers.back());
    EXPECT_FLOAT_EQ(100.0f, p.reports.back().percent);
    EXPECT_TRUE(p.reports.back().done);
    // Stopping reports 100 percent and done, though the current value stays where it was, at the
    // first one.
    EXPECT_EQ(1u, p.reports.back().current);
}

TEST(ProgressCalculator, ARateTooSmallToHoldEstimatesNothing)
{
    lonstack_test::ManualClockScope clock;
    RecordingProgress p;
    // The rate per millisecond underflows to 0 in a float. The total is then 0 and not the result
    // of a division by zero.
    ASSERT_TRUE(p.start(1e-45f, 0, 9, 100, 0)); // a thousandth of it is 0
    EXPECT_EQ(0u, p.reports.back().total);
    // Here the rate per millisecond, about 1e-33, still fits a float. The 4e9 values would need
    // some 4e42 ms, more than uint64_t holds, so the test asks only for a total above 0.
    ASSERT_TRUE(p.start(1e-30f, 0, 4000000000u, 100, 0));
    EXPECT_GT(p.reports.back().total, 0u);
}

TEST(FormatIpAddress, PortOnlyWhenGiven)
{
    struct Case {
        uint32_t address;
        uint16_t port;
        const char* text;
    };
    // The address is in host order, highest byte first: C0 A8 01 0A reads 192.168.1.10. Port 0
    // means none, and the colon goes with it.
    for (const Case& c : {Case{0xC0A8010A, 1629, "192.168.1.10:1629"}, Case{0xC0A8010A, 0, "192.168.1.10"},
                          Case{0, 0, "0.0.0.0"}, Case{0xFFFFFFFF, 65535, "255.255.255.255:65535"}}) {
        // Starts with other text to show that the result replaces it and is not appended.
        CString out("old");
        FormatIpAddress(c.address, c.port, out);
        EXPECT_STREQ(c.text, out);
    }
}

TEST(MakeSockAddrIn, NetworkOrder)
{
    sockaddr_in in;
    // Filled with a non-zero pattern first, so the zeros expected in sin_zero can come only from
    // the call. The return value is the port in network order, the same as in sin_port.
    std::memset(&in, 0xEE, sizeof in);
    EXPECT_EQ(htons(1629), MakeSockAddrIn(0x7F000001, 1629, in));
    EXPECT_EQ(AF_INET, in.sin_family);
    EXPECT_EQ(htonl(0x7F000001), in.sin_addr.s_addr);
    EXPECT_EQ(htons(1629), in.sin_port);
    for (unsigned char z : in.sin_zero) EXPECT_EQ(0, z);
}

TEST(StorePacketCopy, KeepsACopyOfExactlyTheBytes)
{
    uint32_t length = 0;
    uint32_t sizeValue = 99;
    std::vector<uint8_t> buffer;
    const uint8_t first[] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(1, StorePacketCopy(6, length, buffer, first, 3, &sizeValue));
    EXPECT_EQ(6u, length);
    EXPECT_EQ(12u, sizeValue);
    EXPECT_EQ(std::vector<uint8_t>(first, first + 6), buffer);
    const uint8_t second[] = {9, 8};
    // The second packet is shorter than the first. The buffer must shrink to 2 bytes and keep none
    // of the old ones.
    EXPECT_EQ(1, StorePacketCopy(2, length, buffer, second, 0, nullptr));
    EXPECT_EQ(2u, length);
    EXPECT_EQ(12u, sizeValue); // not given: unchanged
    EXPECT_EQ(std::vector<uint8_t>(second, second + 2), buffer);
}

TEST(IdsToFormat, EventTextsByIdAndNothingForOthers)
{
    struct Case {
        unsigned id;
        const char* text;
    };
    // The texts are printf formats, so a caller's arguments must match their placeholders in
    // number and type. 328 and 412 share one text.
    for (const Case& c : {Case{252, "Unknown packet type received from %s"},
                          Case{328, "Failed to parse GW Configuration packet from %s"},
                          Case{412, "Failed to parse GW Configuration packet from %s"},
                          Case{356, "\r\n    actual    0x"},
                          Case{390, "Received TimeSynchResponse packet from %s\r\n  Time offset: %d ms (Timestamp "
                                    "difference: %d ms, Round-trip time: %d ms)"},
                          Case{414, "Updating %s Config Server IP/Port to %s"}}) {
        DebugLines debug;
        EXPECT_STREQ(c.text, IdsToFormat(c.id)) << c.id;
        EXPECT_EQ(0u, debug.count(0, "Unknown Message"));
    }
    // 251 and 415 lie just outside the IDs above, 263, 300 and 331 between them. An unknown ID
    // gives an empty format, never null, and one line on the debug log.
    for (unsigned id : {0u, 251u, 263u, 300u, 331u, 415u}) {
        DebugLines debug;
        EXPECT_STREQ("", IdsToFormat(id)) << id;
        EXPECT_EQ(1u, debug.count(0, "Unknown Message: " + std::to_string(id))) << id;
    }
}

TEST(CSReport, ErrorsAlwaysOthersAtDebugAndAllOnTheDebugLog)
{
    struct Case {
        kest::base::Logger::Level level;
        bool debugAndInfoLogged;
    };
    // Info reports reach the log only from DEBUG on, not at INFO. Errors show at each of the four
    // levels.
    for (const Case& c : {Case{kest::base::Logger::ERROR, false}, Case{kest::base::Logger::INFO, false},
                          Case{kest::base::Logger::DEBUG, true}, Case{kest::base::Logger::TRACE, true}}) {
        DebugLines debug;
        LogCapture log(c.level);
        CSReportDebug("debug %d", 1);
        CSReportInfo("info %s", "two");
        CSReportError("error %d", 3);
        const std::string text = log.text();
        EXPECT_EQ(c.debugAndInfoLogged, text.find("debug 1\n") != std::string::npos) << c.level;
        EXPECT_EQ(c.debugAndInfoLogged, text.find("info two\n") != std::string::npos) << c.level;
        EXPECT_NE(std::string::npos, text.find("error 3\n")) << c.level;
        const std::vector<std::string> lines = debug.of(0);
        // The debug log gets all three lines at each level, so it does not follow the logger's
        // setting.
        ASSERT_EQ(3u, lines.size());
        // The debug line names where it was written.
        EXPECT_EQ(0u, lines[0].find("[CSReport.cpp "));
        EXPECT_NE(std::string::npos, lines[0].find("]debug 1"));
        EXPECT_NE(std::string::npos, lines[2].find("]error 3"));
    }
}

TEST(CSReport, CutAt2079Characters)
{
    DebugLines debug;
    LogCapture log(kest::base::Logger::DEBUG);
    const std::string long_(5000, 'y');
    CSReportError("%s", long_.c_str());
    const std::string text = log.text();
    // This alone would also match the end of a longer run of y. Together with the next check it
    // fixes the cut at exactly 2079.
    EXPECT_NE(std::string::npos, text.find(std::string(2079, 'y') + "\n"));
    EXPECT_EQ(std::string::npos, text.find(std::string(2080, 'y')));
}

TEST(Clock, MillisecondsAndMicrosecondsFollowTheStackClock)
{
    // The clock starts at 7000 ms, and both functions read it: the same moment is 7000000 in
    // microseconds.
    lonstack_test::ManualClockScope clock(7000);
    EXPECT_EQ(7000u, GetMilliseconds());
    EXPECT_EQ(7000000u, GetMicroseconds());
    clock.clock().advance(3);
    EXPECT_EQ(7003u, GetMilliseconds());
}

} // namespace
