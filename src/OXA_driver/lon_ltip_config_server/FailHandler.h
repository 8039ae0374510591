#pragma once

#include <cstdint>

// Counts a member's failures and tells when they came in a burst: ten or more within one
// window of a second.
class FailHandler {
public:
    explicit FailHandler(uint32_t threshold = 10, uint32_t windowMs = 1000)
        : m_nThreshold(threshold), m_nWindowMs(windowMs)
    {
    }
    virtual ~FailHandler() = default;

    // True only at the first failure after a window that held the threshold; that failure
    // opens the next window.
    bool fail();

    uint32_t m_nFailures = 0;
    uint32_t m_nThreshold;
    uint32_t m_nWindowMs;
    uint64_t m_u64WindowStart = 0;
    bool m_bWindowOpen = false;
};
