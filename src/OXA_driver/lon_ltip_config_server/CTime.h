/*
 * A small value type around a signed 64-bit count of seconds, compared with > and == only; built
 * without an argument it holds 0.
 */
#pragma once

#include <cstdint>

// Seconds since 1970.
class CTime {
public:
    CTime() = default;
    explicit CTime(int64_t seconds) : m_i64Time(seconds) {}
    virtual ~CTime() = default;
    CTime(const CTime&) = default;
    CTime& operator=(const CTime&) = default;

    // Now, from the stack's clock.
    static CTime GetCurrentTime();
    int64_t GetTime() const { return m_i64Time; }
    bool operator>(const CTime& other) const { return m_i64Time > other.m_i64Time; }
    bool operator==(const CTime& other) const { return m_i64Time == other.m_i64Time; }

private:
    int64_t m_i64Time = 0;
};
