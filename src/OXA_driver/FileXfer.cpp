#include "OXA_driver/FileXfer.h"

#include "kest/base/Logger.h"
#include "kest/util/BinaryUtils.h"

#include <cstring>

namespace kest {
namespace lon_driver {

using base::Logger;

FileXfer::FileXfer() = default;
FileXfer::~FileXfer() = default;

bool FileXfer::createFile(int32_t fileIndex, uint16_t type, const char* name, const base::Buffer& data)
{
    if (fileIndex < 0 || fileIndex >= FILE_COUNT || data.getSize() > static_cast<uint32_t>(MAX_FILE_SIZE))
        return false;
    std::lock_guard<std::mutex> lock(_mutex);
    // Files follow the directory, in the order they are made.
    uint32_t address = DIRECTORY_ADDRESS + DIRECTORY_SIZE;
    for (const Entry& entry : _files) address += entry.data.getSize();
    Entry& entry = _files[static_cast<size_t>(fileIndex)];
    entry.path = name ? name : "";
    entry.name = entry.path.substr(0, NAME_LENGTH);
    entry.type = type;
    entry.address = static_cast<uint16_t>(address);
    entry.data = data;
    return true;
}

bool FileXfer::fits(int32_t fileIndex, int32_t offset, int64_t length) const
{
    if (fileIndex < 0 || fileIndex >= FILE_COUNT || offset < 0 || length <= 0) return false;
    return static_cast<int64_t>(offset) + length <= _files[static_cast<size_t>(fileIndex)].data.getSize();
}

bool FileXfer::readFromFile(int32_t fileIndex, int32_t offset, int32_t length, base::Buffer& out) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (!fits(fileIndex, offset, length)) return false;
    const base::Buffer& data = _files[static_cast<size_t>(fileIndex)].data;
    out = base::Buffer(data.getData() + offset, static_cast<uint32_t>(length));
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[FileXfer::readFromFile] FileIndex: '%d', Offset: %d, Data: '%s'\n", fileIndex, offset,
                      util::BinaryUtils::toString(out).c_str());
    return true;
}

bool FileXfer::writeToFile(int32_t fileIndex, int32_t offset, const base::Buffer& data)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (!fits(fileIndex, offset, data.getSize())) return false;
    std::memcpy(_files[static_cast<size_t>(fileIndex)].data.getData() + offset, data.getData(), data.getSize());
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[FileXfer::writeToFile] FileIndex: '%d', Offset: %d, Data: '%s'\n", fileIndex, offset,
                      util::BinaryUtils::toString(data).c_str());
    return true;
}

std::array<uint8_t, FileXfer::DIRECTORY_SIZE> FileXfer::getDirectory() const
{
    std::array<uint8_t, DIRECTORY_SIZE> out{};
    out[0] = 0x20;
    out[1] = FILE_COUNT;
    std::lock_guard<std::mutex> lock(_mutex);
    for (size_t i = 0; i < _files.size(); ++i) {
        const Entry& entry = _files[i];
        const uint16_t fields[] = {static_cast<uint16_t>(entry.data.getSize()), entry.type, entry.address};
        for (size_t f = 0; f < 3; ++f) {
            out[2 + 6 * i + 2 * f] = static_cast<uint8_t>(fields[f] >> 8);
            out[3 + 6 * i + 2 * f] = static_cast<uint8_t>(fields[f]);
        }
    }
    return out;
}

} // namespace lon_driver
} // namespace kest
