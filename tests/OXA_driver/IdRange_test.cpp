// The integer id allocator behind device numbers, selectors and handles.

#include "OXA_driver/IdRange.h"

#include <gtest/gtest.h>

#include <climits>
#include <initializer_list>
#include <random>
#include <set>

using kest::lon_driver::IdRange;

namespace {

// The third constructor argument, -1 here, is what the searches return when no id is free. The
// listed ids may lie outside the range: 9 and 13 taken in the range 10 to 12 must not change what
// the searches find.
IdRange withUsed(int32_t first, int32_t last, std::initializer_list<int32_t> used)
{
    IdRange range(first, last, -1);
    for (int32_t id : used) range.take(id);
    return range;
}

TEST(IdRange, LowestAndHighestFree)
{
    // At INT_MIN and INT_MAX a search that steps one past an end would overflow int32_t, so ranges
    // touching both ends are covered. IdRange(1) without a last id ends at 2147483646, one below
    // INT_MAX.
    const struct {
        const char* name;
        IdRange range;
        int32_t lowest;
        int32_t highest;
    } cases[] = {
        {"empty", IdRange(1), 1, 2147483646},
        {"handles 1 and 3", withUsed(1, 2147483646, {1, 3}), 2, 2147483646},
        {"ports", withUsed(1500, 1628, {1628, 1627}), 1500, 1626},
        {"used outside the range", withUsed(10, 12, {9, 13, 11}), 10, 12},
        {"full", withUsed(1, 3, {1, 2, 3}), -1, -1},
        {"one left in the middle", withUsed(1, 3, {1, 3}), 2, 2},
        {"from the lowest int", withUsed(INT_MIN, INT_MIN + 2, {INT_MIN}), INT_MIN + 1, INT_MIN + 2},
        {"up to the highest int", withUsed(INT_MAX - 1, INT_MAX, {INT_MAX}), INT_MAX - 1, INT_MAX - 1},
        {"whole top taken", withUsed(INT_MAX - 1, INT_MAX, {INT_MAX - 1, INT_MAX}), -1, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.lowest, c.range.findLowestFree()) << c.name;
        EXPECT_EQ(c.highest, c.range.findHighestFree()) << c.name;
    }
}

TEST(IdRange, NextFreeRotatesAndWraps)
{
    // findNextFree starts at a cursor and moves it behind the id it returns, so two calls give 1
    // and then 2 although neither was taken.
    IdRange range(1, 4, -1);
    EXPECT_EQ(1, range.findNextFree());
    // The search does not take what it proposes.
    EXPECT_EQ(2, range.findNextFree());
    range.take(3);
    EXPECT_EQ(4, range.findNextFree());
    // After the last id the cursor is back at the first.
    EXPECT_EQ(1, range.getNext());
    range.take(1);
    EXPECT_EQ(2, range.findNextFree());
    // From a cursor on a used id: the next free one, wrapping.
    range.take(4);
    EXPECT_EQ(2, range.findNextFree());
    // Now all four ids are used and the search fails. Once 3 is released it must be found wherever
    // the cursor stands.
    range.take(2);
    EXPECT_EQ(-1, range.findNextFree());
    range.release(3);
    EXPECT_EQ(3, range.findNextFree());
}

TEST(IdRange, NextFreeAtTheTopOfTheIntegers)
{
    IdRange range(INT_MAX - 1, INT_MAX, -5);
    EXPECT_EQ(INT_MAX - 1, range.findNextFree());
    EXPECT_EQ(INT_MAX, range.findNextFree());
    // The cursor behind INT_MAX has to wrap to the first id; computing INT_MAX + 1 would overflow.
    EXPECT_EQ(INT_MAX - 1, range.getNext());
    range.take(INT_MAX - 1);
    range.take(INT_MAX);
    EXPECT_EQ(-5, range.findNextFree());
}

TEST(IdRange, IsFree)
{
    IdRange ports = withUsed(1500, 1700, {1600});
    EXPECT_FALSE(ports.isFree(-1));
    EXPECT_FALSE(ports.isFree(1499));
    EXPECT_FALSE(ports.isFree(1701));
    EXPECT_FALSE(ports.isFree(1600));
    EXPECT_TRUE(ports.isFree(1700));
    EXPECT_TRUE(ports.isFree(1500));
    // The invalid id is never free, even inside the range.
    IdRange zero(-1, 5, 0);
    EXPECT_FALSE(zero.isFree(0));
    EXPECT_TRUE(zero.isFree(-1));
    ports.release(1600);
    EXPECT_TRUE(ports.isFree(1600));
}

} // namespace

namespace {

// The searches against a plain walk over a small range, through random takes and releases.
TEST(IdRange, TheSearchesAgreeWithAWalkOverTheRange)
{
    // The fixed seed repeats the same takes and releases on each run, so the step printed on
    // failure can be reached again.
    std::mt19937 random(20261227u);
    IdRange range(3, 40, -1);
    std::set<int32_t> used;
    int32_t cursor = 3;
    // Walks from the cursor to 40, then from 3 up to just before the cursor, the order
    // findNextFree has to follow.
    auto walkFrom = [&](int32_t from) {
        for (int32_t i = from; i <= 40; ++i)
            if (!used.count(i)) return i;
        for (int32_t i = 3; i < from; ++i)
            if (!used.count(i)) return i;
        return -1;
    };
    for (int step = 0; step < 5000; ++step) {
        // The 38 ids from 3 to 40 are drawn evenly, and two of three draws take. Taking a used id
        // or releasing a free one happens often and must do nothing.
        const int32_t value = static_cast<int32_t>(3 + random() % 38);
        if (random() % 3 == 0) {
            range.release(value);
            used.erase(value);
        } else {
            range.take(value);
            used.insert(value);
        }
        int32_t lowest = -1;
        int32_t highest = -1;
        for (int32_t i = 3; i <= 40; ++i)
            if (!used.count(i)) {
                if (lowest < 0) lowest = i;
                highest = i;
            }
        ASSERT_EQ(lowest, range.findLowestFree()) << step;
        ASSERT_EQ(highest, range.findHighestFree()) << step;
        // findNextFree moves the cursor, so calling it every seventh step lets the used ids change
        // around a standing cursor.
        if (step % 7 == 0) {
            const int32_t expected = used.size() >= 38 ? -1 : walkFrom(cursor);
            const int32_t found = range.findNextFree();
            ASSERT_EQ(expected, found) << step;
            // The model's cursor moves only on success and wraps from 40 to 3.
            if (found >= 0) cursor = found == 40 ? 3 : found + 1;
        }
    }
}

} // namespace
