#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kest {
namespace lon_driver {

// An application image file: a 12-byte header (model number at 10, firmware version at 11)
// and records back to back, each a 2-byte address, a length, flags, one spare byte and the
// data. Read only, never past the file's end.
class ApbFile {
public:
    static constexpr int headerSize = 12;
    static constexpr int recordHeadSize = 5;
    static constexpr int sysImageBuildSize = 10;
    // Header model number telling that the system-image-build record names the model.
    static constexpr int modelFromSysImageBuild = 255;

    struct Record {
        uint16_t address = 0;
        uint8_t length = 0;
        uint8_t flags = 0;
        std::vector<uint8_t> data;

        // Flags 0 or with bit 0x40: memory; any other: a control record.
        bool isMemory() const { return flags == 0 || (flags & 0x40) != 0; }
        bool isParagraph() const { return (flags & 0x40) != 0; }
        bool isSysImageBuild() const { return flags == 0x20 && !data.empty() && data[0] == 2; }
    };

    ApbFile() = default;
    ~ApbFile();
    ApbFile(const ApbFile&) = delete;
    ApbFile& operator=(const ApbFile&) = delete;

    // 0, or 19 when the file cannot be opened.
    int32_t open(const std::string& path);
    // Once; 5 when the file holds fewer than 12 bytes.
    int32_t readHeader();
    const uint8_t* getHeader() const { return _header; }
    // The record after the header, or the next one; at the end of the file `more` is false
    // and 0 returned; a record cut short gives 5.
    int32_t firstRecord(Record& record, bool& more);
    int32_t nextRecord(Record& record, bool& more);
    // The first 10 data bytes of the first system-image-build record (flag byte, model,
    // major, minor, build, ...), 0 past a short one; 18 when the file ends first. The reading
    // position is left at the first record.
    int32_t findSysImageBuild(uint8_t* out);
    int32_t getSize();
    // 1, 20 without an open file, 17 when closing fails.
    int32_t close();

private:
    std::FILE* _file = nullptr;
    bool _headerRead = false;
    uint8_t _header[headerSize] = {};
};

} // namespace lon_driver
} // namespace kest
