// Texts and parsing of times in other time zones: TZ is shared by the whole process.
#include "kest/util/DateTimeUtils.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "kest/ProcessGuards.h"

using kest::testing::ZoneGuard;
using kest::util::DateTimeUtils;

namespace {

// 2024-05-06T05:08:09.012Z
const timespec kInstant{1714972089, 12000000};

} // namespace

// The text is UTC whatever TZ says, and the flag decides only whether a Z follows. Fractions are
// cut to milliseconds, not rounded: 999999999 ns prints as .999 and the second stays 09.
TEST(DateTimeUtils, IsoUtcText)
{
    struct Case {
        timespec t;
        bool zone;
        const char* text;
    } cases[] = {
        {{0, 5000000}, true, "1970-01-01T00:00:00.005Z"},
        {{0, 5000000}, false, "1970-01-01T00:00:00.005"},
        {kInstant, true, "2024-05-06T05:08:09.012Z"},
        {{1714972089, 999999999}, true, "2024-05-06T05:08:09.999Z"},
        {{951782400, 120000000}, true, "2000-02-29T00:00:00.120Z"},
    };
    // POSIX zone texts count westward, so XXX-5:30 is 5 h 30 min ahead of UTC. Text made from
    // local time would show 10:38:09 for kInstant and fail.
    ZoneGuard zone("XXX-5:30");
    for (const Case& c : cases) EXPECT_EQ(c.text, DateTimeUtils::toIsoTimeString(c.t, c.zone));
}

TEST(DateTimeUtils, IsoLocalText)
{
    // With XXX+9:45, 05:08:09 minus 9 h 45 min is 19:23:09 on the day before, so the date moves
    // too. The CET rule gives +02:00 because May lies in its summer time.
    struct Case {
        const char* zone;
        const char* text;
    } cases[] = {
        {"UTC", "2024-05-06T05:08:09.012+00:00"},
        {"XXX-5:30", "2024-05-06T10:38:09.012+05:30"},
        {"XXX+1", "2024-05-06T04:08:09.012-01:00"},
        {"XXX-2", "2024-05-06T07:08:09.012+02:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2024-05-06T07:08:09.012+02:00"},
        {"XXX+9:45", "2024-05-05T19:23:09.012-09:45"},
    };
    for (const Case& c : cases) {
        ZoneGuard zone(c.zone);
        EXPECT_EQ(c.text, DateTimeUtils::toIsoLocalTimeString(kInstant)) << c.zone;
    }
    EXPECT_THROW(DateTimeUtils::toIsoLocalTimeString(timespec{-1, 0}), std::out_of_range);
}

TEST(DateTimeUtils, ParseIsoAsUtcInAnyZone)
{
    // A time of -1 s with 250000000 ns is a quarter second after 23:59:59: the fraction counts
    // forward even before 1970.
    struct Case {
        const char* text;
        int64_t sec;
        long nsec;
    } cases[] = {
        {"2024-05-06T05:08:09.012Z", 1714972089, 12000000},
        {"2024-05-06 05:08:09", 1714972089, 0},
        {"2024-05-06T05:08:09.0129", 1714972089, 12000000},
        {"2024-05-06T05:08:09.5", 1714972089, 500000000},
        // Inside the hour that a central European zone skips in spring.
        {"2024-03-31T02:30:00", 1711852200, 0},
        {"2024-10-27T02:30:00", 1711852200 + 210 * 86400, 0},
        {"1969-12-31T23:59:59.250", -1, 250000000},
    };
    // Parsing by way of local time would shift these values: 02:30 on 2024-10-27 occurs twice in
    // the CET zone, yet must give the same second in all four.
    const char* zones[] = {"UTC", "XXX-5:30", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0"};
    for (const char* zoneName : zones) {
        ZoneGuard zone(zoneName);
        for (const Case& c : cases) {
            const timespec t = DateTimeUtils::fromIsoTimeString(c.text);
            EXPECT_EQ(c.sec, t.tv_sec) << c.text << " in " << zoneName;
            EXPECT_EQ(c.nsec, t.tv_nsec) << c.text << " in " << zoneName;
        }
        const timespec back = DateTimeUtils::fromIsoTimeString(DateTimeUtils::toIsoTimeString(kInstant, true));
        EXPECT_EQ(kInstant.tv_sec, back.tv_sec) << zoneName;
        EXPECT_EQ(kInstant.tv_nsec, back.tv_nsec) << zoneName;
    }
}
