// The LON driver in mode "nss" over the stand-in of the object server: the networks it makes
// at start, what the network's "import" makes of one NSS network, the subsystem tags, and the
// service commands that ask the reader.
#include "OXA_driver/nss/NssReaderTestSupport.h"

#include "kest/driver/DriverTestSupport.h"

#include "OXA_driver/DriverChannel.h"
#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/DriverNetwork.h"
#include "OXA_driver/LonDriver.h"
#include "kest/TempDir.h"
#include "kest/json/Value.h"
#include "kest/schema/Object.h"
#include "platform/lonstack/platform/LtPlatform.h"
#include "platform/nss/NssComError.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace nss_test;
using kest::base::Logger;
using kest::testing::LogCapture;
namespace driver = kest::driver;
namespace json = kest::json;
using kest::lon_driver::DriverChannel;
using kest::lon_driver::DriverDevice;
using kest::lon_driver::DriverNetwork;
using kest::lon_driver::LonDriver;

namespace {

// The meta member of the document, as JSON text; "absent" without it.
std::string metaOf(const driver::Document& document, const std::string& member)
{
    // A document without a configuration gives the same answer as one that lacks the member.
    if (!document.getCfg()) return "absent";
    json::Value whole;
    document.getCfg()->toJson(whole);
    const json::Value* meta = whole.getProperty("meta");
    // The value is given as JSON, so a string keeps its quotes and a number has none: a label
    // reads "Office" with quotes, a handle reads 12. The bare word absent therefore cannot be
    // mistaken for a string member of that text.
    const json::Value* value = meta ? meta->getProperty(member) : nullptr;
    return value ? value->stringify(0) : "absent";
}

// The form in which one document refers to another: id 5 gives /~/5. The quotes are left out, so
// callers add them when they compare with JSON text.
std::string idLink(const driver::Document& document) { return "/~/" + std::to_string(document.getId()); }

class NssImport : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The driver goes first, while the path it ran with is still set. The persist path is
        // static to the process, so without restoring it the next test would inherit this one's
        // folder.
        driver.reset();
        lonstack::LtPlatform::setPersistPath(_savedPersistPath.c_str());
    }

    // A driver in the mode over a reader of its own, started as the runner starts it.
    void start(nss::NssDatabase db, const std::string& mode = "nss")
    {
        driver.reset();
        standIn = std::make_unique<nss::NssStandIn>(std::move(db));
        reader = std::make_unique<NssDbManager>(standIn.get());
        driver = std::make_unique<LonDriver>();
        driver->setMessageRouter(&router);
        driver::Driver::DriverConfig config;
        // The configuration, the mode and the reader are all in place before init, because init is
        // where the driver asks the reader for its networks.
        config.dbDir = _temp.path() + "/";
        config.resDir = _temp.path() + "/";
        driver->setDriverConfig(config);
        driver->setDriverMode(mode);
        driver->setNssDbManager(reader.get());
        kest::testing::QuietLog quiet;
        driver->init();
        // Work that init left queued is finished here, and the messages of the start are dropped,
        // so a test sees settled documents and an empty router.
        kest::testing::drainDriver(*driver);
        router.clear();
    }

    // Finds a network by its label in the document; the quotes are added because metaOf returns
    // JSON text. Gives null if there is none, and the first match if several share the label.
    DriverNetwork* network(const std::string& label) const
    {
        for (const auto& entry : driver->getNetworks()) {
            auto* found = dynamic_cast<DriverNetwork*>(entry.second);
            if (found && metaOf(*found, "label") == "\"" + label + "\"") return found;
        }
        return nullptr;
    }
    // Returns every match, since a label need not be unique: the two sides of a router are two
    // device documents with the router's name.
    template <class Map>
    static std::vector<typename Map::mapped_type> labelled(const Map& map, const std::string& label)
    {
        std::vector<typename Map::mapped_type> out;
        for (const auto& entry : map)
            if (metaOf(*entry.second, "label") == "\"" + label + "\"") out.push_back(entry.second);
        return out;
    }
    // Null means either no match or more than one, so a check against null also proves that an
    // import made no duplicate.
    DriverChannel* channel(const std::string& label) const
    {
        const auto found = labelled(driver->getChannels(), label);
        return found.size() == 1 ? dynamic_cast<DriverChannel*>(found[0]) : nullptr;
    }
    // As with channels, two matches give null. Router sides therefore have to be fetched through
    // labelled.
    DriverDevice* device(const std::string& label) const
    {
        const auto found = labelled(driver->getDevices(), label);
        return found.size() == 1 ? dynamic_cast<DriverDevice*>(found[0]) : nullptr;
    }
    size_t documents() const
    {
        return driver->getNetworks().size() + driver->getChannels().size() + driver->getDevices().size();
    }

    // The host's service command on the network; what the driver answered ("" without).
    std::string command(const std::string& networkLabel, const std::string& name)
    {
        // A missing network is answered with plain text that holds no processing state, so isDone
        // is false for it and the text shows up in the failure message.
        DriverNetwork* target = network(networkLabel);
        if (!target) return "no network " + networkLabel;
        // For a network with id 5 and the name import this gives /~/cmd/5/service/import.
        const std::string uri = "/~/cmd/" + std::to_string(target->getId()) + "/service/" + name;
        router.clear();
        {
            kest::testing::QuietLog quiet;
            auto request = kest::testing::request("PUT", uri, R"({"processingState":"request"})");
            driver->process(*request);
            kest::testing::drainDriver(*driver);
        }
        // An answer line is PUT, a space, the address, a space and then the body, so the body
        // starts at the address length plus 5. Later matches overwrite earlier ones, which leaves
        // the final state if the driver reported several.
        std::string answer;
        for (const std::string& line : router.lines())
            if (line.compare(0, uri.size() + 5, "PUT " + uri + " ") == 0) answer = line.substr(uri.size() + 5);
        return answer;
    }
    static bool isDone(const std::string& answer) { return contains(answer, R"("processingState":"done")"); }

    std::unique_ptr<nss::NssStandIn> standIn;
    std::unique_ptr<NssDbManager> reader;
    kest::testing::CapturingRouter router;
    std::unique_ptr<LonDriver> driver;

private:
    // Declared after the driver and so destroyed before it. The folder still outlives the driver,
    // because TearDown has already reset it by then.
    kest::testing::TempDir _temp{"nss_import"};
    // Read while the fixture is constructed, before start can put a driver to work with a path of
    // its own.
    std::string _savedPersistPath = lonstack::LtPlatform::getPersistPath();
};

TEST_F(NssImport, AtStartEveryNetworkGetsADocumentByNameOnly)
{
    start(plantAndOffice());
    EXPECT_TRUE(driver->isDriverInitialised());
    ASSERT_EQ(2u, driver->getNetworks().size());
    for (const char* label : {"Plant", "Office"}) {
        SCOPED_TRACE(label);
        DriverNetwork* found = network(label);
        ASSERT_NE(nullptr, found);
        EXPECT_EQ("\"/~/type/network/LON\"", metaOf(*found, "type"));
        // Until an import, the document knows nothing of the NSS network but its name: the handle
        // is -1 and the domain is empty. The next test shows the same members filled with 12 and
        // 2A.
        EXPECT_EQ(-1, found->getHandle());
        EXPECT_EQ("\"standalone\"", metaOf(*found, "networkManagementService"));
        EXPECT_EQ(R"({"domain":{"0":{"domainId":"","domainLength":0}}})", metaOf(*found, "address"));
        EXPECT_EQ("\"" + driver->getUri().toString() + "\"", metaOf(*found, "driver"));
    }
    EXPECT_TRUE(driver->getChannels().empty());
    EXPECT_TRUE(driver->getDevices().empty());
}

TEST_F(NssImport, ImportingANetworkMakesItsChannelsDevicesAndRoutersOnce)
{
    start(plantAndOffice());
    const std::string answer = command("Office", "import");
    EXPECT_TRUE(isDone(answer)) << answer;

    DriverNetwork* office = network("Office");
    ASSERT_NE(nullptr, office);
    EXPECT_EQ("12", metaOf(*office, "handle"));
    EXPECT_EQ(R"({"domain":{"0":{"domainId":"2A","domainLength":1}}})", metaOf(*office, "address"));
    // The reader reports Plant as well on its way to Office, as officeEvents shows, but an import
    // must leave the networks it was not asked for as they were.
    EXPECT_EQ(-1, network("Plant")->getHandle());

    DriverChannel* tp1 = channel("TP1");
    ASSERT_NE(nullptr, tp1);
    EXPECT_EQ("\"/~/type/channel/LON/TP_FT-10\"", metaOf(*tp1, "type"));
    EXPECT_EQ("\"FTT\"", metaOf(*tp1, "hardwareType"));
    EXPECT_EQ("1", metaOf(*tp1, "handle"));
    EXPECT_EQ(R"({"network":")" + idLink(*office) + "\"}", metaOf(*tp1, "link"));
    // These are checked for presence alone, so their values can change without breaking this test.
    for (const char* timing : {"maxMembers", "timeout", "retryCount", "offlineDelay"})
        EXPECT_NE("absent", metaOf(*tp1, timing)) << timing;
    ASSERT_NE(nullptr, channel("TP2"));

    DriverDevice* d10 = device("d10");
    ASSERT_NE(nullptr, d10);
    EXPECT_EQ("\"/~/type/dev/LON\"", metaOf(*d10, "type"));
    EXPECT_EQ("\"05 00 1A 2B 3C 4D\"", metaOf(*d10, "uniqueId"));
    EXPECT_EQ("10", metaOf(*d10, "handle"));
    EXPECT_EQ(R"({"channel":")" + idLink(*tp1) + "\"}", metaOf(*d10, "link"));
    for (const auto& [member, value] : std::vector<std::pair<const char*, const char*>>{
             {"programId", "\"9000010000000000\""}, {"template", "\"T1\""}, {"eid", "\"E1\""},
             {"location", "\"hall\""}, {"description", "\"lamp\""}})
        EXPECT_EQ(value, metaOf(*d10, member)) << member;
    const std::string address = metaOf(*d10, "address");
    EXPECT_TRUE(contains(address, R"("domainId":"2A","domainLength":1)")) << address;
    EXPECT_TRUE(contains(address, R"("subnet":1)") && contains(address, R"("nodeId":3)")) << address;
    // The address names the channel by the id of its document, not by the channel's NSS handle,
    // which is 1 here.
    EXPECT_TRUE(contains(address, R"("channelId":)" + std::to_string(tp1->getId()))) << address;

    DriverDevice* d11 = device("d11");
    ASSERT_NE(nullptr, d11);
    EXPECT_EQ("\"/~/type/dev/LON/NSSNetworkInterface\"", metaOf(*d11, "type"));
    ASSERT_NE(nullptr, device("d20"));

    // The sum is 9: Plant and Office, TP1 and TP2, the devices d10, d11 and d20, and two documents
    // for the one router R7.
    const size_t made = documents();
    EXPECT_EQ(2u + 2u + 3u + 2u, made) << "networks, channels, devices, router sides";
    EXPECT_TRUE(isDone(command("Office", "import")));
    EXPECT_EQ(made, documents()) << "a second import finds what the first made";
}

TEST_F(NssImport, RouterSidesCarryTheEncodedHandleAndLinkToEachOther)
{
    start(plantAndOffice());
    command("Office", "import");
    const auto sides = labelled(driver->getDevices(), "R7");
    ASSERT_EQ(2u, sides.size());
    auto* a = dynamic_cast<DriverDevice*>(sides[0]);
    auto* b = dynamic_cast<DriverDevice*>(sides[1]);
    // The order in which the driver's map yields the sides is not relied on; the lower handle
    // becomes a.
    if (a->getHandle() > b->getHandle()) std::swap(a, b);
    // With the router's handle 7, the two values equal 65536 + 2 * 7 and one more. Both sides can
    // thus be told from each other and from a device with handle 7.
    EXPECT_EQ(65550, a->getHandle()) << "the side on TP1, walked first";
    EXPECT_EQ(65551, b->getHandle());
    EXPECT_EQ(channel("TP1")->getId(), a->getChannelId());
    EXPECT_EQ(channel("TP2")->getId(), b->getChannelId());
    EXPECT_EQ("\"/~/type/dev/LON/Router\"", metaOf(*a, "type"));
    // The link has to cross over: each side names the document of the other, which exists only
    // after the second channel was walked, so the first side must be completed later.
    EXPECT_TRUE(contains(metaOf(*a, "link"), R"("router":")" + idLink(*b) + "\"")) << metaOf(*a, "link");
    EXPECT_TRUE(contains(metaOf(*b, "link"), R"("router":")" + idLink(*a) + "\"")) << metaOf(*b, "link");
    EXPECT_TRUE(contains(metaOf(*a, "address"), R"("routerMode":"Repeater")")) << metaOf(*a, "address");
    EXPECT_EQ("\"05 00 00 00 00 01\"", metaOf(*a, "uniqueId"));
    EXPECT_EQ("\"05 00 00 00 00 02\"", metaOf(*b, "uniqueId"));
}

TEST_F(NssImport, SubsystemTagsGoToTheMembersOnly)
{
    start(plantAndOffice());
    command("Office", "import");
    // The reader hands on the path sys/opt/subsystem/Building/Floor2, and each part of it becomes
    // one nested member, with true at the innermost.
    const std::string floor2 = R"({"sys":{"opt":{"subsystem":{"Building":{"Floor2":true}}}}})";
    EXPECT_EQ(floor2, metaOf(*device("d10"), "tag"));
    // The reader reports the router once, with its own handle 7, although the sides are stored
    // under 65550 and 65551. That one record has to reach both documents.
    for (driver::Device* side : labelled(driver->getDevices(), "R7")) EXPECT_EQ(floor2, metaOf(*side, "tag"));
    for (const char* other : {"d11", "d20"}) {
        const std::string tag = metaOf(*device(other), "tag");
        // A device outside the subsystems may have no tag member or an empty one; both mean
        // untagged.
        EXPECT_TRUE(tag == "absent" || tag == "{}") << other << " " << tag;
    }
}

// The faults of handles: each case is a database and what the import must make of it.
TEST_F(NssImport, HandlesMatchOnlyTheirOwnKindAndOnlyWhenPresent)
{
    using nss::NssChannel;
    using nss::NssDevice;
    // The same router is hung below both channels in the cases that follow, so the walk meets it
    // twice and makes one side each time.
    const nss::NssRouter r7 = nss::NssRouter("R7", 7).withSides(nss::NssRouterSide(1, "050000000001", ""),
                                                                 nss::NssRouterSide(2, "050000000002", ""));
    const nss::NssRouter r0 = nss::NssRouter("R0", 0).withSides(nss::NssRouterSide(1, "050000000003", ""),
                                                                 nss::NssRouterSide(2, "050000000004", ""));
    {
        SCOPED_TRACE("a device whose handle is a router side's");
        // The device comes after the router's first side and takes the handle over (handles
        // are the driver's keys); it must still pass neither for a side nor for a member of R7.
        nss::NssDatabase db = plantAndOffice();
        // Replacing the networks alone keeps the other settings of plantAndOffice, such as its
        // platform part.
        db.networks = {nss::NssNetwork("N")
                           .withDomain("01", 1)
                           .withChannel(NssChannel("A", 4, 1).withRouter(r7))
                           .withChannel(NssChannel("B", 4, 2).withDevice(NssDevice("dev", 65550)).withRouter(r7))
                           .withSubsystem(nss::NssSubsystem("S").withRouter("R7", 7))};
        start(db);
        command("N", "import");
        DriverDevice* dev = device("dev");
        ASSERT_NE(nullptr, dev);
        EXPECT_EQ(65550, dev->getHandle());
        const auto sides = labelled(driver->getDevices(), "R7");
        ASSERT_EQ(2u, sides.size());
        for (driver::Device* side : sides) {
            EXPECT_TRUE(contains(metaOf(*side, "link"), "router")) << metaOf(*side, "link");
            EXPECT_TRUE(contains(metaOf(*side, "tag"), "subsystem")) << metaOf(*side, "tag");
        }
        // The sides must find each other even though the first has lost handle 65550 to the
        // device. Pairing them by a plain search for that handle would link the second side to
        // dev.
        EXPECT_TRUE(contains(metaOf(*sides[0], "link"), idLink(*sides[1])));
        // The second side's handle was not taken by anyone, so it stays.
        EXPECT_EQ(65551, dynamic_cast<DriverDevice*>(sides[1])->getHandle());
        EXPECT_FALSE(contains(metaOf(*dev, "link"), "router")) << metaOf(*dev, "link");
        EXPECT_FALSE(contains(metaOf(*dev, "tag"), "subsystem")) << metaOf(*dev, "tag");
    }
    {
        SCOPED_TRACE("a router and a device without handles");
        nss::NssDatabase db = plantAndOffice();
        db.networks = {nss::NssNetwork("N")
                           .withDomain("01", 1)
                           .withChannel(NssChannel("A", 4, 1).withDevice(NssDevice("zero", 0)).withRouter(r0))
                           .withChannel(NssChannel("B", 4, 2).withDevice(NssDevice("minus", -1)).withRouter(r0))};
        start(db);
        command("N", "import");
        ASSERT_NE(nullptr, device("zero"));
        ASSERT_NE(nullptr, device("minus")) << "a device without a handle matches nothing";
        // A handle of 0 is stored as -1, like that of a device which came with -1. A search for -1
        // would take minus for zero and make one document where two are needed.
        EXPECT_EQ(-1, device("zero")->getHandle());
        const auto sides = labelled(driver->getDevices(), "R0");
        ASSERT_EQ(2u, sides.size());
        for (driver::Device* side : sides) {
            // Without a router handle nothing tells which two sides belong together, so they stay
            // without a link to each other.
            EXPECT_EQ(-1, dynamic_cast<DriverDevice*>(side)->getHandle());
            EXPECT_FALSE(contains(metaOf(*side, "link"), "router")) << metaOf(*side, "link");
        }
        EXPECT_FALSE(contains(metaOf(*device("zero"), "link"), "router"));
    }
    {
        SCOPED_TRACE("two networks with the same handles");
        nss::NssDatabase db = plantAndOffice();
        // Both networks get a channel with handle 1 and a device with handle 10, so nothing but
        // the network tells them apart.
        const auto net = [](const std::string& name, const std::string& channelName) {
            return nss::NssNetwork(name).withDomain("01", 1).withChannel(
                NssChannel(channelName, 4, 1).withDevice(NssDevice("dev" + name, 10)));
        };
        db.networks = {net("N1", "C1"), net("N2", "C2")};
        start(db);
        // The order matters: when N2 is imported, the documents of N1 with equal handles already
        // exist and must not be taken for its own.
        command("N1", "import");
        command("N2", "import");
        DriverChannel* c1 = channel("C1");
        DriverChannel* c2 = channel("C2");
        ASSERT_TRUE(c1 && c2);
        EXPECT_EQ(R"({"network":")" + idLink(*network("N2")) + "\"}", metaOf(*c2, "link"));
        ASSERT_TRUE(device("devN1") && device("devN2"));
        EXPECT_EQ(R"({"channel":")" + idLink(*c1) + "\"}", metaOf(*device("devN1"), "link"));
        EXPECT_EQ(R"({"channel":")" + idLink(*c2) + "\"}", metaOf(*device("devN2"), "link"));
        // Checked after the second import, which would have moved C1 to N2 if it had matched by
        // handle alone.
        EXPECT_EQ(R"({"network":")" + idLink(*network("N1")) + "\"}", metaOf(*c1, "link"));
    }
}

TEST_F(NssImport, TheDomainIsDecodedToAtMostSixBytes)
{
    // Spaces are skipped and letters come out in upper case. The length is counted from the
    // decoded bytes: the same 3 is passed to withDomain in every case, yet 2A gives 1. Of the nine
    // bytes in the last text the first six are kept.
    struct Case {
        const char* text;
        const char* entry;
    } cases[] = {
        {"2A", R"({"domainId":"2A","domainLength":1})"},
        {"12 34 56", R"({"domainId":"123456","domainLength":3})"},
        {"a1b2c3", R"({"domainId":"A1B2C3","domainLength":3})"},
        {"112233445566778899", R"({"domainId":"112233445566","domainLength":6})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        nss::NssDatabase db = plantAndOffice();
        db.networks = {nss::NssNetwork("N").withDomain(c.text, 3).withChannel(
            nss::NssChannel("A", 4, 1).withDevice(nss::NssDevice("dev", 5)))};
        start(db);
        command("N", "import");
        EXPECT_EQ(std::string(R"({"domain":{"0":)") + c.entry + "}}", metaOf(*network("N"), "address"));
        ASSERT_NE(nullptr, device("dev"));
        // The outer braces are cut off the expected entry, because the device's address holds the
        // same two members among others of its own.
        EXPECT_TRUE(contains(metaOf(*device("dev"), "address"), std::string(c.entry).substr(1, std::string(c.entry).size() - 2)))
            << metaOf(*device("dev"), "address");
    }
}

TEST_F(NssImport, KeysReachNeitherTheDocumentsNorTheLog)
{
    nss::NssDatabase db = plantAndOffice();
    // The first device of TP1 is d10. The router is a separate copy below each channel, so its key
    // has to be set on both.
    db.networks[1].channels->at(0).devices->at(0).withKey("C0FFEE123456");
    db.networks[1].channels->at(0).routers->at(0).withKey("BADC0DE99999");
    db.networks[1].channels->at(1).routers->at(0).withKey("BADC0DE99999");
    start(db);
    // Capture starts after the driver did and covers the import, at a detailed level so that trace
    // lines are searched too.
    LogCapture log(Logger::TRACE2);
    command("Office", "import");
    const std::string text = log.text();
    // Eight asterisks stand for a key of twelve characters, so the document tells that there is a
    // key but neither its text nor its length.
    EXPECT_EQ("\"********\"", "\"" + device("d10")->getAddressString("initialAuthenticationKey") + "\"");
    for (driver::Device* side : labelled(driver->getDevices(), "R7"))
        EXPECT_TRUE(contains(metaOf(*side, "address"), R"("initialAuthenticationKey":"********")"));
    EXPECT_FALSE(device("d11")->hasAddressValue("initialAuthenticationKey")) << "none without a key";
    for (const char* key : {"C0FFEE123456", "BADC0DE99999"}) {
        EXPECT_FALSE(contains(text, key)) << key;
        for (const auto& entry : driver->getDevices()) EXPECT_FALSE(contains(metaOf(*entry.second, "address"), key));
    }
}

TEST_F(NssImport, AnImportThatDidNotRunWholeIsAnsweredWithItsError)
{
    {
        SCOPED_TRACE("the object server did not start");
        nss::NssDatabase db = plantAndOffice();
        db.platform.lcaRegistered = false;
        start(db);
        EXPECT_TRUE(driver->isDriverInitialised()) << "the driver still starts";
        EXPECT_EQ(0u, documents());
        kest::testing::QuietLog quiet;
        // There is no network document to carry a service command, so the driver is called
        // directly. It returns the error as text.
        const std::string reply = driver->importNssDatabase("Office");
        EXPECT_EQ("the NSS object server did not start", reply);
        EXPECT_EQ(0u, documents());
    }
    {
        SCOPED_TRACE("a network failed part way");
        nss::NssDatabase db = plantAndOffice();
        // Fault paths count from 1, so channels[2] is TP2. The failure comes after that channel
        // was reported and before its device d20, which the checks below confirm.
        db.withFault("networks[Office].channels[2].devices", nss::kErrPointer);
        start(db);
        const std::string answer = command("Office", "import");
        EXPECT_TRUE(contains(answer, R"("processingState":"error")")) << answer;
        EXPECT_TRUE(contains(answer, R"("result":{"error":"COM exception: 80004003"})")) << answer;
        EXPECT_NE(nullptr, channel("TP2")) << "what was made before the failure stays";
        EXPECT_EQ(nullptr, device("d20"));
    }
}

TEST_F(NssImport, OnlyTheExactModeReachesTheReader)
{
    // The comparison must not ignore case, accept a longer word or trim a space; the empty mode
    // does not count either.
    for (const char* mode : {"NSS", "nss2", "", "nss "}) {
        SCOPED_TRACE(std::string("'") + mode + "'");
        LogCapture log(Logger::INFO);
        start(plantAndOffice(), mode);
        driver->importNssDatabase("Office");
        EXPECT_TRUE(contains(log.text(), std::string("]Driver Mode: ") + mode + "\n")) << log.text();
        // An empty call log is the stronger proof: the object server was not even asked, neither
        // at start nor by the direct import.
        EXPECT_TRUE(standIn->callLog().calls().empty()) << standIn->callLog().dump();
        EXPECT_EQ(0u, documents());
    }
}

TEST_F(NssImport, TheServiceCommandsAnswerFromTheReader)
{
    nss::NssDatabase db = plantAndOffice();
    // Plant is the first network; it gets the name that the command and the fault path below use.
    db.networks[0].name = nss::nssText("Net1");
    db.networks[0].withSubsystem(nss::NssSubsystem("ALL"))
        .withSubsystem(nss::NssSubsystem("Floor1")
                           .withSubsystem(nss::NssSubsystem("Room3").withSubsystem(nss::NssSubsystem("Lights")))
                           .withSubsystem(nss::NssSubsystem("Room4")))
        .withSubsystem(nss::NssSubsystem("Discovered"));
    start(db);
    std::string answer = command("Net1", "getSubsystems");
    EXPECT_TRUE(isDone(answer)) << answer;
    EXPECT_TRUE(contains(answer, R"("result":["Floor1","Floor1.Room3","Floor1.Room3.Lights","Floor1.Room4"])"))
        << answer;

    answer = command("Office", "getResourceFiles");
    EXPECT_TRUE(contains(answer, R"("result":[])")) << "nothing collected yet: " << answer;
    // Resource files are gathered while the import walks the devices, so the same command that
    // gave an empty list before now has names, in alphabetical order.
    command("Office", "import");
    answer = command("Office", "getResourceFiles");
    EXPECT_TRUE(contains(answer, R"("result":["office.fpt","std.fmt","std.fpt"])")) << answer;

    // A listing that fails part way is not a list.
    nss::NssDatabase faulty = db;
    faulty.withFault("networks[Net1].systems[1].subsystems.item", 0x80004005, 3);
    // start takes its database by value, so faulty and db stay usable for further starts. The
    // third fetch of an entry fails when others were already read, and the answer then holds the
    // error object in place of a partial list.
    start(faulty);
    answer = command("Net1", "getSubsystems");
    EXPECT_TRUE(contains(answer, R"("processingState":"error")")) << answer;
    EXPECT_TRUE(contains(answer, R"("result":{"error":"COM exception: 80004005"})")) << answer;

    // Outside mode "nss" there is nothing to list and nothing went wrong.
    start(db, "normal");
    json::Value list(json::JT_Array);
    // An empty text means that no error occurred.
    EXPECT_EQ("", driver->getSubsystems("Net1", list.getArray()));
    EXPECT_TRUE(list.getArray().empty());
}

} // namespace
