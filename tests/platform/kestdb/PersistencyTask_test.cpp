// The persistence task as the corvex run mode uses it: initialised, every message
// stored and handed back in order, closed; and what happens when the store fails.

#include "platform/kestdb/KestDbTestSupport.h"

#include "kest/LogCapture.h"
#include "kest/base/MessageQueue.h"
#include "kest/database/DatabaseMsg.h"

#include <sys/stat.h>

using namespace kest;
using namespace kest::testing;
using namespace kest::database;

namespace {

mode_t fileMode(const std::string& file)
{
    struct stat info {};
    EXPECT_EQ(0, ::stat(file.c_str(), &info)) << file;
    return info.st_mode & 0777;
}

TEST(PersistencyTask, StoresEveryMessageAndHandsItBack)
{
    ScratchDir dir;
    CapturingRouter driverQueue; // the task's own router: the inited report goes there
    CapturingRouter reports;     // the router of the initialise message
    db::PersistencyTask task;
    task.setMessageRouter(&driverQueue);
    task.start("-DB");
    const std::string where = dir.path() + "/sub/dir";
    task.getMessageQueue()->push(new InitDatabaseMsg(where, &reports));
    ASSERT_TRUE(driverQueue.waitFor(1));
    EXPECT_NE(nullptr, dynamic_cast<DatabaseInitedMsg*>(driverQueue.take()[0].get()));

    std::vector<const rest::RestRequest*> sent;
    for (int n = 0; n < 20; ++n) {
        rest::RestRequest* request = secretRequest(n);
        sent.push_back(request);
        task.getMessageQueue()->push(new PersistMsg(request, true));
    }
    ASSERT_TRUE(reports.waitFor(20));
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
    }
    EXPECT_NE(nullptr, dynamic_cast<DatabaseClosedMsg*>(handedBack[20].get()));
    // The message goes on unchanged: only the store's copy is masked.
    const rest::RestRequest& first = *dynamic_cast<DelegateOutMsg&>(*handedBack[0]).getPayload();
    EXPECT_NE(std::string::npos, first.toString().find("secret0"));

    const std::string file = where + "/" + db::PersistencyTask::str_fileName;
    EXPECT_EQ(file, task.getPath());
    EXPECT_EQ(0600, fileMode(file));
    const std::vector<std::string> rows = storedRows(file);
    ASSERT_EQ(20u, rows.size());
    EXPECT_EQ(0u, rows[0].find("PUT /~/cmd/0/service/authenticate 200 {\"method\":\"PUT\"")) << rows[0];
    EXPECT_NE(std::string::npos, rows[19].find("\"password\":\"***\"")) << rows[19];
    const std::string bytes = fileText(file);
    EXPECT_EQ(std::string::npos, bytes.find("secret")) << "nothing stored holds a clear password";
    EXPECT_EQ(std::string::npos, bytes.find("k3y"));
}

TEST(PersistencyTask, AReopenedStoreKeepsWhatItHeldAndItsMode)
{
    ScratchDir dir;
    {
        std::ofstream touch(dir.file());
    }
    ASSERT_EQ(0, ::chmod(dir.file().c_str(), 0644));
    CapturingRouter reports;
    for (int round = 0; round < 2; ++round) {
        db::PersistencyTask task;
        task.setMessageRouter(&reports);
        InitDatabaseMsg init(dir.path(), &reports);
        task.process(init);
        EXPECT_TRUE(task.isOpen());
        EXPECT_EQ(0600, fileMode(dir.file())) << "a file the store finds is restricted too";
        PersistMsg persist(secretRequest(round), true);
        task.process(persist);
    }
    EXPECT_EQ(2u, storedRows(dir.file()).size());
    EXPECT_EQ(4u, reports.size()) << "two inited reports, two messages handed back";
}

TEST(PersistencyTask, WithoutStoreMessagesStillGoOn)
{
    ScratchDir dir;
    const std::string blocker = dir.path() + "/file";
    {
        std::ofstream touch(blocker);
    }
    CapturingRouter driverQueue;
    CapturingRouter reports;
    db::PersistencyTask task;
    task.setMessageRouter(&driverQueue);
    LogCapture log(base::Logger::WARN);
    InitDatabaseMsg init(blocker + "/below", &reports);
    task.process(init);
    PersistMsg persist(secretRequest(1), true);
    task.process(persist);
    const std::string text = log.text();
    EXPECT_FALSE(task.isOpen());
    EXPECT_NE(std::string::npos, text.find("[PersistencyTask] cannot create directory")) << text;
    EXPECT_NE(std::string::npos, text.find("outgoing messages are sent without being stored")) << text;
    EXPECT_NE(std::string::npos, text.find("no store, not stored: /~/cmd/1/service/authenticate")) << text;
    EXPECT_EQ(std::string::npos, text.find("secret"));
    EXPECT_EQ(1u, driverQueue.size()) << "the driver still becomes initialised";
    EXPECT_EQ(1u, reports.size()) << "and the message still reaches the host";
}

TEST(PersistencyTask, AMessageWithoutFlagIsOnlyHandedBack)
{
    ScratchDir dir;
    CapturingRouter reports;
    db::PersistencyTask task;
    InitDatabaseMsg init(dir.path(), &reports);
    task.process(init);
    PersistMsg unflagged(secretRequest(1), false);
    task.process(unflagged);
    PersistMsg empty(nullptr, true);
    task.process(empty);
    EXPECT_TRUE(storedRows(dir.file()).empty());
    EXPECT_EQ(1u, reports.size());
}

TEST(PersistencyTask, AMessageWithNowhereToGoIsReported)
{
    ScratchDir dir;
    CapturingRouter reports;
    reports.setRefuse(true);
    db::PersistencyTask task;
    InitDatabaseMsg init(dir.path(), &reports);
    task.process(init);
    LogCapture log(base::Logger::WARN);
    PersistMsg persist(secretRequest(4), true);
    task.process(persist);
    CloseDatabaseMsg close;
    task.process(close);
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("nowhere to hand the message back, not sent: /~/cmd/4/service/authenticate"))
        << text;
    EXPECT_EQ(1u, storedRows(dir.file()).size()) << "stored all the same";
}

} // namespace
