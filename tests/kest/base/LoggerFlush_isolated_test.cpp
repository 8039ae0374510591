// The log written to a file without flushing after each line, as a killed process leaves it:
// only whole lines, and no line older than about a second missing.

#include "kest/Eventually.h"
#include "kest/TempDir.h"
#include "kest/base/Logger.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using kest::base::Logger;
using kest::testing::TempDir;

namespace {

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A child whose standard output is the file: it logs `lines` lines of growing length, one
// much longer than the buffer, says so with a byte on `done`, then waits to be killed.
pid_t logInChild(const std::string& path, int lines, int done = -1)
{
    const pid_t child = ::fork();
    if (child != 0) return child;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    std::setvbuf(stdout, nullptr, _IOFBF, 4096);
    Logger::_logLevel = Logger::INFO;
    Logger::setFlush(false);
    for (int n = 0; n < lines; ++n)
        Logger::info("line %d %s end\n", n, std::string(n == 7 ? 10000 : static_cast<size_t>(n % 97), 'x').c_str());
    const char byte = 1;
    if (done >= 0 && ::write(done, &byte, 1) != 1) ::_exit(1);
    ::alarm(20); // bounded, should the parent be gone
    for (;;) ::pause();
}

void kill(pid_t child)
{
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

TEST(LoggerFlush, AKilledProcessLeavesOnlyWholeLines)
{
    TempDir dir("kest_logger");
    const std::string path = dir.file("log");
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = logInChild(path, 300, done[1]);
    ::close(done[1]);
    // Killed once it has logged all, not in the middle of a write, which the kernel may end
    // on a page boundary: no logger can help that.
    pollfd entry{done[0], POLLIN, 0};
    char byte = 0;
    const bool logged = ::poll(&entry, 1, 20000) == 1 && ::read(done[0], &byte, 1) == 1;
    kill(child);
    ::close(done[0]);
    ASSERT_TRUE(logged);
    // Before the once-a-second flush: only what filled the buffer was written.
    ASSERT_GT(fileText(path).size(), 8192u);
    const std::string text = fileText(path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "no half line at the end";
    std::istringstream lines(text);
    int expected = 0;
    for (std::string line; std::getline(lines, line); ++expected) {
        const std::string head = "INFO  - line " + std::to_string(expected) + " ";
        EXPECT_NE(line.find(head), std::string::npos) << line.substr(0, 80);
        EXPECT_EQ(line.size() - line.find(head) - head.size(), static_cast<size_t>((expected == 7 ? 10000 : expected % 97) + 4))
            << "line " << expected << " whole";
    }
}

TEST(LoggerFlush, TheBufferIsWrittenOutWithinASecond)
{
    TempDir dir("kest_logger");
    const std::string path = dir.file("log");
    const pid_t child = logInChild(path, 3);
    const bool written = kest::testing::eventually([&] { return fileText(path).find("line 2 ") != std::string::npos; },
                                                   3000);
    kill(child);
    EXPECT_TRUE(written) << fileText(path);
}

} // namespace
