// The cache of the host's documents and who follows which of them.

#include "kest/driver/RelatedObjectTable.h"

#include "kest/driver/RelatedObjectListener.h"
#include "kest/schema/Host.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace kest;
using driver::RelatedObjectTable;

namespace {

// Records each notification as "update <rid> <path> <type>" or "delete ...".
class Recorder : public driver::RelatedObjectListener {
public:
    void onUpdate(int64_t rid, const std::string& path, const std::string& type, const base::JsonSchema&) override
    {
        // The type comes last, so an empty type leaves a blank at the end of the text, as in
        // "update 1 a ".
        calls.push_back("update " + std::to_string(rid) + " " + path + " " + type);
        // The hook runs after the entry is recorded, so notifications it sets off itself are
        // listed behind the one that caused them.
        if (during) during(rid);
    }
    void onDelete(int64_t rid, const std::string& path, const std::string& type) override
    {
        calls.push_back("delete " + std::to_string(rid) + " " + path + " " + type);
        if (during) during(rid);
    }
    // Swapping empties the record, so each check sees only what came since the last take().
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
    std::vector<std::string> calls;
    std::function<void(int64_t)> during;
};

class RelatedTest : public ::testing::Test {
protected:
    Recorder listener;
    // The table holds the listener's address. Members are destroyed in reverse order, so the
    // listener, declared first, outlives it.
    RelatedObjectTable table{&listener};
    schema::Host host;
};

TEST_F(RelatedTest, SubscribingToACachedUrlTellsAtOnce)
{
    table.updateCache("/~/9", &host);
    EXPECT_NE(nullptr, table.subscribe(1, "meta/link/host", "", "/~/9"));
    EXPECT_EQ((std::vector<std::string>{"update 1 meta/link/host "}), listener.take());
    // The key is made of rid, path and type. With the same key and the same URL, nothing is
    // returned and nobody is told a second time.
    EXPECT_EQ(nullptr, table.subscribe(1, "meta/link/host", "", "/~/9")) << "not twice";
    EXPECT_TRUE(listener.take().empty());
    EXPECT_EQ(nullptr, table.subscribe(2, "meta/link/x", "", "/~/10")) << "nothing cached there";
}

TEST_F(RelatedTest, PutAndDeleteTellEverySubscriberInKeyOrderAndKeepTheSubscriptions)
{
    // Subscribed in reverse, so that the expected order 1, 2 can only come from the keys and not
    // from the order of subscribing.
    table.subscribe(2, "b", "", "/~/9");
    table.subscribe(1, "a", "", "/~/9");
    EXPECT_TRUE(table.putObject("/~/9", host));
    EXPECT_TRUE(table.isCached("/~/9"));
    EXPECT_EQ((std::vector<std::string>{"update 1 a ", "update 2 b "}), listener.take());
    EXPECT_TRUE(table.deleteObject("/~/9"));
    EXPECT_FALSE(table.isCached("/~/9"));
    EXPECT_EQ((std::vector<std::string>{"delete 1 a ", "delete 2 b "}), listener.take());
    EXPECT_TRUE(table.putObject("/~/9", host));
    EXPECT_EQ(2u, listener.take().size());
    // The result says whether anybody was told, not whether the document was stored: it is false
    // here, yet the URL is cached.
    EXPECT_FALSE(table.putObject("/~/77", host)) << "nobody follows it";
    EXPECT_TRUE(table.isCached("/~/77"));
    EXPECT_FALSE(table.deleteObject("/~/77"));
    EXPECT_FALSE(table.isCached("/~/77"));
}

TEST_F(RelatedTest, SubscribersMayChangeTheTableWhileTheyAreTold)
{
    table.subscribe(1, "a", "", "/~/9");
    table.subscribe(2, "b", "", "/~/9");
    table.subscribe(3, "c", "", "/~/9");
    listener.during = [&](int64_t rid) {
        // Ends the recursion: subscribing 11 to the cached URL calls this hook again from inside
        // subscribe(), and without the guard 11 would add 21, then 31, and so on.
        if (rid > 10) return;
        // Removes the very entry being reported, so the table must not depend on it after the call
        // returns.
        table.unsubscribe(rid, rid == 1 ? "a" : rid == 2 ? "b" : "c", "");
        table.subscribe(rid + 10, "z", "", "/~/9");
    };
    EXPECT_TRUE(table.putObject("/~/9", host));
    // Each of the three is told once (and its replacement at once, as the URL is cached).
    EXPECT_EQ((std::vector<std::string>{"update 1 a ", "update 11 z ", "update 2 b ", "update 12 z ", "update 3 c ",
                                        "update 13 z "}),
              listener.take());
    listener.during = nullptr;
    EXPECT_TRUE(table.deleteObject("/~/9"));
    // Only the replacements are left, which shows that the unsubscriptions made during the put
    // took effect.
    EXPECT_EQ((std::vector<std::string>{"delete 11 z ", "delete 12 z ", "delete 13 z "}), listener.take());
}

TEST_F(RelatedTest, ANewUrlForTheSameKeyMovesTheSubscription)
{
    table.subscribe(1, "a", "", "/~/9");
    // Same rid, path and type as before, so this replaces the URL of the one entry instead of
    // adding a second.
    table.subscribe(1, "a", "", "/~/10");
    EXPECT_EQ("/~/10", table.getKeyToUrl().begin()->second);
    table.putObject("/~/9", host);
    EXPECT_TRUE(listener.take().empty()) << "the old URL no longer tells it";
    table.putObject("/~/10", host);
    EXPECT_EQ(1u, listener.take().size());
}

TEST_F(RelatedTest, TheLastUnsubscribeTakesTheCachedDocument)
{
    table.subscribe(1, "a", "", "/~/9");
    table.subscribe(2, "a", "", "/~/9");
    table.putObject("/~/9", host);
    table.unsubscribe(1, "a", "");
    EXPECT_TRUE(table.isCached("/~/9"));
    table.unsubscribe(2, "a", "");
    // The document goes with its last subscriber, unlike one put without any subscriber, which
    // stays cached.
    EXPECT_FALSE(table.isCached("/~/9"));
    EXPECT_EQ(nullptr, table.getSubscribers("/~/9"));
    table.unsubscribe(2, "a", ""); // nothing left: no effect
}

TEST_F(RelatedTest, UpdateSubscriptionsFollowsTheLinksOfADocument)
{
    table.putObject("/~/9", host);
    table.subscribe(1, "typed", "host", "/~/9");
    // Adds a and b beside the typed entry, three keys in all. Only a is told at once, as nothing
    // is cached at "/~/10".
    table.updateSubscriptions(1, {{"meta/link/a", "/~/9"}, {"meta/link/b", "/~/10"}});
    // Drops the notices of the subscriptions above, so that the empty record further down speaks
    // only for what follows.
    listener.take();
    // The map is the full new set of untyped links: a moves to "/~/11" and b, which is missing
    // from it, is dropped. Three keys become two.
    table.updateSubscriptions(1, {{"meta/link/a", "/~/11"}});
    EXPECT_EQ(2u, table.getKeyToUrl().size()) << "the typed subscription stays";
    table.putObject("/~/10", host);
    EXPECT_TRUE(listener.take().empty());
    // A URL nobody follows after an update keeps its document.
    EXPECT_TRUE(table.isCached("/~/9"));
    // Unlike updateSubscriptions(), this takes the typed subscription as well.
    table.removeAll(1);
    EXPECT_TRUE(table.getKeyToUrl().empty());
    EXPECT_FALSE(table.putObject("/~/9", host)) << "nobody follows it any more";
}

TEST(RelatedObjectTable, WithoutListenerNothingIsDone)
{
    RelatedObjectTable table;
    schema::Host host;
    table.subscribe(1, "a", "", "/~/9");
    // Without a listener the put neither reports a subscriber nor stores the document, although
    // subscribe() was called for that URL.
    EXPECT_FALSE(table.putObject("/~/9", host));
    EXPECT_FALSE(table.isCached("/~/9"));
    table.updateCache("/~/9", &host);
    EXPECT_FALSE(table.deleteObject("/~/9"));
    EXPECT_FALSE(table.isCached("/~/9"));
}

} // namespace
