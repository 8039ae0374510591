/*
 * Checks that Unique objects get rising ids that are not handed out twice, that find() leads from
 * a live id to its object, and that creation and destruction are traced. The ids and the lookup
 * are shared by the whole process, so the first test depends on firstOfProcess having taken id 1
 * and on no other Unique being made between its own. Point extends the lookup check to the moments
 * of construction and destruction. The last test covers the single Statistics instance, whose
 * print() logs nothing here.
 */
#include "kest/base/Unique.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kest/base/Logger.h"
#include "kest/base/Statistics.h"
#include "kest/LogCapture.h"

using kest::testing::LogCapture;
using kest::base::Statistics;
using kest::base::Unique;

namespace {

// Constructed before main, so it is the first Unique object of the process.
Unique firstOfProcess;

// Looks itself up while it is being built and torn down. The base part is complete before
// seenInConstructor is set and still alive while the destructor body runs, so both lookups should
// succeed.
struct Point : Unique {
    Point() : seenInConstructor(Unique::find(getRID())) {}
    ~Point() override { seenInDestructor = Unique::find(getRID()); }
    Unique* seenInConstructor;
    // Static, because the test reads it after the object is gone.
    static Unique* seenInDestructor;
};
Unique* Point::seenInDestructor = nullptr;

} // namespace

TEST(Unique, IdsCountOverTheProcessAndAreNotReused)
{
    EXPECT_EQ(1, firstOfProcess.getRID());
    int64_t first;
    {
        // Ends its life before b is made, so a reused id would show: if a got 7, b must get 8 and
        // not 7.
        Unique a;
        first = a.getRID();
        EXPECT_GT(first, 1);
    }
    Unique b;
    Point c;
    EXPECT_EQ(first + 1, b.getRID());
    EXPECT_EQ(first + 2, c.getRID());
    EXPECT_EQ(nullptr, Unique::find(first));
}

TEST(Unique, FindGivesBackTheObjectOrNull)
{
    auto point = std::make_unique<Point>();
    const int64_t rid = point->getRID();
    EXPECT_EQ(point.get(), point->seenInConstructor);
    Unique* found = Unique::find(rid);
    EXPECT_EQ(point.get(), found);
    EXPECT_EQ(point.get(), dynamic_cast<Point*>(found));
    point.reset();
    // Only compared with null, since the object it points to has already been destroyed.
    EXPECT_NE(nullptr, Point::seenInDestructor);
    EXPECT_EQ(nullptr, Unique::find(rid));
    for (int64_t bad : {Unique::InvalidRID, int64_t{-1}, rid + 1000000})
        EXPECT_EQ(nullptr, Unique::find(bad)) << bad;
}

TEST(Unique, CopyIsANewObjectAndAssignmentKeepsTheId)
{
    Unique a;
    Unique b(a);
    EXPECT_NE(a.getRID(), b.getRID());
    EXPECT_EQ(&a, Unique::find(a.getRID()));
    EXPECT_EQ(&b, Unique::find(b.getRID()));
    Unique c;
    const int64_t rid = c.getRID();
    // Assignment must leave both lookup entries alone: c keeps its own id, and a is still found
    // under its own.
    c = a;
    EXPECT_EQ(rid, c.getRID());
    EXPECT_EQ(&c, Unique::find(rid));
    EXPECT_EQ(&a, Unique::find(a.getRID()));
}

TEST(Unique, ConcurrentCreationGivesDistinctIds)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 1000;
    std::vector<std::vector<int64_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::vector<std::unique_ptr<Unique>> kept;
            for (int i = 0; i < kEach; ++i) {
                kept.push_back(std::make_unique<Unique>());
                // Each thread appends only to its own list, and the lists are read after the
                // joins, so no lock is needed.
                ids[static_cast<size_t>(t)].push_back(kept.back()->getRID());
                // A failed lookup is recorded as 0, which cannot be a real id because counting
                // starts at 1; the main thread checks for it at the end.
                if (Unique::find(kept.back()->getRID()) != kept.back().get()) ids[static_cast<size_t>(t)].push_back(0);
                // Drops the oldest object on every third round, so destruction runs alongside
                // creation and lookup in the other threads.
                if (i % 3 == 0) kept.erase(kept.begin());
            }
        });
    for (auto& t : threads) t.join();
    std::set<int64_t> all;
    for (const auto& list : ids) all.insert(list.begin(), list.end());
    // A duplicate id would collapse in the set and leave fewer than 4 * 1000 = 4000 entries.
    EXPECT_EQ(static_cast<size_t>(kThreads * kEach), all.size());
    EXPECT_EQ(0u, all.count(0));
}

TEST(Unique, TracesCreationAndDestruction)
{
    using kest::base::Logger;
    LogCapture capture(Logger::INFO);
    int64_t rid = 0;
    {
        Unique quiet; // at the default level nothing is traced
        (void)quiet;
    }
    Logger::_logLevel = Logger::TRACE;
    {
        Unique traced;
        rid = traced.getRID();
    }
    const std::string text = capture.text();
    const std::string id = std::to_string(rid);
    const std::string expected[] = {"TRACE - [Unique::Unique] create " + id + "\n",
                                    "TRACE - [Unique::~Unique] destroy " + id + "\n"};
    size_t at = 0;
    for (const std::string& line : expected) {
        // Searching on from the previous match makes the order count: the destroy line must follow
        // the create line.
        at = text.find(line, at);
        ASSERT_NE(std::string::npos, at) << text;
    }
    // Exactly two lines also proves that the quiet object left none.
    EXPECT_EQ(2, std::count(text.begin(), text.end(), '\n')) << text;
}

TEST(Statistics, OneSilentInstance)
{
    Statistics& s = Statistics::getInstance();
    EXPECT_EQ(&s, &Statistics::getInstance());
    LogCapture capture(kest::base::Logger::TRACE2);
    s.print();
    EXPECT_EQ("", capture.text());
}
