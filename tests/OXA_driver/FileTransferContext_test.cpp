// A device file's ranges and the regions written into it.

#include "OXA_driver/FileTransferContext.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using kest::lon_driver::FileTransferContext;
using Range = FileTransferContext::Range;

namespace {

// Checks how addRange() builds a list of ranges and when storeRegion() accepts bytes into the
// file's data. Both tests are tables, and each row starts from a fresh context. text() turns a
// range list into one string such as "(0,2)(10,2)", so a row states order, count and values in one
// comparison.
std::string text(const FileTransferContext::RangeList& list)
{
    std::string out;
    for (const Range& range : list) out += "(" + std::to_string(range.offset) + "," + std::to_string(range.length) + ")";
    return out;
}

TEST(FileTransferContext, RangesMergeWhereTheyMeet)
{
    // Two ranges join where the end of one equals the offset of the other: with {0,2}, {4,2},
    // {0,4} the first is lengthened to (0,4), now ends at 4 and takes in (4,2), giving (0,6).
    const struct {
        const char* name;
        std::vector<Range> added;
        const char* list;
    } cases[] = {
        {"one", {{4, 2}}, "(4,2)"},
        {"continues the last", {{0, 4}, {4, 2}}, "(0,6)"},
        {"same offset and shorter is not added again", {{0, 4}, {0, 2}}, "(0,4)"},
        {"same offset and longer lengthens it", {{0, 2}, {0, 4}}, "(0,4)"},
        {"lengthened until it meets the next", {{0, 2}, {4, 2}, {0, 4}}, "(0,6)"},
        {"apart", {{0, 2}, {10, 2}}, "(0,2)(10,2)"},
        {"fills the gap and joins all", {{0, 2}, {4, 2}, {2, 2}}, "(0,6)"},
        {"before an existing one joins it", {{4, 2}, {2, 2}}, "(2,4)"},
        {"overlaps stay", {{0, 4}, {2, 4}}, "(0,4)(2,4)"},
        {"unsorted stays unsorted", {{10, 2}, {0, 2}}, "(10,2)(0,2)"},
    };
    for (const auto& c : cases) {
        FileTransferContext context;
        for (const Range& range : c.added) context.addRange(range.offset, range.length);
        EXPECT_EQ(c.list, text(context.readRanges)) << c.name;
        EXPECT_TRUE(context.writeRanges.empty()) << c.name;
    }
}

TEST(FileTransferContext, ARegionIsStoredOnlyWhenItLiesInsideTheFile)
{
    // The file has 8 bytes: 6+2 ends at 8 and fits, 7+2 ends at 9 and does not. An empty region
    // may start at 8 but not at 9. INT_MAX+1 does not fit in an int32_t.
    const struct {
        int32_t offset;
        uint32_t length;
        bool stored;
    } cases[] = {
        {0, 8, true},   {6, 2, true},  {8, 0, true},        {0, 0, true},        {7, 2, false},
        {8, 1, false},  {9, 0, false}, {-1, 1, false},      {-1, 0, false},      {INT_MIN, 4, false},
        {INT_MAX, 1, false},
    };
    for (const auto& c : cases) {
        FileTransferContext context;
        context.data = kest::base::Buffer(8);
        std::vector<uint8_t> bytes(c.length, 0xAB);
        const kest::base::Buffer region(bytes.data(), c.length);
        EXPECT_EQ(c.stored, context.storeRegion(c.offset, region)) << c.offset << "+" << c.length;
        uint32_t written = 0;
        for (uint32_t i = 0; i < context.data.getSize(); ++i) written += context.data[i] == 0xAB ? 1u : 0u;
        EXPECT_EQ(c.stored ? c.length : 0u, written) << c.offset << "+" << c.length;
        EXPECT_EQ(8u, context.data.getSize());
    }
}

} // namespace
