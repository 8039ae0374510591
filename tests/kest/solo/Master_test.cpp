// The stand-alone host: replay of the configuration file into its store, what it
// sends to the driver, and what it makes of the driver's messages.

#include "kest/LogCapture.h"
#include "kest/TempDir.h"
#include "kest/driver/DriverTestSupport.h"
#include "kest/json/Value.h"
#include "kest/solo/Database.h"
#include "kest/solo/Master.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace kest;
using namespace kest::testing;
using base::Logger;
using solo::Master;

namespace {

// Runs the host without a thread of its own: replay() makes a fresh Master and processes the start
// message in the calling thread, so results can be read without waiting. stored() and fromDriver()
// work on the Master of the latest replay, so a replay has to come first.
class MasterTest : public ::testing::Test {
protected:
    // Replays the configuration text (none: no file) on the test's thread; what was
    // sent to the driver, one line each.
    std::vector<std::string> replay(const std::string* config, Logger::Level level = Logger::WARN)
    {
        // Each replay in a test overwrites the same file; the empty path stands for running
        // without one.
        const std::string path = config ? dir.write("cfg.json", *config) : std::string();
        master.reset(new Master(path));
        master->setMessageRouter(&router);
        LogCapture capture(level);
        solo::StartMsg start;
        master->process(start);
        log = capture.text();
        // The tests count on lines() also emptying the router: repeated replays in one test expect
        // just their own lines, and size() is 0 after a replay.
        return router.lines();
    }
    std::vector<std::string> replay(const std::string& config, Logger::Level level = Logger::WARN)
    {
        return replay(&config, level);
    }
    const json::Value* stored(int32_t discrim, int32_t id)
    {
        // The pointer leads into the store of the current Master and dangles after the next
        // replay; null means that nothing is stored there.
        const solo::Database::Object* object = master->getDatabase().find(discrim, id);
        return object ? object->value.get() : nullptr;
    }
    // The driver's message, as the host's queue would hand it over.
    std::string fromDriver(std::unique_ptr<rest::RestRequest> message, Logger::Level level = Logger::WARN)
    {
        LogCapture capture(level);
        // The message is passed by reference, so this helper keeps ownership and frees it on
        // return.
        master->process(*message);
        return capture.text();
    }

    TempDir dir{"kest_solo"};
    // Has to stay above master: members are destroyed in reverse order, and the Master holds a
    // pointer to this router.
    CapturingRouter router;
    std::unique_ptr<Master> master;
    std::string log;
};

// The body and extra go in as raw JSON without escaping; extra is a further member of the request,
// such as "headers".
std::string put(const std::string& url, const std::string& body, const std::string& extra = std::string())
{
    return R"({"method":"PUT","url":")" + url + R"(","body":)" + body + (extra.empty() ? "" : "," + extra) + "}";
}

std::string post(const std::string& body) { return R"({"method":"POST","url":"/~","body":)" + body + "}"; }

// Writes no id, so an id found in a stored or sent document was put there by the host. The extra
// members land inside the meta, after the type.
std::string doc(const std::string& type, const std::string& more = std::string())
{
    return R"({"meta":{"type":")" + type + R"(")" + (more.empty() ? "" : "," + more) + "}}";
}

const std::string inited = R"({"processingState":"request"})";

TEST_F(MasterTest, SendsTheStoredDocumentsInKindOrderThenDriverInited)
{
    // The requests are deliberately out of order, so the result can only come from sorting by
    // kind: host, driver, iface, niface, channel, device, command. Within a kind the id decides,
    // so channel 9 goes before 11 although it was configured later. The network document 3 is not
    // sent at all.
    const std::string config = "[" + put("/~/20", doc("/~/type/dev/x")) + "," + put("/~/3", doc("/~/type/network/x")) +
                               "," + put("/~/11", doc("/~/type/channel/x")) + "," +
                               put("/~/cmd/30", doc("/~/type/command/x")) + "," + put("/~/2", doc("/~/type/driver/x")) +
                               "," + put("/~/4", doc("/~/type/niface/x")) + "," + put("/~/5", doc("/~/type/iface/x")) +
                               "," + put("/~/6", doc("/~/type/host")) + "," + put("/~/9", doc("/~/type/channel/y")) +
                               "]";
    const std::vector<std::string> sent = replay(config);
    const std::vector<std::string> expected = {
        R"(PUT /~/6 {"meta":{"type":"/~/type/host","id":6}})",
        R"(PUT /~/2 {"meta":{"type":"/~/type/driver/x","id":2}})",
        R"(PUT /~/5 {"meta":{"type":"/~/type/iface/x","id":5}})",
        R"(PUT /~/4 {"meta":{"type":"/~/type/niface/x","id":4}})",
        R"(PUT /~/9 {"meta":{"type":"/~/type/channel/y","id":9}})",
        R"(PUT /~/11 {"meta":{"type":"/~/type/channel/x","id":11}})",
        R"(PUT /~/20 {"meta":{"type":"/~/type/dev/x","id":20}})",
        // Command documents go to their command URI, where the driver takes them.
        R"(PUT /~/cmd/30 {"meta":{"type":"/~/type/command/x","id":30}})",
        std::string("PUT /~/cmd/2/service/driverInited ") + inited,
    };
    EXPECT_EQ(sent, expected);
    // The id comes from the stored driver document and is also the one in the driverInited URI.
    EXPECT_EQ(master->getDriverId(), 2);
    EXPECT_EQ(log.find("[MasterImpl"), std::string::npos) << log;
}

TEST_F(MasterTest, TheConfigurationMayBeAnObjectWithAnHttpArray)
{
    const std::string config = R"({"comment":"x","http":[)" + put("/~/7", doc("/~/type/driver")) + "]}";
    EXPECT_EQ(replay(config), (std::vector<std::string>{R"(PUT /~/7 {"meta":{"type":"/~/type/driver","id":7}})",
                                                        std::string("PUT /~/cmd/7/service/driverInited ") + inited}));
}

TEST_F(MasterTest, WithoutUsableConfigurationADefaultDriverIsSent)
{
    struct Case {
        const char* name;
        const std::string* config;
        const char* logged;
    };
    // Cut off in the middle of an object, so parsing fails as a whole and no request is run.
    const std::string notJson = "[{\"method\":";
    const std::string noHttp = R"({"requests":[]})";
    const std::string httpNoArray = R"({"http":{}})";
    const std::string scalar = "42";
    const Case cases[] = {
        {"no file", nullptr, ""},
        {"not JSON", &notJson, "failed to parse config file"},
        {"no http", &noHttp, "has no 'http' property"},
        {"http no array", &httpNoArray, "http property is not an array"},
        {"no object", &scalar, "is no object"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> sent = replay(c.config, Logger::DEBUG);
        // Whatever went wrong, the driver gets the same two messages: a default driver document
        // with id 0, then driverInited for it.
        ASSERT_EQ(sent.size(), 2u) << c.name;
        EXPECT_EQ(sent[0].rfind("PUT /~/0 {", 0), 0u) << c.name << ": " << sent[0];
        EXPECT_EQ(sent[1], "PUT /~/cmd/0/service/driverInited " + inited) << c.name;
        const json::Value* driver = stored(0, 0);
        ASSERT_NE(driver, nullptr) << c.name;
        EXPECT_EQ((*driver)["meta"]["type"].asString(), "/~/type/driver") << c.name;
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.name << "\n" << log;
    }
}

TEST_F(MasterTest, BackReferencesNameTheIdsOfEarlierRequests)
{
    // $n stands for the id that request n produced, counted from 0. Request 0 stores id 0, and
    // request 1 turns "/~/$0/$0$0" into "/~/0/00"; "$" and "$y" have no digits and stay as they
    // are. Request 2 is a GET and yields no id, so request 3 keeps "$2" but gets 0 for "$1".
    const std::string config = "[" + post(doc("/~/type/dev/a", R"("link":"$1")")) + "," +
                               put("/~/$0", doc("/~/type/dev/b", R"("link":"/~/$0/$0$0","cost":"$","x":"$y")")) + "," +
                               R"({"method":"GET","url":"/~/$0"})" + "," +
                               post(doc("/~/type/dev/c", R"("link":"$2 and $1")")) + "]";
    replay(config);
    // The first request could not refer to the second, which came later.
    EXPECT_NE(log.find("backref $1  not found"), std::string::npos) << log;
    EXPECT_NE(log.find("backref $2  not found"), std::string::npos) << log;
    // Logged once for each request that keeps an unresolved reference: the first and the last.
    EXPECT_EQ(LogCapture::count(log, "could not replace all backrefs"), 2u) << log;
    // POST stored A as 0, the PUT to "$0" replaced it with B.
    const json::Value* b = stored(0, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ((*b)["meta"]["type"].asString(), "/~/type/dev/b");
    EXPECT_EQ((*b)["meta"]["link"].asString(), "/~/0/00");
    EXPECT_EQ((*b)["meta"]["cost"].asString(), "$");
    EXPECT_EQ((*b)["meta"]["x"].asString(), "$y");
    const json::Value* c = stored(0, 1);
    // The PUT to id 0 used up no new id, so the second POST gets 1.
    ASSERT_NE(c, nullptr);
    EXPECT_EQ((*c)["meta"]["link"].asString(), "$2 and 0");
}

TEST_F(MasterTest, BackReferencesInSecretsAreNotLogged)
{
    const std::string config = "[" + post(doc("/~/type/host")) + "," +
                               put("/~/9", doc("/~/type/service/x", R"("password":"s3cret$0")")) + "]";
    // TRACE is needed to see the replacement line at all, and it gives a leaked value the best
    // chance of showing up.
    replay(config, Logger::TRACE);
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    // The path is logged in clear, but the text before and after the replacement is masked; the
    // store still gets the real text with $0 replaced by 0.
    EXPECT_NE(log.find("[MasterImpl::replaceBackref] /body/meta/password '***' -> '***'"), std::string::npos) << log;
    EXPECT_EQ((*stored(0, 9))["meta"]["password"].asString(), "s3cret0");
}

TEST_F(MasterTest, RequestsItCannotStoreProduceNoId)
{
    struct Case {
        std::string request;
        const char* logged;
    };
    // PUT takes only "/~/" and a plain document id: a deeper path, letters, a leading zero, -1 and
    // another root are refused, and POST takes only "/~". An empty logged text is found in any
    // log, so those cases rest on the checks of the store and of the back-reference.
    const Case cases[] = {
        {put("/~/5/meta", R"({"type":"/~/type/dev/x"})"), "currently only whole docs are allowed for PUT, cannot PUT to url: '/~/5/meta'"},
        {put("/~/abc", doc("/~/type/dev/x")), "cannot PUT to url: '/~/abc'"},
        {put("/~/07", doc("/~/type/dev/x")), "cannot PUT to url: '/~/07'"},
        {put("/~/-1", doc("/~/type/dev/x")), "cannot PUT to url: '/~/-1'"},
        {put("/x/5", doc("/~/type/dev/x")), "cannot PUT to url: '/x/5'"},
        {R"({"method":"POST","url":"/~/5","body":{}})", "invalid POST url: '/~/5'"},
        {R"({"method":"GET","url":"/~/0"})", "[MasterImpl::processRestGet] NOT YET IMPLEMENTED"},
        {R"({"method":"DELETE","url":"/~/0"})", ""},
        {R"({"method":"DELETE","url":"/~/0/meta"})", "currently only whole docs are allowed for DELETE, cannot DELETE url: '/~/0/meta'"},
        {R"({"method":"PATCH","url":"/~/0"})", "[MasterImpl::processRestRequest] unsupported method"},
        {R"({"body":{}})", ""},
    };
    for (const Case& c : cases) {
        // Document 0 is there first; the request after it must leave it alone, and a
        // back-reference to the request must stay unresolved.
        const std::string config = "[" + put("/~/0", doc("/~/type/driver")) + "," + c.request + "," +
                                   put("/~/8", doc("/~/type/dev/y", R"("link":"$1")")) + "]";
        replay(config);
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.request << "\n" << log;
        EXPECT_NE(log.find("backref $1  not found"), std::string::npos) << c.request << "\n" << log;
        ASSERT_NE(stored(0, 0), nullptr) << c.request;
        EXPECT_EQ((*stored(0, 0))["meta"]["type"].asString(), "/~/type/driver") << c.request;
        // Several of the refused URLs name id 5, so a document there would mean that one was
        // stored after all.
        EXPECT_EQ(stored(0, 5), nullptr) << c.request;
    }
}

TEST_F(MasterTest, CommandDocumentsAreKnownByTypeOrByHeader)
{
    // Document 3 has no header and goes under discriminator 1 by its type alone. For document 5
    // the header decides: it goes under 2 in spite of its device type.
    const std::string config = "[" + put("/~/3", doc("/~/type/command/x")) + "," +
                               put("/~/4", doc("/~/type/command/y"), R"("headers":{"X-discriminator":"command"})") +
                               "," + put("/~/5", doc("/~/type/dev/x"), R"("headers":{"X-discriminator":"security"})") +
                               "," + put("/~/6", doc("/~/type/driver")) + "]";
    const std::vector<std::string> sent = replay(config);
    EXPECT_NE(stored(1, 3), nullptr);
    EXPECT_NE(stored(1, 4), nullptr);
    EXPECT_NE(stored(2, 5), nullptr);
    EXPECT_EQ(stored(0, 3), nullptr);
    // Security documents are not sent.
    ASSERT_EQ(sent.size(), 4u);
    // Index 0 is the driver document, 6, which is sent before the commands although it comes last
    // in the configuration.
    EXPECT_EQ(sent[1].rfind("PUT /~/cmd/3 ", 0), 0u) << sent[1];
    EXPECT_EQ(sent[2].rfind("PUT /~/cmd/4 ", 0), 0u) << sent[2];
}

TEST_F(MasterTest, AppliesWholeDocumentsTheDriverSends)
{
    replay("[" + put("/~/1", doc("/~/type/driver")) + "," + put("/~/4", doc("/~/type/dev/x")) + "]");
    // The document carries no id; the host fills in 4 from the URL, as it does in the replay.
    std::string text = fromDriver(request("PUT", "/~/4", doc("/~/type/dev/x", R"("name":"renamed")")));
    EXPECT_EQ(text, "");
    EXPECT_EQ((*stored(0, 4))["meta"]["name"].asString(), "renamed");
    EXPECT_EQ((*stored(0, 4))["meta"]["id"].asInt32(), 4);

    // Only whole documents are applied, so a PUT to a path inside one is logged and leaves the
    // store alone.
    text = fromDriver(request("PUT", "/~/4/meta/status/offline", "true"));
    EXPECT_NE(text.find("cannot PUT to url: '/~/4/meta/status/offline'"), std::string::npos) << text;
    // An answer carries no method.
    auto answer = std::make_unique<rest::RestRequest>();
    answer->setUri(base::Uri("/~/4"));
    text = fromDriver(std::move(answer), Logger::ERROR);
    EXPECT_NE(text.find("[MasterImpl::processRestRequest] unsupported method"), std::string::npos) << text;
    // Neither a start message nor a REST request, so it reaches the host's fallback, which just
    // logs it.
    base::Message other;
    LogCapture capture(Logger::DEBUG);
    master->process(other);
    EXPECT_NE(capture.text().find("[MasterImpl::process] unhandled message"), std::string::npos);
    // The replay's lines were already taken, so 0 means that the host answered none of the
    // driver's messages.
    EXPECT_EQ(router.size(), 0u);
}

TEST_F(MasterTest, RunsTheReplayAsTheFirstMessageOfItsTask)
{
    // A Master of its own, since replay() would process the start message here; this one has to
    // begin the replay by itself once its thread runs.
    Master task(dir.write("cfg.json", "[" + put("/~/2", doc("/~/type/driver")) + "]"));
    task.setMessageRouter(&router);
    task.start("inout");
    // Waiting for both lines before stop() matters, as a stopped task may leave work undone.
    ASSERT_TRUE(router.waitFor(2));
    task.stop();
    EXPECT_EQ(router.lines(), (std::vector<std::string>{R"(PUT /~/2 {"meta":{"type":"/~/type/driver","id":2}})",
                                                        std::string("PUT /~/cmd/2/service/driverInited ") + inited}));
}

TEST_F(MasterTest, ARefusedMessageIsDroppedWithAWarning)
{
    router.setRefuse(true);
    replay(nullptr);
    // A refusal does not end the replay: driverInited is still offered after the driver document
    // was turned down.
    EXPECT_EQ(router.offered(), 2u);
    EXPECT_NE(log.find("[MasterImpl::propagateAsRest] not taken: PUT '/~/cmd/0/service/driverInited'"),
              std::string::npos)
        << log;
}

} // namespace
