// The persistence task as the corvex run mode uses it: initialised, every message stored
// and handed back in order, kept until the broker's acknowledgement, sent again at the
// next start when it was not; and what happens when the store fails.

#include "platform/kestdb/KestDbTestSupport.h"

#include "kest/LogCapture.h"
#include "kest/base/MessageQueue.h"
#include "kest/database/DatabaseMsg.h"

#include <sys/stat.h>

using namespace kest;
using namespace kest::testing;
using namespace kest::database;

namespace {

// The mask drops the file type bits, so the result compares directly with a value such as 0600.
// The struct starts zeroed, so a failed stat is reported and gives 0.
mode_t fileMode(const std::string& file)
{
    struct stat info {};
    EXPECT_EQ(0, ::stat(file.c_str(), &info)) << file;
    return info.st_mode & 0777;
}

// A task on the scratch folder, processed on the test's thread.
struct Store {
    // Router and window are set before the initialise message, because processing it already sends
    // the report and hands on old messages. No thread is started: when the constructor returns,
    // the store is open or has failed.
    explicit Store(const std::string& dir, size_t window = db::PersistencyTask::defaultWindow)
    {
        task.setMessageRouter(&driverQueue);
        task.setWindow(window);
        InitDatabaseMsg init(dir, &reports);
        task.process(init);
    }
    void persist(rest::RestRequest* request)
    {
        PersistMsg message(request, true);
        task.process(message);
    }
    // The ids are row numbers, which start at 1 in a new store, so secretRequest(n) stored in
    // order from 0 is acknowledged as n + 1.
    void delivered(std::vector<int64_t> ids)
    {
        DeliveredMsg message(std::move(ids));
        task.process(message);
    }
    // Not called by a destructor here: a test that leaves it out ends without the task ever
    // getting a close message.
    void close()
    {
        CloseDatabaseMsg message;
        task.process(message);
    }

    // Both routers stand before the task, so they are destroyed after it and its pointers to them
    // stay valid for its whole life.
    CapturingRouter driverQueue; // the task's own router: the inited report goes there
    CapturingRouter reports;     // the router of the initialise message
    db::PersistencyTask task;
};

// The one test here that runs init, messages and close through the queue of a started task, so
// each step waits on a router before it looks at results.
TEST(PersistencyTask, StoresEveryMessageAndHandsItBackInOrder)
{
    ScratchDir dir;
    CapturingRouter driverQueue;
    CapturingRouter reports;
    db::PersistencyTask task;
    task.setMessageRouter(&driverQueue);
    task.start("-DB");
    // Neither level exists yet, so the task has to create both.
    const std::string where = dir.path() + "/sub/dir";
    task.getMessageQueue()->push(new InitDatabaseMsg(where, &reports));
    ASSERT_TRUE(driverQueue.waitFor(1));
    const auto reported = driverQueue.take();
    auto* inited = dynamic_cast<DatabaseInitedMsg*>(reported[0].get());
    ASSERT_NE(nullptr, inited);
    EXPECT_TRUE(inited->isOpened());

    // Kept for comparing addresses only. The requests belong to the messages once pushed, and are
    // alive again for the check inside the captured hand-backs.
    std::vector<const rest::RestRequest*> sent;
    for (int n = 0; n < 20; ++n) {
        rest::RestRequest* request = secretRequest(n);
        request->setTopic("t/" + std::to_string(n));
        sent.push_back(request);
        task.getMessageQueue()->push(new PersistMsg(request, true));
    }
    ASSERT_TRUE(reports.waitFor(20));
    // The closed report goes to the same router as the hand-backs, so it is awaited as message 21
    // and must come after all of them.
    task.getMessageQueue()->push(new CloseDatabaseMsg());
    ASSERT_TRUE(reports.waitFor(21));
    task.stop();
    EXPECT_FALSE(task.isOpen());

    auto handedBack = reports.take();
    ASSERT_EQ(21u, handedBack.size());
    for (size_t n = 0; n < 20; ++n) {
        auto* out = dynamic_cast<DelegateOutMsg*>(handedBack[n].get());
        ASSERT_NE(nullptr, out) << n;
        EXPECT_EQ(sent[n], out->getPayload()) << "the same message, in order";
        EXPECT_EQ(static_cast<int64_t>(n + 1), out->getPayload()->getStoreId()) << "its row, for the acknowledgement";
    }
    EXPECT_NE(nullptr, dynamic_cast<DatabaseClosedMsg*>(handedBack[20].get()));

    const std::string file = where + "/" + db::PersistencyTask::str_fileName;
    EXPECT_EQ(file, task.getPath());
    // The rows hold passwords in the clear, so only the owner may read the file.
    EXPECT_EQ(0600, fileMode(file));
    // Nothing was acknowledged: every message is kept whole, to be sent again.
    const std::vector<std::string> rows = storedRows(file);
    ASSERT_EQ(20u, rows.size());
    // A find result of 0 means the row begins with this text: method, url and status, then the
    // message as JSON.
    EXPECT_EQ(0u, rows[0].find("PUT /~/cmd/0/service/authenticate 200 {\"method\":\"PUT\"")) << rows[0];
    EXPECT_NE(std::string::npos, rows[19].find("\"password\":\"secret19\"")) << rows[19];
}

TEST(PersistencyTask, WaitingMessagesAreWrittenInOneTransaction)
{
    ScratchDir dir;
    CapturingRouter driverQueue;
    CapturingRouter reports;
    db::PersistencyTask task;
    task.setMessageRouter(&driverQueue);
    // Queued before the task runs, so they all wait behind the first.
    task.getMessageQueue()->push(new InitDatabaseMsg(dir.path(), &reports));
    // With the initialise message at the front, all 300 are already waiting when the task gets to
    // the first of them.
    for (int n = 0; n < 300; ++n) task.getMessageQueue()->push(new PersistMsg(secretRequest(n), true));
    task.start("-DB");
    ASSERT_TRUE(reports.waitFor(300));
    // Stopped before the counters are read, so that the reads do not run beside the task's thread.
    task.stop();
    EXPECT_EQ(300u, task.getStoredRows());
    EXPECT_EQ(1u, task.getTransactions());
    const auto requests = handedBack(reports);
    // The closing quote in the searched text keeps secret1 from matching secret10.
    for (size_t n = 0; n < requests.size(); ++n)
        EXPECT_NE(std::string::npos, requests[n]->toString().find("secret" + std::to_string(n) + "\"")) << n;
}

TEST(PersistencyTask, AcknowledgedMessagesLeaveTheFileAndTheirSecretsWithThem)
{
    ScratchDir dir;
    {
        // The scope ends the store before the last checks, so the file is read after the task has
        // gone.
        Store store(dir.path());
        for (int n = 0; n < 3; ++n) store.persist(secretRequest(n));
        EXPECT_EQ(3u, store.task.getUnsentCount());
        // Rows 1 and 3 hold secret0 and secret2. Leaving a gap shows that rows are removed by id
        // and not up to the highest one acknowledged.
        store.delivered({1, 3});
        const std::vector<std::string> left = storedRows(dir.file());
        ASSERT_EQ(1u, left.size());
        EXPECT_NE(std::string::npos, left[0].find("secret1")) << "row 2 is left";
        store.delivered({2});
        EXPECT_EQ(0u, store.task.getUnsentCount());
        store.close();
    }
    EXPECT_TRUE(storedRows(dir.file()).empty());
    // Looks at the raw bytes, since SQLite can leave the content of deleted rows in the file while
    // the table reads as empty.
    EXPECT_EQ(std::string::npos, fileText(dir.file()).find("secret")) << "removed rows are overwritten";
}

TEST(PersistencyTask, WhatWasNotAcknowledgedIsHandedOnFirstAtTheNextStart)
{
    ScratchDir dir;
    {
        Store first(dir.path());
        for (int n = 0; n < 4; ++n) {
            rest::RestRequest* request = secretRequest(n);
            // Status, error and topic differ between rows, so a value restored to the wrong
            // message would show.
            request->setHttpStatus(n == 2 ? 500 : 200);
            request->setError(n == 2 ? "broken" : "");
            request->setTopic(n == 1 ? "own/topic" : "");
            first.persist(request);
        }
        // Removes secret0, so rows 2 to 4 must come back at the next start.
        first.delivered({1});
        // Killed: no close.
    }
    Store second(dir.path());
    ASSERT_EQ(1u, second.driverQueue.size()) << "initialised after the old messages were handed on";
    // Handed over after the restart, so it must follow the three old messages, as row 5.
    second.persist(secretRequest(9));
    const auto requests = handedBack(second.reports);
    ASSERT_EQ(4u, requests.size());
    const struct {
        int64_t row;
        const char* secret;
        int32_t status;
        const char* error;
        const char* topic;
    } expected[] = {
        {2, "secret1", 200, "", "own/topic"},
        {3, "secret2", 500, "broken", ""},
        {4, "secret3", 200, "", ""},
        {5, "secret9", 200, "", ""},
    };
    for (size_t i = 0; i < requests.size(); ++i) {
        const auto& e = expected[i];
        // A message of another kind comes out of handedBack as null, so this guards the calls
        // below.
        ASSERT_NE(nullptr, requests[i]) << i;
        EXPECT_EQ(e.row, requests[i]->getStoreId()) << i;
        EXPECT_NE(std::string::npos, requests[i]->toString().find(e.secret)) << i;
        // Dropping the six letters of "secret" leaves the number used in the url: secret1 gives
        // /~/cmd/1.
        EXPECT_EQ("/~/cmd/" + std::string(e.secret).substr(6) + "/service/authenticate",
                  requests[i]->getUri().toString());
        EXPECT_EQ(rest::PUT, requests[i]->getMethod()) << i;
        EXPECT_EQ(e.status, requests[i]->getHttpStatus()) << i;
        EXPECT_EQ(e.error, requests[i]->getError()) << i;
        EXPECT_EQ(e.topic, requests[i]->getTopic()) << i;
    }
}

TEST(PersistencyTask, BeyondTheWindowMessagesWaitInTheFileAndAFlushWaitsForAll)
{
    ScratchDir dir;
    // A window of 2 lets two messages be out unacknowledged; rows 3 to 5 stay in the file.
    Store store(dir.path(), 2);
    for (int n = 0; n < 5; ++n) store.persist(secretRequest(n));
    // The flush carries its own reply. Sent too early, it would appear in the next check as a
    // third, null entry.
    FlushDatabaseMsg flush(new base::Message());
    store.task.process(flush);
    auto first = handedBack(store.reports);
    ASSERT_EQ(2u, first.size()) << "two unacknowledged at most";
    EXPECT_EQ(1, first[0]->getStoreId());
    EXPECT_EQ(2, first[1]->getStoreId());

    // One acknowledgement frees one place, so exactly row 3 follows, and rows 2 and 3 are now out.
    store.delivered({1});
    auto next = handedBack(store.reports);
    ASSERT_EQ(1u, next.size());
    EXPECT_EQ(3, next[0]->getStoreId());
    EXPECT_NE(std::string::npos, next[0]->toString().find("secret2")) << "read back from the file";

    // Frees both places at once: rows 4 and 5 go out, and the reply must still wait for them.
    store.delivered({2, 3});
    next = handedBack(store.reports);
    ASSERT_EQ(2u, next.size());
    EXPECT_EQ(5, next[1]->getStoreId());
    store.delivered({4, 5});
    // Taken as raw messages, because handedBack would turn the reply into null.
    auto last = store.reports.take();
    ASSERT_EQ(1u, last.size()) << "the flush's reply, once nothing is unacknowledged";
    EXPECT_EQ(nullptr, dynamic_cast<DelegateOutMsg*>(last[0].get()));
    EXPECT_TRUE(storedRows(dir.file()).empty());
}

TEST(PersistencyTask, AnUnusableDirectoryIsReportedAndMessagesStillGoOn)
{
    ScratchDir dir;
    const std::string blocker = dir.path() + "/file";
    {
        // A plain file where a directory is needed makes the creation fail whatever rights the
        // test's user has.
        std::ofstream touch(blocker);
    }
    // Made before the store, whose constructor already logs the failure.
    LogCapture log(base::Logger::WARN);
    Store store(blocker + "/below");
    store.persist(secretRequest(1));
    const std::string text = log.text();
    EXPECT_FALSE(store.task.isOpen());
    EXPECT_NE(std::string::npos, text.find("[PersistencyTask] cannot create directory")) << text;
    EXPECT_NE(std::string::npos, text.find("no store, not stored: /~/cmd/1/service/authenticate")) << text;
    // The warning may name the url but not the body, which holds the password.
    EXPECT_EQ(std::string::npos, text.find("secret"));
    auto reports = store.driverQueue.take();
    ASSERT_EQ(1u, reports.size());
    auto* inited = dynamic_cast<DatabaseInitedMsg*>(reports[0].get());
    ASSERT_NE(nullptr, inited);
    EXPECT_FALSE(inited->isOpened()) << "the runner refuses to start on it";
    EXPECT_EQ(1u, store.reports.size()) << "a message that comes all the same still reaches the host";
}

TEST(PersistencyTask, AReopenedStoreRestrictsAFileItFinds)
{
    ScratchDir dir;
    {
        std::ofstream touch(dir.file());
    }
    // Set explicitly, so the starting mode does not depend on the umask. The file is empty, which
    // SQLite accepts as a new database.
    ASSERT_EQ(0, ::chmod(dir.file().c_str(), 0644));
    Store store(dir.path());
    EXPECT_TRUE(store.task.isOpen());
    EXPECT_EQ(0600, fileMode(dir.file()));
}

TEST(PersistencyTask, AStoreOfTheEarlierLayoutIsTakenOver)
{
    ScratchDir dir;
    {
        sqlite3* db = nullptr;
        // Builds the old table with plain SQL, without the task. Its one row has a masked
        // password, so the real message could not be sent from it.
        ASSERT_EQ(SQLITE_OK, sqlite3_open(dir.file().c_str(), &db));
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db,
                                          "CREATE TABLE outgoing (id INTEGER PRIMARY KEY AUTOINCREMENT, stored TEXT "
                                          "NOT NULL, method TEXT NOT NULL, url TEXT NOT NULL, status INTEGER NOT NULL, "
                                          "message TEXT NOT NULL);"
                                          "INSERT INTO outgoing (stored, method, url, status, message) VALUES "
                                          "('t', 'PUT', '/~/1', 200, '{\"password\":\"***\"}')",
                                          nullptr, nullptr, nullptr));
        sqlite3_close(db);
    }
    // The upgrade happens and is logged inside the store's constructor, so the capture has to
    // exist first.
    LogCapture log(base::Logger::INFO);
    Store store(dir.path());
    EXPECT_NE(std::string::npos, log.text().find("store upgraded; its 1 messages of an earlier version had been sent"))
        << log.text();
    EXPECT_TRUE(handedBack(store.reports).empty()) << "what it kept had gone out, masked";
    // The count of one shows both that the old row is gone and that the upgraded table takes new
    // messages.
    store.persist(secretRequest(2));
    EXPECT_EQ(1u, storedRows(dir.file()).size());
}

TEST(PersistencyTask, AMessageWithoutFlagIsOnlyHandedBack)
{
    ScratchDir dir;
    Store store(dir.path());
    // Without the flag no row is made, so the store id stays 0, a value no row has.
    PersistMsg unflagged(secretRequest(1), false);
    store.task.process(unflagged);
    // A null request is dropped even with the flag set: it is neither stored nor among the
    // hand-backs counted below.
    PersistMsg empty(nullptr, true);
    store.task.process(empty);
    EXPECT_TRUE(storedRows(dir.file()).empty());
    const auto requests = handedBack(store.reports);
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(0, requests[0]->getStoreId()) << "nothing to acknowledge";
}

TEST(PersistencyTask, AMessageWithNowhereToGoIsReported)
{
    ScratchDir dir;
    Store store(dir.path());
    // Refusing starts once the store is open, so storing works and only the hand-back fails.
    store.reports.setRefuse(true);
    LogCapture log(base::Logger::WARN);
    store.persist(secretRequest(4));
    // The closed report meets the same refusing router, so closing must cope with that as well.
    store.close();
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("nowhere to hand the message back, not sent: /~/cmd/4/service/authenticate"))
        << text;
    // The row is written before the hand-back is tried, so the message is still there for a later
    // start.
    EXPECT_EQ(1u, storedRows(dir.file()).size()) << "stored all the same";
}

} // namespace
