#pragma once

#include "kest/base/Buffer.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

namespace kest {
namespace lon_driver {

// The file server of a host device: up to three files held in memory, mapped behind a
// file directory at the directory address. The bus interface reads and writes data
// points that lie in these files directly.
class FileXfer {
public:
    static constexpr int32_t FILE_COUNT = 3;
    static constexpr int32_t MAX_FILE_SIZE = 65535;
    static constexpr uint16_t DIRECTORY_ADDRESS = 32;
    static constexpr int32_t DIRECTORY_SIZE = 20;
    static constexpr int32_t NAME_LENGTH = 16;

    FileXfer();
    virtual ~FileXfer();
    FileXfer(const FileXfer&) = delete;
    FileXfer& operator=(const FileXfer&) = delete;

    // False for an index of 3 or more (or below 0) and for more than 65535 bytes.
    bool createFile(int32_t fileIndex, uint16_t type, const char* name, const base::Buffer& data);
    // A copy out of or into a file; false for an unknown file, an empty request, or a region
    // beyond the file's end.
    bool readFromFile(int32_t fileIndex, int32_t offset, int32_t length, base::Buffer& out) const;
    bool writeToFile(int32_t fileIndex, int32_t offset, const base::Buffer& data);

    uint16_t getDirectoryAddress() const { return DIRECTORY_ADDRESS; }
    // The directory as mapped at the directory address.
    std::array<uint8_t, DIRECTORY_SIZE> getDirectory() const;

private:
    struct Entry {
        std::string name;
        std::string path;
        uint16_t type = 0;
        uint16_t address = 0;
        base::Buffer data;
    };
    // The region lies inside the file.
    bool fits(int32_t fileIndex, int32_t offset, int64_t length) const;

    // The low-level bus task and the stack's threads both reach the files.
    mutable std::mutex _mutex;
    std::array<Entry, FILE_COUNT> _files;
};

} // namespace lon_driver
} // namespace kest
