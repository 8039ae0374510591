#pragma once

#include "kest/base/KestApi.h"

#include <cstdint>
#include <ctime>
#include <string>

namespace kest {

// Clock ids of kest::clock_gettime.
enum : int {
    KEST_CLOCK_REALTIME = 0,  // wall clock since 1970 UTC, 100 ns resolution
    KEST_CLOCK_MONOTONIC = 1, // milliseconds since system start
};

// The library's time functions; they live in this namespace so that the C library's
// functions of the same names stay untouched for the rest of the process.
// Fills `ts` from clock 0 or 1 and returns 0; -1 (with a line on stdout) for a null
// `ts` or any other clock id, leaving `ts` unchanged.
KEST_API int clock_gettime(int clockId, timespec* ts);
// Suspends the calling thread for `seconds` seconds; returns 0.
KEST_API unsigned sleep(unsigned seconds);
// Suspends for microseconds / 1000 whole milliseconds (below 1000 it only yields); returns 0.
KEST_API int usleep(int microseconds);
// Returns its argument unchanged; packet code compares the result for 256 with 256.
KEST_API uint16_t byteOrderProbe(uint16_t value);

namespace util {

class KEST_API DateTimeUtils {
public:
    // Monotonic clock (all zero on failure); for durations, timeouts and timers.
    static timespec& now(timespec& ts);
    // Wall clock (all zero on failure); for time stamps.
    static timespec& nowRealTime(timespec& ts);
    // The monotonic clock in milliseconds.
    static int64_t nowMs();

    static int64_t toMs(const timespec& time);
    static int64_t toUs(const timespec& time);
    static int64_t toNs(const timespec& time);

    // Milliseconds from now (monotonic) until `time` + offsetSeconds; negative when past.
    static int64_t getTimeDiff_ms(const timespec& time, float offsetSeconds);
    // Seconds, as a setting gives them, in whole milliseconds (truncated): NaN gives 0 and
    // what lies beyond 2^53 ms either way is cut there, so no value converts out of range.
    static int64_t secondsToMs(double seconds);
    static bool isExpired(const timespec& time, float offsetSeconds);

    // UTC, e.g. 2024-05-06T05:08:09.012Z (without the "Z" when withZone is false).
    static std::string toIsoTimeString(const timespec& time, bool withZone);
    // Local time with offset, e.g. 2024-05-06T07:08:09.012+02:00. Throws std::out_of_range
    // for times before 1970.
    static std::string toIsoLocalTimeString(const timespec& time);
    // The fields as they stand (no zone conversion), no fraction; "0000-00-00T00:00:00"
    // when the date is invalid. withOffset appends "+00:00".
    static std::string toIsoTimeString(const tm& time, bool withOffset);
    // "YYYY-MM-DD", or "0000-00-00" when the date is invalid.
    static std::string toIsoDateString(const tm& time);
    // Parses "YYYY-MM-DD HH:MM:SS[.fff]" (any separator before the hour) as UTC;
    // milliseconds are kept. Throws std::out_of_range when the text holds no date-time.
    static timespec fromIsoTimeString(std::string text);
};

} // namespace util
} // namespace kest
