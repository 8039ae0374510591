// The database messages, their dispatch to the persistence task and to the receiver of
// its reports, and the base task's reports.

#include "kest/LogCapture.h"
#include "kest/driver/DriverTestSupport.h"
#include "kest/base/MessageRouter.h"
#include "kest/database/Database.h"
#include "kest/database/DatabaseMsg.h"
#include "kest/database/DatabaseReportHandler.h"
#include "kest/rest/RestRequest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

using namespace kest;
using namespace kest::database;
using kest::testing::CapturingRouter;
using kest::testing::LogCapture;

namespace {

// Checks the database messages and the base task that handles them, calling process directly on
// the test's thread. A command message calls its matching function on the task; RecordingDatabase
// notes the call and sends reports, which a CapturingRouter keeps until they are executed against
// a RecordingHandler in the same way. A payload has one owner at a time, the message, until a move
// or releasePayload passes it on. The report router arrives with the init message, so init has to
// come before the commands whose reports are to be received.
static_assert(!std::is_copy_constructible<PersistMsg>::value && !std::is_copy_assignable<PersistMsg>::value,
              "two copies would both delete the payload");
static_assert(!std::is_copy_constructible<DelegateOutMsg>::value && !std::is_copy_constructible<InitDatabaseMsg>::value,
              "database messages are move-only");
static_assert(std::is_nothrow_move_constructible<PersistMsg>::value && std::is_move_assignable<DelegateOutMsg>::value,
              "but they move");

class RecordingDatabase : public Database {
public:
    // Stopping here and not in the base destructor matters: by then the overrides and the list of
    // calls would be gone while a running task could still use them.
    ~RecordingDatabase() override { stop(); }
    void onInitDatabase(InitDatabaseMsg& message) override
    {
        // The base stores the callback folder and the report router, and the reports sent by the
        // other two overrides depend on that router.
        Database::onInitDatabase(message);
        calls.push_back("init " + message.getCallbackDir());
    }
    void onCloseDatabase(CloseDatabaseMsg&) override
    {
        calls.push_back("close");
        sendDatabaseClosed();
    }
    void onPersist(PersistMsg& message) override
    {
        calls.push_back(std::string("persist ") + (message.getFlag() ? "flag" : "noflag"));
        // Releasing the payload passes the request to the report without a copy. With getPayload
        // both messages would own it and delete it twice. A null payload passes through as null.
        sendReport(new DelegateOutMsg(message.releasePayload()));
    }
    using Database::sendDatabaseClosed;
    using Database::sendDatabaseInited;
    std::vector<std::string> calls;
};

class RecordingHandler : public DatabaseReportHandler {
public:
    void onDatabaseInited(DatabaseInitedMsg&) override { calls.push_back("inited"); }
    void onDatabaseClosed(DatabaseClosedMsg&) override { calls.push_back("closed"); }
    void onDelegateOut(DelegateOutMsg& message) override
    {
        // The dash marks a report without a payload, which is a valid case and must not be
        // dereferenced.
        calls.push_back("delegate " + (message.getPayload() ? message.getPayload()->getUri().toString() : "-"));
    }
    std::vector<std::string> calls;
};

// The caller owns the result and hands it on to a message or a unique_ptr, which deletes it.
rest::RestRequest* newRequest(const std::string& url)
{
    auto* request = new rest::RestRequest();
    request->setMethod(rest::PUT);
    request->setUri(base::Uri(url));
    return request;
}

TEST(DatabaseMsg, ReleasingThePayloadHandsItOver)
{
    std::unique_ptr<rest::RestRequest> kept;
    {
        rest::RestRequest* request = newRequest("/~/5");
        PersistMsg message(request, true);
        EXPECT_EQ(request, message.getPayload());
        // After the release the message holds nothing, so its end at the close of this block
        // leaves the request alone. A second release gives null, not the old pointer again.
        kept.reset(message.releasePayload());
        EXPECT_EQ(request, kept.get());
        EXPECT_EQ(nullptr, message.releasePayload());
        EXPECT_EQ(nullptr, message.getPayload());
    }
    // Still alive after the message went.
    EXPECT_EQ("/~/5", kept->getUri().toString());
    DelegateOutMsg out(kept.release());
    std::unique_ptr<rest::RestRequest> back(out.releasePayload());
    EXPECT_EQ(nullptr, out.releasePayload());
    EXPECT_EQ("/~/5", back->getUri().toString());
}

TEST(DatabaseMsg, MovingTakesThePayloadAlong)
{
    rest::RestRequest* request = newRequest("/~/6");
    PersistMsg first(request, true);
    PersistMsg second(std::move(first));
    // The source of a move must be left empty, or both destructors would delete the same request.
    EXPECT_EQ(nullptr, first.getPayload());
    EXPECT_EQ(request, second.getPayload());
    EXPECT_TRUE(second.getFlag());
    PersistMsg third(newRequest("/~/7"), false);
    third = std::move(second); // the payload third held is deleted
    EXPECT_EQ(request, third.getPayload());

    DelegateOutMsg a(newRequest("/~/8"));
    DelegateOutMsg b(std::move(a));
    EXPECT_EQ(nullptr, a.getPayload());
    EXPECT_EQ("/~/8", b.getPayload()->getUri().toString());
    InitDatabaseMsg init("dir", nullptr);
    InitDatabaseMsg moved(std::move(init));
    EXPECT_EQ("dir", moved.getCallbackDir());
}

TEST(Database, MessagesNameTheOperationTheyRun)
{
    CapturingRouter reports;
    RecordingDatabase database;
    // process takes a reference and does not take ownership: each message here is a temporary that
    // is deleted at the end of its line, so the task has to take what it needs during the call.
    database.process(*std::make_unique<InitDatabaseMsg>("/tmp/db", &reports));
    database.process(*std::make_unique<PersistMsg>(newRequest("/~/5/meta"), true));
    database.process(*std::make_unique<PersistMsg>(nullptr, false));
    database.process(*std::make_unique<CloseDatabaseMsg>());
    // Not a command of the task: ignored.
    database.process(*std::make_unique<DatabaseInitedMsg>());
    // A request that is not a database message is passed over as well, so six messages leave only
    // four calls.
    database.process(*std::unique_ptr<rest::RestRequest>(newRequest("/~/9")));
    EXPECT_EQ((std::vector<std::string>{"init /tmp/db", "persist flag", "persist noflag", "close"}), database.calls);
    EXPECT_EQ("/tmp/db", database.getCallbackDir());
    EXPECT_EQ(&reports, database.getReportRouter());

    RecordingHandler handler;
    // The cast to a reference throws if the router holds anything but a report, which fails the
    // test. The init command sent no report, so the list holds the two persist reports and then
    // the closed one.
    for (auto& message : reports.take()) dynamic_cast<DatabaseReportMsg&>(*message).execute(handler);
    EXPECT_EQ((std::vector<std::string>{"delegate /~/5/meta", "delegate -", "closed"}), handler.calls);
    DatabaseInitedMsg inited;
    inited.execute(handler);
    EXPECT_EQ("inited", handler.calls.back());
}

TEST(Database, InitialisingLogsAndReportsNothing)
{
    CapturingRouter reports;
    CapturingRouter own;
    RecordingDatabase database;
    // Two separate routers show which way each report goes.
    database.setMessageRouter(&own);
    LogCapture log(base::Logger::DEBUG);
    InitDatabaseMsg init("/var/db", &reports);
    database.process(init);
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("[Database::onInitDatabase] rtr=")) << text;
    EXPECT_NE(std::string::npos, text.find("  cbDir='/var/db'\n")) << text;
    // Handling the init message only stores its values and logs them. The inited report has to be
    // sent by a separate call, as is done below.
    EXPECT_EQ(0u, reports.size());
    EXPECT_EQ(0u, own.size());
    // The inited report goes through the task's own router, the others through the report router.
    database.sendDatabaseInited();
    database.sendDatabaseClosed();
    const auto inited = own.take();
    ASSERT_EQ(1u, inited.size());
    EXPECT_NE(nullptr, dynamic_cast<DatabaseInitedMsg*>(inited[0].get()));
    const auto closed = reports.take();
    ASSERT_EQ(1u, closed.size());
    EXPECT_NE(nullptr, dynamic_cast<DatabaseClosedMsg*>(closed[0].get()));
}

TEST(Database, ReportsWithNowhereToGoAreDropped)
{
    RecordingDatabase database;
    {
        LogCapture log(base::Logger::WARN);
        // No init message has been processed and no router has been set, so both ways are missing
        // and each report is dropped with a warning that names it.
        database.sendDatabaseClosed();
        database.sendDatabaseInited();
        const std::string text = log.text();
        EXPECT_NE(std::string::npos, text.find("Database: nowhere to send DatabaseClosed\n")) << text;
        EXPECT_NE(std::string::npos, text.find("Database: nowhere to send DatabaseInited\n")) << text;
    }
    // Refusing routers leave the reports with the task, which deletes them.
    CapturingRouter refusing;
    refusing.setRefuse(true);
    // The same refusing router serves both ways: set here it gets the inited report, and through
    // the init message it gets the closed and delegate reports.
    database.setMessageRouter(&refusing);
    InitDatabaseMsg init("d", &refusing);
    database.process(init);
    database.sendDatabaseInited();
    database.sendDatabaseClosed();
    // The request has moved into the report by the time the router refuses it, so deleting the
    // report must delete the request too.
    database.process(*std::make_unique<PersistMsg>(newRequest("/~/5"), true));
    EXPECT_EQ(0u, refusing.size());
}

} // namespace
