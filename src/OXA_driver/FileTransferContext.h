#pragma once

#include "kest/base/Buffer.h"
#include "kest/base/Timer.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace kest {
namespace lon_driver {

// One configuration file of a device, as its interface file declares it: what the driver
// knows of its bytes and the ranges waiting to be read or written.
class FileTransferContext {
public:
    struct Range {
        uint32_t offset;
        uint32_t length;
        bool operator==(const Range& other) const { return offset == other.offset && length == other.length; }
    };
    typedef std::vector<Range> RangeList;

    // A range starting where one of the list starts lengthens that one when it is longer
    // and is not added again; one that continues a range extends it, else it is appended;
    // then ranges that meet are joined. Overlaps stay as they are and the list is not sorted.
    static void addRange(RangeList& list, uint32_t offset, uint32_t length);
    // Into the read list.
    void addRange(uint32_t offset, uint32_t length) { addRange(readRanges, offset, length); }

    // Copies the bytes into the buffer at offset when they lie wholly inside it; false,
    // changing nothing, otherwise.
    bool storeRegion(int32_t offset, const base::Buffer& bytes);

private:
    // Ranges that meet become one.
    static void join(RangeList& list);

public:
    std::string name;
    int32_t fileIndex = -1;
    int32_t fileType = -1;
    int32_t size = -1;
    base::Buffer data;
    bool dataValid = false;
    // One-shot; its listener is the device.
    base::Timer timer;
    RangeList readRanges;
    RangeList writeRanges;
    std::set<int32_t> disableFbs;
    bool offlineDevice = false;
    bool resetDevice = false;
};

} // namespace lon_driver
} // namespace kest
