#pragma once

#include <cstdint>

namespace kest {
namespace util {

// Estimates how far a long job over a range of values has come and when it will end. The
// owner feeds reached values (update) and calls tick from its timer; each report is handed
// to the owner, and while the job runs the owner's timer is re-armed with the arguments
// given to start.
class ProgressCalculator {
public:
    ProgressCalculator() = default;
    virtual ~ProgressCalculator() = default;
    ProgressCalculator(const ProgressCalculator&) = delete;
    ProgressCalculator& operator=(const ProgressCalculator&) = delete;

    // False, and no report, for a rate that is not positive or a first value above the last.
    bool start(float ratePerSecond, uint32_t first, uint32_t last, uint32_t timerPeriod, uint32_t timerArgument);
    void update(uint32_t value);
    void tick();
    void stop();

    uint32_t current() const { return m_u32Current; }
    float rate() const { return m_fRate; }

protected:
    // Arms (period not 0) or stops (0, 0) the owner's timer.
    virtual void onProgressTimer(uint32_t period, uint32_t argument) = 0;
    virtual void onProgressReport(float percent, float ratePerSecond, uint64_t totalMs, int64_t remainingMs,
                                  uint32_t current, bool done) = 0;

private:
    void report();
    uint64_t totalMs() const;

    float m_fRate = 0.0f; // values per millisecond
    uint64_t m_u64StartMs = 0;
    uint32_t m_u32First = 0;
    uint32_t m_u32Current = 0;
    uint32_t m_u32Last = 0;
    uint32_t m_u32Count = 0;
    uint32_t m_u32TimerPeriod = 0;
    uint32_t m_u32TimerArgument = 0;
};

} // namespace util
} // namespace kest
