/*
 * Keeps the lists of file ranges waiting for transfer short by merging neighbours, and copies
 * received regions into the file's buffer.
 */
#include "OXA_driver/FileTransferContext.h"

#include <cstring>

namespace kest {
namespace lon_driver {

void FileTransferContext::addRange(RangeList& list, uint32_t offset, uint32_t length)
{
    for (Range& range : list)
        if (range.offset == offset) {
            // A longer range from the same start would otherwise never be transferred.
            if (length <= range.length) return;
            range.length = length;
            // The longer range may now reach another one: with {0,4} and {6,2} listed, adding
            // {0,6} gives {0,8}.
            join(list);
            return;
        }
    bool extended = false;
    for (Range& range : list)
        if (static_cast<uint64_t>(range.offset) + range.length == offset) {
            range.length += length;
            extended = true;
            break;
        }
    if (!extended) list.push_back(Range{offset, length});
    join(list);
}

void FileTransferContext::join(RangeList& list)
{
    // Erasing shifts the indexes, so the search starts over after each merge and ends with a pass
    // that finds none.
    for (bool joined = true; joined;) {
        joined = false;
        for (size_t a = 0; a < list.size() && !joined; ++a)
            for (size_t b = 0; b < list.size() && !joined; ++b)
                if (a != b && static_cast<uint64_t>(list[a].offset) + list[a].length == list[b].offset) {
                    list[a].length += list[b].length;
                    list.erase(list.begin() + static_cast<std::ptrdiff_t>(b));
                    joined = true;
                }
    }
}

bool FileTransferContext::storeRegion(int32_t offset, const base::Buffer& bytes)
{
    if (offset < 0) return false;
    const uint32_t start = static_cast<uint32_t>(offset);
    const uint32_t capacity = data.getSize();
    // Testing start first keeps capacity - start from wrapping, and subtracting avoids an overflow
    // of start plus size. An empty region exactly at the end is accepted.
    if (start > capacity || bytes.getSize() > capacity - start) return false;
    if (bytes.getSize()) std::memcpy(data.getData() + start, bytes.getData(), bytes.getSize());
    return true;
}

} // namespace lon_driver
} // namespace kest
