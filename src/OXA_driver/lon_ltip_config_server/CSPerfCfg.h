/*
 * Holds nine 32-bit settings with their defaults and compares two sets field by field, so they are
 * equal only when all nine match.
 */
#pragma once

#include <cstdint>

// The performance settings that the vendor configuration carries to a member.
class CSPerfCfg {
public:
    CSPerfCfg() = default;
    virtual ~CSPerfCfg() = default;
    CSPerfCfg(const CSPerfCfg&) = default;
    CSPerfCfg& operator=(const CSPerfCfg&) = default;

    bool operator==(const CSPerfCfg& other) const
    {
        // A field added below must be added here too, or two sets that differ only in it would
        // compare equal.
        return m_bAggregation == other.m_bAggregation && m_nAggregationMs == other.m_nAggregationMs &&
               m_bFlag2 == other.m_bFlag2 && m_nBandwidthKbit == other.m_nBandwidthKbit &&
               m_bEscrowOff == other.m_bEscrowOff && m_u32Reserved == other.m_u32Reserved &&
               m_bFlag5 == other.m_bFlag5 && m_nTosBits == other.m_nTosBits && m_nEscrowMs == other.m_nEscrowMs;
    }

    uint32_t m_bAggregation = 1;
    uint32_t m_nAggregationMs = 16;
    uint32_t m_bFlag2 = 0;
    uint32_t m_nBandwidthKbit = 1000;
    uint32_t m_bEscrowOff = 0;
    uint32_t m_u32Reserved = 0;
    uint32_t m_bFlag5 = 0;
    uint32_t m_nTosBits = 0;
    uint32_t m_nEscrowMs = 64;
};
