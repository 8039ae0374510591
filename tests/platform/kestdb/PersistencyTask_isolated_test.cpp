// A process killed after the store took a message and before it was handed back: the
// message is in the store's file, whole, to be sent at the next start.

#include "platform/kestdb/KestDbTestSupport.h"

#include "kest/base/Logger.h"
#include "kest/database/DatabaseMsg.h"

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kest;
using namespace kest::testing;
using namespace kest::database;

namespace {

// In the child: says on the pipe that the hand-back began, then waits to be killed.
class StallingRouter : public base::MessageRouter {
public:
    explicit StallingRouter(int fd) : _fd(fd) {}
    bool send(base::Message* message) override
    {
        if (!dynamic_cast<DelegateOutMsg*>(message)) {
            delete message;
            return true;
        }
        const char byte = 'x';
        if (::write(_fd, &byte, 1) != 1) ::_exit(3);
        // Bounded, in case the parent is gone.
        ::alarm(10);
        for (;;) ::pause();
    }

private:
    int _fd;
};

TEST(PersistencyTaskKilled, AStoredMessageOutlivesTheProcess)
{
    ScratchDir dir;
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        base::Logger::_logLevel = base::Logger::ERROR;
        StallingRouter router(fds[1]);
        db::PersistencyTask task;
        task.setMessageRouter(&router);
        InitDatabaseMsg init(dir.path(), &router);
        task.process(init);
        PersistMsg persist(secretRequest(7), true);
        task.process(persist);
        ::_exit(4); // not reached
    }
    ::close(fds[1]);
    pollfd ready{fds[0], POLLIN, 0};
    ASSERT_EQ(1, ::poll(&ready, 1, 10000)) << "the child reached the hand-back";
    char byte = 0;
    ASSERT_EQ(1, ::read(fds[0], &byte, 1));
    ASSERT_EQ(0, ::kill(child, SIGKILL));
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ::close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(SIGKILL, WTERMSIG(status));

    const std::vector<std::string> rows = storedRows(dir.file());
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(0u, rows[0].find("PUT /~/cmd/7/service/authenticate 200 ")) << rows[0];
    EXPECT_NE(std::string::npos, rows[0].find("\"password\":\"secret7\"")) << rows[0];
}

} // namespace
