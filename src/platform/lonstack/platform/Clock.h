#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace lonstack {

// Every time the stack reads or waits for goes through one clock, so that
// tests can drive time by hand.
class Clock {
public:
    static constexpr uint64_t FOREVER = UINT64_MAX;

    virtual ~Clock() = default;
    // Monotonic milliseconds.
    virtual uint64_t monotonicMs() const = 0;
    // Monotonic microseconds, on the same time line as monotonicMs().
    virtual uint64_t monotonicUs() const { return monotonicMs() * 1000; }
    // Wall-clock (UTC) milliseconds since 1970.
    virtual uint64_t utcMs() const = 0;
    // With lock held: waits on cv until ready() holds or monotonicMs() reaches
    // deadlineMs (FOREVER: no deadline). Returns ready().
    virtual bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint64_t deadlineMs,
                           const std::function<bool()>& ready) = 0;
};

class RealClock : public Clock {
public:
    uint64_t monotonicMs() const override;
    uint64_t monotonicUs() const override;
    uint64_t utcMs() const override;
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint64_t deadlineMs,
                   const std::function<bool()>& ready) override;
};

// Time moves only when advanced. Waiters notice an advance within about a
// millisecond of real time.
class ManualClock : public Clock {
public:
    explicit ManualClock(uint64_t startMs = 0, uint64_t utcStartMs = 0) : _now(startMs), _utcBase(utcStartMs) {}

    uint64_t monotonicMs() const override { return _now.load(); }
    uint64_t utcMs() const override { return _utcBase.load() + _now.load(); }
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint64_t deadlineMs,
                   const std::function<bool()>& ready) override;

    void advance(uint64_t ms) { _now.fetch_add(ms); }
    // Sets what utcMs() gives now.
    void setUtcMs(uint64_t utcMs) { _utcBase.store(utcMs - _now.load()); }

private:
    std::atomic<uint64_t> _now;
    std::atomic<uint64_t> _utcBase;
};

} // namespace lonstack
