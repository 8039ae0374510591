// The call log of a network left running: memory holds the newest records
// only, the file every one of them.
#include "platform/lonstack/sim/CallLog.h"

#include "kest/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using lonstack::sim::CallLog;
using lonstack::sim::CallRecord;

TEST(CallLogTest, memoryKeepsTheNewestRecordsAndTheFileAllOfThem)
{
    const kest::testing::TempDir folder("lonsim_log");
    CallLog log;
    log.setCapacity(8);
    ASSERT_TRUE(log.openFile(folder.file("calls.jsonl")));
    for (int i = 0; i < 50; ++i) {
        CallRecord r;
        r.node = "n";
        r.event = CallRecord::STATE;
        r.index = i;
        log.add(r);
        const auto kept = log.calls();
        ASSERT_FALSE(kept.empty());
        ASSERT_LE(kept.size(), 8u) << i;
        ASSERT_EQ(kept.back().index, i) << "the newest is always kept";
        for (size_t k = 1; k < kept.size(); ++k) ASSERT_EQ(kept[k].index, kept[k - 1].index + 1) << "in order, no gap";
    }
    log.closeFile();
    std::ifstream in(folder.file("calls.jsonl"));
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines)
        EXPECT_NE(line.find("\"index\":" + std::to_string(lines)), std::string::npos) << line;
    EXPECT_EQ(lines, 50);
    // A smaller capacity takes effect at once; nothing is no capacity at all.
    log.setCapacity(2);
    EXPECT_EQ(log.calls().size(), 2u);
    log.setCapacity(0);
    EXPECT_EQ(log.calls().size(), 1u);
    EXPECT_EQ(log.calls().back().index, 49);
}

} // namespace
