// The subsystem trees of the network database: the listing the host asks for, the walk that
// tags the import's devices, and the diagnostic listing; each stops at a tree that is too deep
// or meets a subsystem twice.
#include "OXA_driver/nss/NssReaderTestSupport.h"

#include "kest/json/Value.h"
#include "platform/nss/NssComError.h"

#include <string>
#include <vector>

using namespace nss_test;
using kest::base::Logger;
using kest::testing::LogCapture;

namespace {

// Net1: ALL, Floor1 (Room3 with Lights, and Room4), Discovered (with Hidden).
nss::NssNetwork net1()
{
    using nss::NssSubsystem;
    // The two special names each have a child, so a test can see whether their whole subtree is
    // left out and not just the entry itself.
    return nss::NssNetwork("Net1")
        .withDomain("01", 1)
        .withSubsystem(NssSubsystem("ALL").withSubsystem(NssSubsystem("InAll")))
        .withSubsystem(NssSubsystem("Floor1")
                           .withSubsystem(NssSubsystem("Room3").withSubsystem(NssSubsystem("Lights")))
                           .withSubsystem(NssSubsystem("Room4")))
        .withSubsystem(NssSubsystem("Discovered").withSubsystem(NssSubsystem("Hidden")));
}

// Exchanges the networks and keeps the rest of plantAndOffice, which init needs in order to
// succeed.
nss::NssDatabase withNetworks(std::vector<nss::NssNetwork> networks)
{
    nss::NssDatabase db = plantAndOffice();
    db.networks = std::move(networks);
    return db;
}

// A chain of subsystems L1 > L2 > ... > L<levels>, each holding device <level>.
nss::NssSubsystem chain(int levels)
{
    // Built from the inside out: for 3 levels it starts with L3, wraps it in L2 and then wraps
    // that in L1. The device handle equals the level, so a recorded handle tells how deep the walk
    // came.
    nss::NssSubsystem inner("L" + std::to_string(levels));
    inner.withDevice("d", levels);
    for (int level = levels - 1; level >= 1; --level) {
        nss::NssSubsystem outer("L" + std::to_string(level));
        outer.withDevice("d", level).withSubsystem(inner);
        inner = outer;
    }
    return inner;
}

// Building > Floor2 > (Building again): a cycle.
nss::NssNetwork cyclic()
{
    using nss::NssSubsystem;
    // The reference leads from Floor2 back to the outer Building, so a walk that kept no record of
    // where it had been would go round until the depth limit.
    return nss::NssNetwork("Net1").withDomain("01", 1).withSubsystem(
        NssSubsystem("Building")
            .withDevice("d1", 1)
            .withSubsystem(NssSubsystem("Floor2").withDevice("d2", 2).withSubsystem(NssSubsystem::reference("Building"))));
}

// Adds two views of the same trees: listing gives the dotted names the host gets, and tagged gives
// the handle and slash path of every member that the import's walk reports.
class NssSubsystems : public NssReaderTest {
protected:
    // The listing's texts after what the list held before.
    std::vector<std::string> listing(const char* name, int* result = nullptr, std::vector<std::string> before = {})
    {
        kest::json::Value list(kest::json::JT_Array);
        // Entries placed here first show whether the reader appends to the list or starts it anew.
        for (const std::string& text : before) list.getArray().push_back(new kest::json::Value(text));
        const int rc = reader->getSubsystems(name, list.getArray());
        if (result) *result = rc;
        std::vector<std::string> out;
        for (const kest::json::Value* entry : list.getArray()) out.push_back(entry->asString());
        return out;
    }
    // The subsystem paths the import's walk handed on, in order.
    std::vector<std::string> tagged()
    {
        // Earlier records are dropped, so each call returns the result of its own walk.
        recorder.clear();
        reader->getNetworks("Net1");
        std::vector<std::string> out;
        for (const auto& r : recorder.subsystems) out.push_back(std::to_string(r.handle) + " " + r.subsystemPath);
        return out;
    }
};

// The name has to match exactly: another case, a shorter or a longer name and null find nothing.
// That is no error, so the result is 0 and the log stays empty.
TEST_F(NssSubsystems, TheListingIsDepthFirstWithDottedPathsOfTheNamedNetworkOnly)
{
    ready(withNetworks({net1()}));
    const std::vector<std::string> floor1 = {"Floor1", "Floor1.Room3", "Floor1.Room3.Lights", "Floor1.Room4"};
    struct Case {
        const char* name;
        std::vector<std::string> expected;
    } cases[] = {
        {"Net1", floor1}, {"net1", {}}, {"Net", {}}, {"Net11", {}}, {nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "null");
        LogCapture log(Logger::ERROR);
        // Starts at a value other than the expected one, so the check also proves that the result
        // was set.
        int rc = 1;
        EXPECT_EQ(c.expected, listing(c.name, &rc));
        EXPECT_EQ(0, rc);
        EXPECT_EQ("", log.text());
    }
}

TEST_F(NssSubsystems, OnlyTheTopLevelLeavesOutAllAndDiscovered)
{
    using nss::NssSubsystem;
    ready(withNetworks({nss::NssNetwork("Net1").withDomain("01", 1).withSubsystem(
        NssSubsystem("Floor1").withSubsystem(NssSubsystem("ALL")).withSubsystem(NssSubsystem("Discovered")))}));
    // Below the top level these two names are ordinary ones, and leaving them out there would lose
    // real subsystems.
    EXPECT_EQ((std::vector<std::string>{"Floor1", "Floor1.ALL", "Floor1.Discovered"}), listing("Net1"));
}

TEST_F(NssSubsystems, TwoNetworksOfTheNameFollowWhatTheListHeld)
{
    nss::NssNetwork second = nss::NssNetwork("Net1").withDomain("02", 2).withSubsystem(nss::NssSubsystem("Annex"));
    ready(withNetworks({net1(), nss::NssNetwork("Other").withSubsystem(nss::NssSubsystem("X")), second}));
    // The listing does not stop at the first network of the name: Annex from the second one
    // follows, while X from the network between them is passed over.
    EXPECT_EQ((std::vector<std::string>{"kept", "Floor1", "Floor1.Room3", "Floor1.Room3.Lights", "Floor1.Room4", "Annex"}),
              listing("Net1", nullptr, {"kept"}));
}

TEST_F(NssSubsystems, ANetworkWithoutSubsystemsListsNothingAndSaysSo)
{
    ready(withNetworks({nss::NssNetwork("Net1").withDomain("01", 1)}));
    LogCapture log(Logger::TRACE);
    EXPECT_TRUE(listing("Net1").empty());
    EXPECT_TRUE(contains(log.text(), "]Number of subsystems : 0\n")) << log.text();
}

TEST_F(NssSubsystems, AFailurePartWayKeepsWhatWasListedAndIsReported)
{
    nss::NssNetwork third = net1();
    // Floor9 makes the loss visible. The top level is now ALL, Floor1, Discovered and Floor9, and
    // the third fetch fails on Discovered; without a later entry the partial list would look
    // complete.
    third.systems->at(0).withSubsystem(nss::NssSubsystem("Floor9"));
    nss::NssDatabase db = withNetworks({third});
    // The top-level entries are fetched in order: the third fetch fails.
    db.withFault("networks[Net1].systems[1].subsystems.item", 0x80004005, 3);
    ready(db);
    LogCapture log(Logger::ERROR);
    int rc = 0;
    EXPECT_EQ((std::vector<std::string>{"Floor1", "Floor1.Room3", "Floor1.Room3.Lights", "Floor1.Room4"}),
              listing("Net1", &rc))
        << calls().dump();
    EXPECT_EQ(-1, rc);
    EXPECT_EQ("COM exception: 80004005", reader->lastError());
    EXPECT_EQ(1u, LogCapture::count(log.text(), "]COM exception: 80004005\n")) << log.text();

    // The fault hit once: the next listing is whole and clean.
    EXPECT_EQ(5u, listing("Net1", &rc).size());
    EXPECT_EQ(0, rc);
    EXPECT_EQ("", reader->lastError());
}

TEST_F(NssSubsystems, BeforeTheReaderStartedNothingIsListedAndTheCallerLearnsWhy)
{
    // start is used here and not ready, so init has not run.
    start(withNetworks({net1()}));
    LogCapture log(Logger::DEBUG);
    int rc = 0;
    EXPECT_EQ(std::vector<std::string>{"kept"}, listing("Net1", &rc, {"kept"}));
    EXPECT_EQ(-1, rc);
    EXPECT_EQ("the NSS object server did not start", reader->lastError());
    EXPECT_TRUE(contains(log.text(), "]Network: 'Net1'\n")) << log.text();
    // The refusal comes before any call to the object server, although the network's name was
    // already logged.
    EXPECT_TRUE(calls().calls().empty()) << calls().dump();
}

TEST_F(NssSubsystems, ATreeDeeperThanTheLimitStopsThereWithOneErrorLine)
{
    using nss::NssSubsystem;
    const int limit = NssDbManager::MAX_SUBSYSTEM_DEPTH;
    // The limit itself must pass without complaint, one more must stop, and five more must still
    // give a single error line per walk.
    for (const int levels : {limit, limit + 1, limit + 5}) {
        SCOPED_TRACE(levels);
        ready(withNetworks({nss::NssNetwork("Net1").withDomain("01", 1).withSubsystem(chain(levels))}));
        LogCapture log(Logger::ERROR);
        int rc = 1;
        const std::vector<std::string> listed = listing("Net1", &rc);
        EXPECT_EQ(0, rc);
        ASSERT_EQ(static_cast<size_t>(limit), listed.size());
        EXPECT_EQ("L1", listed.front());
        std::string deepest = "L1";
        // Every level adds its name to the path: L1, L1.L2, L1.L2.L3 and so on down to the limit.
        for (int level = 2; level <= limit; ++level) deepest += ".L" + std::to_string(level);
        EXPECT_EQ(deepest, listed.back());

        const std::vector<std::string> tags = tagged();
        ASSERT_EQ(static_cast<size_t>(limit), tags.size());
        // A tag reads as the handle, a space and the path. The handle equals the level, so the
        // last one proves that the walk reached the limit and went no further.
        EXPECT_EQ(std::to_string(limit), tags.back().substr(0, tags.back().find(' ')));
        const size_t stops = levels > limit ? 2u : 0u; // one for the listing, one for the walk
        EXPECT_EQ(stops, LogCapture::count(log.text(), "deeper than 32 levels")) << log.text();
    }
}

TEST_F(NssSubsystems, ASubsystemMetTwiceIsWalkedOnce)
{
    ready(withNetworks({cyclic()}));
    LogCapture log(Logger::ERROR);
    EXPECT_EQ((std::vector<std::string>{"Building", "Building.Floor2"}), listing("Net1"));
    EXPECT_EQ((std::vector<std::string>{"1 sys/opt/subsystem/Building", "2 sys/opt/subsystem/Building/Floor2"}),
              tagged());
    // One line comes from the listing and one from the import's walk, each of which meets Building
    // a second time.
    EXPECT_EQ(2u, LogCapture::count(log.text(), "was met before in this walk")) << log.text();

    // Each walk has its own memory: the next one finds the same.
    EXPECT_EQ((std::vector<std::string>{"Building", "Building.Floor2"}), listing("Net1"));
}

TEST_F(NssSubsystems, TheWalkWritesASlashInANameAsUnderscoreAndSkipsAnEmptyName)
{
    using nss::NssSubsystem;
    // A slash separates the parts of a path, so A/B unchanged would read as two levels. An empty
    // name would leave a part empty, so that subsystem is dropped with everything below it, here
    // devices 2 and 3. Its sibling Z is still walked.
    ready(withNetworks({nss::NssNetwork("Net1")
                            .withDomain("01", 1)
                            .withSubsystem(NssSubsystem("A/B").withDevice("d", 1).withSubsystem(
                                NssSubsystem("").withDevice("d", 2).withSubsystem(NssSubsystem("C").withDevice("d", 3))))
                            .withSubsystem(NssSubsystem("").withDevice("d", 4))
                            .withSubsystem(NssSubsystem("Z").withDevice("d", 5))}));
    LogCapture log(Logger::WARN);
    EXPECT_EQ((std::vector<std::string>{"1 sys/opt/subsystem/A_B", "5 sys/opt/subsystem/Z"}), tagged());
    // Two lines and not three: C has a name of its own and is not reached, as it lies below the
    // first unnamed subsystem.
    EXPECT_EQ(2u, LogCapture::count(log.text(), "has no name: it is left out with its members")) << log.text();
}

TEST_F(NssSubsystems, TheDiagnosticListingShowsEveryNetworkIndentedByLevel)
{
    using nss::NssSubsystem;
    nss::NssNetwork first = net1();
    first.withChannel(nss::NssChannel("C1", 4, 1));
    nss::NssNetwork second =
        nss::NssNetwork("Net2").withDomain("02", 2).withSubsystem(NssSubsystem("Top").withDevice("dev", 77));
    nss::NssDatabase db = withNetworks({first, second});
    ready(db);
    {
        LogCapture log(Logger::TRACE);
        reader->demo();
        const std::string text = log.text();
        // Floor1 is numbered 2 although ALL before it is not shown, so the numbers are the
        // positions in the database.
        for (const char* line : {"]Network 1: 'Net1'\n", "]Domain Id: '01'\n", "]Channel 1: 'C1'\n",
                                 "]Subsystem 2: 'Floor1'\n", "]    Subsystem 1: Lights\n", "]        Number of devices: 0\n",
                                 "]Network 2: 'Net2'\n", "]Device: dev\n", "]Device handle: 77\n"})
            EXPECT_TRUE(contains(text, line)) << line << "\n" << text;
        // The two special top-level subsystems are left out together with their children.
        EXPECT_FALSE(contains(text, "InAll")) << text;
        EXPECT_FALSE(contains(text, "Hidden")) << text;
    }
    // A failure in the first network leaves the second to be listed.
    db.withFault("networks[Net1].open", 0x80004005);
    ready(db);
    LogCapture log(Logger::TRACE);
    reader->demo();
    const std::string text = log.text();
    // The failure is logged once, and the second network keeps its number 2.
    EXPECT_EQ(1u, LogCapture::count(text, "]Internal error (COM exception: 80004005)\n")) << text;
    EXPECT_TRUE(contains(text, "]Network 2: 'Net2'\n")) << text;
}

} // namespace
