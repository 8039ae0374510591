#pragma once

// The device-interface reader over bytes in memory, for the libFuzzer entries.
#include "fileimport/CFileImporter.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace kest {
namespace fuzz {

// Reads through the importer's stream entry; an empty input reads as an empty file.
class MemoryImporter : public fileimport::CFileImporter {
public:
    int readBytes(const uint8_t* data, size_t size)
    {
        std::vector<uint8_t> copy(data, data + size);
        FILE* file = size ? fmemopen(copy.data(), size, "r") : std::fopen("/dev/null", "r");
        if (!file) return -1;
        int result = read_xif_stream(file);
        std::fclose(file);
        return result;
    }
};

} // namespace fuzz
} // namespace kest
