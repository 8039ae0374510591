/*
 * Reads the system clocks and converts between timespec, tm and ISO text. Clock readings pass
 * through kest::clock_gettime, which coarsens them; date text with a time of day is built by
 * formatSeconds from a count of seconds, using the day arithmetic of civilFromDays. getTimeDiff_ms
 * and isExpired compare with the monotonic clock, so the times given to them must come from now,
 * not from nowRealTime. Only toIsoLocalTimeString depends on the time zone of the process.
 */
#include "kest/util/DateTimeUtils.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace kest {

int clock_gettime(int clockId, timespec* ts)
{
    if (ts == nullptr) {
        std::printf("[clock_gettime]Missing timespec\n");
        return -1;
    }
    // The reading goes into a local first, so a failing system call leaves the caller's ts as it
    // was.
    timespec os{};
    if (clockId == KEST_CLOCK_REALTIME) {
        if (::clock_gettime(CLOCK_REALTIME, &os) != 0) return -1;
        ts->tv_sec = os.tv_sec;
        // Integer division cuts to the 100 ns step: 123456789 becomes 123456700.
        ts->tv_nsec = os.tv_nsec / 100 * 100;
        return 0;
    }
    if (clockId == KEST_CLOCK_MONOTONIC) {
        if (::clock_gettime(CLOCK_MONOTONIC, &os) != 0) return -1;
        // Goes through whole milliseconds to drop the finer part: 5 s and 678901234 ns make 5678
        // ticks, which become 5 s and 678000000 ns.
        const int64_t ticks = static_cast<int64_t>(os.tv_sec) * 1000 + os.tv_nsec / 1000000;
        ts->tv_sec = static_cast<time_t>(ticks / 1000);
        ts->tv_nsec = static_cast<long>((ticks % 1000) * 1000000);
        return 0;
    }
    std::printf("[clock_gettime]Unsupported clockid_t: %d\n", clockId);
    return -1;
}

unsigned sleep(unsigned seconds)
{
    // Widened before the multiplication, since a 32-bit product would wrap from 4294968 seconds
    // on.
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(seconds) * 1000));
    return 0;
}

int usleep(int microseconds)
{
    // The rest is cut, not rounded: 2999 sleeps for 2 ms. Zero and negative values end in the
    // yield as well.
    const int milliseconds = microseconds / 1000;
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    else
        std::this_thread::yield();
    return 0;
}

uint16_t byteOrderProbe(uint16_t value) { return value; }

namespace util {

namespace {

bool isLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool isValidDate(int64_t year, int64_t month, int64_t day)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be checked before the table is read, as month - 1 is the index.
    if (year < 1400 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    const int last = days[month - 1] + (month == 2 && isLeapYear(year) ? 1 : 0);
    return day <= last;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d)
{
    // Years are counted from March, so that the leap day is the last day of a year; January and
    // February belong to the year before.
    y -= m <= 2;
    // An era is 400 years or 146097 days. Subtracting 399 makes the division round down for
    // negative years, so year -1 falls in era -1 and yoe stays within 0..399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Day within the year that starts in March: five months from March on have 153 days, and the
    // rounding places the 30- and 31-day months. 1 May gives (153 * 2 + 2) / 5 = 61, the days of
    // March and April.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01, which moves the zero point to
    // 1970.
    return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Leap days are taken out before dividing by 365, or the last day of a leap year would count
    // as the next year: doe 1460 gives 1459 / 365 = 3, where the plain division gives 4.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0. Day 306 gives (5 * 306 + 2) / 153 = 10, which is January, and
    // the next line makes it the 1st.
    const int64_t mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp + (mp < 10 ? 3 : -9);
    y = yoe + era * 400 + (m <= 2);
}

// "YYYY-MM-DDTHH:MM:SS" of seconds since 1970 in the proleptic Gregorian calendar.
std::string formatSeconds(int64_t seconds)
{
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // Division truncates toward zero, so times before 1970 leave a negative rest. -1 becomes day
    // -1 with 86399 seconds left: 1969-12-31T23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int64_t y, m, d;
    civilFromDays(days, y, m, d);
    // Every message that touches a command is stamped: the common years without printf.
    if (y >= 0 && y <= 9999) {
        char text[19];
        auto put = [&text](size_t at, int64_t value, size_t digits) {
            // Fills from the last digit backwards, which also supplies leading zeros: 7 in two
            // digits is "07".
            for (size_t i = digits; i-- > 0; value /= 10) text[at + i] = static_cast<char>('0' + value % 10);
        };
        put(0, y, 4);
        text[4] = '-';
        put(5, m, 2);
        text[7] = '-';
        put(8, d, 2);
        text[10] = 'T';
        put(11, rest / 3600, 2);
        text[13] = ':';
        put(14, rest / 60 % 60, 2);
        text[16] = ':';
        put(17, rest % 60, 2);
        return std::string(text, sizeof text);
    }
    // Other years need a sign or more than four digits and so do not fit the fixed positions
    // above.
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", static_cast<long long>(y),
                  static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    return text;
}

std::string millisText(const timespec& time)
{
    long ms = static_cast<long>(time.tv_nsec / 1000000) % 1000;
    if (ms < 0) {
        char text[24];
        std::snprintf(text, sizeof text, ".%03ld", ms);
        return text;
    }
    const char text[4] = {'.', static_cast<char>('0' + ms / 100), static_cast<char>('0' + ms / 10 % 10),
                          static_cast<char>('0' + ms % 10)};
    // The array has no terminating zero, so its length must be passed along.
    return std::string(text, sizeof text);
}

} // namespace

timespec& DateTimeUtils::now(timespec& ts)
{
    // A failed reading gives all zeros, so the caller does not go on with an old value.
    if (kest::clock_gettime(KEST_CLOCK_MONOTONIC, &ts) != 0) ts = timespec{};
    return ts;
}

timespec& DateTimeUtils::nowRealTime(timespec& ts)
{
    if (kest::clock_gettime(KEST_CLOCK_REALTIME, &ts) != 0) ts = timespec{};
    return ts;
}

int64_t DateTimeUtils::nowMs()
{
    timespec ts{};
    return toMs(now(ts));
}

int64_t DateTimeUtils::toMs(const timespec& time)
{
    return static_cast<int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

int64_t DateTimeUtils::toUs(const timespec& time)
{
    return static_cast<int64_t>(time.tv_sec) * 1000000 + time.tv_nsec / 1000;
}

int64_t DateTimeUtils::toNs(const timespec& time)
{
    // 64 bits hold about 292 years of nanoseconds either side of zero; toMs and toUs reach much
    // further.
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

int64_t DateTimeUtils::getTimeDiff_ms(const timespec& time, float offsetSeconds)
{
    timespec current{};
    now(current);
    const int64_t offset = secondsToMs(static_cast<double>(offsetSeconds));
    // Each nanosecond part is cut to milliseconds before subtracting. For time 10.5 s, now 12.25 s
    // and an offset of 3 s: -2000 - 250 + 500 + 3000 = 1250 ms left.
    return (static_cast<int64_t>(time.tv_sec) - current.tv_sec) * 1000 - current.tv_nsec / 1000000 +
           time.tv_nsec / 1000000 + offset;
}

int64_t DateTimeUtils::secondsToMs(double seconds)
{
    constexpr double limit = 9007199254740992.0;  // 2^53
    const double ms = std::trunc(seconds * 1000.0);
    // Must precede the range tests: comparisons with NaN are false, so it would reach the final
    // cast, which is undefined for it.
    if (std::isnan(ms)) return 0;
    if (ms >= limit) return static_cast<int64_t>(limit);
    if (ms <= -limit) return -static_cast<int64_t>(limit);
    return static_cast<int64_t>(ms);
}

bool DateTimeUtils::isExpired(const timespec& time, float offsetSeconds)
{
    // The exact moment counts as expired already, because a difference of 0 passes.
    return getTimeDiff_ms(time, offsetSeconds) <= 0;
}

std::string DateTimeUtils::toIsoTimeString(const timespec& time, bool withZone)
{
    std::string text = formatSeconds(static_cast<int64_t>(time.tv_sec)) + millisText(time);
    if (withZone) text += 'Z';
    return text;
}

std::string DateTimeUtils::toIsoLocalTimeString(const timespec& time)
{
    if (time.tv_sec < 0) throw std::out_of_range("time before 1970 has no local time");
    const time_t seconds = time.tv_sec;
    tm local{};
    // localtime_r fills the caller's tm, so threads do not share the static result of localtime.
    if (localtime_r(&seconds, &local) == nullptr) throw std::out_of_range("time has no local time");
    long offset = local.tm_gmtoff;
    const char sign = offset < 0 ? '-' : '+';
    // The sign is kept apart so that hours and minutes come out non-negative: -12600 seconds gives
    // "-03:30".
    if (offset < 0) offset = -offset;
    const long hours = offset / 3600;
    const long minutes = (offset - hours * 3600) / 60;
    char zone[48];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, hours, minutes);
    // Shifting the seconds by the offset lets the UTC formatter print local wall time.
    return formatSeconds(static_cast<int64_t>(seconds) + local.tm_gmtoff) + millisText(time) + zone;
}

std::string DateTimeUtils::toIsoTimeString(const tm& time, bool withOffset)
{
    const int64_t year = static_cast<int64_t>(time.tm_year) + 1900;
    const int64_t month = static_cast<int64_t>(time.tm_mon) + 1;
    // Stands as the result for an invalid date; the time of day is then dropped too.
    std::string text = "0000-00-00T00:00:00";
    if (isValidDate(year, month, time.tm_mday)) {
        // The time of day is not range-checked: an hour of 25 runs into the next day.
        const int64_t seconds = daysFromCivil(year, month, time.tm_mday) * 86400 +
                                static_cast<int64_t>(time.tm_hour) * 3600 +
                                static_cast<int64_t>(time.tm_min) * 60 + time.tm_sec;
        text = formatSeconds(seconds);
    }
    if (withOffset) {
        char zone[16];
        std::snprintf(zone, sizeof zone, "%c%02d:%02d", '+', 0, 0);
        text += zone;
    }
    return text;
}

std::string DateTimeUtils::toIsoDateString(const tm& time)
{
    const int64_t year = static_cast<int64_t>(time.tm_year) + 1900;
    const int64_t month = static_cast<int64_t>(time.tm_mon) + 1;
    if (!isValidDate(year, month, time.tm_mday)) return "0000-00-00";
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(year), static_cast<int>(month),
                  time.tm_mday);
    return text;
}

timespec DateTimeUtils::fromIsoTimeString(std::string text)
{
    namespace pt = boost::posix_time;
    // Starting as not_a_date_time lets a parse that sets no value and one that throws meet in the
    // same is_special test.
    pt::ptime parsed(boost::date_time::not_a_date_time);
    std::istringstream input(text);
    // The locale owns the facet and deletes it with its last copy, so there is no delete here.
    input.imbue(std::locale(std::locale::classic(),
                            new pt::time_input_facet(pt::time_input_facet::iso_time_format_extended_specifier)));
    try {
        input >> parsed;
    } catch (const std::exception&) {
        parsed = pt::ptime(boost::date_time::not_a_date_time);
    }
    if (parsed.is_special()) throw std::out_of_range("not an ISO date-time: " + text);
    // Straight from the UTC fields: no trip through local time, so no DST shift.
    const int64_t days = (parsed.date() - boost::gregorian::date(1970, 1, 1)).days();
    const pt::time_duration ofDay = parsed.time_of_day();
    // The length of a tick depends on how Boost is configured, hence the division by
    // ticks_per_second: 123456 microsecond ticks give 123 ms.
    const int64_t fractionMs = static_cast<int64_t>(ofDay.fractional_seconds()) * 1000 /
                               static_cast<int64_t>(pt::time_duration::ticks_per_second());
    timespec result{};
    // Before 1970 days is negative while the time of day still counts forward: 1969-12-31
    // 23:59:59.5 gives -1 s and 500000000 ns.
    result.tv_sec = static_cast<time_t>(days * 86400 + static_cast<int64_t>(ofDay.hours()) * 3600 +
                                        static_cast<int64_t>(ofDay.minutes()) * 60 + ofDay.seconds());
    result.tv_nsec = static_cast<long>(fractionMs * 1000000);
    return result;
}

} // namespace util
} // namespace kest
