// Host requests through the driver's dispatch: documents created, changed and deleted,
// what each interface mode answers, commands, and the host's own documents.

#include "kest/driver/DriverTestSupport.h"

#include "kest/driver/Command.h"
#include "kest/driver/DriverImpl.h"
#include "kest/driver/RelatedObjectTable.h"
#include "kest/driver/RestError.h"
#include "kest/schema/Iface.h"

using namespace kest;
using namespace kest::testing;
using driver::Driver;
using driver::RestError;

namespace {

// Documents of these four types belong to the host. The driver builds no object for them but keeps
// them in its related object table, where its own documents can follow them.
const std::string kIfaceType = "/~/type/iface/tty";
const std::string kHostType = "/~/type/host";
const std::string kServiceType = "/~/type/service/x";
const std::string kNifaceType = "/~/type/niface";

// Gives the driver its identity before each test, since every object created later is linked to
// "/~/1". The router is emptied afterwards so that sent() shows only what the test itself caused.
class RestTest : public DriverFixture {
protected:
    void SetUp() override
    {
        DriverFixture::SetUp();
        host("PUT", "/~/1", docText(kDriverType, 1));
        router.clear();
    }
    // Called after a test has put its documents, so that these are created in the fixture's
    // initial mode. Initialisation is needed too: before it, a GET of the list stays unanswered
    // even in this mode. Messages from both steps are dropped.
    void corvex()
    {
        setMode(Driver::DIM_Corvex);
        driver->setDriverInited();
        router.clear();
    }
};

TEST_F(RestTest, TheHostsDriverDocumentBecomesTheDriversOwn)
{
    EXPECT_EQ(1, driver->getId());
    EXPECT_EQ("/~/1", driver->getUri().toString());
    EXPECT_EQ("test", driver->getDriverType());
    EXPECT_EQ(driver::DT_Driver, driver->getImpl()->getDocType("1"));
    // Another driver's document is not taken; a fragment of the own one is.
    host("PUT", "/~/2", docText(kDriverType, 2));
    EXPECT_EQ(1, driver->getId());
    // A fragment's body is a bare JSON value, hence the quotes within the string.
    host("PUT", "/~/1/meta/label", "\"me\"");
    EXPECT_EQ("me", *driver->getMeta()->getLabel());
    host("DELETE", "/~/1");
    EXPECT_EQ(1, driver->getId()) << "the driver's own document is never deleted";
    // Covers the whole test: neither the accepted fragment nor the ignored document and DELETE
    // caused a message.
    EXPECT_TRUE(sent().empty());
}

// The documents are put from the top down, network, channel, device, so that each link already has
// its target and getChannel() can be checked at once.
TEST_F(RestTest, HostPutsCreateAndUpdateObjectsWithoutEcho)
{
    host("PUT", "/~/7", docText(kNetworkType, 7));
    host("PUT", "/~/20", docText(kChannelType, 20, R"("link":{"network":"/~/7"})"));
    host("PUT", "/~/5", docText(kDeviceType, 5, R"("link":{"channel":"/~/20"})"));
    ASSERT_NE(nullptr, driver->getNetwork("7"));
    ASSERT_NE(nullptr, driver->getChannel("20"));
    ASSERT_NE(nullptr, driver->getDevice("5"));
    EXPECT_EQ(driver->getChannel("20"), driver->getDevice("5")->getChannel());
    EXPECT_TRUE(driver->getDevice("5")->getPutResponse());
    // The driver names itself in each new document, and tells the host so.
    std::vector<std::string> created = sent();
    ASSERT_EQ(3u, created.size());
    for (const std::string& line : created) EXPECT_NE(std::string::npos, line.find("\"driver\":\"/~/1\"")) << line;
    // Messages come in the order of the puts, so index 2 is the device's. Only its meta goes out,
    // not the whole document.
    EXPECT_EQ(0u, created[2].find("PUT /~/5/meta ")) << created[2];
    host("PUT", "/~/5", docText(kDeviceType, 5, R"("label":"renamed","link":{"channel":"/~/20"})"));
    EXPECT_EQ("renamed", *driver->getDevice("5")->getMeta()->getLabel());
    // Updating a known object is silent; the three messages above were due to creation.
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(driver::DT_Network, driver->getImpl()->getDocType("7"));
}

// A lenient number parser would read each of these spellings as a number, three of them as 5
// ("%20" is an escaped space), and would then reach device 5 through a second name.
TEST_F(RestTest, IdsThatAreNotCanonicalDecimalsFindNothing)
{
    host("PUT", "/~/5", docText(kDeviceType, 5));
    for (const char* id : {"-0", "+5", "%205", "05"}) {
        const std::string url = std::string("/~/") + id;
        EXPECT_EQ(RestError::unexpectedUri, hostError("PUT", url, docText(kDeviceType, 5))) << id;
        // The results of GET and DELETE are not compared here; that device 5 is still there after
        // the loop shows that no DELETE found it.
        host("GET", url);
        host("DELETE", url);
    }
    EXPECT_EQ(1u, driver->getDevices().size());
    EXPECT_NE(nullptr, driver->getDevice("5"));
}

TEST_F(RestTest, ABodyOfTheWrongKindIsRefused)
{
    host("PUT", "/~/5", docText(kDeviceType, 5));
    struct Case {
        const char* url;
        std::string body;
        const char* error;
    };
    // The first row offers a network at a device's URI, which must be refused rather than change
    // the object's kind. In the last row the document exists but has no such member. An empty
    // error means that none was reported.
    const Case cases[] = {
        {"/~/5", docText(kNetworkType, 5), RestError::cannotConvert},
        {"/~/6/meta/label", "\"x\"", ""}, // unknown: a meta fragment of nothing is 404, silent here
        {"/~/5/nothing", "1", RestError::unexpectedUri},
    };
    for (const Case& c : cases) EXPECT_EQ(c.error, hostError("PUT", c.url, c.body)) << c.url;
}

// The negative id in the URI is only a placeholder. The object is filed under the id in its meta,
// 42, and can no longer be found under "-5".
TEST_F(RestTest, ANewDocumentAtATemporaryUriMovesToItsMetaId)
{
    host("PUT", "/~/-5", docText(kDeviceType, 42));
    EXPECT_EQ(nullptr, driver->getDevice("-5"));
    ASSERT_NE(nullptr, driver->getDevice("42"));
    EXPECT_EQ("/~/42", driver->getDevice("42")->getUri().toString());
}

TEST_F(RestTest, APostMappingFindsTheObjectOfAnUnknownId)
{
    host("PUT", "/~/5", docText(kDeviceType, 5));
    driver::Device* device = driver->getDevice("5");
    // Ties msgID 77 to the existing device by its RID, so a later document with that msgID can
    // find the device although its URI is unknown.
    driver->addPostMapping(77, device->getRID());
    host("PUT", "/~/6", docText(kDeviceType, 6, R"("label":"mapped")"), "\"msgID\":77");
    EXPECT_EQ(1u, driver->getDevices().size()) << "updated, not created";
    EXPECT_EQ("mapped", *device->getMeta()->getLabel());
    // The same msgID again, with another unknown id: the mapping served only once, so this put
    // creates a second device.
    host("PUT", "/~/8", docText(kDeviceType, 8), "\"msgID\":77");
    EXPECT_EQ(2u, driver->getDevices().size()) << "the mapping was used up";
}

// With no object 12 to take the fragment, the meta has to carry the type itself; it is what makes
// this a network.
TEST_F(RestTest, AMetaOfAnUnknownDocumentIsTakenAsTheWholeDocument)
{
    host("PUT", "/~/12/meta", R"({"id":12,"type":"/~/type/network/x","label":"m"})");
    ASSERT_NE(nullptr, driver->getNetwork("12"));
    EXPECT_EQ("m", *driver->getNetwork("12")->getMeta()->getLabel());
}

// The new meta is good in its id but not in its link. The id change may take effect only when the
// whole meta could be read; otherwise the object, its URI and links to it would disagree.
TEST_F(RestTest, AnUnreadableMetaWithANewIdLeavesTheDocumentWhereItWas)
{
    host("PUT", "/~/7", docText(kNetworkType, 7, R"("link":{"a":"/~/9"})"));
    router.clear();
    host("PUT", "/~/7/meta", R"({"id":8,"type":"/~/type/network/x","link":{"a":null}})");
    ASSERT_NE(nullptr, driver->getNetwork("7"));
    EXPECT_EQ(nullptr, driver->getNetwork("8"));
    EXPECT_EQ(7, driver->getNetwork("7")->getId());
    EXPECT_EQ("/~/7", driver->getNetwork("7")->getUri().toString());
    EXPECT_TRUE(sent().empty()) << "nothing of the half-read meta went out";
    // A late link to the id is not moved either.
    host("PUT", "/~/5", docText(kDeviceType, 5, R"("link":{"net":"/~/7"})"));
    std::string link;
    // Had the move from 7 to 8 been noted in spite of the failure, this link would now read
    // "/~/8".
    driver->getDevice("5")->getLink("net", link);
    EXPECT_EQ("/~/7", link);
}

TEST_F(RestTest, PostIsRefusedAndARequestWithoutMethodIgnored)
{
    EXPECT_EQ(RestError::noPost, hostError("POST", "/~/5", "{}"));
    // Parsed from text by hand because host() needs a method. The request is dropped without an
    // error in the log.
    auto r = std::make_unique<rest::RestRequest>();
    ASSERT_TRUE(r->parse(R"({"url":"/~/5","body":{}})"));
    LogCapture log(base::Logger::ERROR);
    process(std::move(r));
    EXPECT_EQ("", log.text());
}

// The reqID would let the host match an answer, but on this path none goes out; the warning is the
// only trace of it.
TEST_F(RestTest, AFailedRequestWithReqIdIsLoggedAsUnanswered)
{
    LogCapture log(base::Logger::WARN);
    host("POST", "/~/5", "{}", "\"reqID\":31");
    EXPECT_NE(std::string::npos, log.text().find("no answer is sent for reqID 31"));
    EXPECT_TRUE(sent().empty());
}

// ---------------------------------------------------------------- GET

TEST_F(RestTest, GetsOfOwnDocuments)
{
    host("PUT", "/~/7", docText(kNetworkType, 7, R"("label":"n")"));
    router.clear();
    host("GET", "/~/7/meta");
    // The network exists, so this silence does not stand for a missing document; compare the
    // whole-document GET below, which is answered.
    EXPECT_TRUE(sent().empty()) << "an unchanged meta is not sent in the standard mode";
    host("GET", "/~/7");
    auto messages = router.take();
    ASSERT_EQ(1u, messages.size());
    // Only the start of the line is compared, so the order and number of the later members may
    // change freely.
    EXPECT_EQ(0u, CapturingRouter::line(messages[0].get()).find("PUT /~/7 {\"meta\":{\"id\":7,"));
    EXPECT_FALSE(static_cast<rest::RestRequest*>(messages[0].get())->getPersistDB());
}

// None of these four requests leaves a trace for the host in the standard mode. The next test
// sends the GETs in the other mode and gets an answer to each.
TEST_F(RestTest, StandardModeAnswersNoListAboutOrMissingDocument)
{
    host("GET", "/~/");
    host("GET", "/~/about");
    host("GET", "/~/99");
    host("DELETE", "/~/99");
    EXPECT_TRUE(sent().empty());
}

TEST_F(RestTest, CorvexModeAnswersListAboutAndMissingDocuments)
{
    host("PUT", "/~/7", docText(kNetworkType, 7));
    host("PUT", "/~/20", docText(kChannelType, 20));
    host("PUT", "/~/5", docText(kDeviceType, 5));
    host("PUT", "/~/30", docText(kIfaceType, 30));
    // Only the mode is switched here, not the initialisation, to show that the mode alone does not
    // make the driver answer.
    setMode(Driver::DIM_Corvex);
    router.clear();
    host("GET", "/~/");
    EXPECT_TRUE(sent().empty()) << "not before the driver is initialised";
    corvex();
    host("GET", "/~/");
    host("GET", "/~/about");
    host("GET", "/~/99");
    host("GET", "/~/99/meta");
    std::vector<std::string> lines = sent();
    ASSERT_EQ(4u, lines.size());
    // The list goes by kind, not by id or age: the cached interface 30 first, then network 7,
    // channel 20 and device 5, though they were put in the order 7, 20, 5, 30.
    EXPECT_EQ("PUT /~/ [30,7,20,5]", lines[0]);
    EXPECT_EQ(0u, lines[1].find("PUT /~/about {")) << lines[1];
    EXPECT_EQ("PUT /~/99 null", lines[2]);
    EXPECT_EQ("PUT /~/99/meta null", lines[3]);
}

// A cached host document can be read back like an own one: its meta alone, or the whole with the
// meta inside. The answer repeats the URI that was asked for.
TEST_F(RestTest, CorvexGetOfACachedDocumentOrItsMeta)
{
    host("PUT", "/~/30", docText(kIfaceType, 30, R"("label":"tty")"));
    corvex();
    host("GET", "/~/30/meta");
    host("GET", "/~/30");
    std::vector<std::string> lines = sent();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(0u, lines[0].find("PUT /~/30/meta {\"id\":30,")) << lines[0];
    EXPECT_EQ(0u, lines[1].find("PUT /~/30 {\"meta\":{\"id\":30,")) << lines[1];
}

// The same request on an unchanged network is silent in the standard mode, as GetsOfOwnDocuments
// shows.
TEST_F(RestTest, CorvexMetaGetOfAnOwnDocumentIsSentAtTheCommit)
{
    host("PUT", "/~/7", docText(kNetworkType, 7));
    corvex();
    host("GET", "/~/7/meta");
    std::vector<std::string> lines = sent();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u, lines[0].find("PUT /~/7/meta ")) << lines[0];
}

// ---------------------------------------------------------------- DELETE

TEST_F(RestTest, DeletesOfObjectsAndTheirFragments)
{
    host("PUT", "/~/20", docText(kChannelType, 20, R"("status":{"offline":true})"));
    host("PUT", "/~/5", docText(kDeviceType, 5, R"("link":{"channel":"/~/20"})"));
    // Removes one key of the status map; the channel itself stays.
    host("DELETE", "/~/20/meta/status/offline");
    EXPECT_TRUE(driver->getChannel("20")->getMeta()->getStatus().empty());
    host("DELETE", "/~/20");
    EXPECT_EQ(nullptr, driver->getChannel("20"));
    // The device's pointer must be cleared together with the channel, or it would refer to a
    // deleted object.
    EXPECT_EQ(nullptr, driver->getDevice("5")->getChannel());
    EXPECT_EQ(driver::DT_invalid, driver->getImpl()->getDocType("20"));
    // The id has to be released in both lookups, by document type and by user, before a new
    // document may take it.
    EXPECT_EQ(nullptr, driver->getImpl()->idUser(20));
    host("PUT", "/~/20", docText(kChannelType, 20));
    EXPECT_NE(nullptr, driver->getChannel("20")) << "the id can be used again";
}

// The echo keeps the requested URI, so the second one names "/~/6/meta" although the whole device
// is gone. The repeated DELETE of 5 finds nothing and is answered with a null document and 404
// instead of an echo.
TEST_F(RestTest, CorvexDeletesAreEchoedAndAWholeMetaDeletesTheObject)
{
    host("PUT", "/~/5", docText(kDeviceType, 5));
    host("PUT", "/~/6", docText(kDeviceType, 6));
    corvex();
    host("DELETE", "/~/5");
    host("DELETE", "/~/6/meta");
    host("DELETE", "/~/5");
    auto messages = router.take();
    ASSERT_EQ(3u, messages.size());
    EXPECT_EQ("DELETE /~/5", CapturingRouter::line(messages[0].get()));
    EXPECT_EQ(200, static_cast<rest::RestRequest*>(messages[0].get())->getHttpStatus());
    EXPECT_EQ("DELETE /~/6/meta", CapturingRouter::line(messages[1].get()));
    EXPECT_EQ("PUT /~/5 null", CapturingRouter::line(messages[2].get()));
    EXPECT_EQ(404, static_cast<rest::RestRequest*>(messages[2].get())->getHttpStatus());
    EXPECT_TRUE(driver->getDevices().empty());
}

// ---------------------------------------------------------------- commands

class CommandRestTest : public RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        host("PUT", "/~/5", docText(kDeviceType, 5));
        device = driver->getDevice("5");
        host("PUT", "/~/cmd/5/state/a", R"({"processingState":"request"})");
        host("PUT", "/~/cmd/5/state/b", R"({"processingState":"request"})");
        router.clear();
    }
    // Returns a fresh copy for each call, so results taken before and after a request can be
    // compared.
    std::set<std::string> names()
    {
        std::set<std::string> out;
        device->getCommandTable().getCommandNameSet(out);
        return out;
    }
    driver::Device* device = nullptr;
};

TEST_F(CommandRestTest, DeletingOneStateCommandLeavesTheOthers)
{
    host("DELETE", "/~/cmd/5/state/a");
    EXPECT_EQ((std::set<std::string>{"b"}), names());
    host("DELETE", "/~/cmd/5/service/b");
    EXPECT_EQ((std::set<std::string>{"b"}), names()) << "a service URI changes nothing";
    // A new command is put before each wider DELETE, so that the empty set afterwards proves that
    // something was removed.
    host("PUT", "/~/cmd/5/state/c", R"({"processingState":"request"})");
    host("DELETE", "/~/cmd/5/state");
    EXPECT_TRUE(names().empty());
    host("PUT", "/~/cmd/5/state/d", R"({"processingState":"request"})");
    host("DELETE", "/~/cmd/5");
    EXPECT_TRUE(names().empty());
    // Deletion stops at the command's name; a path into the command is refused.
    EXPECT_EQ(RestError::unexpectedUri, hostError("DELETE", "/~/cmd/5/state/d/arg"));
}

// The body is the complete new set: "a" is missing from it and goes, "b" is overwritten with its
// new state, and "c" is added.
TEST_F(CommandRestTest, PuttingTheStateSetReplacesTheCommands)
{
    host("PUT", "/~/cmd/5/state", R"({"b":{"processingState":"done"},"c":{"processingState":"request"}})");
    EXPECT_EQ((std::set<std::string>{"b", "c"}), names());
    EXPECT_EQ(schema::fragment::Cmd::PS_Done,
              device->getCommandTable().getCommand("b")->getCmd()->getProcessingState());
    // An array is refused before the table is touched, so the set from the first put is still
    // there.
    EXPECT_EQ(RestError::cannotConvert, hostError("PUT", "/~/cmd/5/state", "[1]"));
    EXPECT_EQ((std::set<std::string>{"b", "c"}), names());
    EXPECT_TRUE(sent().empty()) << "commands from the host are not echoed";
}

// The URI's document is needed for reading as well as writing, so PUT and GET both fail for 99. In
// the second case the device exists, but the number 5 is no processing state.
TEST_F(CommandRestTest, CommandsOfAMissingDocumentOrOfAWrongFormAreRefused)
{
    EXPECT_EQ(RestError::noMasterDoc, hostError("PUT", "/~/cmd/99/state/a", R"({"processingState":"request"})"));
    EXPECT_EQ(RestError::cannotConvert, hostError("PUT", "/~/cmd/5/state/a", R"({"processingState":5})"));
    EXPECT_EQ(RestError::noMasterDoc, hostError("GET", "/~/cmd/99/state/a"));
}

TEST_F(CommandRestTest, GetOfACommandOrOfAll)
{
    host("GET", "/~/cmd/5/state/a");
    host("GET", "/~/cmd/5/state");
    std::vector<std::string> lines = sent();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(0u, lines[0].find("PUT /~/cmd/5/state/a {\"processingState\":\"request\"")) << lines[0];
    EXPECT_EQ(0u, lines[1].find("PUT /~/cmd/5/state {\"a\":")) << lines[1];
    // The missing command is asked for in the other mode, where absence is answered with null.
    corvex();
    host("GET", "/~/cmd/5/state/zzz");
    EXPECT_EQ((std::vector<std::string>{"PUT /~/cmd/5/state/zzz null"}), sent());
}

// Unlike state commands, a service command is carried out on arrival and answered under its own
// URI. Its effect on the device, a changed meta, follows as a separate message.
TEST_F(CommandRestTest, ServiceCommandsRunOnceAndAreAnswered)
{
    host("PUT", "/~/cmd/5/service/authenticate", R"({"arg":{"user":"u","password":"p","persistent":"true"}})");
    std::vector<std::string> lines = sent();
    ASSERT_EQ(2u, lines.size()) << "the answer, then the device's new credentials";
    EXPECT_EQ(0u, lines[0].find("PUT /~/cmd/5/service/authenticate {\"processingState\":\"done\"")) << lines[0];
    EXPECT_EQ(0u, lines[1].find("PUT /~/5/meta ")) << lines[1];
    EXPECT_EQ((std::set<std::string>{"a", "b"}), names()) << "a service command is not stored";
    // Several service commands in one body are not kept either, whether or not the driver knows
    // their names.
    host("PUT", "/~/cmd/5/service", R"({"ping":{},"other":{}})");
    EXPECT_EQ((std::set<std::string>{"a", "b"}), names());
}

// ---------------------------------------------------------------- the host's documents

class Following : public driver::Network {
public:
    void onRelatedObjectUpdate(const std::string& path, const std::string& type, const base::JsonSchema&) override
    {
        // The type may be empty, which is why several expected strings below end in a space.
        calls.push_back("update " + path + " " + type);
    }
    void onRelatedObjectDelete(const std::string& path, const std::string& type) override
    {
        calls.push_back("delete " + path + " " + type);
    }
    std::vector<std::string> calls;
};

// Makes every network a Following, which the cast in ForeignTest::network() relies on, and records
// the host documents that no object follows.
class FollowingDriver : public TestDriver {
public:
    driver::Network* createNetwork(const schema::Network*) override { return new Following(); }
    void onUnrelatedObjectUpdate(const base::Uri& uri, const base::JsonSchema&) override
    {
        unrelated.push_back("update " + uri.toString());
    }
    void onUnrelatedObjectDelete(const base::Uri& uri) override { unrelated.push_back("delete " + uri.toString()); }
    std::vector<std::string> unrelated;
};

class ForeignTest : public DriverFixture {
protected:
    // Does not call the base SetUp: a driver of another class takes its place and needs the router
    // set by hand. The router is not emptied at the end, so tests that compare messages clear it
    // first.
    void SetUp() override
    {
        driver = std::make_unique<FollowingDriver>();
        driver->setMessageRouter(&router);
        host("PUT", "/~/1", docText(kDriverType, 1));
    }
    FollowingDriver& following() { return static_cast<FollowingDriver&>(*driver); }
    // Gives null until network 7 has been put.
    Following* network() { return static_cast<Following*>(driver->getNetwork("7")); }
};

// The network is told three times: when it links to the cached interface, when that changes, and
// when it is deleted. The driver's own callback saw only the first put, made while nobody followed
// "/~/30".
TEST_F(ForeignTest, CachedDocumentsTellTheirSubscribers)
{
    host("PUT", "/~/30", docText(kIfaceType, 30));
    host("PUT", "/~/7", docText(kNetworkType, 7, R"("link":{"iface":"/~/30"})"));
    EXPECT_EQ((std::vector<std::string>{"update meta/link/iface "}), network()->calls) << "told at once: it is cached";
    host("PUT", "/~/30", docText(kIfaceType, 30, R"("label":"new")"));
    host("DELETE", "/~/30");
    EXPECT_FALSE(driver->getRelatedObjectTable().isCached("/~/30"));
    EXPECT_EQ((std::vector<std::string>{"update meta/link/iface ", "update meta/link/iface ", "delete meta/link/iface "}),
              network()->calls);
    EXPECT_EQ((std::vector<std::string>{"update /~/30"}), following().unrelated) << "only before anyone followed it";
}

TEST_F(ForeignTest, EveryKindOfHostDocumentIsCached)
{
    for (const auto& kind : {std::make_pair(30, kIfaceType), std::make_pair(31, kHostType),
                             std::make_pair(32, kServiceType), std::make_pair(33, kNifaceType)}) {
        host("PUT", "/~/" + std::to_string(kind.first), docText(kind.second, kind.first));
        EXPECT_TRUE(driver->getRelatedObjectTable().isCached("/~/" + std::to_string(kind.first))) << kind.second;
    }
    EXPECT_EQ((std::vector<std::string>{"update /~/30", "update /~/31", "update /~/32", "update /~/33"}),
              following().unrelated);
    // A DELETE of a document that was never cached is still passed on to the driver's callback.
    host("DELETE", "/~/99");
    EXPECT_EQ("delete /~/99", following().unrelated.back());
    EXPECT_TRUE(driver->getNetworks().empty());
}

// Linking to service 32 makes the network follow host 31 as well, through the service's "host"
// member. The host is not there yet at that time, so its update comes only with the last put,
// under the path that leads through the service.
TEST_F(ForeignTest, AServiceLinkAlsoFollowsTheServicesHost)
{
    host("PUT", "/~/32", docText(kServiceType, 32, R"("host":"/~/31")"));
    host("PUT", "/~/7", docText(kNetworkType, 7, R"("link":{"svc":"/~/32"})"));
    host("PUT", "/~/31", docText(kHostType, 31));
    EXPECT_EQ((std::vector<std::string>{"update meta/link/svc ", "update meta/link/svc/meta/host "}), network()->calls);
}

// The link comes first here, to a service not yet known. When the service arrives and names host
// 31, its subscribers must be added to that host too, or the last put would go unnoticed. This
// route reports the type "host", where the test above has an empty one.
TEST_F(ForeignTest, AServiceThatNamesItsHostLaterBringsItsSubscribersAlong)
{
    host("PUT", "/~/7", docText(kNetworkType, 7, R"("link":{"svc":"/~/32"})"));
    host("PUT", "/~/32", docText(kServiceType, 32, R"("host":"/~/31")"));
    host("PUT", "/~/31", docText(kHostType, 31));
    EXPECT_EQ((std::vector<std::string>{"update meta/link/svc ", "update meta/link/svc/meta/host host"}),
              network()->calls);
}

// One URI must not stand for both a cached host document and an object of the driver. The device
// is refused, and the last message sets the host's copy to null.
TEST_F(ForeignTest, ACachedUrlCannotBecomeAnOwnDocument)
{
    host("PUT", "/~/30", docText(kIfaceType, 30));
    setMode(Driver::DIM_Corvex);
    driver->setDriverInited();
    router.clear();
    EXPECT_EQ(RestError::differentType, hostError("PUT", "/~/30", docText(kDeviceType, 30)));
    std::vector<std::string> lines = sent();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("PUT /~/30 null", lines.back());
    EXPECT_TRUE(driver->getDevices().empty());
}

// The hardware path identifies the interface, so the second document counts as a duplicate.
// Instead of caching 31, the driver sends the meta of 30, the one it already holds.
TEST_F(ForeignTest, AnInterfaceWithTheHardwarePathOfAnotherIsNotCached)
{
    setMode(Driver::DIM_Corvex);
    driver->setDriverInited();
    host("PUT", "/~/30", docText(kIfaceType, 30, R"("hardwarePath":"/dev/ttyS0")"));
    router.clear();
    host("PUT", "/~/31", docText(kIfaceType, 31, R"("hardwarePath":"/dev/ttyS0")"));
    EXPECT_FALSE(driver->getRelatedObjectTable().isCached("/~/31"));
    std::vector<std::string> lines = sent();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u, lines[0].find("PUT /~/30/meta {\"id\":30,")) << lines[0];
}

// The driver's document can follow others just as a network does: setting its meta's "host" adds
// an entry under that path and subscribes it. With no other object present, the single subscriber
// is the driver.
TEST_F(ForeignTest, TheDriverFollowsItsHost)
{
    host("PUT", "/~/31", docText(kHostType, 31));
    driver::Document::RelatedObjects related;
    host("PUT", "/~/1/meta/host", "\"/~/31\"");
    driver->getRelatedObjects(related);
    EXPECT_EQ("/~/31", related["meta/host"]);
    const auto* subscribers = driver->getRelatedObjectTable().getSubscribers("/~/31");
    ASSERT_NE(nullptr, subscribers);
    EXPECT_EQ(1u, subscribers->size());
}

// ---------------------------------------------------------------- answers

TEST_F(RestTest, ErrorAnswersNeedAReqId)
{
    auto withId = request("GET", "/~/5", "", "\"reqID\":9");
    driver->respondError(*withId, "bad", 400);
    auto withoutId = request("GET", "/~/5");
    driver->respondError(*withoutId, "bad", 400);
    auto messages = router.take();
    ASSERT_EQ(1u, messages.size());
    auto* answer = static_cast<rest::RestRequest*>(messages[0].get());
    EXPECT_EQ(9, answer->getReqId());
    EXPECT_EQ(400, answer->getHttpStatus());
    EXPECT_EQ("bad", answer->getError());
}

TEST_F(RestTest, ResultAnswersKeepTheirStatus)
{
    struct Case {
        int32_t status;
        int32_t sent;
    };
    // A status of 0 means that none was set and is sent as 200; any other, such as 201 or 404,
    // passes through unchanged.
    for (const Case& c : {Case{0, 200}, Case{201, 201}, Case{404, 404}}) {
        // The request is a temporary that dies at the end of this line, so the response has to
        // stand on its own from here on.
        auto* response = request("GET", "/~/5", "", "\"reqID\":9")->createResponse();
        response->setHttpStatus(c.status);
        driver->respondResult(response);
        auto messages = router.take();
        ASSERT_EQ(1u, messages.size());
        EXPECT_EQ(c.sent, static_cast<rest::RestRequest*>(messages[0].get())->getHttpStatus());
    }
    LogCapture log(base::Logger::WARN);
    // release() gives up the test's ownership: respondResult() takes a plain pointer that the test
    // does not delete, here as with the responses above.
    driver->respondResult(request("GET", "/~/5").release());
    EXPECT_NE(std::string::npos, log.text().find("cannot send response without reqID"));
    EXPECT_EQ(0u, router.size());
}

} // namespace
