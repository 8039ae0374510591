// libFuzzer entry for a node's image file (and its record container); not
// part of the default build.
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc tests/fuzz/LtNodeImageFuzz.cpp
//       src/platform/lonstack/engine/NodeTables.cpp src/platform/lonstack/engine/LtPersistFile.cpp
//       src/platform/lonstack/values/*.cpp -o ltimage_fuzz
//   ./ltimage_fuzz -max_len=2048 -max_total_time=60
#include "platform/lonstack/engine/LtPersistFile.h"
#include "platform/lonstack/engine/NodeTables.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<lonstack::LtPersistFile::Record> records;
    lonstack::LtPersistFile::parse(data, static_cast<int>(size), records);
    // The fuzzer rarely finds a matching CRC on its own; when the input has
    // the magic, give it one, so that the records behind it are read too.
    std::vector<uint8_t> image(data, data + size);
    if (image.size() >= 10) {
        const uint32_t crc = lonstack::LtPersistFile::crc32(image.data(), image.size() - 4);
        for (int i = 0; i < 4; ++i) image[image.size() - 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    }
    const uint8_t pid[8] = {0x90, 0, 1, 2, 3, 4, 5, 6};
    const lonstack::LtProgramId programId(pid);
    lonstack::NodeTables tables;
    tables.reset(2, 15, 4);
    if (!tables.fromImage(image.data(), static_cast<int>(image.size()), programId)) return 0;
    // What is accepted writes back to an image that reads the same.
    const std::vector<uint8_t> again = tables.toImage(programId);
    lonstack::NodeTables back;
    back.reset(2, 15, 4);
    if (!back.fromImage(again.data(), static_cast<int>(again.size()), programId) || back.toImage(programId) != again)
        __builtin_trap();
    return 0;
}
