// The data-logger function block: import requests and their answers, the limit of
// logs in transfer, status polls, idle hooks, deletion with answers pending and the
// forwarding into its "input" data point.

#include "kest/driver/app/ScanTestSupport.h"

#include "kest/driver/BusCallbacks.h"
#include "kest/driver/app/DataLoggerApp.h"
#include "kest/driver/app/DataLoggerAppImpl.h"

namespace kest {
namespace testing {
namespace {

using driver::app::DataLoggerApp;

// The category segment between "fb" and "dataLogger" is what the rows turn on:
// "/~/type/fb/LON/dataLogger" passes, with or without a further "/v2", while
// "/~/type/fb/dataLogger" has nothing in between and fails. A "dev" path fails even with the right
// last segment, and the empty string is a plain no.
TEST(DataLoggerType, ApplicableTypes)
{
    struct Case {
        const char* type;
        bool applicable;
    } cases[] = {
        {"/~/type/schema/fb/device/dataLogger/local.js", true},
        {"/~/type/fb/LON/dataLogger", true},
        {"/~/type/fb/LON/dataLogger/v2", true},
        {"/~/type/fb/dataLogger", false},
        {"/~/type/fb/LON/other", false},
        {"/~/type/dev/LON/dataLogger", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.applicable, DataLoggerApp::isApplicableType(c.type)) << c.type;
}

// Numbers outside the enums still give a text, and the two enums spell it differently: "invalid"
// for a status, "(invalid)" for a transfer status. In the other direction an unknown text becomes
// TS_Initial, so a caller can't tell "nonsense" from a real initial state.
TEST(DataLoggerType, StatusTexts)
{
    EXPECT_STREQ("Ok", driver::app::toString(DataLoggerApp::Status_Ok));
    EXPECT_STREQ("Busy", driver::app::toString(DataLoggerApp::Status_Busy));
    EXPECT_STREQ("invalid", driver::app::toString(static_cast<DataLoggerApp::Status>(9)));
    EXPECT_STREQ("WaitForCompletion", driver::app::toString(DataLoggerApp::TS_WaitForCompletion));
    EXPECT_STREQ("(invalid)", driver::app::toString(static_cast<DataLoggerApp::TransferStatus>(-1)));
    EXPECT_EQ(DataLoggerApp::TS_Done, driver::app::toTransferStatus("Done"));
    EXPECT_EQ(DataLoggerApp::TS_Initial, driver::app::toTransferStatus("nonsense"));
}

// Device 5 in one document: the logger block "log" and a plain block "f" whose points "a" and "b"
// are the sources that logs name. "input" is declared as an object but starts with the number 7,
// so the forwarding test begins with a value that has no members to extend.
const std::string kLoggerFb =
    R"({"log":{"meta":{"type":"/~/type/fb/test/dataLogger"},"dp":{)"
    R"("input":{"cfg":{"type":"/~/type/dpCfg","valueType":"object"},"dat":{"value":7}}}},)"
    R"("f":{"meta":{"type":"/~/type/fb/test"},"dp":{)"
    R"("a":{"cfg":{"type":"/~/type/dpCfg","valueType":"number"},"dat":{"value":1}},)"
    R"("b":{"cfg":{"type":"/~/type/dpCfg","valueType":"number"},"dat":{"value":2}}}}})";

// Counts its calls and does nothing else, so a test can tell a hook called at once from one that
// is kept for later. Tests pass its address and keep ownership.
class CountingHook : public DataLoggerApp::IdleHook {
public:
    void onIdle(DataLoggerApp&) override { ++calls; }
    int calls = 0;
};

class DataLoggerFixture : public FieldFixture {
protected:
    void SetUp() override
    {
        FieldFixture::SetUp();
        driver::BusCallbacks::setDriverMessageQueue(driver->getMessageQueue());
        // Picks the class by the block's name and ignores its type. It has to be set before the
        // putDevice calls below, because the blocks are made while those documents are taken in.
        fieldDriver->makeFb = [](driver::Device&, const std::string& name) -> driver::Fb* {
            if (name == "log") return new DataLoggerApp();
            return new driver::Fb();
        };
        putDevice(5, kLoggerFb);
        putDevice(6, kOneFb);
        drain();
        // Requests sent while the two devices were set up are dropped, so a test starts with an
        // empty record.
        router.clear();
    }
    void TearDown() override
    {
        // The queue was handed to a static setter, so it is taken back before the base fixture
        // tears down. Otherwise the pointer would carry over into the next test.
        driver::BusCallbacks::setDriverMessageQueue(nullptr);
        FieldFixture::TearDown();
    }

    void drain() { fuzz::drain(*driver); }

    // Looks the block up again on each call, so no pointer is held across a host DELETE. Device 5
    // must exist; a missing block or one of another class gives null, which engine() would
    // dereference.
    DataLoggerApp* logger() { return dynamic_cast<DataLoggerApp*>(driver->getDevice(5)->getFbByName("log")); }
    driver::app::DataLoggerAppImpl& engine() { return *logger()->getImpl(); }

    // Builds a log with one real entry of one sample, followed by a null entry. The null is there
    // on purpose: ImportRequestCarriesTheLog expects a single "data" element, so the body builder
    // has to step over it. The log is made with new and handed to forwardLog; no test here deletes
    // it afterwards, not even when the status is Busy or Error.
    static DataLoggerApp::Log* makeLog(const std::string& dpUri = "/~/5/fb/f/dp/a")
    {
        auto* log = new DataLoggerApp::Log();
        auto entry = std::make_unique<DataLoggerApp::LogEntry>();
        entry->dpUri = dpUri;
        DataLoggerApp::LogSample sample;
        sample.timestamp = "2026-01-01T00:00:00Z";
        sample.value = json::Value(3);
        sample.status.insert("alarm");
        entry->samples.push_back(std::move(sample));
        log->entries.push_back(std::move(entry));
        log->entries.push_back(nullptr);
        return log;
    }

    // Forwards a log; returns the handle (the status must be the expected one).
    int32_t forward(DataLoggerApp::Status expected, DataLoggerApp::Log* log = nullptr,
                    DataLoggerApp::IdleHook* hook = nullptr)
    {
        // Starts at a value no test expects back, so a returned 0 shows that forwardLog wrote the
        // handle itself on refusal.
        int32_t handle = -7;
        // A null log here means the default one from makeLog. To hand a null log to the logger, a
        // test has to call forwardLog directly, as FailedSendsAreReportedAndRetried does.
        EXPECT_EQ(expected, logger()->forwardLog(log ? log : makeLog(), handle, hook));
        return handle;
    }

    // The message ids of the import requests sent since the last call.
    std::vector<int64_t> imports(std::vector<std::string>* bodies = nullptr)
    {
        std::vector<int64_t> ids;
        // take() empties the router's record, so messages that fail the filter below are gone as
        // well. Status polls go to the same address as logs and are returned here too; an empty
        // "data" array tells them apart.
        for (auto& message : router.take()) {
            auto* r = dynamic_cast<rest::RestRequest*>(message.get());
            if (!r || r->getMethod() != rest::POST || r->getUri().toString() != "/~/5/fb/log/rest/import/dat/value")
                continue;
            ids.push_back(r->getMsgId());
            if (bodies) bodies->push_back(r->getBody().stringify(0));
        }
        return ids;
    }

    // The message id is what ties the answer to its request. The body is pasted in as JSON text,
    // so a string needs its own quotes. A failed ASSERT_TRUE leaves this helper, not the calling
    // test.
    void answer(int64_t msgId, const std::string& body, int status = 200)
    {
        auto r = std::make_unique<rest::RestRequest>();
        ASSERT_TRUE(r->parse("{\"msgID\":" + std::to_string(msgId) + ",\"body\":" + body + "}"));
        r->setHttpStatus(status);
        process(std::move(r));
    }

    // An unknown handle is reported as a failure and then read as TS_Initial, which avoids
    // dereferencing end(). The state of an ended transfer can still be read here, although the
    // engine no longer counts that transfer.
    DataLoggerApp::TransferStatus status(int32_t handle)
    {
        auto it = logger()->getTransferStatus().find(handle);
        EXPECT_NE(it, logger()->getTransferStatus().end()) << handle;
        return it == logger()->getTransferStatus().end() ? DataLoggerApp::TS_Initial : it->second;
    }

    // Calls the timer's handler by hand, so that a round of the engine runs at a known point and
    // no test has to wait for time to pass.
    void loop() { engine().onTimer(engine().getLoopTimer()); }
};

TEST_F(DataLoggerFixture, ImportRequestCarriesTheLog)
{
    const int32_t handle = forward(DataLoggerApp::Status_Ok);
    EXPECT_GT(handle, 0);
    std::vector<std::string> bodies;
    ASSERT_EQ(1u, imports(&bodies).size());
    // The sample's status set {"alarm"} turns into an object with the member set to true, and the
    // source is the address of the logger block itself.
    EXPECT_EQ(R"({"header":{"source":"/~/5/fb/log","format":"generic","uniqueTimestamps":true},)"
              R"("data":[{"dp":"/~/5/fb/f/dp/a","timestamp":"2026-01-01T00:00:00Z","value":3,"status":{"alarm":true}}]})",
              bodies[0]);
    EXPECT_EQ(DataLoggerApp::TS_LogSent, status(handle));
    EXPECT_TRUE(engine().getLoopTimer().getRunning());
}

TEST_F(DataLoggerFixture, AnswersDriveTheTransfer)
{
    // The token decides between the two good results: 5 is listed in "done" and ends the transfer,
    // 6 is not and has to wait. "OK" without a token is an error, since nothing could be matched
    // later. HTTP 500 outweighs a good body. BUSY puts the transfer back to TS_Initial, to be sent
    // again.
    struct Case {
        const char* body;
        int httpStatus;
        DataLoggerApp::TransferStatus result;
    } cases[] = {
        {R"({"status":"OK","token":5,"done":[5]})", 200, DataLoggerApp::TS_Done},
        {R"({"status":"OK","token":6})", 200, DataLoggerApp::TS_WaitForCompletion},
        {R"({"status":"OK"})", 200, DataLoggerApp::TS_Error},
        {R"({"status":"ERROR"})", 200, DataLoggerApp::TS_Error},
        {R"({"status":"what"})", 200, DataLoggerApp::TS_Error},
        {R"({"token":5})", 200, DataLoggerApp::TS_Error},
        {R"("OK")", 200, DataLoggerApp::TS_Error},
        {R"({"status":"OK","token":8})", 500, DataLoggerApp::TS_Error},
        {R"({"status":"BUSY"})", 200, DataLoggerApp::TS_Initial},
    };
    // The row with token 6 stays in transfer while the later rows forward their logs, so the limit
    // is raised well above the nine rows to keep Status_Busy out of this test.
    logger()->setMaxParallelLogs(100);
    for (const Case& c : cases) {
        const int32_t handle = forward(DataLoggerApp::Status_Ok);
        const std::vector<int64_t> ids = imports();
        ASSERT_EQ(1u, ids.size());
        // Taken after the forward, so it includes the row's own transfer. Row one goes from 1 to
        // 0, the waiting row stays at 1, and the error rows after it go from 2 back to 1.
        const size_t before = engine().getTransferCount();
        answer(ids[0], c.body, c.httpStatus);
        EXPECT_EQ(c.result, status(handle)) << c.body;
        // Ended transfers give their log back at once.
        const bool ended = c.result == DataLoggerApp::TS_Done || c.result == DataLoggerApp::TS_Error;
        EXPECT_EQ(ended ? before - 1 : before, engine().getTransferCount()) << c.body;
    }
    // Drops the states of ended transfers from the map; whatever remains must still be waiting or
    // due to be sent again.
    logger()->clearNonPendingTransferStatus();
    for (const auto& entry : logger()->getTransferStatus())
        EXPECT_TRUE(entry.second == DataLoggerApp::TS_WaitForCompletion || entry.second == DataLoggerApp::TS_Initial);
}

// A BUSY answer sends nothing by itself; the next round does. The log then moves to a new transfer
// with its own handle, the first handle ends as TS_Error, and the transfer count stays at 1.
TEST_F(DataLoggerFixture, BusyHostGetsTheLogAgainUnderANewHandle)
{
    const int32_t first = forward(DataLoggerApp::Status_Ok);
    std::vector<int64_t> ids = imports();
    ASSERT_EQ(1u, ids.size());
    answer(ids[0], R"({"status":"BUSY"})");
    loop();
    ids = imports();
    ASSERT_EQ(1u, ids.size());
    EXPECT_EQ(DataLoggerApp::TS_Error, status(first));
    ASSERT_EQ(1u, engine().getTransferCount());
    int32_t second = 0;
    // The caller isn't told the new handle, so the test finds it as the entry in state TS_LogSent.
    for (const auto& entry : logger()->getTransferStatus())
        if (entry.second == DataLoggerApp::TS_LogSent) second = entry.first;
    EXPECT_NE(0, second);
    EXPECT_NE(first, second);
}

// A limit of 0 is raised to 1. A log is still accepted while the number in transfer equals the
// limit, so with a limit of 1 two logs go out and the third gets Status_Busy with handle 0. The
// hook is called at once after the first log, when 1 is in transfer, and is kept after the second,
// when there are 2.
TEST_F(DataLoggerFixture, LimitOfParallelLogs)
{
    logger()->setMaxParallelLogs(0);
    EXPECT_EQ(1u, logger()->getMaxParallelLogs());
    CountingHook hook;
    forward(DataLoggerApp::Status_Ok, nullptr, &hook);
    EXPECT_EQ(1, hook.calls);
    forward(DataLoggerApp::Status_Ok, nullptr, &hook);
    EXPECT_EQ(1, hook.calls) << "two in transfer: the hook waits";
    EXPECT_EQ(0, forward(DataLoggerApp::Status_Busy, nullptr, &hook));
    EXPECT_EQ(2u, engine().getTransferCount());
    const std::vector<int64_t> ids = imports();
    ASSERT_EQ(2u, ids.size());
    answer(ids[0], R"({"status":"OK","token":1,"done":[1]})");
    loop();
    // The hook was passed with both the second and the third log but is called once, so a waiting
    // hook is held a single time. Being called also removes it from the list.
    EXPECT_EQ(2, hook.calls);
    EXPECT_EQ(0u, engine().getIdleHookCount());
    // A hook that goes away is forgotten.
    forward(DataLoggerApp::Status_Ok);
    // One log is left from above and the forward before this line makes two, so this one is
    // refused and its hook waits again.
    EXPECT_EQ(0, forward(DataLoggerApp::Status_Busy, nullptr, &hook));
    // The hook lives on this test's stack, so the logger must let go of the pointer before the
    // test returns.
    logger()->hookDeleted(&hook);
    EXPECT_EQ(0u, engine().getIdleHookCount());
}

// Token 7 is accepted but not done, so the next round sends a poll: an import request with no
// data. Its message id is remembered until the answer arrives, and while it is set no second poll
// goes out. The answer needs no "status" member; "done" alone completes the transfer and puts the
// id back to -1.
TEST_F(DataLoggerFixture, StatusPollsCompleteTokens)
{
    const int32_t handle = forward(DataLoggerApp::Status_Ok);
    std::vector<int64_t> ids = imports();
    ASSERT_EQ(1u, ids.size());
    answer(ids[0], R"({"status":"OK","token":7})");
    loop();
    std::vector<std::string> bodies;
    ids = imports(&bodies);
    ASSERT_EQ(1u, ids.size());
    EXPECT_NE(std::string::npos, bodies[0].find(R"("data":[])"));
    EXPECT_EQ(ids[0], engine().getStatusMsgId());
    loop(); // still waiting: nothing new
    EXPECT_TRUE(imports().empty());
    LogCapture log(base::Logger::DEBUG);
    // The bad element "x" at index 1 is logged and passed over; it doesn't stop token 7 from being
    // completed.
    answer(ids[0], R"({"done":[7,"x"]})");
    EXPECT_NE(std::string::npos, log.text().find("[ix=1] not an integer"));
    EXPECT_EQ(DataLoggerApp::TS_Done, status(handle));
    EXPECT_EQ(-1, engine().getStatusMsgId());
}

TEST_F(DataLoggerFixture, FailedSendsAreReportedAndRetried)
{
    router.setRefuse(true);
    int32_t handle = -7;
    // The router refuses the message, so the caller gets the error at once: the handle goes from
    // -7 to 0 and no transfer is left to be retried by the engine.
    EXPECT_EQ(DataLoggerApp::Status_Error, logger()->forwardLog(makeLog(), handle, nullptr));
    EXPECT_EQ(0, handle);
    EXPECT_EQ(0u, engine().getTransferCount());
    EXPECT_EQ(DataLoggerApp::Status_Error, logger()->forwardLog(nullptr, handle, nullptr));
    router.setRefuse(false);

    // A status request that cannot go out is tried on the next round.
    forward(DataLoggerApp::Status_Ok);
    const std::vector<int64_t> ids = imports();
    ASSERT_EQ(1u, ids.size());
    answer(ids[0], R"({"status":"OK","token":9})");
    // Stopped by hand so that the check below proves that the failed round started the timer
    // again.
    engine().getLoopTimer().stop();
    router.setRefuse(true);
    loop();
    router.setRefuse(false);
    // A refused poll leaves the wish for it standing, and the next round sends exactly one
    // request.
    EXPECT_TRUE(engine().getStatusPollWanted());
    EXPECT_TRUE(engine().getLoopTimer().getRunning());
    engine().getLoopTimer().stop();
    loop();
    EXPECT_EQ(1u, imports().size());
}

// The block goes while its request is unanswered. No expectation follows the answer: what counts
// is that handling it doesn't reach into the deleted block.
TEST_F(DataLoggerFixture, DeletedLoggerGetsNoAnswers)
{
    forward(DataLoggerApp::Status_Ok);
    const std::vector<int64_t> ids = imports();
    ASSERT_EQ(1u, ids.size());
    host("DELETE", "/~/5/fb/log");
    EXPECT_EQ(nullptr, driver->getDevice(5)->getFbByName("log"));
    answer(ids[0], R"({"status":"OK","token":1,"done":[1]})");
}

TEST_F(DataLoggerFixture, LoggedDataPointsForwardIntoInput)
{
    // None of the logs in this test is answered, so all four stay in transfer and the limit must
    // leave room for them.
    logger()->setMaxParallelLogs(10);
    forward(DataLoggerApp::Status_Ok, makeLog("/~/5/fb/f/dp/a"));
    forward(DataLoggerApp::Status_Ok, makeLog("/~/6/fb/f/dp/a"));
    forward(DataLoggerApp::Status_Ok, makeLog("/~/5/fb/f/dp/a/dat"));
    drain();
    // The member name inside "input" is the source address, with each slash written as %2F so that
    // it stays one path segment: "/~/5/fb/f/dp/a/dat" becomes "%2F~%2F5%2Ffb%2Ff%2Fdp%2Fa%2Fdat".
    const std::string target = "/~/5/fb/log/dp/input/dat/value/%2F~%2F5%2Ffb%2Ff%2Fdp%2Fa%2Fdat";
    const auto& forwards = dp(5, "f", "a")->getCfg()->getCfg().getForward();
    auto dat = forwards.find("/dat");
    ASSERT_NE(dat, forwards.end());
    const auto& targets = (*dat->second)();
    // The first and third logs name the same source, once as ".../dp/a" and once as
    // ".../dp/a/dat". Both come down to the "/dat" part of the point, so there is one target and
    // not two.
    ASSERT_EQ(1u, targets.size());
    auto entry = targets.find(target);
    ASSERT_NE(entry, targets.end()) << targets.begin()->first;
    auto* complex = dynamic_cast<const schema::fragment::forward::target::Complex*>(entry->second);
    ASSERT_NE(nullptr, complex);
    EXPECT_EQ(schema::fragment::forward::target::Complex::P_FALSE, complex->getPropagate());
    EXPECT_TRUE(dp(5, "f", "b")->getCfg()->getCfg().getForward().empty());
    // A source on another device gets no forward, and "input" below has no member for it either.
    EXPECT_TRUE(dp(6, "f", "a")->getCfg()->getCfg().getForward().empty());
    const json::Value* input = logger()->getDpValueObj("input");
    ASSERT_NE(nullptr, input);
    // The starting 7 has given way to an object with a null member per source, and the configured
    // default holds the same object.
    EXPECT_EQ(R"({"/~/5/fb/f/dp/a/dat":null})", input->stringify(0));
    ASSERT_NE(nullptr, dp(5, "log", "input")->getCfg()->getCfg().getDefault());
    EXPECT_EQ(R"({"/~/5/fb/f/dp/a/dat":null})", dp(5, "log", "input")->getCfg()->getCfg().getDefault()->stringify(0));

    // A second data point joins the members already there.
    forward(DataLoggerApp::Status_Ok, makeLog("/~/5/fb/f/dp/b"));
    drain();
    EXPECT_EQ(R"({"/~/5/fb/f/dp/a/dat":null,"/~/5/fb/f/dp/b/dat":null})", logger()->getDpValueObj("input")->stringify(0));
}

// A host write of 5 wipes out the object, and the logger leaves it so for the moment.
// afterUpdate() starts the configuration timer, and the handler run for that timer builds the
// members again from the sources known so far.
TEST_F(DataLoggerFixture, ConfigurationCheckRunsOnItsTimer)
{
    forward(DataLoggerApp::Status_Ok, makeLog("/~/5/fb/f/dp/a"));
    drain();
    host("PUT", "/~/5/fb/log/dp/input/dat/value", "5");
    drain();
    EXPECT_EQ("5", logger()->getDpValueObj("input")->stringify(0));
    logger()->afterUpdate();
    EXPECT_TRUE(engine().getConfigTimer().getRunning());
    engine().onTimer(engine().getConfigTimer());
    drain();
    EXPECT_EQ(R"({"/~/5/fb/f/dp/a/dat":null})", logger()->getDpValueObj("input")->stringify(0));
}

} // namespace
} // namespace testing
} // namespace kest
