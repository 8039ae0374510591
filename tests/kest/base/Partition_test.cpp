/*
 * Tests half-open 32-bit ranges and a partition that merges registered ranges into segments.
 * Registered ranges are counted; a rebuild joins neighbours as long as the gap and the size of the
 * result stay within the limits, and keeps segments up to the maximum count. Registering,
 * unregistering or changing a limit leaves the current table in place until getSegment() or
 * rebuildTree() builds a new one, while findSegment() just looks it up. The partition owns the
 * segments that createSegment() returns, and a counting segment type makes their lifetime visible.
 */
#include "kest/base/Partition.h"

#include "kest/base/Logger.h"

#include "kest/LogCapture.h"
#include "kest/StdoutCapture.h"

#include <gtest/gtest.h>

#include <vector>

using kest::base::Partition;
using kest::base::Range;
using kest::testing::LogCapture;
using kest::testing::StdoutCapture;

namespace {

const uint32_t npos = Range::npos;

// Raises the counter for as long as the segment exists. It holds a reference, so the counter must
// outlive it.
class Counted : public Partition::Segment {
public:
    Counted(const Range& r, int& alive) : Segment(r), _alive(alive) { ++_alive; }
    ~Counted() override { --_alive; }

private:
    int& _alive;
};

class TestPartition : public Partition {
public:
    TestPartition(uint32_t count, uint32_t size, uint32_t gap) : Partition(count, size, gap) {}
    int alive = 0;

protected:
    // The partition takes ownership of the new segment and deletes it when the table no longer
    // needs it.
    Segment* createSegment(const Range& r) override { return new Counted(r, alive); }
};

// Lists the ranges in table order, so a comparison checks both content and order.
std::vector<Range> keys(const Partition& p)
{
    std::vector<Range> out;
    for (const auto& entry : p.getPartitionTable()) out.push_back(entry.first);
    return out;
}

// print() writes to standard output, which is redirected for the duration of the call.
std::string printed(const Partition& p)
{
    StdoutCapture out;
    p.print();
    return out.text();
}

} // namespace

TEST(Range, EndsContainmentAndText)
{
    // An end beyond 32 bits is held at npos instead of wrapping: 0xFFFFFFF0 + 0x20 would otherwise
    // come out as 0x10. The default range is the invalid one and prints as (npos, 0).
    struct Case { Range r; uint32_t end; const char* text; } cases[] = {
        {Range(), npos, "(npos, 0)"},
        {Range(10, 0), 10, "(10, 0)"},
        {Range(16, 4), 20, "(16, 4)"},
        {Range(0xFFFFFFF0u, 0x20), npos, "(4294967280, 32)"},
        {Range(0xFFFFFFF0u, 0x10), npos, "(4294967280, 16)"},
        {Range(5, npos), npos, "(5, npos)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.r.getEnd(), c.end) << c.text;
        EXPECT_EQ(c.r.toString(), c.text);
    }
    EXPECT_FALSE(Range().isValid());
    Range r(1, 2);
    r.setInvalid();
    EXPECT_EQ(r, Range());
    // The start belongs to a range and the end does not, so (10, 2) holds 10 and 11, and an empty
    // range does not even hold its start.
    EXPECT_FALSE(Range(10, 0).contains(10));
    EXPECT_TRUE(Range(10, 2).contains(11));
    EXPECT_FALSE(Range(10, 2).contains(12));
    EXPECT_FALSE(Range(10, 2).contains(9));
    EXPECT_TRUE(Range(0xFFFFFFF0u, 0x20).contains(0xFFFFFFFEu));
    // Ordered by start, then by size. Equal ranges are not less than each other, as a sorted
    // container needs.
    EXPECT_TRUE(Range(1, 9) < Range(2, 1));
    EXPECT_TRUE(Range(1, 1) < Range(1, 2));
    EXPECT_FALSE(Range(1, 2) < Range(1, 2));
    EXPECT_NE(Range(1, 2), Range(1, 3));
}

TEST(Range, IncludesAndIntersectsNearTheTop)
{
    // Including means that the inner range lies wholly within the outer; intersecting takes a
    // shared position. (10, 10) and (20, 5) touch at 20 and share none.
    struct Case { Range outer; Range inner; bool includes; bool intersects; } cases[] = {
        {Range(10, 10), Range(12, 3), true, true},
        {Range(10, 10), Range(10, 10), true, true},
        {Range(10, 10), Range(15, 10), false, true},
        {Range(10, 10), Range(5, 10), false, true},
        {Range(10, 10), Range(20, 5), false, false},
        {Range(10, 10), Range(0, 10), false, false},
        {Range(10, npos), Range(100, 5), true, true},
        {Range(0, 10), Range(100, npos), false, false},
        {Range(100, 10), Range(0, npos), false, true},
        // the inner end would wrap to 0x10 in 32 bits
        {Range(0xFFFFFF00u, 0x80), Range(0xFFFFFFF0u, 0x20), false, false},
        {Range(0xFFFFFF00u, 0x100), Range(0xFFFFFFF0u, 0x20), true, true},
        {Range(0xFFFFFF00u, 0x80), Range(0xFFFFFF70u, 0x20), false, true},
        // an outer range reaching the top wraps to a small sum too
        {Range(0xFFFFFFF0u, 0x20), Range(0xFFFFFFF8u, 4), true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.outer.includes(c.inner), c.includes) << c.outer.toString() << " " << c.inner.toString();
        EXPECT_EQ(c.outer.intersects(c.inner), c.intersects) << c.outer.toString() << " " << c.inner.toString();
    }
}

TEST(Range, HullAndGap)
{
    // The sum is the smallest range covering both operands and the space between them: from 10 to
    // 25, so size 15, whichever comes first.
    EXPECT_EQ(Range(10, 5) + Range(20, 5), Range(10, 15));
    EXPECT_EQ(Range(20, 5) + Range(10, 5), Range(10, 15));
    EXPECT_EQ(Range(10, 20) + Range(12, 2), Range(10, 20));
    // If one operand reaches the top, the hull is open-ended and its size is npos, not a computed
    // difference.
    EXPECT_EQ(Range(10, 5) + Range(0xFFFFFFF0u, 0x20), Range(10, npos));
    // An invalid operand makes the result invalid; it is not treated as an empty range.
    EXPECT_FALSE((Range(10, 5) + Range()).isValid());
    EXPECT_FALSE((Range() + Range(10, 5)).isValid());
    Range r(1, 1);
    EXPECT_EQ(&(r += Range(4, 1)), &r);
    EXPECT_EQ(r, Range(1, 4));

    // The gap runs from the end of the lower range to the start of the upper: 20 - (10 + 5) = 5.
    // It is 0 for ranges that touch or overlap and npos if one is invalid.
    struct Case { Range a; Range b; uint32_t gap; } cases[] = {
        {Range(10, 5), Range(20, 5), 5},
        {Range(10, 5), Range(15, 5), 0},
        {Range(10, 5), Range(12, 5), 0},
        {Range(10, 0), Range(12, 1), 2},
        {Range(10, npos), Range(1000, 1), 0},
        {Range(), Range(12, 1), npos},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.getGap(c.b), c.gap) << c.a.toString() << " " << c.b.toString();
        // Swapping the operands must not change the gap.
        EXPECT_EQ(c.b.getGap(c.a), c.gap) << c.b.toString() << " " << c.a.toString();
    }
}

TEST(Partition, SegmentTablesFromLimits)
{
    // The limits are the number of segments, the size of a segment and the gap that may be
    // bridged. (0, 4) and (6, 4) are 2 apart and span 10: gap 2 and size 16 join them into (0,
    // 10), while gap 1 or size 8 keeps them apart. With a count of 1 just the first survives, and
    // with 0 the table stays empty.
    struct Case {
        uint32_t count, size, gap;
        std::vector<Range> ranges;
        std::vector<Range> table;
    } cases[] = {
        {4, 16, 2, {Range(0, 4), Range(6, 4)}, {Range(0, 10)}},
        {4, 16, 1, {Range(0, 4), Range(6, 4)}, {Range(0, 4), Range(6, 4)}},
        {1, 16, 1, {Range(0, 4), Range(6, 4)}, {Range(0, 4)}},
        {0, 16, 2, {Range(0, 4), Range(6, 4)}, {}},
        {4, 16, 2, {}, {}},
        // the hull would exceed the segment size
        {4, 8, 2, {Range(0, 4), Range(6, 4)}, {Range(0, 4), Range(6, 4)}},
        {4, 16, 2, {Range(0, 4), Range(6, 4), Range(30, 2)}, {Range(0, 10), Range(30, 2)}},
        {4, 64, 2, {Range(0, 4), Range(2, 4), Range(6, 4), Range(12, 2)}, {Range(0, 14)}},
        {4, 16, 0, {Range(0, 4), Range(4, 4), Range(20, 4)}, {Range(0, 8), Range(20, 4)}},
        {4, 16, 0, {Range(5, 3)}, {Range(5, 3)}},
    };
    for (const auto& c : cases) {
        TestPartition p(c.count, c.size, c.gap);
        for (const Range& r : c.ranges) EXPECT_TRUE(p.registerRange(r));
        // Registering alone does not touch the table, so it is built here before being compared.
        p.rebuildTree();
        EXPECT_EQ(keys(p), c.table) << "count " << c.count << " gap " << c.gap;
        EXPECT_EQ(p.getSegmentCount(), c.table.size());
        // Segments left over from merging would push the counter above the number of table
        // entries.
        EXPECT_EQ(p.alive, static_cast<int>(c.table.size()));
        for (const auto& entry : p.getPartitionTable()) EXPECT_EQ(entry.second->range, entry.first);
    }
}

TEST(Partition, FindsTheServingSegment)
{
    // The ranges are 2 apart and the allowed gap is 1, so they stay two segments.
    TestPartition p(4, 16, 1);
    p.registerRange(Range(0, 4));
    p.registerRange(Range(6, 4));
    // There is no explicit rebuild before this; the first getSegment() builds the table.
    Partition::Segment* first = p.getSegment(Range(0, 4));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->range, Range(0, 4));
    // A query is served when one segment includes it entirely. Overlapping a segment, as (8, 4)
    // does, is not enough.
    struct Case { Range q; bool found; Range segment; } cases[] = {
        {Range(1, 2), true, Range(0, 4)},
        {Range(6, 4), true, Range(6, 4)},
        {Range(7, 1), true, Range(6, 4)},
        {Range(3, 2), false, Range()},  // spans two segments
        {Range(4, 1), false, Range()},  // in the gap
        {Range(8, 4), false, Range()},  // runs past the last segment
        {Range(20, 1), false, Range()},
    };
    for (const auto& c : cases) {
        Partition::Segment* s = p.getSegment(c.q);
        EXPECT_EQ(s != nullptr, c.found) << c.q.toString();
        if (s != nullptr) {
            EXPECT_EQ(s->range, c.segment) << c.q.toString();
        }
        // Nothing has changed since getSegment(), so the plain lookup finds the same segment,
        // through the const overload as well.
        EXPECT_EQ(p.findSegment(c.q), s);
        const Partition& cp = p;
        EXPECT_EQ(cp.findSegment(c.q), s);
    }
    EXPECT_EQ(p.getSegment(Range(0, 17)), nullptr);
}

TEST(Partition, RegistrationIsCountedAndRebuildIsLazy)
{
    TestPartition p(4, 16, 1);
    // The segment size limit applies to the range itself: 17 is refused and 16, exactly the limit,
    // is accepted.
    EXPECT_FALSE(p.registerRange(Range(0, 17)));
    EXPECT_TRUE(p.registerRange(Range(0, 16)));
    EXPECT_TRUE(p.registerRange(Range(0, 4)));
    EXPECT_TRUE(p.registerRange(Range(0, 4)));
    // The table is still empty; the registered ranges exist only in the list of counts.
    EXPECT_EQ(p.getSegmentCount(), 0u);

    std::string out = printed(p);
    // Registering (0, 4) twice keeps one entry with a count of 2.
    EXPECT_NE(out.find("|     (0, 4) -> 2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("|     (0, 16) -> 1\n"), std::string::npos) << out;

    ASSERT_NE(p.getSegment(Range(0, 4)), nullptr);
    // (0, 4) lies inside (0, 16), so one segment serves both.
    EXPECT_EQ(keys(p), std::vector<Range>{Range(0, 16)});

    // the table answers from the old tree until the next getSegment
    EXPECT_TRUE(p.unregisterRange(Range(0, 16)));
    EXPECT_NE(p.findSegment(Range(0, 16)), nullptr);
    EXPECT_EQ(p.getSegment(Range(0, 16)), nullptr);
    // The rebuild works from the ranges still registered, so the segment shrinks to (0, 4).
    EXPECT_EQ(keys(p), std::vector<Range>{Range(0, 4)});

    EXPECT_TRUE(p.unregisterRange(Range(0, 4)));
    EXPECT_NE(p.getSegment(Range(0, 4)), nullptr);  // one reference left
    EXPECT_TRUE(p.unregisterRange(Range(0, 4)));
    // The second reference went with the call before, so there is nothing left to remove.
    EXPECT_FALSE(p.unregisterRange(Range(0, 4)));
    EXPECT_EQ(p.getSegment(Range(0, 4)), nullptr);
    EXPECT_EQ(p.getSegmentCount(), 0u);
    // The rebuild triggered by getSegment() also deleted the last segment.
    EXPECT_EQ(p.alive, 0);
}

TEST(Partition, LimitsMarkDirty)
{
    TestPartition p(4, 16, 2);
    p.registerRange(Range(0, 4));
    p.registerRange(Range(6, 4));
    // The query is there to trigger the build; the keys below show what was merged.
    ASSERT_NE(p.getSegment(Range(0, 1)), nullptr);
    EXPECT_EQ(keys(p), std::vector<Range>{Range(0, 10)});

    // The hull of the two ranges has size 10, which no longer fits into 8, so the next
    // getSegment() splits them again.
    p.setMaxSegmentSize(8);
    EXPECT_EQ(p.getMaxSegmentSize(), 8u);
    ASSERT_NE(p.getSegment(Range(0, 1)), nullptr);
    EXPECT_EQ(keys(p), (std::vector<Range>{Range(0, 4), Range(6, 4)}));

    p.setMaxSegmentCount(1);
    EXPECT_EQ(p.getMaxSegmentCount(), 1u);
    // With room for one segment the lower range keeps its place, and (6, 1) is not served although
    // (6, 4) is still registered.
    EXPECT_EQ(p.getSegment(Range(6, 1)), nullptr);
    EXPECT_EQ(keys(p), std::vector<Range>{Range(0, 4)});
    EXPECT_EQ(p.getMaxGap(), 2u);
}

TEST(Partition, InvalidateAllAndPrint)
{
    TestPartition p(4, 16, 1);
    p.registerRange(Range(0, 4));
    p.registerRange(Range(6, 4));
    p.rebuildTree();
    // The query (6, 1) reaches the segment (6, 4), so one entry turns invalid and the other stays
    // valid in the printout.
    p.getSegment(Range(6, 1))->invalidate();
    std::string out = printed(p);
    std::string sep;
    for (int i = 0; i < 26; ++i) sep += "\xE2\x80\x93";
    // The whole text is compared, spacing included: "valid" is padded to the width of "invalid".
    std::string expected = sep + "\n| Partition\n" + sep + "\n|   Registered Ranges: \n|     (0, 4) -> 1\n" +
                           "|     (6, 4) -> 1\n" + sep + "\n|   Partition Table: \n|     (0, 4) ->   valid\n" +
                           "|     (6, 4) -> invalid\n" + sep + "\n";
    EXPECT_EQ(out, expected);

    p.invalidateAll();
    for (const auto& entry : p.getPartitionTable()) EXPECT_FALSE(entry.second->valid);
}

TEST(Partition, CopiesOwnTheirSegments)
{
    TestPartition p(4, 16, 1);
    p.registerRange(Range(0, 4));
    p.registerRange(Range(6, 4));
    p.rebuildTree();
    {
        TestPartition copy(p);
        // The implicit copy constructor also copied the counter, 2 from p, so it is put back to
        // zero for this object.
        copy.alive = 0;
        ASSERT_NE(copy.getSegment(Range(6, 4)), nullptr);
        // Equal keys but different pointers: the copy has segments of its own.
        EXPECT_NE(copy.getSegment(Range(6, 4)), p.getSegment(Range(6, 4)));
        EXPECT_EQ(keys(copy), keys(p));

        // Starts with other limits and another range, so the assignment has to replace both. Under
        // its old size limit of 1 it could not serve (0, 4).
        TestPartition other(1, 1, 0);
        other.registerRange(Range(50, 1));
        other.rebuildTree();
        other = p;
        EXPECT_EQ(other.getMaxSegmentCount(), 4u);
        ASSERT_NE(other.getSegment(Range(0, 4)), nullptr);
        EXPECT_EQ(other.getSegment(Range(50, 1)), nullptr);
        EXPECT_EQ(keys(other), keys(p));
    }
    // Neither the copies nor their destruction changed the number of segments p owns.
    EXPECT_EQ(p.alive, 2);
    EXPECT_NE(p.getSegment(Range(0, 4)), nullptr);
}

// A derived class may hand back no segment for a range; the table keeps the key.
TEST(Partition, NullSegmentsAndFailedInsertions)
{
    // Returns null for the range starting at 0 and a counted segment otherwise, so the table holds
    // both kinds.
    struct Sparse : public TestPartition {
        Sparse() : TestPartition(4, 16, 1) {}
        Segment* createSegment(const Range& r) override
        {
            return r.start == 0 ? nullptr : TestPartition::createSegment(r);
        }
    } p;
    p.registerRange(Range(0, 4));
    p.registerRange(Range(6, 4));
    // Its size of 0 passes the size check at registration; the failure comes later, in the
    // rebuild, which logs it and goes on with the other ranges.
    EXPECT_TRUE(p.registerRange(Range()));  // cannot go into the tree

    std::string out;
    {
        // The failure is logged at TRACE, so a lower threshold would drop the line.
        LogCapture log(kest::base::Logger::TRACE);
        p.rebuildTree();
        out = log.text();
    }
    EXPECT_NE(out.find("TRACE - [Partition::rebuildTree] failed for range (npos, 0)\n"), std::string::npos) << out;

    EXPECT_EQ(keys(p), (std::vector<Range>{Range(0, 4), Range(6, 4)}));
    EXPECT_EQ(p.getSegmentCount(), 2u);
    // The key (0, 4) covers the query and is counted, but with no segment behind it the caller
    // gets null.
    EXPECT_EQ(p.findSegment(Range(1, 1)), nullptr);
    ASSERT_NE(p.findSegment(Range(6, 1)), nullptr);
    // Has to step over the null entry to reach the segment after it.
    p.invalidateAll();
    EXPECT_FALSE(p.findSegment(Range(6, 1))->valid);

    out = printed(p);
    // A range that failed to go into the tree remains registered, so it is printed here but has no
    // row in the table.
    EXPECT_NE(out.find("|     (npos, 0) -> 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("|     ((0, 4) , null)\n|     (6, 4) -> invalid\n"), std::string::npos) << out;
}
