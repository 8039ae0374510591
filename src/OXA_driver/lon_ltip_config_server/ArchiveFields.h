#pragma once

#include "OXA_driver/lon_ltip_config_server/CArchive.h"
#include "OXA_driver/lon_ltip_config_server/CSPerfCfg.h"
#include "OXA_driver/lon_ltip_config_server/NtpIpAddrsEx.h"

#include <cstdint>
#include <vector>

// The archived forms that the channel and its members share.

// 4 reserved bytes (0), then the nine values.
void StorePerf(CArchive& ar, const CSPerfCfg& perf);
void LoadPerf(CArchive& ar, CSPerfCfg& perf);
// The 16-byte server block, then the two server names.
void StoreNtp(CArchive& ar, NtpIpAddrsEx& ntp);
void LoadNtp(CArchive& ar, NtpIpAddrsEx& ntp);
// The u32 length and, when it is not 0, that many bytes; a buffer of exactly that length.
void StorePacket(CArchive& ar, uint32_t length, const std::vector<uint8_t>& bytes);
void StorePacketBytes(CArchive& ar, uint32_t length, const std::vector<uint8_t>& bytes);
// The bytes of a packet whose length was read; false (the archive broken, nothing changed)
// when fewer bytes are left.
bool LoadPacketBytes(CArchive& ar, uint32_t length, uint32_t& lengthField, std::vector<uint8_t>& bytes);
