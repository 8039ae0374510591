/*
 * Reads an application image record by record through one C file handle. After open, firstRecord
 * loads the header if needed and goes to the first record, and nextRecord continues from wherever
 * the file position is. All methods share that position, so findSysImageBuild sets it back to the
 * first record and getSize restores it.
 */
#include "OXA_driver/ApbFile.h"

#include <algorithm>
#include <cstring>

namespace kest {
namespace lon_driver {

namespace {

constexpr int32_t kOk = 0;
constexpr int32_t kImageCrc = 5;
constexpr int32_t kFileClose = 17;
constexpr int32_t kFileEof = 18;
constexpr int32_t kFileError = 19;
constexpr int32_t kFileNotOpen = 20;
constexpr int32_t kClosed = 1;

} // namespace

ApbFile::~ApbFile()
{
    if (_file) std::fclose(_file);
}

int32_t ApbFile::open(const std::string& path)
{
    // Opening again drops the earlier file, and the cleared flag makes the next readHeader load
    // the new file's header.
    if (_file) std::fclose(_file);
    _headerRead = false;
    _file = std::fopen(path.c_str(), "rb");
    return _file ? kOk : kFileError;
}

int32_t ApbFile::readHeader()
{
    // A repeated call returns here without moving the file position.
    if (_headerRead) return kOk;
    if (!_file) return kImageCrc;
    if (std::fseek(_file, 0, SEEK_SET) != 0 || std::fread(_header, 1, headerSize, _file) != headerSize)
        return kImageCrc;
    _headerRead = true;
    return kOk;
}

int32_t ApbFile::firstRecord(Record& record, bool& more)
{
    more = false;
    const int32_t code = readHeader();
    if (code != kOk) return code;
    // Needed although readHeader ends at this offset: with the header already loaded, the position
    // may be anywhere.
    if (std::fseek(_file, headerSize, SEEK_SET) != 0) return kImageCrc;
    return nextRecord(record, more);
}

int32_t ApbFile::nextRecord(Record& record, bool& more)
{
    more = false;
    if (!_file) return kImageCrc;
    uint8_t head[recordHeadSize];
    const size_t got = std::fread(head, 1, recordHeadSize, _file);
    // Nothing left at a record boundary is the regular end: success, with `more` still false.
    if (got == 0) return kOk;
    if (got < recordHeadSize) return kImageCrc;
    // The address has its high byte first: 0x12, 0x34 gives 0x1234. The fifth head byte is read
    // and ignored.
    record.address = static_cast<uint16_t>((head[0] << 8) | head[1]);
    record.length = head[2];
    record.flags = head[3];
    // Fits the buffer to this record, since callers reuse one Record for the whole walk.
    record.data.resize(record.length);
    if (record.length > 0 && std::fread(record.data.data(), 1, record.length, _file) != record.length)
        return kImageCrc;
    more = true;
    return kOk;
}

int32_t ApbFile::findSysImageBuild(uint8_t* out)
{
    Record record;
    bool more = false;
    int32_t code = firstRecord(record, more);
    while (code == kOk && more) {
        if (record.isSysImageBuild()) {
            // Cleared first, so a record with fewer than 10 data bytes leaves zeros behind them.
            std::memset(out, 0, sysImageBuildSize);
            std::copy_n(record.data.begin(), std::min<size_t>(record.data.size(), sysImageBuildSize), out);
            std::fseek(_file, headerSize, SEEK_SET);
            return kOk;
        }
        code = nextRecord(record, more);
    }
    // A damaged record ends the loop like the end of the file does, and both give 18.
    if (_file) std::fseek(_file, headerSize, SEEK_SET);
    return kFileEof;
}

int32_t ApbFile::getSize()
{
    if (!_file) return 0;
    const long at = std::ftell(_file);
    if (std::fseek(_file, 0, SEEK_END) != 0) return 0;
    const long size = std::ftell(_file);
    // Puts the position back, so asking for the size does not disturb a walk through the records.
    std::fseek(_file, at < 0 ? 0 : at, SEEK_SET);
    return size < 0 ? 0 : static_cast<int32_t>(std::min<long>(size, INT32_MAX));
}

int32_t ApbFile::close()
{
    if (!_file) return kFileNotOpen;
    const int result = std::fclose(_file);
    _file = nullptr;
    return result == 0 ? kClosed : kFileClose;
}

} // namespace lon_driver
} // namespace kest
