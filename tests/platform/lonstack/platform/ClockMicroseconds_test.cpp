// Microseconds run on the same time line as the clock's milliseconds, on the real and on the
// manual clock.

#include "platform/lonstack/platform/Clock.h"

#include <gtest/gtest.h>

namespace {

TEST(ClockMicroseconds, RealClockAgreesWithItsMilliseconds)
{
    lonstack::RealClock clock;
    const uint64_t before = clock.monotonicMs();
    const uint64_t us = clock.monotonicUs();
    const uint64_t after = clock.monotonicMs();
    EXPECT_LE(before, us / 1000);
    EXPECT_GE(after, us / 1000);
}

TEST(ClockMicroseconds, ManualClockMovesOnlyWhenAdvanced)
{
    lonstack::ManualClock clock(2500);
    EXPECT_EQ(2500000u, clock.monotonicUs());
    clock.advance(7);
    EXPECT_EQ(2507000u, clock.monotonicUs());
}

} // namespace
