// The walk of the network database: which networks are walked, the order and content of the
// records handed to the callbacks, the resource-file queries, and what a failure leaves.
#include "OXA_driver/nss/NssReaderTestSupport.h"

#include "kest/json/Value.h"
#include "platform/nss/NssComError.h"

#include <stdexcept>

using namespace nss_test;
using kest::base::Logger;
using kest::testing::LogCapture;

namespace {

// Tests the reader's walk of the network database against an object server fed from an in-memory
// nss::NssDatabase. A test builds or alters a database, passes it to start() or ready(), and calls
// getNetworks(), which hands its records to the callbacks. Results are then read from three
// places: recorder for what the callbacks were given, calls() for what was asked of the object
// server, and LogCapture for what was logged. A LogCapture has to exist before the walk it
// observes. A test that compares the events of a second walk clears the recorder first, so that
// the earlier records do not count.
class NssWalk : public NssReaderTest {};

TEST_F(NssWalk, NothingBeforeInit)
{
    // Uses start() where the tests that walk use ready(), so the reader exists but is not
    // initialised. Both a null and a real name must then give -1 without a single request reaching
    // the object server.
    start(plantAndOffice());
    EXPECT_EQ(-1, reader->getNetworks(nullptr));
    EXPECT_EQ(-1, reader->getNetworks("Office"));
    EXPECT_EQ("the NSS object server did not start", reader->lastError());
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_TRUE(calls().calls().empty()) << calls().dump();
}

TEST_F(NssWalk, WithoutAMatchingNameEveryNetworkIsReportedByNameOnly)
{
    ready(plantAndOffice());
    // The near misses fix the matching rule: it is exact, so another case, a missing last letter
    // or a trailing blank does not select Office. The cast is needed because a bare nullptr and
    // string literals would not deduce one element type for the braced list.
    for (const char* name : {static_cast<const char*>(nullptr), "office", "OFFICE", "Offic", "Office ", "Nowhere", ""}) {
        recorder.clear();
        standIn->clearCallLog();
        EXPECT_EQ(0, reader->getNetworks(name));
        // A std::string must not be built from a null pointer, so null gets a label of its own.
        const std::string label = name == nullptr ? "null" : name;
        ASSERT_EQ((std::vector<std::string>{"network Plant", "network Office"}), recorder.events) << label;
        for (const NetworkParameter& n : recorder.networks) {
            // A network that is not walked still gets a record, but its domain id stays empty and
            // its handle -1, because those are only filled in for the network that is opened.
            EXPECT_EQ("", n.domainId) << label;
            EXPECT_EQ(-1, n.handle) << label;
        }
        // Names can be listed without opening any database, which is what keeps a plain listing
        // cheap.
        EXPECT_EQ(0u, calls().withOperation("open").size()) << label << "\n" << calls().dump();
        kest::json::Value list(kest::json::JT_Array);
        EXPECT_EQ(0, reader->getResourceFiles(list.getArray()));
        EXPECT_EQ(0u, list.getSize()) << label;
    }
}

TEST_F(NssWalk, TheNamedNetworkIsWalkedWhole)
{
    ready(plantAndOffice());
    EXPECT_EQ(0, reader->getNetworks("Office"));
    // ASSERT rather than EXPECT, since the checks below index into the recorded vectors and would
    // run past their ends if events were missing.
    ASSERT_EQ(officeEvents(), recorder.events);
    EXPECT_EQ(1u, calls().count("networks[Office].open"));
    EXPECT_EQ(1u, calls().count("networks[Office].systems[1].open"));

    // Index 0 is Plant: it is reported by name even when another network is asked for, so Office
    // comes second.
    const NetworkParameter& office = recorder.networks[1];
    EXPECT_EQ("Office", office.name);
    EXPECT_EQ("2A", office.domainId);
    EXPECT_EQ(12, office.handle);

    // Ids: Plant 100, Office 101, TP1 102, TP2 103.
    ASSERT_EQ(2u, recorder.channels.size());
    // Record ids are handed out from 100 in the order the records are reported, and each child
    // refers to its parent by that id, not by handle. TP1 therefore has network id 101 although
    // the handle of Office is 12.
    const ChannelParameter& tp1 = recorder.channels[0];
    EXPECT_EQ(101, tp1.networkId);
    EXPECT_EQ(4, tp1.transceiverId);
    EXPECT_EQ(1, tp1.handle);
    EXPECT_EQ(30, recorder.channels[1].transceiverId);

    ASSERT_EQ(3u, recorder.devices.size());
    const DeviceParameter& d10 = recorder.devices[0];
    EXPECT_EQ(102, d10.channelId);
    EXPECT_EQ(10, d10.handle);
    EXPECT_EQ(1, d10.subnet);
    EXPECT_EQ(3, d10.node);
    EXPECT_EQ("2A", d10.domainId);
    EXPECT_EQ("05001A2B3C4D", d10.neuronId);
    EXPECT_EQ("9000010000000000", d10.programId);
    EXPECT_EQ("T1", d10.templateName);
    EXPECT_EQ("E1", d10.eid);
    EXPECT_EQ("hall", d10.location);
    EXPECT_EQ("lamp", d10.description);
    EXPECT_EQ("", d10.typeSuffix);
    // d11 is the network's interface and has no template.
    const DeviceParameter& d11 = recorder.devices[1];
    EXPECT_EQ("NSSNetworkInterface", d11.typeSuffix);
    EXPECT_EQ("", d11.templateName);
    EXPECT_EQ("", d11.eid);
    EXPECT_EQ(125, d11.node);
    EXPECT_EQ("9000010000000000", d11.programId);
    // d20 hangs below TP2, so it carries 103 and not the id of the first channel.
    EXPECT_EQ(103, recorder.devices[2].channelId);

    // R7 from each of its channels, the near side being the walked channel's.
    ASSERT_EQ(2u, recorder.routers.size());
    struct Side {
        int channelId;
        int subnet;
        const char* neuronId;
        const char* programId;
        const char* farNeuronId;
        const char* farProgramId;
    };
    // Row 0 is R7 seen from TP1 (id 102) and row 1 the same router seen from TP2 (id 103). The
    // near and far ids change places between the rows, while name, handle, domain and mode stay
    // the same. A walk that took side 1 as the near one each time would fail on row 1.
    const Side sides[] = {{102, 1, "050000000001", "8000010101000401", "050000000002", "8000010101000402"},
                          {103, 2, "050000000002", "8000010101000402", "050000000001", "8000010101000401"}};
    for (size_t i = 0; i < 2; ++i) {
        const RouterParameter& r = recorder.routers[i];
        EXPECT_EQ("R7", r.name);
        EXPECT_EQ(7, r.handle);
        EXPECT_EQ("2A", r.domainId);
        EXPECT_EQ(3, r.routerMode);
        EXPECT_EQ(sides[i].channelId, r.channelId) << i;
        EXPECT_EQ(sides[i].subnet, r.subnet) << i;
        EXPECT_EQ(1, r.node) << i;
        EXPECT_EQ(sides[i].neuronId, r.neuronId) << i;
        EXPECT_EQ(sides[i].programId, r.programId) << i;
        EXPECT_EQ(sides[i].farNeuronId, r.farNeuronId) << i;
        EXPECT_EQ(sides[i].farProgramId, r.farProgramId) << i;
    }

    ASSERT_EQ(2u, recorder.subsystems.size());
    // Devices and routers of a subsystem arrive through the same callback, and isRouter is what
    // tells them apart.
    EXPECT_FALSE(recorder.subsystems[0].isRouter);
    EXPECT_TRUE(recorder.subsystems[1].isRouter);
    EXPECT_EQ(1, recorder.subsystems[0].subsystemIndex) << "Floor2 is the first below Building";
}

// The program ids of devices and both router sides, each once, in byte order, each with the
// scopes 6 to 1; then the names the catalog gave, each once.
TEST_F(NssWalk, ResourceFilesOfEveryProgramIdMet)
{
    ready(plantAndOffice());
    LogCapture log(Logger::DEBUG);
    reader->getNetworks("Office");
    const std::string text = log.text();
    std::vector<std::string> queried;
    for (const nss::NssCall& call : calls().withOperation("resourceFile")) {
        ASSERT_EQ(5u, call.arguments.size());
        EXPECT_EQ("5", call.arguments[0]) << "the handle the catalog gave";
        EXPECT_EQ("0", call.arguments[4]);
        const std::string query = call.arguments[1] + "/" + call.arguments[2];
        // Six calls in a row share one id and scope, so neighbours are folded into one entry. Only
        // neighbours are: a pair queried again later would show up as a second entry and fail the
        // comparison.
        if (queried.empty() || queried.back() != query) queried.push_back(query);
    }
    std::vector<std::string> expected;
    // Four ids with six scopes give 24 queries, and with six file indexes each, 144 calls. The
    // scopes run downwards, from 6 to 1, for one id before the next id starts.
    for (const char* id : {"0001", "8000010101000401", "8000010101000402", "9000010000000000"})
        for (int scope = 6; scope >= 1; --scope) expected.push_back(std::string(id) + "/" + std::to_string(scope));
    EXPECT_EQ(expected, queried);
    EXPECT_EQ(6u * expected.size(), calls().withOperation("resourceFile").size()) << "six file indexes per query";
    // All of them before the subsystems are read.
    size_t lastQuery = 0;
    // Zero means that no subsystem call has been found yet. If none were found, the comparison
    // below would fail instead of passing by accident.
    size_t firstSubsystem = 0;
    for (size_t i = 0; i < calls().calls().size(); ++i) {
        const std::string& path = calls().calls()[i].path;
        if (path == "catalog.resourceFile") lastQuery = i;
        if (firstSubsystem == 0 && path.find(".subsystems") != std::string::npos) firstSubsystem = i;
    }
    EXPECT_LT(lastQuery, firstSubsystem);
    EXPECT_EQ(expected.size(), LogCapture::count(text, "]Get Resourcefile for ProgId: "));
    EXPECT_TRUE(contains(text, "]Get Resourcefile for ProgId: 0001 with scope: 6\n")) << text;
    EXPECT_TRUE(contains(text, "] retCode 0: Filename: 'std.fmt'\n")) << text;

    kest::json::Value list(kest::json::JT_Array);
    // An entry put in beforehand shows that getResourceFiles() appends to the caller's array and
    // leaves its content alone. The names follow in sorted order, each once, however many queries
    // returned them.
    list.append(kest::json::Value("before"));
    EXPECT_EQ(0, reader->getResourceFiles(list.getArray()));
    EXPECT_EQ("[\"before\",\"office.fpt\",\"std.fmt\",\"std.fpt\"]", list.stringify());

    // The next walk starts a new set.
    reader->getNetworks(nullptr);
    kest::json::Value after(kest::json::JT_Array);
    reader->getResourceFiles(after.getArray());
    EXPECT_EQ(0u, after.getSize());
}

TEST_F(NssWalk, EmptyProgramIdsAreQueriedToo)
{
    nss::NssDatabase db;
    db.withLonWorksPath("C:\\LonWorks");
    // 9000 is met before 0001, and 0001 is met twice, on a device and on a router side. The
    // expected order has 0001 first and once, so the ids are collected as a sorted set and queried
    // only after the channels have been read.
    db.withNetwork(nss::NssNetwork("N").withDomain("01", 1).withChannel(
        nss::NssChannel("C1", 4, 1)
            .withDevice(nss::NssDevice("a", 1).withProgramId("9000"))
            .withDevice(nss::NssDevice("b", 2).withProgramId("0001"))
            .withRouter(nss::NssRouter("r", 3).withSides(nss::NssRouterSide(1, "", "0001"), nss::NssRouterSide(2, "", "")))));
    ready(db);
    LogCapture log(Logger::DEBUG);
    reader->getNetworks("N");
    std::vector<std::string> order;
    const std::string text = log.text();
    const std::string mark = "]Get Resourcefile for ProgId: ";
    // Cuts out the text between the mark and the end of its line. One such line is logged for each
    // id and scope, not for each file index, so no folding is needed here.
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
        order.push_back(text.substr(at + mark.size(), text.find('\n', at) - at - mark.size()));
    std::vector<std::string> expected;
    for (const char* id : {"", "0001", "9000"})
        for (int scope = 6; scope >= 1; --scope)
            expected.push_back(std::string(id) + " with scope: " + std::to_string(scope));
    EXPECT_EQ(expected, order);
}

TEST_F(NssWalk, TwoNetworksOfTheNameAreBothWalked)
{
    nss::NssDatabase db = plantAndOffice();
    // Added at the end, so its events must follow the complete events of the first Office. A walk
    // that stopped at the first match would miss them.
    db.withNetwork(nss::NssNetwork("Office").withDomain("3B", 13).withChannel(
        nss::NssChannel("TP9", 4, 9).withDevice(nss::NssDevice("d90", 90))));
    ready(db);
    reader->getNetworks("Office");
    std::vector<std::string> expected = officeEvents();
    for (const char* e : {"network Office", "channel TP9", "device d90"}) expected.push_back(e);
    EXPECT_EQ(expected, recorder.events);
    EXPECT_EQ("3B", recorder.networks.back().domainId);
}

// Interface handles are the walked network's own: a later network's device with an earlier
// network's interface handle is no interface.
TEST_F(NssWalk, InterfaceHandlesAreEachNetworksOwn)
{
    nss::NssDatabase db = plantAndOffice();
    // p11 gets handle 11, which is the interface handle in Office, while the interface of Plant is
    // 50.
    db.networks[0].channels->at(0).withDevice(nss::NssDevice("p11", 11));
    db.networks[0].withNiDevice(50);
    ready(db);
    // Office has to be walked first: only then could its handle 11 be left over and wrongly mark
    // p11 in the walk of Plant.
    reader->getNetworks("Office");
    ASSERT_EQ("NSSNetworkInterface", recorder.devices.at(1).typeSuffix);
    recorder.clear();
    reader->getNetworks("Plant");
    ASSERT_EQ(2u, recorder.devices.size());
    EXPECT_EQ("NSSNetworkInterface", recorder.devices[0].typeSuffix) << "Plant's own interface 50";
    EXPECT_EQ("", recorder.devices[1].typeSuffix) << "11 is Office's interface, not Plant's";
}

TEST_F(NssWalk, EntriesThatAreNoInterfacesAreSkipped)
{
    nss::NssDatabase db = plantAndOffice();
    // The extra entry names handle 10, which is d10, and stands before the real interface 11. d10
    // must stay without a suffix and d11 must still get one, so the search has to pass over the
    // entry and carry on with the next.
    db.networks[1].niDevices->insert(db.networks[1].niDevices->begin(), nss::NssNiDevice{10, true});
    ready(db);
    reader->getNetworks("Office");
    EXPECT_EQ("", recorder.devices.at(0).typeSuffix);
    EXPECT_EQ("NSSNetworkInterface", recorder.devices.at(1).typeSuffix);

    // Here the whole list is absent, not merely empty. The changed database is handed over with
    // ready() again before the second walk.
    db.networks[1].niDevices.reset();
    ready(db);
    recorder.clear();
    reader->getNetworks("Office");
    EXPECT_EQ(officeEvents(), recorder.events) << "a network without interfaces is walked all the same";
}

// A failure while one network is walked ends that network where it happened: what was handed
// on stays handed, its subsystems and resource files are not read, and the next is walked.
TEST_F(NssWalk, AFailureEndsOnlyThatNetwork)
{
    nss::NssDatabase base = plantAndOffice();
    // With Plant gone, the two networks named Office are the first and second of the database.
    base.networks.erase(base.networks.begin());
    base.withNetwork(nss::NssNetwork("Office")
                         .withDomain("3B", 13)
                         .withChannel(nss::NssChannel("TP9", 4, 9).withDevice(
                             nss::NssDevice("d90", 90).withProgramId("9000010000000009")))
                         .withSubsystem(nss::NssSubsystem("Zone").withDevice("d90", 90)));
    nss::NssDatabase faulty = base;
    // Fault paths count from one and the vectors from zero, so channels[2] here and channels at(1)
    // below are both TP2 of the first Office. A failing call and an absent collection must end in
    // the same error.
    faulty.withFault("networks[1].channels[2].devices", nss::kErrPointer);
    nss::NssDatabase absent = base;
    absent.networks[0].channels->at(1).devices.reset();

    for (const nss::NssDatabase& db : {faulty, absent}) {
        ready(db);
        recorder.clear();
        LogCapture log(Logger::ERROR);
        // One failed network makes the whole call return -1, although the second one was walked to
        // its end.
        EXPECT_EQ(-1, reader->getNetworks("Office")) << "the first network failed part way";
        EXPECT_EQ("COM exception: 80004003", reader->lastError());
        const std::string text = log.text();
        EXPECT_EQ(1u, LogCapture::count(text, "]COM exception: 80004003\n")) << text;
        // TP2 is reported before its devices are read, so it appears although reading them fails.
        // No subsystem of the first Office follows, whereas the second Office is complete.
        EXPECT_EQ((std::vector<std::string>{"network Office", "channel TP1", "device d10", "device d11", "router R7",
                                            "channel TP2", "network Office", "channel TP9", "device d90",
                                            "subsystem 90 sys/opt/subsystem/Zone"}),
                  recorder.events);
        std::vector<std::string> queried;
        for (const nss::NssCall& call : calls().withOperation("resourceFile")) queried.push_back(call.arguments[1]);
        // One program id with six scopes and six file indexes makes 36 calls. The id of d10 was
        // met before the failure but is never queried, so ids collected in a failed network must
        // not carry over into the next.
        EXPECT_EQ(std::vector<std::string>(36, "9000010000000009"), queried) << "only the second network's";
    }
}

TEST_F(NssWalk, AnAbsentRouterSideEndsTheNetwork)
{
    nss::NssDatabase db = plantAndOffice();
    // Takes away the far side of R7 as seen from TP1. The router is then not reported with half
    // its data: the events stop after d11, and TP2 is not reached.
    db.networks[1].channels->at(0).routers->at(0).second.reset();
    ready(db);
    LogCapture log(Logger::ERROR);
    reader->getNetworks("Office");
    EXPECT_TRUE(contains(log.text(), "]COM exception: 80004003\n"));
    EXPECT_EQ((std::vector<std::string>{"network Plant", "network Office", "channel TP1", "device d10", "device d11"}),
              recorder.events);
}

TEST_F(NssWalk, AFailureCountingTheNetworksEndsTheWalk)
{
    // The count is read before any network is reported, so unlike a failure inside one network
    // this leaves no events at all, not even the names.
    ready(nss::NssDatabase(plantAndOffice()).withFault("networks.count", nss::kErrFail));
    LogCapture log(Logger::ERROR);
    EXPECT_EQ(-1, reader->getNetworks("Office"));
    EXPECT_EQ("COM exception: 80004005", reader->lastError());
    EXPECT_TRUE(contains(log.text(), "]COM exception: 80004005\n")) << log.text();
    EXPECT_TRUE(recorder.events.empty());
}

// A callback may throw (a document the driver refuses): the walk goes on with the next network.
TEST_F(NssWalk, AnExceptionOfACallbackIsAGenericOne)
{
    nss::NssDatabase db = plantAndOffice();
    db.withNetwork(nss::NssNetwork("Office").withDomain("3B", 13));
    ready(db);
    // Static so that the lambda below can use it without a capture, as a lambda with captures does
    // not convert to a function pointer. The initialiser runs only once per process, hence the
    // separate reset for repeated runs.
    static int refused = 0;
    refused = 0;
    reader->setChannelCallback([](void*, ChannelParameter*) -> int {
        ++refused;
        throw std::runtime_error("refused");
    });
    LogCapture log(Logger::ERROR);
    reader->getNetworks("Office");
    EXPECT_EQ(1u, LogCapture::count(log.text(), "]Generic exception\n")) << log.text();
    // The exception at TP1 ends the first Office, so TP2 is never offered to the callback. The
    // second Office has no channels and adds no call, only its network event.
    EXPECT_EQ(1, refused);
    EXPECT_EQ((std::vector<std::string>{"network Plant", "network Office", "network Office"}), recorder.events);
}

TEST_F(NssWalk, UsedFromAnotherThreadEveryCallFails)
{
    ready(plantAndOffice());
    LogCapture log(Logger::ERROR);
    // The reader was made ready on the test's thread. COM reports use from a different one as
    // 8001010E, the wrong-thread error, and the walk fails before anything is reported.
    std::thread other([&] { reader->getNetworks("Office"); });
    // Joined before the log and the recorder are read, so the two threads never touch them at the
    // same time.
    other.join();
    EXPECT_TRUE(contains(log.text(), "]COM exception: 8001010E\n")) << log.text();
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(NssWalk, TraceLinesCountFromOneInEachList)
{
    ready(plantAndOffice());
    LogCapture log(Logger::TRACE);
    reader->getNetworks("Office");
    const std::string text = log.text();
    // Only the presence of each line is checked, not the order. Building is number 3 of 3 and
    // Floor2 number 1 below it, so numbering starts again in each list.
    for (const char* line :
         {"]Number of networks : 2\n", "]Network 2: 'Office'\n", "]Description: ''\n", "]Database path: 'C:\\db\\office'\n",
          "]Database is 'open'\n", "]Domain Id: '2A'\n", "]Handle: 12\n", "]Network ID: 101, Name: 'Office', 'Office'\n",
          "]Number of channels : 2\n", "]Channel 1: 'TP1'\n", "]Channel 2: 'TP2'\n", "]Number of devices : 2\n",
          "]Device 1: 'd10'\n", "]Device 2: 'd11'\n", "]Device 1: 'd20'\n", "]Number of routers : 1\n",
          "]Router device 1: 'R7'\n", "]Number of subsystems : 3\n", "]Subsystem 3: 'Building'\n",
          "]Subsystem 1: Floor2\n", "]Number of devices: 1\n", "]Number of router devices: 1\n",
          "]Device: d10\n", "]Device handle: 10\n", "]Device: R7\n", "]Device handle: 7\n"})
        EXPECT_TRUE(contains(text, line)) << line << "\n" << text;
    // The state of Plant is read and logged without opening it.
    EXPECT_TRUE(contains(text, "]Database is 'close'\n")) << "Plant is closed";
    EXPECT_TRUE(contains(text, "[NssDbManager.cpp:")) << text;
    EXPECT_TRUE(contains(text, "][kest::lon_driver::NssDbManager::getNetwork]Device 1: 'd10'\n")) << text;
    // R7 is the first router of both channels, so its line appears once for each.
    EXPECT_EQ(2u, LogCapture::count(text, "]Router device 1: 'R7'\n"));
}

TEST_F(NssWalk, KeysAreHandedOnAndNeverLogged)
{
    nss::NssDatabase db = plantAndOffice();
    db.networks[1].channels->at(0).devices->at(0).withKey("D3V1CEKEY0");
    // The database holds one R7 entry per channel, so the key is set on both and would be found in
    // the log whichever channel printed it.
    db.networks[1].channels->at(0).routers->at(0).withKey("R0UTERKEY0");
    db.networks[1].channels->at(1).routers->at(0).withKey("R0UTERKEY0");
    ready(db);
    // Captured at TRACE2, so that the check for absence covers the detailed trace lines too and
    // not only errors.
    LogCapture log(Logger::TRACE2);
    reader->getNetworks("Office");
    const std::string text = log.text();
    // Shows that the keys were really read and passed on. Without this the checks on the log would
    // also pass if the walk had never seen a key.
    EXPECT_EQ("D3V1CEKEY0", recorder.devices.at(0).authenticationKey);
    EXPECT_EQ("R0UTERKEY0", recorder.routers.at(0).authenticationKey);
    EXPECT_FALSE(contains(text, "D3V1CEKEY0")) << text;
    EXPECT_FALSE(contains(text, "R0UTERKEY0")) << text;
}

TEST_F(NssWalk, RouterClassesBecomeRouterModes)
{
    // Pairs with modes by position. Classes 0 to 3 keep their number, 4 becomes 2, 5 becomes 3,
    // and anything outside that range, such as 6 or -1, becomes -1.
    const int16_t classes[] = {0, 1, 2, 3, 4, 5, 6, -1};
    const int modes[] = {0, 1, 2, 3, 2, 3, -1, -1};
    nss::NssChannel channel("C", 4, 1);
    for (const int16_t c : classes)
        channel.withRouter(nss::NssRouter("r" + std::to_string(c), static_cast<int16_t>(c + 10))
                               .withClass(c)
                               .withSides(nss::NssRouterSide(1, "", ""), nss::NssRouterSide(2, "", "")));
    nss::NssDatabase db;
    db.withNetwork(nss::NssNetwork("N").withDomain("01", 1).withChannel(channel));
    ready(db);
    reader->getNetworks("N");
    ASSERT_EQ(8u, recorder.routers.size());
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(modes[i], recorder.routers[i].routerMode) << "class " << classes[i];
        EXPECT_EQ(modes[i], NssDbManager::routerModeOf(classes[i])) << "class " << classes[i];
    }
    // 65535 has the same 16 bits as -1 and must give the same answer when it arrives unsigned.
    EXPECT_EQ(-1, NssDbManager::routerModeOf(65535));
}

// ALL and Discovered are left out at the top only; paths join the names from the top down.
TEST_F(NssWalk, SubsystemTreeWalkedDepthFirst)
{
    nss::NssDatabase db;
    db.withNetwork(
        nss::NssNetwork("N")
            .withDomain("01", 1)
            .withSubsystem(nss::NssSubsystem("ALL").withDevice("a", 1).withSubsystem(nss::NssSubsystem("X").withDevice("x", 9)))
            .withSubsystem(nss::NssSubsystem("F1")
                               .withDevice("b", 2)
                               .withRouter("r", 3)
                               .withSubsystem(nss::NssSubsystem("ALL").withDevice("c", 4))
                               .withSubsystem(nss::NssSubsystem("R4").withSubsystem(nss::NssSubsystem("L").withDevice("d", 5))))
            .withSubsystem(nss::NssSubsystem("Discovered").withDevice("e", 6))
            .withSubsystem(nss::NssSubsystem("F2").withRouter("s", -2)));
    ready(db);
    reader->getNetworks("N");
    EXPECT_EQ((std::vector<std::string>{"network N", "subsystem 2 sys/opt/subsystem/F1", "subsystem 3 sys/opt/subsystem/F1",
                                        "subsystem 4 sys/opt/subsystem/F1/ALL", "subsystem 5 sys/opt/subsystem/F1/R4/L",
                                        "subsystem -2 sys/opt/subsystem/F2"}),
              recorder.events);
    // The index is the one-based position among the siblings, counting those left out. F1 is 2
    // because ALL stands before it, and F2 is 4 because ALL and Discovered both count. For d it is
    // the position of L below R4, which is 1, not that of R4.
    const std::vector<int> indexes = {2, 2, 1, 1, 4};
    const std::vector<bool> routers = {false, true, false, false, true};
    ASSERT_EQ(5u, recorder.subsystems.size());
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(indexes[i], recorder.subsystems[i].subsystemIndex) << i;
        EXPECT_EQ(routers[i], recorder.subsystems[i].isRouter) << i;
    }

    // Without an update-subsystem callback the tree is still read, and nothing is handed on.
    reader->setUpdateSubsystemCallback(nullptr);
    recorder.clear();
    recorder.attach(*reader);
    // Set to null once more after attach(), so that this is the setting in force when the walk
    // starts.
    reader->setUpdateSubsystemCallback(nullptr);
    standIn->clearCallLog();
    reader->getNetworks("N");
    EXPECT_EQ(std::vector<std::string>{"network N"}, recorder.events);
    // Reading the handle of d, three levels down, proves that the tree was still walked to the
    // bottom.
    EXPECT_EQ(1u, calls().count("networks[N].systems[1].subsystems[F1].subsystems[R4].subsystems[L].appDevices[d].handle"))
        << calls().dump();
}

// Unpaired surrogates from the object server are left out, and nothing else.
TEST_F(NssWalk, TextsWithUnpairedSurrogatesKeepTheRest)
{
    nss::NssDatabase db;
    nss::NssDevice a("a", 1);
    a.name = std::u16string(u"a") + char16_t(0xD800) + u"bc";
    nss::NssDevice b("b", 2);
    // A lone low surrogate is dropped, but the last two units form a valid pair and must come out
    // as the single character U+1F600. Simply removing every surrogate would therefore fail.
    b.name = std::u16string(u"x") + char16_t(0xDC00) + u"y\u00e9" + char16_t(0xD83D) + char16_t(0xDE00);
    nss::NssNetwork n("N");
    n.withDomain("01", 1).withChannel(nss::NssChannel("C", 4, 1).withDevice(a).withDevice(b));
    db.withNetwork(n);
    ready(db);
    reader->getNetworks("N");
    ASSERT_EQ(2u, recorder.devices.size());
    EXPECT_EQ("abc", recorder.devices[0].name);
    EXPECT_EQ("xy\u00e9\U0001F600", recorder.devices[1].name);
}

TEST_F(NssWalk, SettersStoreAndReturnTheirCallback)
{
    // start() is enough, as callbacks can be set before the reader is initialised.
    start(plantAndOffice());
    EXPECT_EQ(&Recorder::onNetwork, reader->setNetworkCallback(&Recorder::onNetwork));
    // Null is accepted as a value, and what comes back is the callback just passed in, so callers
    // cannot count on the return value to restore an earlier one.
    EXPECT_EQ(nullptr, reader->setChannelCallback(nullptr));
    EXPECT_EQ(&Recorder::onDevice, reader->setDeviceCallback(&Recorder::onDevice));
    EXPECT_EQ(&Recorder::onRouter, reader->setRouterCallback(&Recorder::onRouter));
    EXPECT_EQ(&Recorder::onSubsystem, reader->setUpdateSubsystemCallback(&Recorder::onSubsystem));
}

} // namespace
