/*
 * Writes and reads the archive fields for performance settings, time servers and packets. Each
 * Load function must take the values in the order and widths its Store partner wrote, as the
 * stream carries no tags.
 */
#include "OXA_driver/lon_ltip_config_server/ArchiveFields.h"

#include <algorithm>

void StorePerf(CArchive& ar, const CSPerfCfg& perf)
{
    ar << static_cast<uint32_t>(0) << perf.m_bAggregation << perf.m_nAggregationMs << perf.m_bFlag2
       << perf.m_nBandwidthKbit << perf.m_bEscrowOff << perf.m_u32Reserved << perf.m_bFlag5 << perf.m_nTosBits
       << perf.m_nEscrowMs;
}

void LoadPerf(CArchive& ar, CSPerfCfg& perf)
{
    uint32_t reserved = 0;
    ar >> reserved >> perf.m_bAggregation >> perf.m_nAggregationMs >> perf.m_bFlag2 >> perf.m_nBandwidthKbit >>
        perf.m_bEscrowOff >> perf.m_u32Reserved >> perf.m_bFlag5 >> perf.m_nTosBits >> perf.m_nEscrowMs;
}

void StoreNtp(CArchive& ar, NtpIpAddrsEx& ntp)
{
    const NtpIpAddrsEx::ServerBlock block = ntp.GetBlock();
    ar << block.none << block.address1 << block.address2 << block.port1 << block.port2;
    ar << ntp.GetFirstServer() << ntp.GetSecondServer();
}

void LoadNtp(CArchive& ar, NtpIpAddrsEx& ntp)
{
    // Starting from the current block and names means that a value whose read comes up short goes
    // back unchanged.
    NtpIpAddrsEx::ServerBlock block = ntp.GetBlock();
    ar >> block.none >> block.address1 >> block.address2 >> block.port1 >> block.port2;
    CString first = ntp.GetFirstServer();
    CString second = ntp.GetSecondServer();
    ar >> first >> second;
    ntp.SetBlock(block);
    ntp.SetNames(first, second);
}

void StorePacketBytes(CArchive& ar, uint32_t length, const std::vector<uint8_t>& bytes)
{
    // The smaller of the two counts keeps the write inside the buffer: length 10 with 6 bytes held
    // writes 6. StorePacket computes the same minimum for its prefix, so prefix and bytes agree.
    const uint32_t n = std::min<uint32_t>(length, static_cast<uint32_t>(bytes.size()));
    if (n != 0) ar.Write(bytes.data(), n);
}

void StorePacket(CArchive& ar, uint32_t length, const std::vector<uint8_t>& bytes)
{
    ar << std::min<uint32_t>(length, static_cast<uint32_t>(bytes.size()));
    StorePacketBytes(ar, length, bytes);
}

bool LoadPacketBytes(CArchive& ar, uint32_t length, uint32_t& lengthField, std::vector<uint8_t>& bytes)
{
    if (ar.IsBroken()) return false;
    if (length == 0) {
        lengthField = 0;
        // Swapping with an empty temporary also drops the old buffer, whereas clear() would keep
        // its capacity.
        std::vector<uint8_t>().swap(bytes);
        return true;
    }
    // The length comes from outside: nothing is allocated for more than is there.
    if (length > ar.Remaining()) {
        ar.MarkBroken();
        return false;
    }
    // The bytes land in a separate buffer first, so the caller's vector and length change together
    // at the end.
    std::vector<uint8_t> copy(length);
    ar.Read(copy.data(), length);
    bytes.swap(copy);
    lengthField = length;
    return true;
}
