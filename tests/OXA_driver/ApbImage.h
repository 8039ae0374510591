#pragma once

// Application image files for the download tests: a 12-byte header, then records of a
// 2-byte address, a length, flags, a spare byte and the data.

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace kest {
namespace testing {

struct ApbRecord {
    uint16_t address;
    uint8_t flags;
    std::vector<uint8_t> data;
};

inline std::string apbImage(uint8_t model, uint8_t version, const std::vector<ApbRecord>& records)
{
    std::string bytes(10, '\0');
    bytes += static_cast<char>(model);
    bytes += static_cast<char>(version);
    for (const ApbRecord& r : records) {
        bytes += static_cast<char>(r.address >> 8);
        bytes += static_cast<char>(r.address & 0xFF);
        bytes += static_cast<char>(r.data.size());
        bytes += static_cast<char>(r.flags);
        bytes += '\0';
        bytes.append(r.data.begin(), r.data.end());
    }
    return bytes;
}

inline std::vector<uint8_t> patternBytes(size_t count, uint8_t first)
{
    std::vector<uint8_t> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(first + i);
    return out;
}

inline std::string writeApb(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

} // namespace testing
} // namespace kest
