/*
 * Checks the kest wrappers clock_gettime, usleep and sleep, and the DateTimeUtils functions that
 * work on timespec and tm values. Readings taken with now feed the expiry and difference checks,
 * so these depend on the monotonic clock and real elapsed time. The conversion and text tests run
 * fixed tables instead. Bad input has three outcomes: clock_gettime returns -1 and prints to
 * standard output, formatting yields a text of zeros, and parsing throws std::out_of_range.
 */
#include "kest/util/DateTimeUtils.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <string>

#include "kest/LogCapture.h"
#include "kest/StdoutCapture.h"

#include <gtest/gtest.h>

using kest::util::DateTimeUtils;
using kest::testing::LogCapture;
using kest::testing::StdoutCapture;

namespace {

// 2024-05-06T05:08:09.012Z
const timespec kInstant{1714972089, 12000000};

// tm counts years from 1900 and months from 0, so May 2024 is stored as 124 and 4. Nothing is
// normalised: month 13 becomes tm_mon 12 and reaches the formatter as it is, which the refusal
// cases need.
tm fields(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

} // namespace

TEST(TimeFunctions, ClockGettimeReadsBothClocks)
{
    timespec wall{};
    ASSERT_EQ(0, kest::clock_gettime(0, &wall));
    const int64_t sysNow = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_NEAR(static_cast<double>(sysNow), static_cast<double>(wall.tv_sec), 2.0);
    // The wall clock comes in steps of 100 ns, the monotonic one below in whole milliseconds.
    EXPECT_EQ(0, wall.tv_nsec % 100);

    timespec mono{};
    ASSERT_EQ(0, kest::clock_gettime(1, &mono));
    EXPECT_EQ(0, mono.tv_nsec % 1000000);
    EXPECT_GE(mono.tv_nsec, 0);
    EXPECT_LT(mono.tv_nsec, 1000000000);
}

TEST(TimeFunctions, ClockGettimeRefusals)
{
    struct Case {
        int clockId;
        bool withTs;
        const char* output;
    } cases[] = {
        {2, true, "[clock_gettime]Unsupported clockid_t: 2\n"},
        {-1, true, "[clock_gettime]Unsupported clockid_t: -1\n"},
        {1, false, "[clock_gettime]Missing timespec\n"},
        {0, false, "[clock_gettime]Missing timespec\n"},
    };
    for (const Case& c : cases) {
        // 7 and 8 are markers: a refused call must leave the caller's timespec as it was.
        timespec ts{7, 8};
        StdoutCapture out; // plain output, no log line
        const int result = kest::clock_gettime(c.clockId, c.withTs ? &ts : nullptr);
        EXPECT_EQ(c.output, out.text()) << c.clockId;
        EXPECT_EQ(-1, result);
        EXPECT_EQ(7, ts.tv_sec);
        EXPECT_EQ(8, ts.tv_nsec);
    }
}

TEST(TimeFunctions, SleepDurations)
{
    // Microseconds are cut to whole milliseconds: 999 may return at once, while 1999 must wait at
    // least 1 ms. For 999 the upper bound comes to 1 * 1000 + 100000 = 101000 us.
    struct Case {
        int micros;
        long minMs;
        long maxMs;
    } cases[] = {{999, 0, 1}, {1999, 1, 50}, {20000, 20, 200}, {0, 0, 1}};
    for (const Case& c : cases) {
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(0, kest::usleep(c.micros));
        const long took = static_cast<long>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin).count());
        EXPECT_GE(took, c.minMs * 1000) << c.micros;
        // Generous upper bound: a loaded machine delays wake-ups by many milliseconds.
        EXPECT_LT(took, c.maxMs * 1000 + 100000) << c.micros;
    }
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(0u, kest::sleep(1));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
    EXPECT_EQ(0u, kest::sleep(0));
    EXPECT_EQ(256, kest::byteOrderProbe(256));
}

TEST(DateTimeUtils, Conversions)
{
    // Smaller units are cut off: 1 s and 999999999 ns give 1999 ms, not 2000. The last row needs
    // 64-bit arithmetic, as 5000000000 s exceeds 32 bits even before scaling.
    struct Case {
        timespec t;
        int64_t ms, us, ns;
    } cases[] = {
        {{1, 999999999}, 1999, 1999999, 1999999999},
        {{0, 1500}, 0, 1, 1500},
        {{0, 0}, 0, 0, 0},
        {{5000000000LL, 1000000}, 5000000000001LL, 5000000000001000LL, 5000000000001000000LL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.ms, DateTimeUtils::toMs(c.t));
        EXPECT_EQ(c.us, DateTimeUtils::toUs(c.t));
        EXPECT_EQ(c.ns, DateTimeUtils::toNs(c.t));
    }
}

TEST(DateTimeUtils, NowAndExpiry)
{
    timespec a{}, b{};
    DateTimeUtils::now(a);
    // Cutting both readings to milliseconds cannot lose the margin: if b is at least 5 ms after a,
    // the whole-millisecond values also differ by at least 5.
    kest::usleep(5000);
    DateTimeUtils::now(b);
    EXPECT_GE(DateTimeUtils::toMs(b) - DateTimeUtils::toMs(a), 5);
    // nowMs reads the same monotonic clock
    const int64_t ms = DateTimeUtils::nowMs();
    EXPECT_GE(ms, DateTimeUtils::toMs(b));
    EXPECT_LT(ms - DateTimeUtils::toMs(b), 1000);

    timespec wall{};
    EXPECT_EQ(&wall, &DateTimeUtils::nowRealTime(wall));
    EXPECT_GT(wall.tv_sec, 1700000000);

    timespec t{};
    DateTimeUtils::now(t);
    // A limit of 0 is expired at once, even within the same millisecond. getTimeDiff_ms gives the
    // time left, at most 2500 ms here, and turns negative once the limit has passed.
    EXPECT_TRUE(DateTimeUtils::isExpired(t, 0));
    EXPECT_FALSE(DateTimeUtils::isExpired(t, 10.0f));
    const int64_t diff = DateTimeUtils::getTimeDiff_ms(t, 2.5f);
    EXPECT_LE(diff, 2500);
    EXPECT_GT(diff, 2400);
    EXPECT_LT(DateTimeUtils::getTimeDiff_ms(t, -1.0f), -999);
}

// Host-given seconds of any size convert without leaving the range of the result.
TEST(DateTimeUtils, SecondsOfAnySizeConvertInRange)
{
    // Results are held within 2^53 ms either way, the span in which a double represents every
    // whole number exactly. NaN gives 0, and fractions are cut toward zero: 1.9999 s gives 1999.
    constexpr int64_t limit = int64_t(1) << 53;
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double seconds;
        int64_t ms;
    } cases[] = {{0.0015, 1}, {1.9999, 1999}, {-2.5, -2500}, {0.0004, 0}, {1e19, limit}, {-1e19, -limit},
                 {inf, limit}, {-inf, -limit}, {std::nan(""), 0}, {1e300, limit}};
    for (const auto& c : cases) EXPECT_EQ(DateTimeUtils::secondsToMs(c.seconds), c.ms) << c.seconds;
    timespec t{};
    DateTimeUtils::now(t);
    EXPECT_FALSE(DateTimeUtils::isExpired(t, 1e30f));
    EXPECT_FALSE(DateTimeUtils::isExpired(t, std::numeric_limits<float>::infinity()));
    EXPECT_TRUE(DateTimeUtils::isExpired(t, -std::numeric_limits<float>::infinity()));
    EXPECT_GT(DateTimeUtils::getTimeDiff_ms(t, 1e30f), int64_t(1) << 52);
}

TEST(DateTimeUtils, IsoTextOfFields)
{
    // Hours carry over but dates do not: 25:00 on 31 December becomes 01:00 on 1 January 2025,
    // while 30 February gives zeros. The zero text keeps the offset when asked for one. Year 1400
    // is accepted, 1399 and 10000 are not.
    struct Case {
        tm t;
        bool offset;
        const char* text;
    } cases[] = {
        {fields(2024, 5, 6, 5, 8, 9), false, "2024-05-06T05:08:09"},
        {fields(2024, 5, 6, 5, 8, 9), true, "2024-05-06T05:08:09+00:00"},
        {fields(2024, 12, 31, 25, 0, 0), false, "2025-01-01T01:00:00"},
        {fields(2024, 2, 29), false, "2024-02-29T00:00:00"},
        {fields(2024, 2, 30), false, "0000-00-00T00:00:00"},
        {fields(2023, 2, 29), true, "0000-00-00T00:00:00+00:00"},
        {fields(1399, 1, 1), false, "0000-00-00T00:00:00"},
        {fields(10000, 1, 1), false, "0000-00-00T00:00:00"},
        {fields(2024, 13, 1), false, "0000-00-00T00:00:00"},
        {fields(2024, 4, 31), false, "0000-00-00T00:00:00"},
        {fields(1400, 1, 1), false, "1400-01-01T00:00:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, DateTimeUtils::toIsoTimeString(c.t, c.offset)) << c.text;
}

TEST(DateTimeUtils, IsoDateText)
{
    // 1900 is no leap year, being a century not divisible by 400; 2000 is one.
    struct Case {
        tm t;
        const char* text;
    } cases[] = {
        {fields(2024, 5, 6), "2024-05-06"},
        {fields(2024, 2, 30), "0000-00-00"},
        {fields(1900, 2, 29), "0000-00-00"},
        {fields(2000, 2, 29), "2000-02-29"},
        {fields(2024, 0, 1), "0000-00-00"},
        {fields(2024, 1, 0), "0000-00-00"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, DateTimeUtils::toIsoDateString(c.t)) << c.text;
}

TEST(DateTimeUtils, ParseRefusesNonDates)
{
    // The third text has the right shape, so the ranges of month and day must count as well.
    for (const char* text : {"", "not a date", "2024-13-45T00:00:00", "12:00:00"})
        EXPECT_THROW(DateTimeUtils::fromIsoTimeString(text), std::out_of_range) << text;
}
