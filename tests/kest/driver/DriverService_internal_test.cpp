// The driver document's service commands, the initialisation of the driver (by the host
// or by the persistence task), state commands the driver sends, and the database
// reports reaching the driver's queue.

#include "kest/driver/DriverTestSupport.h"

#include "kest/database/DatabaseMsg.h"
#include "kest/driver/Command.h"
#include "kest/driver/DriverImpl.h"
#include "kest/driver/RelatedObjectTable.h"
#include "kest/schema/Host.h"
#include "kest/schema/fragment/Cmd.h"

#include <iterator>
#include <set>

using namespace kest;
using namespace kest::testing;
using driver::Driver;
using schema::fragment::Cmd;

namespace {

// Drives a driver on the test's own thread and compares the exact text of what it sends, what it
// logs and what it stores. A request goes in through host() or process(), is handled before that
// call returns, and the captured messages come out through sent(), which also empties the capture.
// Assertions on the first line or the number of lines therefore depend on the router having been
// emptied beforehand. The parameterised fixture adds a channel with two commands, so that
// initialisation leaves a visible trace, and runs its tests in both interface modes.
const std::string kHostType = "/~/type/host";

class ServiceTest : public DriverFixture {
protected:
    // The base SetUp has to run first because it creates the driver used here. The PUT gives the
    // driver its document 1, the address the /~/cmd/1 requests below use. The final clear keeps
    // set-up traffic out of the first sent() of a test.
    void SetUp() override
    {
        DriverFixture::SetUp();
        host("PUT", "/~/1", docText(kDriverType, 1));
        addDevice(5);
        router.clear();
    }
    // The driver's service command with this body; the answers it sends.
    std::vector<std::string> service(const std::string& name, const std::string& body)
    {
        // The answer is already captured when host() returns, so no waiting is needed. sent() also
        // returns anything left from earlier steps, so callers clear the router first if they have
        // caused other traffic.
        host("PUT", "/~/cmd/1/service/" + name, body);
        return sent();
    }
    // Puts a document straight into the related-object cache without a host message. The document
    // stays owned by the local pointer and is destroyed on return, so reading the cache afterwards
    // relies on the table not holding on to this pointer.
    void cache(const std::string& url, const std::string& text)
    {
        // The namespace is spelled out because the variable is already in scope in its own
        // initialiser, where a plain `document` would name the variable instead of the builder.
        std::unique_ptr<schema::Host> document(kest::testing::document<schema::Host>(text));
        driver->getRelatedObjectTable().updateCache(url, document.get());
    }
};

TEST_F(ServiceTest, EachCommandAnswersWithItsBody)
{
    cache("/~/31", docText(kHostType, 31));
    cache("/~/32", docText(kHostType, 32));
    // The command is given no state or time here, yet getStateCmd is expected to report it as
    // "request". Its lastUpdate is read back from the stored command when the expected answer is
    // built.
    driver->addCommand("c", new Cmd(), *driver->getDevices()["5"]);
    router.clear();
    const std::string host31 = driver->getRelatedObjectCache().at("/~/31")->stringify();
    const std::string host32 = driver->getRelatedObjectCache().at("/~/32")->stringify();
    struct Case {
        const char* name;
        std::string body;
        std::string answer; // the body of the one PUT to /~/cmd/1/service/<name>
    };
    // Answers are compared as text, so member order counts: processingState, lastUpdate, arg,
    // result. A lookup that finds nothing differs by command: getDoc for id 99 and getStateCmd for
    // "zz" leave out result, while getRelated for /~/77 returns an empty one. getRelated also
    // takes a bare id, so "31" yields the entry keyed "/~/31", and without arg it returns both
    // cached documents. The last debugMem case sends an old result, which must be replaced rather
    // than merged, and has no enable entry because none was asked for.
    const Case cases[] = {
        {"ping", R"({"lastUpdate":"L"})", R"({"processingState":"done","lastUpdate":"L"})"},
        {"getDoc", R"({"lastUpdate":"L","arg":{"id":"5"}})",
         R"({"processingState":"done","lastUpdate":"L","arg":{"id":"5"},"result":)" +
             driver->getDevices()["5"]->getCfg()->stringify() + "}"},
        {"getDoc", R"({"lastUpdate":"L","arg":{"id":"99"}})",
         R"({"processingState":"done","lastUpdate":"L","arg":{"id":"99"}})"},
        {"getStateCmd", R"({"lastUpdate":"L","arg":{"id":"5","cmd":"c"}})",
         R"({"processingState":"done","lastUpdate":"L","arg":{"id":"5","cmd":"c"},"result":{"processingState":"request","lastUpdate":")" +
             driver->getDevices()["5"]->getCommandTable().getCommand("c")->getCmd()->getLastUpdate() + R"("}})"},
        {"getStateCmd", R"({"lastUpdate":"L","arg":{"id":"5","cmd":"zz"}})",
         R"({"processingState":"done","lastUpdate":"L","arg":{"id":"5","cmd":"zz"}})"},
        {"getRelated", R"({"lastUpdate":"L"})",
         R"({"processingState":"done","lastUpdate":"L","result":{"/~/31":)" + host31 + R"(,"/~/32":)" + host32 + "}}"},
        {"getRelated", R"({"lastUpdate":"L","arg":{"id":"/~/32"}})",
         R"({"processingState":"done","lastUpdate":"L","arg":{"id":"/~/32"},"result":{"/~/32":)" + host32 + "}}"},
        {"getRelated", R"({"lastUpdate":"L","arg":{"id":"31"}})",
         R"({"processingState":"done","lastUpdate":"L","arg":{"id":"31"},"result":{"/~/31":)" + host31 + "}}"},
        {"getRelated", R"({"lastUpdate":"L","arg":{"id":"/~/77"}})",
         R"({"processingState":"done","lastUpdate":"L","arg":{"id":"/~/77"},"result":{}})"},
        {"debugMem", R"({"lastUpdate":"L","arg":{"enable":"true"}})",
         R"({"processingState":"done","lastUpdate":"L","arg":{"enable":"true"},"result":{"enable":"enabled tracking memory","note":"memory statistics printed to console"}})"},
        {"debugMem", R"({"lastUpdate":"L","arg":{"enable":"false"}})",
         R"({"processingState":"done","lastUpdate":"L","arg":{"enable":"false"},"result":{"enable":"disabled tracking memory","note":"memory statistics printed to console"}})"},
        {"debugMem", R"({"lastUpdate":"L","arg":{"enable":"yes"}})",
         R"({"processingState":"done","lastUpdate":"L","arg":{"enable":"yes"},"result":{"enable":"ignored unrecognized value","note":"memory statistics printed to console"}})"},
        {"debugMem", R"({"lastUpdate":"L","result":{"old":1}})",
         R"({"processingState":"done","lastUpdate":"L","result":{"note":"memory statistics printed to console"}})"},
    };
    for (const Case& c : cases) {
        // Each call drains the capture, so one case cannot see the answer of another. The size
        // check must stop the test before lines[0] is read from an empty vector.
        const std::vector<std::string> lines = service(c.name, c.body);
        ASSERT_EQ(1u, lines.size()) << c.name << " " << c.body;
        EXPECT_EQ("PUT /~/cmd/1/service/" + std::string(c.name) + " " + c.answer, lines[0]) << c.body;
    }
    EXPECT_TRUE(driver->getCommandTable().getCommands().empty()) << "service commands are never stored";
}

// SetUp caches nothing, so this covers getRelated without an id on an empty table: result is still
// present, as {}.
TEST_F(ServiceTest, GetRelatedWithAnEmptyCacheAnswersAnEmptyObject)
{
    EXPECT_EQ((std::vector<std::string>{
                  R"(PUT /~/cmd/1/service/getRelated {"processingState":"done","lastUpdate":"L","result":{}})"}),
              service("getRelated", R"({"lastUpdate":"L"})"));
}

TEST_F(ServiceTest, ACommandWithoutLastUpdateIsStamped)
{
    const std::vector<std::string> lines = service("ping", "{}");
    ASSERT_EQ(1u, lines.size());
    // The stamp differs from run to run, so only the start is compared: find() returning 0 means
    // the line begins with this text.
    EXPECT_EQ(0u, lines[0].find(R"(PUT /~/cmd/1/service/ping {"processingState":"done","lastUpdate":"20)")) << lines[0];
}

TEST_F(ServiceTest, SetLogLevelChangesTheLogger)
{
    struct Case {
        const char* args;
        base::Logger::Level level;
        bool threads;
    };
    // The cases run in order and build on each other. The third names no level and expects TRACE
    // because the second set it, so reordering them breaks the expectations. Unrecognised values
    // are not ignored: after TRACE with threads on, "loud" gives DEBUG and "maybe" turns threads
    // off.
    const Case cases[] = {
        {R"({"level":"warn"})", base::Logger::WARN, false},
        {R"({"level":"trace","threads":"on"})", base::Logger::TRACE, true},
        {R"({"threads":"1"})", base::Logger::TRACE, true},
        {R"({"level":"loud","threads":"maybe"})", base::Logger::DEBUG, false},
        {R"({"level":"error","threads":"off"})", base::Logger::ERROR, false},
    };
    // The capture puts the level back at the end; the thread flag is put back here.
    LogCapture keep(base::Logger::INFO);
    const bool threads = base::Logger::_showThreads;
    for (const Case& c : cases) {
        host("PUT", "/~/cmd/1/service/setLogLevel", std::string(R"({"arg":)") + c.args + "}");
        EXPECT_EQ(c.level, base::Logger::_logLevel.load()) << c.args;
        EXPECT_EQ(c.threads, base::Logger::_showThreads.load()) << c.args;
    }
    // Level and flag are static members of the logger and would leak into later tests. The loop
    // uses EXPECT, which does not leave the test, so this restore is reached even after a
    // mismatch.
    base::Logger::setShowThreads(threads);
    base::Logger::_logLevel = base::Logger::INFO;
    keep.text();
    EXPECT_EQ(std::size(cases), sent().size()) << "each is answered";
}

TEST_F(ServiceTest, CommandsOfNoOneGoToThePlugIn)
{
    struct Plugin : TestDriver {
        void onServiceCommand(driver::Command& command) override { seen.push_back(command.getName()); }
        std::vector<std::string> seen;
    };
    auto* plugin = new Plugin();
    // The fixture's driver is destroyed here together with document 1 and device 5. The new one
    // therefore needs the router and its own document again before /~/cmd/1 can address it. The
    // driver pointer owns the plug-in; the raw pointer only serves to read `seen`.
    driver.reset(plugin);
    driver->setMessageRouter(&router);
    host("PUT", "/~/1", docText(kDriverType, 1));
    LogCapture log(base::Logger::DEBUG);
    host("PUT", "/~/cmd/1/service/other", "{}");
    const std::string text = log.text();
    EXPECT_EQ((std::vector<std::string>{"other"}), plugin->seen);
    // The last three handlers log before they look at the name.
    EXPECT_NE(std::string::npos, text.find("[DriverImpl::handleSetLogLevel]\n"));
    EXPECT_NE(std::string::npos, text.find("[DriverImpl::handleDriverInited]\n"));
    EXPECT_NE(std::string::npos, text.find("[DriverImpl::handleDebugMem]\n"));
    EXPECT_EQ(std::string::npos, text.find("[Driver::getDoc]"));
    // The capture was not cleared after the driver document was PUT again, so this covers that
    // request as well as the unanswered command.
    EXPECT_TRUE(sent().empty());
}

// ---------------------------------------------------------------- initialisation

class InitTest : public ServiceTest,
                 public ::testing::WithParamInterface<Driver::DriverInterfaceMode> {
protected:
    // The channel must be assigned before command() is called, because that helper makes it the
    // master document of the new command. The commands go directly into the table, so
    // beforeCommandUpdate has recorded nothing unless a test triggers it.
    void SetUp() override
    {
        ServiceTest::SetUp();
        setMode(GetParam());
        channel = addChannel(20);
        channel->getCommandTable().setCommand("a", command("a"));
        channel->getCommandTable().setCommand("b", command("b"));
        router.clear();
    }
    driver::Command* command(const std::string& name)
    {
        auto* c = new driver::Command();
        c->setName(name);
        c->setMasterDoc(channel);
        c->setCmd(new Cmd());
        return c;
    }
    // Records the order of notifications and whether an earlier command came with them: "a" for a
    // null previous, "a+previous" otherwise.
    struct Watcher : driver::Channel {
        void beforeCommandUpdate(driver::Command& command, const driver::Command* previous) override
        {
            seen.push_back(command.getName() + (previous ? "+previous" : ""));
        }
        std::vector<std::string> seen;
    };
    // Hides the fixture's addChannel and repeats its steps, since the notifications can only be
    // observed on a Watcher. The `true` marks the configuration as already known to the host.
    driver::Channel* addChannel(int id)
    {
        auto* watcher = new Watcher();
        watcher->setDriver(driver.get());
        watcher->setUri(base::Uri::getIdUri(id));
        watcher->setCfg(document<schema::Channel>(docText(kChannelType, id)), true);
        driver->getChannels()[std::to_string(id)] = watcher;
        return watcher;
    }
    // The cast holds only while `channel` points to what addChannel() above returned; another kind
    // of channel here would be undefined behaviour.
    std::vector<std::string>& seen() { return static_cast<Watcher*>(channel)->seen; }
    bool corvex() const { return GetParam() == Driver::DIM_Corvex; }
    driver::Channel* channel = nullptr;
};

TEST_P(InitTest, DriverInitedInitialisesAndNotifies)
{
    ASSERT_FALSE(driver->isDriverInitialized());
    LogCapture log(base::Logger::DEBUG);
    host("PUT", "/~/cmd/1/service/driverInited", R"({"lastUpdate":"L"})");
    const std::string text = log.text();
    EXPECT_TRUE(driver->isDriverInitialized());
    EXPECT_NE(std::string::npos, text.find("INFO  - Driver initialization complete\n")) << text;
    EXPECT_NE(std::string::npos, text.find("[Driver::setDriverInited]\n"));
    EXPECT_NE(std::string::npos, text.find("[Channel::handleDriverInited] cmdMap.size=2\n"));
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), seen()) << "every command, without a previous one";
    std::vector<std::string> lines = sent();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(R"(PUT /~/cmd/1/service/driverInited {"processingState":"done","lastUpdate":"L"})", lines[0])
        << "answered before the driver counts as initialised";
    // Only the Corvex mode adds the about document, and it comes after the answer: two lines
    // there, one in the standard mode.
    if (corvex()) {
        ASSERT_EQ(2u, lines.size());
        EXPECT_EQ(0u, lines[1].find("PUT /~/about ")) << lines[1];
    } else {
        EXPECT_EQ(1u, lines.size());
    }
    // A second one repeats the notifications.
    host("PUT", "/~/cmd/1/service/driverInited", R"({"lastUpdate":"L"})");
    // `seen` is not cleared in between, so 4 is the two commands of the first run plus the same
    // two again.
    EXPECT_EQ(4u, seen().size());
}

// The answer says "done" although the request said "cancel", and it is the single line in both
// modes, so the about document is missing even for Corvex.
TEST_P(InitTest, ACancelledDriverInitedInitialisesWithoutNotifications)
{
    LogCapture log(base::Logger::DEBUG);
    host("PUT", "/~/cmd/1/service/driverInited", R"({"processingState":"cancel","lastUpdate":"L"})");
    const std::string text = log.text();
    EXPECT_TRUE(driver->isDriverInitialized()) << "cancel still leaves the driver initialised";
    EXPECT_NE(std::string::npos, text.find("[Driver::resetDriverInited]\n"));
    EXPECT_NE(std::string::npos, text.find("INFO  - Driver initialization complete\n"));
    EXPECT_TRUE(seen().empty()) << "channels are not told";
    EXPECT_EQ((std::vector<std::string>{
                  R"(PUT /~/cmd/1/service/driverInited {"processingState":"done","lastUpdate":"L"})"}),
              sent())
        << "no about document";
}

// Reaches the same state as the driverInited command, but no command is there to answer. The
// expected count is therefore one lower: one line for Corvex, none for the standard mode.
TEST_P(InitTest, TheDatabaseReportInitialisesTheDriver)
{
    LogCapture log(base::Logger::INFO);
    database::DatabaseInitedMsg inited;
    process(inited);
    const std::string text = log.text();
    EXPECT_TRUE(driver->isDriverInitialized());
    EXPECT_NE(std::string::npos, text.find("[DriverImpl::onDatabaseInited] \n")) << text;
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), seen());
    std::vector<std::string> lines = sent();
    if (corvex()) {
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(0u, lines[0].find("PUT /~/about ")) << lines[0];
    } else {
        EXPECT_TRUE(lines.empty());
    }
}

TEST_P(InitTest, OtherDatabaseReportsChangeNothing)
{
    LogCapture log(base::Logger::INFO);
    database::DatabaseClosedMsg closed;
    process(closed);
    auto* request = new rest::RestRequest();
    request->setMethod(rest::PUT);
    request->setUri(base::Uri("/~/5/meta/label"));
    database::DelegateOutMsg out(request);
    process(out);
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("[DriverImpl::onDatabaseClosed] \n"));
    // The driver has not been initialised in this test, so this checks that neither report sets
    // the flag.
    EXPECT_FALSE(driver->isDriverInitialized());
    EXPECT_TRUE(sent().empty()) << "a handed-back message reaching the driver is not sent from here";
    EXPECT_EQ(request, out.getPayload()) << "and stays with its message";
}

// The tests written with TEST_P run once per value: four tests in two modes give eight runs.
INSTANTIATE_TEST_SUITE_P(BothModes, InitTest, ::testing::Values(Driver::DIM_Standard, Driver::DIM_Corvex));

// ---------------------------------------------------------------- state commands

TEST_F(ServiceTest, AStateCommandPendingBeforeInitialisationIsStoredAsRequest)
{
    // The same body is sent before and after initialisation under two names, so each creates a new
    // command: "a" is stored as request, "b" keeps pending.
    host("PUT", "/~/cmd/5/state/a", R"({"processingState":"pending","lastUpdate":"L"})");
    const driver::Command* a = driver->getDevices()["5"]->getCommandTable().getCommand("a");
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(Cmd::PS_Request, a->getCmd()->getProcessingState());
    driver->setDriverInited();
    host("PUT", "/~/cmd/5/state/b", R"({"processingState":"pending","lastUpdate":"L"})");
    EXPECT_EQ(Cmd::PS_Pending,
              driver->getDevices()["5"]->getCommandTable().getCommand("b")->getCmd()->getProcessingState());
}

TEST_F(ServiceTest, TheDriverPostsAndDeletesStateCommands)
{
    Cmd fragment;
    fragment.setProcessingState(Cmd::PS_Pending);
    fragment.setLastUpdate("L");
    fragment.getArg()["password"] = "secret";
    LogCapture log(base::Logger::DEBUG);
    driver->postStateCommand("scan", "5", fragment);
    driver->deleteStateCommand("scan", "5");
    const std::string text = log.text();
    // take() is used instead of sent() because the text lines drop the message ids needed below.
    // `messages` also keeps both requests alive while `post` and `remove` point into it.
    auto messages = router.take();
    ASSERT_EQ(2u, messages.size());
    const auto* post = dynamic_cast<const rest::RestRequest*>(messages[0].get());
    const auto* remove = dynamic_cast<const rest::RestRequest*>(messages[1].get());
    ASSERT_TRUE(post && remove);
    // The host receives the password in clear; the masking checked below applies to the log text
    // only.
    EXPECT_EQ(R"(POST /~/cmd/5/state/scan {"processingState":"pending","lastUpdate":"L","arg":{"password":"secret"}})",
              CapturingRouter::line(post));
    EXPECT_EQ("DELETE /~/cmd/5/state/scan", CapturingRouter::line(remove));
    EXPECT_TRUE(post->hasMsgId() && remove->hasMsgId());
    EXPECT_NE(post->getMsgId(), remove->getMsgId());
    EXPECT_EQ(2u, LogCapture::count(text, "DEBUG - POST {"));
    EXPECT_EQ(std::string::npos, text.find("secret")) << "logged masked";
    // Answers to them are taken without a handler.
    auto answer = request("PUT", "", "{}", "\"msgID\":" + std::to_string(post->getMsgId()));
    // The answer is matched by its msgID alone, as its URL is empty. For id 7 the request text
    // ends in "msgID":7 and the pending entry for 7 must be gone afterwards.
    process(std::move(answer));
    EXPECT_FALSE(driver->getPendingRequests().isPending(post->getMsgId()));
}

} // namespace

namespace {

TEST_F(ServiceTest, AnAuthenticateAnswerNeverCarriesThePassword)
{
    // In the corvex mode every answer also goes into the persistence task's store.
    setMode(Driver::DIM_Corvex);
    driver->setDriverInited();
    // Drops whatever initialisation sent, so lines[0] below is the first authenticate answer.
    router.clear();
    host("PUT", "/~/cmd/5/service/authenticate", R"({"arg":{"user":"u","password":"secret","persistent":"true"}})");
    host("PUT", "/~/cmd/5/service/authenticate", R"({"arg":{"user":"u","password":"secret"}})");
    const std::vector<std::string> lines = sent();
    ASSERT_FALSE(lines.empty());
    // Every captured line is searched, not just the answers, so a password in any other message
    // sent would fail too. The non-empty check above keeps this loop from passing without having
    // looked at anything.
    for (const std::string& line : lines) EXPECT_EQ(std::string::npos, line.find("secret")) << line;
    EXPECT_EQ(0u, lines[0].find(R"(PUT /~/cmd/5/service/authenticate {"processingState":"done")")) << lines[0];
    // Only the password is taken out of arg; user and persistent must come back unchanged.
    EXPECT_NE(std::string::npos, lines[0].find(R"("arg":{"user":"u","persistent":"true"})")) << lines[0];
}

} // namespace
