/*
 * Turns a starting rate, a range of values and the clock into progress reports. After start, tick
 * advances the position by elapsed time while update takes a value really reached and measures the
 * rate anew. Both pass through report, which calls the owner's hooks. Nothing here locks, so the
 * owner must keep calls on one object from overlapping.
 */
#include "OXA_driver/lon_ltip_config_server/ProgressCalculator.h"

#include "OXA_driver/lon_ltip_config_server/CsUtils.h"

namespace kest {
namespace util {

bool ProgressCalculator::start(float ratePerSecond, uint32_t first, uint32_t last, uint32_t timerPeriod,
                               uint32_t timerArgument)
{
    // Written as a negated comparison so that a NaN rate is refused too.
    if (!(ratePerSecond > 0.0f) || first > last) return false;
    m_u32First = first;
    m_u32Current = first;
    m_u32Last = last;
    // Both ends count: 10 to 19 gives 10 values.
    m_u32Count = last - first + 1;
    m_fRate = ratePerSecond / 1000.0f;
    m_u64StartMs = GetMilliseconds();
    m_u32TimerPeriod = timerPeriod;
    m_u32TimerArgument = timerArgument;
    report();
    return true;
}

void ProgressCalculator::update(uint32_t value)
{
    // A value behind the estimate that tick has already reported is dropped, so progress does not
    // run backwards.
    if (value <= m_u32Current) return;
    m_u32Current = value;
    const uint64_t now = GetMilliseconds();
    // With no time gone the old rate stays, which avoids dividing by zero. 50 values in 200 ms
    // give 0.25 per ms.
    if (now > m_u64StartMs)
        m_fRate = static_cast<float>(m_u32Current - m_u32First) / static_cast<float>(now - m_u64StartMs);
    report();
}

void ProgressCalculator::tick()
{
    const double advanced = static_cast<double>(m_fRate) * static_cast<double>(GetMilliseconds() - m_u64StartMs);
    const uint32_t room = m_u32Last - m_u32First;
    // Never past the last value, whatever the rate and the time gone.
    const uint32_t estimate = m_u32First + (advanced >= room ? room : static_cast<uint32_t>(advanced));
    if (estimate <= m_u32Current) return;
    m_u32Current = estimate;
    report();
}

void ProgressCalculator::stop()
{
    onProgressTimer(0, 0);
    onProgressReport(100.0f, m_fRate * 1000.0f, totalMs(), 0, m_u32Current, true);
}

uint64_t ProgressCalculator::totalMs() const
{
    if (!(m_fRate > 0.0f)) return 0;
    const double total = static_cast<double>(m_u32Count) / static_cast<double>(m_fRate);
    // A rate too small for the range would make an estimate past any clock.
    return total < 1e18 ? static_cast<uint64_t>(total) : static_cast<uint64_t>(1e18);
}

void ProgressCalculator::report()
{
    // For 10 to 19, value 19 gives 90 percent; only stop or an update beyond the range reports
    // done.
    const float percent =
        m_u32Count == 0 ? 100.0f
                        : static_cast<float>(m_u32Current - m_u32First) * 100.0f / static_cast<float>(m_u32Count);
    const uint64_t total = totalMs();
    if (percent <= 100.0f) {
        // Signed, because the remaining time turns negative once the job overruns its estimate.
        const int64_t remaining = static_cast<int64_t>(m_u64StartMs + total) - static_cast<int64_t>(GetMilliseconds());
        onProgressReport(percent, m_fRate * 1000.0f, total, remaining, m_u32Current, false);
        onProgressTimer(m_u32TimerPeriod, m_u32TimerArgument);
    } else {
        onProgressReport(100.0f, m_fRate * 1000.0f, total, 0, m_u32Current, true);
    }
}

} // namespace util
} // namespace kest
